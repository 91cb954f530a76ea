// Placeholder until this module is written.
#include "notifier/turn_scan.h"
#include <cstdlib>

uint16_t turn_found{};
void turn_scan_games() {}
void turn_show_notice() {}
void turn_reset_state() {}
