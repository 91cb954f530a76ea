// Session start-up, start-up failures and the local login.
#pragma once

#include <cstdint>

#include "door/config/config.h"
#include "door/core/auto_start.h"
#include "door/core/startup_failure.h"
#include "door/core/door_control.h"
#include "door/dropfile/kept_lines.h"
#include "door/serial/port.h"

void door_finish_start();

// Puts the whole runtime (the control record and every module's state) back
// to its state at program start. For tests and for programs that run several
// sessions with exit_returns set.
void door_reset_runtime();
