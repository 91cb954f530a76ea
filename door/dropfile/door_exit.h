// Ending the session: time settlement, write-back, screen and errorlevel.
#pragma once

#include <cstdint>

// Called where the end of the session would end the program, with the
// errorlevel it would end with: a program that unwinds to its own top (the
// C++ kit) installs one and throws from it. The session is over when it is
// called; when it returns, door_exit returns to its caller.
using SessionEndHandler = void (*)(uint8_t errorlevel);

// Whether door_exit is running.
bool door_exit_under_way();

void door_exit(uint8_t errorlevel, bool hang_up);
// The end-of-program handler: a program that ends (returns from main or calls
// exit) without ending a started door has the door ended here. The program
// goes on ending with its own exit code, which is what the BBS sees, so that
// code is the errorlevel the log gives.
void door_exit_at_program_end(int exit_code);
void door_exit_reset_state();
// Installs the handler called instead of ending the program (null: none).
void door_exit_set_end_handler(SessionEndHandler handler);

// The first half of door_exit: false when an exit is already under way (the
// call then does nothing); door_exit_begun does the rest.
bool door_exit_begin();
void door_exit_begun(uint8_t errorlevel, bool hang_up);

// The calls above as the runtime's own units make them, on a door that is
// already started: only a program's call starts the door.
namespace started {
void door_exit(uint8_t errorlevel, bool hang_up);
}  // namespace started
