// The automatic start: every public call that needs a started door (output,
// input, the kernel, chat, the status line, the shell, the exit, colour
// parsing, sleeping) calls door_ensure_started first, so that a program that
// forgot door_start still gets a working door. Only the entry points
// (entry_points.cpp) call it; the runtime's own units call the started::
// functions, which start nothing.
#pragma once

// Whether the door is started: set when start-up begins its one-time part,
// cleared by door_exit (and by a reset of the runtime).
bool door_is_started();
void door_set_started(bool started);
void door_start();

inline void door_ensure_started() {
    if (!door_is_started()) door_start();
}
