// Placeholder until this module is written.
#include "door/kernel/kernel.h"
#include <cstdlib>

KernelState kernel_state{};
void kernel_init() {}
void kernel_poll() {}
void kernel_exit(ExitReason /*reason*/) { std::abort(); }
void kernel_queue_key(uint8_t /*key*/, uint8_t /*source*/) {}
void kernel_queue_local_key(uint16_t /*code*/) {}
void kernel_check_time() {}
void kernel_reset_state() {}
