// Session start-up, start-up failures and the local login.
#pragma once

#include <cstdint>

#include "door/core/door_control.h"

struct SerialPort;

extern uint8_t door_started;
extern uint8_t config_reading;
extern uint8_t resume_after_config;
extern int64_t door_start_time;         // calendar seconds
extern uint8_t local_login_wanted;
extern uint8_t exit_handler_pending;    // initially 1
extern char* kept_lines[KEEP_LINES];
// Frees the kept drop-file lines (start-up proper allocates them).
void door_release_kept_lines();
extern SerialPort* door_port;           // the caller's line while a caller is connected

// Whether the caller's line is the program's own standard input and output:
// a caller is connected and PortDevice is empty, "stdio", fd:0 to fd:2, or
// names the same file or terminal as standard input, output or error by any
// other name (a copied descriptor, its /dev/pts/N, /dev/tty, /dev/stdin). The
// sysop's console and shell then never go to standard I/O.
bool door_caller_on_standard_io();

void door_start();
void door_finish_start();
[[noreturn]] void fatal_startup_error(const char* message);

// Puts the whole runtime (the control record and every module's state) back
// to its state at program start. For tests and for programs that run several
// sessions with exit_returns set.
void door_reset_runtime();
