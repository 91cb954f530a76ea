// The automatic start: every public call that needs a started door (output,
// input, the kernel, chat, the status line, the shell, the exit, colour
// parsing, sleeping) calls door_ensure_started first, so that a program that
// forgot door_start still gets a working door. Only the entry points
// (entry_points.cpp) call it; the runtime's own units call the started::
// functions, which start nothing.
#pragma once

#include <cstdint>

// Set when start-up begins its one-time part; cleared by door_exit. A field
// of the start-up's state (startup.h).
extern uint8_t& door_started;
void door_start();

inline void door_ensure_started() {
    if (door_started == 0) door_start();
}
