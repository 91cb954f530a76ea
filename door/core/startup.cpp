// Placeholder until this module is written.
#include "door/core/startup.h"
#include <cstdlib>

uint8_t door_started{};
uint8_t config_reading{};
uint8_t resume_after_config{};
int64_t door_start_time{};
uint8_t local_login_wanted{};
uint8_t exit_handler_pending{};
char* kept_lines[KEEP_LINES]{};
SerialPort* door_port{};
void door_start() {}
void door_finish_start() {}
void fatal_startup_error(const char* /*message*/) { std::abort(); }
void door_reset_runtime() {}
