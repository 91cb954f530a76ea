// Ending the session: time settlement, write-back, screen and errorlevel.
#pragma once

#include <cstdint>

extern uint8_t exit_in_progress;
extern uint8_t exiting_from_program_end;

void door_exit(uint8_t errorlevel, bool hang_up);
void door_exit_at_program_end();
void door_exit_reset_state();
