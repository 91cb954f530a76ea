// Process service: runs a child program beside the door and waits for it.
//
// While the child runs, the sysop's terminal is the child's: the console
// hands it over in its normal mode and takes it back afterwards, the
// keyboard's interrupt and quit signals are meant for the child, and no
// descriptor of the door but standard input, output and error reaches it.
#pragma once

// What the child's standard input, output and error are when the console
// was not opened on a terminal device of its own (plat_console_device_fd);
// when it was, that device is the child's standard I/O.
enum PlatChildStdio {
    PLAT_CHILD_STDIO_INHERIT = 0,  // the door's own standard I/O, as it is
    PLAT_CHILD_STDIO_NONE = 1,     // /dev/null: the door's standard I/O is the caller's line
};

// A descriptor the wait for a child watches beside the child: each time it
// is readable (or has hung up) `ready` is called with `context`, and when
// it gives false the child is told to end as a termination request would
// have it (below). After that the descriptor is no longer watched.
struct PlatChildWatch {
    int fd = -1;
    bool (*ready)(void* context) = nullptr;
    void* context = nullptr;
};

struct PlatChild {
    const char* path;               // the program file, a Linux path
    const char* const* argv;        // argv[0] first, ended by nullptr
    const char* const* envp;        // "NAME=value" texts ended by nullptr; nullptr: the door's own
    PlatChildStdio standard_io;
    // The directory the child starts in; nullptr (or one it cannot enter):
    // the program's own.
    const char* directory = nullptr;
    PlatChildWatch watch = {};
};

// The DOS return word of a child: the exit code in the low byte, and the
// termination type in the high byte (0 normal end; 1 ended by a signal,
// the low byte then being the signal number).
constexpr int PLAT_CHILD_ENDED_BY_SIGNAL = 0x100;

class PlatformProcesses {
public:
    virtual ~PlatformProcesses() = default;
    // Whether the file at a Linux path is an ordinary file that may be run.
    virtual bool runnable(const char* path) = 0;
    // Runs the child and waits for it; its DOS return word, or -1 when it
    // could not be started. A hang-up or termination request for the door
    // does not wait for the child: the child is told to end as a hang-up of
    // its terminal does (and killed if it has not within a second), and the
    // signal stays pending for the door. A child that ends without giving
    // the terminal's foreground back leaves it to the door again. The
    // keyboard's interrupt and quit are the child's while it runs
    // (plat_signals_child_has_terminal).
    virtual int run(const PlatChild& child) = 0;
};

PlatformProcesses& plat_processes();
// Installs a process service (a test double); nullptr puts the system's back.
void plat_set_processes(PlatformProcesses* processes);

// Makes the calling process's group the foreground of the terminal open on
// `fd`, without being stopped for it as a background group would be (for a
// program whose child kept the foreground when it ended).
void plat_take_foreground(int fd);

// Has `handler` run when the program ends through exit() or by returning
// from main, with the exit code it is ending with (what the BBS will see).
// False when it cannot be registered.
using PlatExitHandler = void (*)(int exit_code);
bool plat_at_program_end(PlatExitHandler handler);
