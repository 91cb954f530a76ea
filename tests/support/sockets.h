// Descriptors for end-to-end tests: an owned descriptor, pipes, connected
// socket pairs, and listeners that a door connects back to, as a BBS holds
// them.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

// A descriptor closed when the object goes; -1 when there is none.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
    Fd& operator=(Fd&& o) noexcept {
        reset();
        fd = o.fd;
        o.fd = -1;
        return *this;
    }
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) close(fd);
        fd = -1;
    }
};

struct Pipe {
    Fd read, write;
    Pipe() {
        int fds[2] = {-1, -1};
        if (pipe2(fds, O_CLOEXEC) == 0) {
            read.fd = fds[0];
            write.fd = fds[1];
        }
    }
};

// A connected pair of stream sockets: the test's end (the caller) and the door's.
struct SocketPair {
    Fd caller, door;
    SocketPair() {
        int fds[2] = {-1, -1};
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
            caller.fd = fds[0];
            door.fd = fds[1];
        }
    }
};

// A listening TCP socket on a free loopback port, which is stored in *port.
inline Fd tcp_listener(uint16_t* port) {
    Fd listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (bind(listener.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener.fd, 4) != 0)
        return Fd{};
    socklen_t length = sizeof address;
    getsockname(listener.fd, reinterpret_cast<sockaddr*>(&address), &length);
    *port = ntohs(address.sin_port);
    return listener;
}

// A listening Unix socket at `path`.
inline Fd unix_listener(const std::string& path) {
    Fd listener(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return Fd{};
    std::memcpy(address.sun_path, path.data(), path.size());
    if (bind(listener.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener.fd, 4) != 0)
        return Fd{};
    return listener;
}

// The next connection to `listener`, or none when it does not come in time.
inline Fd accept_within(int listener, double timeout_s) {
    pollfd p{listener, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(timeout_s * 1000)) != 1) return Fd{};
    return Fd(accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
}

// A loopback TCP connection, as a BBS has it once it accepted a caller:
// [caller] the caller's end, [door] the accepted socket.
inline SocketPair tcp_connection() {
    SocketPair pair;
    pair.caller.reset();
    pair.door.reset();
    uint16_t port = 0;
    Fd listener = tcp_listener(&port);
    if (listener.fd < 0) return pair;
    Fd client(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (connect(client.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return pair;
    pair.door = accept_within(listener.fd, 5);
    pair.caller = std::move(client);
    return pair;
}
