// Opening and closing the caller's line from its spec.
//
// Parts, in order: line specs (descriptors, TCP and Unix sockets, the
// bounded connect); the identity of a file or terminal, by which standard
// I/O and its aliases are recognised; the lines to restore from a signal;
// opening, making raw, closing and probing a line; the questions about
// descriptors and devices that start-up asks.
#include "platform/line.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/signals.h"

namespace {

constexpr int kConnectTimeoutMs = 10000;

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool fd_valid(int fd) { return fd >= 0 && fcntl(fd, F_GETFD) != -1; }

// "fd:N" with N a plain decimal number; false on anything else.
bool parse_fd(std::string_view digits, int* fd) {
    if (digits.empty() || digits.size() > 9) return false;
    int value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc{} || end != digits.data() + digits.size() || value < 0) return false;
    *fd = value;
    return true;
}

// "HOST:PORT" or "[V6ADDR]:PORT".
bool split_host_port(std::string_view rest, std::string* host, std::string* port) {
    const size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 >= rest.size()) return false;
    std::string_view h = rest.substr(0, colon);
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    if (h.empty()) return false;
    const std::string_view p = rest.substr(colon + 1);
    int number = 0;
    auto [end, error] = std::from_chars(p.data(), p.data() + p.size(), number);
    if (error != std::errc{} || end != p.data() + p.size() || number <= 0 || number > 65535)
        return false;
    host->assign(h);
    port->assign(p);
    return true;
}

// Why the last plat_line_open failed: a text of its own, else the error.
const char* open_failure_text = nullptr;
int open_failure_error = 0;

// Connects a non-blocking socket, waiting a bounded time for the connection;
// a termination signal ends the wait (the signals' wake pipe is watched too).
bool connect_bounded(int fd, const sockaddr* address, socklen_t length) {
    if (connect(fd, address, length) == 0) return true;
    if (errno != EINPROGRESS) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kConnectTimeoutMs);
    for (;;) {
        if (plat_signal_pending()) {
            errno = EINTR;
            return false;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            errno = ETIMEDOUT;
            return false;
        }
        std::array<pollfd, 2> p{{{fd, POLLOUT, 0}, {plat_signals_wake_fd(), POLLIN, 0}}};
        const int ready = poll(p.data(), p[1].fd >= 0 ? 2 : 1, static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR) return false;
        if (ready > 0 && p[0].revents != 0) break;
        // A wake byte left from a signal already taken must not keep the
        // wait from sleeping; a pending signal is looked at again above.
        if (ready > 0 && !plat_signal_pending()) plat_signals_drain_wake();
    }
    int error = 0;
    socklen_t size = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return false;
    if (error != 0) errno = error;
    return error == 0;
}

int open_tcp(std::string_view rest) {
    std::string host, port;
    if (!split_host_port(rest, &host, &port)) {
        open_failure_text = "not HOST:PORT";
        return -1;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (const int status = getaddrinfo(host.c_str(), port.c_str(), &hints, &found); status != 0) {
        open_failure_text = gai_strerror(status);
        return -1;
    }
    int fd = -1;
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        if (connect_bounded(fd, a->ai_addr, a->ai_addrlen)) break;
        close(fd);
        fd = -1;
    }
    freeaddrinfo(found);
    return fd;
}

int open_unix(std::string_view path) {
    sockaddr_un address{};
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        open_failure_text = path.empty() ? "no socket path" : "socket path too long";
        return -1;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (!connect_bounded(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address)) {
        close(fd);
        return -1;
    }
    return fd;
}

// What a file is, for telling whether two names reach the same one: a
// terminal (or other character device) by the device it is, anything else
// by its file system and inode.
struct Identity {
    bool known = false;
    bool device_file = false;
    dev_t device = 0;
    ino_t inode = 0;
};

bool same(const Identity& a, const Identity& b) {
    return a.known && b.known && a.device_file == b.device_file && a.device == b.device && a.inode == b.inode;
}

Identity identity_of_stat(const struct stat& st) {
    Identity id;
    id.known = true;
    if (S_ISCHR(st.st_mode)) {
        id.device_file = true;
        id.device = st.st_rdev;
    } else {
        id.device = st.st_dev;
        id.inode = st.st_ino;
    }
    return id;
}

// The identity of an open descriptor. A terminal reached through /dev/tty
// or /dev/console shows that node's number; the terminal itself tells which
// one it really is.
Identity identity_of_fd(int fd) {
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) return {};
    Identity id = identity_of_stat(st);
    unsigned int real = 0;
    if (id.device_file && isatty(fd) && ioctl(fd, TIOCGDEV, &real) == 0) id.device = static_cast<dev_t>(real);
    return id;
}

// Device nodes that stand for another terminal: /dev/tty (the controlling
// terminal), /dev/console and /dev/tty0 (the console's current terminal).
bool is_terminal_alias(dev_t device) {
    return device == makedev(5, 0) || device == makedev(5, 1) || device == makedev(4, 0);
}

// The identity of the file at a path (links followed, so /dev/stdin and
// /proc/self/fd/0 are what the door's descriptor 0 is). Only an alias is
// opened, to learn the terminal it stands for.
Identity identity_of_path(const std::string& path) {
    struct stat st {};
    if (path.empty() || stat(path.c_str(), &st) != 0) return {};
    if (S_ISCHR(st.st_mode) && is_terminal_alias(st.st_rdev)) {
        const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            const Identity id = identity_of_fd(fd);
            close(fd);
            return id;
        }
    }
    return identity_of_stat(st);
}

bool is_standard_io_spec(std::string_view text) { return text.empty() || text == "stdio"; }

// The identity of the file a line spec names; unknown for the sockets the
// door connects itself (a new connection is never another descriptor's).
Identity identity_of_spec(std::string_view text) {
    if (starts_with(text, "fd:")) {
        int fd = -1;
        return parse_fd(text.substr(3), &fd) ? identity_of_fd(fd) : Identity{};
    }
    if (starts_with(text, "tcp:") || starts_with(text, "unix:") || is_standard_io_spec(text)) return {};
    return identity_of_path(std::string(text));
}

bool is_standard_io_file(const Identity& id) {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
        if (same(id, identity_of_fd(fd))) return true;
    return false;
}

// What a signal handler puts back for each open line: the terminal modes and
// the status flags of descriptors the door was handed. Written only outside
// handlers; a slot is filled before it is marked in use.
struct Restorable {
    volatile sig_atomic_t in_use = 0;
    int read_fd = -1;
    int write_fd = -1;
    bool modes_saved = false;
    termios modes{};
    bool flags_saved = false;
    int read_flags = -1;
    int write_flags = -1;
};
constexpr size_t kRestorableLines = 4;
std::array<Restorable, kRestorableLines> restorable{};

void forget(const Line& line) {
    for (Restorable& slot : restorable) {
        if (slot.in_use && slot.read_fd == line.read_fd) {
            slot.in_use = 0;
            std::atomic_signal_fence(std::memory_order_seq_cst);
        }
    }
}

void remember(const Line& line) {
    forget(line);
    for (Restorable& slot : restorable) {
        if (slot.in_use) continue;
        slot.read_fd = line.read_fd;
        slot.write_fd = line.write_fd;
        slot.modes_saved = line.modes_saved;
        slot.modes = line.saved_modes;
        slot.flags_saved = !line.opened;
        slot.read_flags = line.saved_read_flags;
        slot.write_flags = line.saved_write_flags;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        slot.in_use = 1;
        return;
    }
}

// The slave side of a pseudo-terminal (the Unix 98 majors): it has no modem
// lines, which spares asking for them.
bool is_pseudo_terminal_slave(dev_t device) { return major(device) >= 136 && major(device) <= 143; }

// Whether a terminal has modem-control lines (a serial device does; a
// pseudo-terminal, known by its device number, does not).
bool has_modem_lines(int fd, bool* pseudo_terminal) {
    struct stat info {};
    *pseudo_terminal = fstat(fd, &info) == 0 && S_ISCHR(info.st_mode) && is_pseudo_terminal_slave(info.st_rdev);
    if (*pseudo_terminal) return false;
    int bits = 0;
    return ioctl(fd, TIOCMGET, &bits) == 0;
}

// What a descriptor that is no terminal is.
LineKind kind_of_non_terminal(int fd) {
    struct stat info {};
    if (fstat(fd, &info) != 0) return LINE_NONE;
    return S_ISSOCK(info.st_mode) ? LINE_SOCKET : LINE_PIPE;
}

LineKind kind_of(int fd, bool* serial) {
    *serial = false;
    if (isatty(fd)) {
        bool pseudo_terminal = false;
        *serial = has_modem_lines(fd, &pseudo_terminal);
        return LINE_TTY;
    }
    return kind_of_non_terminal(fd);
}

// Sets a terminal's modes in one call. The C library's tcsetattr reads them
// before and after setting them as well; the modes set here are ones read
// from the terminal (or made from them), so neither look is needed. Where
// the C library's record does not begin with the kernel's, it is used.
bool set_modes(int fd, const termios& modes) {
    constexpr bool kKernelLayout = offsetof(termios, c_line) == 4 * sizeof(tcflag_t) &&
                                   offsetof(termios, c_cc) == offsetof(termios, c_line) + 1;
    if constexpr (kKernelLayout) {
        return ioctl(fd, TCSETS, &modes) == 0;
    } else {
        return tcsetattr(fd, TCSANOW, &modes) == 0;
    }
}

}  // namespace

std::string plat_line_open_failure() {
    if (open_failure_text != nullptr) return open_failure_text;
    return open_failure_error != 0 ? std::strerror(open_failure_error) : "";
}

bool plat_line_open(const char* spec, Line& line) {
    line = Line{};
    open_failure_text = nullptr;
    open_failure_error = 0;
    const std::string_view text = spec != nullptr ? spec : "";
    int read_fd = -1;
    int write_fd = -1;
    bool opened = false;
    if (text.empty() || text == "stdio") {
        read_fd = STDIN_FILENO;
        write_fd = STDOUT_FILENO;
    } else if (starts_with(text, "fd:")) {
        if (!parse_fd(text.substr(3), &read_fd)) {
            open_failure_text = "not a descriptor number";
            return false;
        }
        write_fd = read_fd;
    } else if (starts_with(text, "tcp:")) {
        read_fd = write_fd = open_tcp(text.substr(4));
        opened = true;
    } else if (starts_with(text, "unix:")) {
        read_fd = write_fd = open_unix(text.substr(5));
        opened = true;
    } else {
        const std::string path(text);
        read_fd = write_fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        opened = true;
    }
    // One look at the read side tells whether it is open, whether it is a
    // terminal, and the terminal's modes (kept for plat_line_make_raw). A
    // separate write side (standard output) is looked at with its flags.
    termios modes{};
    bool terminal = false;
    bool valid = read_fd >= 0;
    if (valid) {
        terminal = tcgetattr(read_fd, &modes) == 0;
        valid = terminal || errno != EBADF;
    }
    if (!valid) {
        open_failure_error = errno;
        if (opened && read_fd >= 0) close(read_fd);
        return false;
    }
    line.read_fd = read_fd;
    line.write_fd = write_fd;
    line.opened = opened;
    if (terminal) {
        line.kind = LINE_TTY;
        line.modes_found = true;
        line.found_modes = modes;
        line.serial = has_modem_lines(read_fd, &line.pseudo_terminal);
    } else {
        line.kind = kind_of_non_terminal(read_fd);
    }
    line.standard_io = is_standard_io_spec(text) || is_standard_io_file(identity_of_fd(read_fd)) ||
                       is_standard_io_file(identity_of_fd(write_fd));
    if (line.kind == LINE_PIPE && !line.standard_io) {
        // A FIFO or file is no caller's line: the door would read its own
        // output back as keys.
        if (opened) close(read_fd);
        line = Line{};
        open_failure_text = "not a terminal or socket";
        return false;
    }
    if (opened) {
        // Opened here non-blocking, and closed rather than given back.
        remember(line);
        return true;
    }
    // The flags of a descriptor handed over are kept to be given back.
    // Standard input and output often share one open file, and its flags
    // with it: the write side is looked at after the read side is made
    // non-blocking, and one that then shows the read side's flags needs
    // nothing of its own, neither now nor when it is given back (if it
    // shares the file, giving back the read side's flags gives back its
    // own; if not, they were its own already).
    const int read_flags = fcntl(read_fd, F_GETFL);
    line.saved_read_flags = read_flags;
    remember(line);
    if (read_flags != -1 && (read_flags & O_NONBLOCK) == 0) fcntl(read_fd, F_SETFL, read_flags | O_NONBLOCK);
    if (write_fd != read_fd) {
        const int write_flags = fcntl(write_fd, F_GETFL);
        if (write_flags == -1) {
            // No write side: the read side goes back as it was found.
            open_failure_error = errno;
            forget(line);
            if (read_flags != -1 && (read_flags & O_NONBLOCK) == 0) fcntl(read_fd, F_SETFL, read_flags);
            line = Line{};
            return false;
        }
        if (read_flags == -1 || write_flags != (read_flags | O_NONBLOCK)) {
            line.saved_write_flags = write_flags;
            remember(line);
            if ((write_flags & O_NONBLOCK) == 0) fcntl(write_fd, F_SETFL, write_flags | O_NONBLOCK);
        }
    }
    return true;
}

void plat_line_make_raw(Line& line) {
    if (line.kind != LINE_TTY || line.modes_saved) return;
    termios modes = line.found_modes;
    if (!line.modes_found && tcgetattr(line.read_fd, &modes) != 0) return;
    line.saved_modes = modes;
    line.modes_saved = true;
    // No echo, no line editing, no signal characters (a caller's ^C must not
    // reach the door as a signal), no translation; 8 data bits, no parity,
    // 1 stop bit; reads return what is there.
    cfmakeraw(&modes);
    modes.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CSIZE);
    modes.c_cflag |= CS8 | CREAD;
    modes.c_cc[VMIN] = 1;
    modes.c_cc[VTIME] = 0;
    remember(line);
    set_modes(line.read_fd, modes);
}

void plat_line_close(Line& line) {
    if (line.read_fd < 0) {
        line = Line{};
        return;
    }
    forget(line);
    if (line.modes_saved) set_modes(line.read_fd, line.saved_modes);
    if (line.opened) {
        close(line.read_fd);
        if (line.write_fd != line.read_fd) close(line.write_fd);
    } else {
        // Descriptors handed over go back with the flags they had: the BBS
        // shares them and may not expect non-blocking I/O.
        if (line.saved_read_flags != -1) fcntl(line.read_fd, F_SETFL, line.saved_read_flags);
        if (line.write_fd != line.read_fd && line.saved_write_flags != -1)
            fcntl(line.write_fd, F_SETFL, line.saved_write_flags);
    }
    line = Line{};
}

void plat_line_restore_from_signal() {
    for (Restorable& slot : restorable) {
        if (!slot.in_use) continue;
        if (slot.modes_saved) set_modes(slot.read_fd, slot.modes);
        if (!slot.flags_saved) continue;
        if (slot.read_flags != -1) fcntl(slot.read_fd, F_SETFL, slot.read_flags);
        if (slot.write_fd != slot.read_fd && slot.write_flags != -1) fcntl(slot.write_fd, F_SETFL, slot.write_flags);
    }
}

bool plat_line_probe(const char* spec) {
    const std::string_view text = spec != nullptr ? spec : "";
    if (text.empty() || text == "stdio") return fd_valid(STDIN_FILENO) && fd_valid(STDOUT_FILENO);
    if (starts_with(text, "fd:")) {
        int fd = -1;
        if (!parse_fd(text.substr(3), &fd) || !fd_valid(fd)) return false;
        bool serial = false;
        return kind_of(fd, &serial) != LINE_PIPE || is_standard_io_file(identity_of_fd(fd));
    }
    if (starts_with(text, "tcp:")) {
        std::string host, port;
        return split_host_port(text.substr(4), &host, &port);
    }
    const bool is_unix = starts_with(text, "unix:");
    const std::string path(is_unix ? text.substr(5) : text);
    if (path.empty()) return false;
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return false;
    if (is_unix) return S_ISSOCK(info.st_mode);
    // Only a device (or the door's own standard I/O under another name) can
    // be opened as a line.
    if (!S_ISCHR(info.st_mode) && !is_standard_io_file(identity_of_stat(info))) return false;
    return access(path.c_str(), R_OK | W_OK) == 0;
}

int plat_line_spec_fd(const char* spec) {
    const std::string_view text = spec != nullptr ? spec : "";
    if (text.empty() || text == "stdio") return STDIN_FILENO;
    int fd = -1;
    if (starts_with(text, "fd:") && parse_fd(text.substr(3), &fd)) return fd;
    return -1;
}

bool plat_line_is_standard_io(const char* spec) {
    const std::string_view text = spec != nullptr ? spec : "";
    if (is_standard_io_spec(text)) return true;
    if (starts_with(text, "fd:")) {
        int fd = -1;
        if (parse_fd(text.substr(3), &fd) && fd <= STDERR_FILENO) return true;
    }
    return is_standard_io_file(identity_of_spec(text));
}

bool plat_line_is_file(const char* spec, const char* path) {
    const std::string_view text = spec != nullptr ? spec : "";
    const Identity line = is_standard_io_spec(text) ? identity_of_fd(STDIN_FILENO) : identity_of_spec(text);
    return same(line, identity_of_path(path != nullptr ? path : ""));
}

bool plat_fd_is_open(int fd) { return fd_valid(fd); }

bool plat_fd_is_terminal(int fd) { return isatty(fd) != 0; }

bool plat_fd_is_terminal_or_socket(int fd) {
    if (isatty(fd)) return true;
    struct stat st{};
    return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

bool plat_is_character_device_not_tty(const char* path) {
    struct stat st{};
    if (path == nullptr || stat(path, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    return st.st_rdev != makedev(5, 0);
}
