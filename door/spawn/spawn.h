// Running a child program (the sysop's shell) while the caller waits.
//
// Argument lists are NULL-terminated arrays of the arguments that follow the
// program name (nullptr: none); environments are NULL-terminated arrays of
// "NAME=value" texts (nullptr: a copy of the door's own environment).
//
// Results are the DOS return word: the exit code in the low byte and the
// termination type in the high byte (0 normal end; 1 ended by a signal, the
// low byte then being the signal number), or -1 when the program cannot be
// found or started.
#pragma once

#include <cstdint>

// Longest PATH entry that is searched, and the size of the buffer a
// candidate program name is built in (with its terminating NUL).
constexpr int SPAWN_PATH_ENTRY_MAX = 66;
constexpr int SPAWN_CANDIDATE_SIZE = 88;
// Most arguments a child program is given besides its name.
constexpr int SPAWN_ARGUMENTS_MAX = 255;

// The swap settings handed to the executor at every search. A child program
// here runs beside the door, so they are kept for what they say but change
// nothing.
struct SpawnSwapSettings {
    const char* swap_directories;  // swapping_dir, or nullptr when it is empty
    uint8_t no_ems;
    uint8_t no_swapping;
};
const SpawnSwapSettings& spawn_swap_settings();

// Saves the local screen, the window state and the working directory, lets
// the caller's output drain, closes the caller's line, runs the program (found
// as spawn_search_path does), then reopens the line, keeps the shell's length
// off the caller's time, throws away input that arrived meanwhile and puts
// screen, window and directory back.
int spawn_run(const char* program, const char* const* arguments, const char* const* environment);
// What spawn_run runs the program with: spawn_search_path, unless the program
// is to run elsewhere (the sysop's shell on an attached sysop's terminal).
using SpawnExecutor = int (*)(const char* program, const char* const* arguments, const char* const* environment);
// spawn_run with the program run by `executor` instead of spawn_search_path.
int spawn_run_with(SpawnExecutor executor, const char* program, const char* const* arguments,
                   const char* const* environment);
// Tries the program as given and, when it is not found and has no directory
// part, in each directory of PATH (':'-separated; an empty entry is the
// current directory).
int spawn_search_path(const char* program, const char* const* arguments, const char* const* environment);
// Runs the program as given when its name has an extension; otherwise tries
// the name itself, then with ".com", then with ".exe". A file counts only
// when it is a regular file that may be executed.
int spawn_try_extensions(const char* program, const char* const* arguments, const char* const* environment);
// Starts the program file with the arguments and the environment and waits
// for it. The local console hands the terminal over for the time being.
int spawn_exec(const char* program, const char* const* arguments, const char* const* environment);

void spawn_reset_state();

// The calls above as the runtime's own units make them, on a door that is
// already started: only a program's call starts the door.
namespace started {
int spawn_run(const char* program, const char* const* arguments, const char* const* environment);
int spawn_run_with(SpawnExecutor executor, const char* program, const char* const* arguments,
                   const char* const* environment);
}  // namespace started
