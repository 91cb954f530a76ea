// Session start-up, start-up failures and the local login.
#pragma once

#include <cstdint>

#include "door/core/auto_start.h"
#include "door/core/door_control.h"
#include "door/dropfile/kept_lines.h"
#include "door/serial/port.h"

extern uint8_t config_reading;
extern uint8_t resume_after_config;
extern uint8_t local_login_wanted;
extern uint8_t exit_handler_pending;    // initially 1

void door_finish_start();
[[noreturn]] void fatal_startup_error(const char* message);

// Puts the whole runtime (the control record and every module's state) back
// to its state at program start. For tests and for programs that run several
// sessions with exit_returns set.
void door_reset_runtime();
