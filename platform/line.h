// The caller's line on Linux: what the door talks to in place of a serial
// port. It is named by a line spec:
//   ""  or "stdio"   the program's own standard input and output
//   "fd:N"          a descriptor the BBS left open (socket, terminal or pipe)
//   "tcp:HOST:PORT" a TCP connection the door makes back to HOST
//   "unix:PATH"     a connection to the Unix-domain socket PATH
//   anything else   a device path (/dev/ttyS0, /dev/ttyUSB0, /dev/pts/3)
#pragma once

#include <termios.h>

#include <cstdint>
#include <string>

enum LineKind : uint8_t {
    LINE_NONE = 0,
    LINE_TTY = 1,     // a terminal: serial device or pseudo-terminal
    LINE_PIPE = 2,    // a pipe, FIFO or anything else that is neither
    LINE_SOCKET = 3,
};

struct Line {
    int read_fd = -1;
    int write_fd = -1;
    LineKind kind = LINE_NONE;
    bool serial = false;         // a terminal with modem-control lines (TIOCMGET works)
    bool opened = false;         // the descriptors are ours: closed by plat_line_close
    bool standard_io = false;    // the line is the door's own standard input or output, by whatever name
    bool pseudo_terminal = false;  // the slave side of a pseudo-terminal
    bool modes_found = false;    // found_modes holds the terminal's modes as plat_line_open found them
    termios found_modes{};
    bool modes_saved = false;    // saved_modes holds the terminal modes found
    termios saved_modes{};
    int saved_read_flags = -1;   // descriptor status flags as found
    int saved_write_flags = -1;  // -1 also when giving back the read side's gives back these
};

// Opens the line named by `spec` and makes its descriptors non-blocking.
// False (and `line` left closed) when it cannot be opened, and when it is
// no caller's line: only a terminal, a socket or the door's own standard I/O
// (which may be a pipe: BBSes and tests start doors on one) is taken. A FIFO
// or a file named as the line would hand the door's own output back to it
// as keys. A line that waits to be connected gives up when a termination
// signal comes.
bool plat_line_open(const char* spec, Line& line);
// Why the last plat_line_open failed, as the system says it ("Connection
// refused", "No such file or directory"); empty after one that worked.
std::string plat_line_open_failure();
// Puts a terminal line into raw 8N1 mode, saving its modes for
// plat_line_close: the modes plat_line_open found, so it is called right
// after it. Lines that are not terminals are left alone.
void plat_line_make_raw(Line& line);
// Restores the saved modes and descriptor flags and closes what
// plat_line_open opened; descriptors handed over stay open.
void plat_line_close(Line& line);
// Puts every open line's terminal modes and descriptor flags back as they
// were found, from inside a signal handler (async-signal-safe), for the
// signals that end the program at once.
void plat_line_restore_from_signal();
// Whether `spec` names a line that can be expected to open, found without
// opening it (a device that is there and accessible, a valid descriptor of a
// terminal or socket or standard I/O, a socket path that exists, a
// well-formed TCP address). A FIFO or file is no line here either.
bool plat_line_probe(const char* spec);
// The descriptor a spec names without opening anything: 0 for standard I/O
// ("" or "stdio"), N for "fd:N"; -1 for every other kind of line.
int plat_line_spec_fd(const char* spec);
// Whether the line `spec` names is the door's own standard input, output or
// error, compared by the identity of the file and not by its name: "stdio",
// "fd:N" where N is a copy of one of them, the /dev/pts/N of standard input,
// /dev/tty (the controlling terminal), /dev/stdin, /proc/self/fd/0. A
// terminal is the same terminal whatever device node reaches it. Nothing is
// opened but the aliases of the controlling terminal and the console.
bool plat_line_is_standard_io(const char* spec);
// Whether the line `spec` names and the file at `path` are the same file
// (for terminals: the same terminal), by the same identity.
bool plat_line_is_file(const char* spec, const char* path);

// The program's standard input and output descriptors.
constexpr int PLAT_STANDARD_INPUT = 0;
constexpr int PLAT_STANDARD_OUTPUT = 1;
// Whether descriptor fd is open.
bool plat_fd_is_open(int fd);
// Whether descriptor fd is a terminal.
bool plat_fd_is_terminal(int fd);
// Whether descriptor fd is a terminal or a socket: where a caller may be.
bool plat_fd_is_terminal_or_socket(int fd);
// Whether path is a character device other than /dev/tty, whatever name
// reaches it (the controlling terminal, which is not a terminal of its own).
bool plat_is_character_device_not_tty(const char* path);
