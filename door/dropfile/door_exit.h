// Ending the session: time settlement, write-back, screen and errorlevel.
#pragma once

#include <cstdint>

// What the end of the session keeps, as at program start; door_exit_reset_state
// puts it back by value.
struct DoorExitState {
    uint8_t in_progress = 0;       // door_exit is running
    uint8_t from_program_end = 0;  // ... called for the program's own end
};
extern DoorExitState door_exit_state;
// The fields of door_exit_state under the names the rest of the runtime uses.
extern uint8_t& exit_in_progress;
extern uint8_t& exiting_from_program_end;

void door_exit(uint8_t errorlevel, bool hang_up);
// The end-of-program handler: a program that ends (returns from main or calls
// exit) without ending a started door has the door ended here. The program
// goes on ending with its own exit code, which is what the BBS sees, so that
// code is the errorlevel the log gives.
void door_exit_at_program_end(int exit_code);
void door_exit_reset_state();
