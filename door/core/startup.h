// Session start-up, start-up failures and the local login.
#pragma once

#include <cstdint>

#include "door/core/auto_start.h"
#include "door/core/door_control.h"
#include "door/dropfile/kept_lines.h"
#include "door/serial/port.h"

// What the start-up keeps for the session, as at program start;
// door_reset_runtime puts it back by value.
struct StartupState {
    uint8_t config_reading = 0;       // door.cfg is being read
    uint8_t resume_after_config = 0;  // the reader goes on with the start-up when it is done
    uint8_t local_login_wanted = 0;
};
extern StartupState startup_state;
// The fields of startup_state under the names the rest of the runtime uses.
extern uint8_t& config_reading;
extern uint8_t& resume_after_config;
extern uint8_t& local_login_wanted;
// Whether the handler that ends the session at the program's exit is still
// to be registered: once per process, so no reset puts it back.
extern uint8_t exit_handler_pending;    // initially 1

void door_finish_start();
[[noreturn]] void fatal_startup_error(const char* message);

// Puts the whole runtime (the control record and every module's state) back
// to its state at program start. For tests and for programs that run several
// sessions with exit_returns set.
void door_reset_runtime();
