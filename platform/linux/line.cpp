// Opening and closing the caller's line from its spec.
#include "platform/line.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>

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

// Connects a non-blocking socket, waiting a bounded time for the connection.
bool connect_bounded(int fd, const sockaddr* address, socklen_t length) {
    if (connect(fd, address, length) == 0) return true;
    if (errno != EINPROGRESS) return false;
    pollfd p{fd, POLLOUT, 0};
    int ready;
    do {
        ready = poll(&p, 1, kConnectTimeoutMs);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) return false;
    int error = 0;
    socklen_t size = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return false;
    return error == 0;
}

int open_tcp(std::string_view rest) {
    std::string host, port;
    if (!split_host_port(rest, &host, &port)) return -1;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return -1;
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
    if (path.empty() || path.size() >= sizeof address.sun_path) return -1;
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

LineKind kind_of(int fd, bool* serial) {
    *serial = false;
    struct stat info {};
    if (fstat(fd, &info) != 0) return LINE_NONE;
    if (S_ISSOCK(info.st_mode)) return LINE_SOCKET;
    if (isatty(fd)) {
        int bits = 0;
        *serial = ioctl(fd, TIOCMGET, &bits) == 0;
        return LINE_TTY;
    }
    return LINE_PIPE;
}

void set_nonblocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags != -1 && (flags & O_NONBLOCK) == 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

}  // namespace

bool plat_line_open(const char* spec, Line& line) {
    line = Line{};
    const std::string_view text = spec != nullptr ? spec : "";
    int read_fd = -1;
    int write_fd = -1;
    bool opened = false;
    if (text.empty() || text == "stdio") {
        read_fd = STDIN_FILENO;
        write_fd = STDOUT_FILENO;
    } else if (starts_with(text, "fd:")) {
        if (!parse_fd(text.substr(3), &read_fd)) return false;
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
    if (!fd_valid(read_fd) || !fd_valid(write_fd)) {
        if (opened && read_fd >= 0) close(read_fd);
        return false;
    }
    line.read_fd = read_fd;
    line.write_fd = write_fd;
    line.opened = opened;
    line.kind = kind_of(read_fd, &line.serial);
    // Both sets of flags are read before either is changed: standard input
    // and output often share one open file, and its flags with it.
    line.saved_read_flags = fcntl(read_fd, F_GETFL);
    if (write_fd != read_fd) line.saved_write_flags = fcntl(write_fd, F_GETFL);
    set_nonblocking(read_fd);
    if (write_fd != read_fd) set_nonblocking(write_fd);
    return true;
}

void plat_line_make_raw(Line& line) {
    if (line.kind != LINE_TTY || line.modes_saved) return;
    termios modes{};
    if (tcgetattr(line.read_fd, &modes) != 0) return;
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
    tcsetattr(line.read_fd, TCSANOW, &modes);
}

void plat_line_close(Line& line) {
    if (line.read_fd < 0) {
        line = Line{};
        return;
    }
    if (line.modes_saved) tcsetattr(line.read_fd, TCSANOW, &line.saved_modes);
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

bool plat_line_probe(const char* spec) {
    const std::string_view text = spec != nullptr ? spec : "";
    if (text.empty() || text == "stdio") return fd_valid(STDIN_FILENO) && fd_valid(STDOUT_FILENO);
    if (starts_with(text, "fd:")) {
        int fd = -1;
        return parse_fd(text.substr(3), &fd) && fd_valid(fd);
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
    return access(path.c_str(), R_OK | W_OK) == 0;
}

int plat_line_spec_fd(const char* spec) {
    const std::string_view text = spec != nullptr ? spec : "";
    if (text.empty() || text == "stdio") return STDIN_FILENO;
    int fd = -1;
    if (starts_with(text, "fd:") && parse_fd(text.substr(3), &fd)) return fd;
    return -1;
}
