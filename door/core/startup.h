// Session start-up, start-up failures and the local login.
#pragma once

#include <cstdint>

#include "door/core/auto_start.h"
#include "door/core/door_control.h"
#include "door/dropfile/kept_lines.h"
#include "door/serial/port.h"

// door.cfg's reader and the start-up: whether door.cfg is being read (a
// start asked for meanwhile does nothing), and whether the reader goes on
// with the start-up when it is done.
bool door_config_reading();
void door_set_config_reading(bool reading);
bool door_resume_after_config();
void door_set_resume_after_config(bool resume);

void door_finish_start();
[[noreturn]] void fatal_startup_error(const char* message);

// Puts the whole runtime (the control record and every module's state) back
// to its state at program start. For tests and for programs that run several
// sessions with exit_returns set.
void door_reset_runtime();
