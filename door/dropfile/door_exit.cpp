// Placeholder until this module is written.
#include "door/dropfile/door_exit.h"
#include <cstdlib>

uint8_t exit_in_progress{};
uint8_t exiting_from_program_end{};
void door_exit(uint8_t /*errorlevel*/, bool /*hang_up*/) {}
void door_exit_at_program_end() {}
void door_exit_reset_state() {}
