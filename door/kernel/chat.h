// The sysop's chat with the caller.
#pragma once

void chat_run();
void chat_finish();
void chat_request_end();
void chat_reset_state();

// The calls above as the runtime's own units make them, on a door that is
// already started: only a program's call starts the door.
namespace started {
void chat_run();
}  // namespace started
