// Placeholder until this module is written.
#include "door/util/timer.h"
#include <cstdlib>

uint8_t multitasker_kind{};
void timer_start(Timer& /*timer*/, uint32_t /*milliseconds*/) {}
bool timer_elapsed(const Timer& /*timer*/) { return {}; }
void door_sleep(uint32_t /*milliseconds*/) {}
void sys_detect_multitasker() {}
void sys_release_time_slice() {}
