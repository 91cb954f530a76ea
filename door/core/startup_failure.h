// The start-up's fatal failure: a one-line message and the end of the program.
#pragma once

// Logs `message`, prints it on standard output as "<program>: <message>"
// with CR LF line ends, closes the caller's line and ends the program with
// the first custom errorlevel.
[[noreturn]] void fatal_startup_error(const char* message);
