// The Linux sysop link: a Unix sequenced-packet socket in a directory of the
// door's own user, accepting only that user and root.
#include "platform/sysop_link.h"

#include "platform/clock.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <string>

#include "platform/clock.h"
#include "platform/signals.h"

namespace {

// Big enough for many screen frames: a watcher that leaves this much unread
// has stopped reading and is dropped.
constexpr int kSendBuffer = 256 * 1024;
constexpr int kBacklog = 4;

// The directory the socket goes in: an existing one must be a real directory
// (no symbolic link), owned by us and writable by nobody else; a missing one
// is made with mode 0700 (its parent must exist).
SysopListenError check_directory(const std::string& directory) {
    struct stat st {};
    if (lstat(directory.c_str(), &st) != 0) {
        if (errno != ENOENT) return {SYSOP_LISTEN_NO_DIRECTORY, errno};
        if (mkdir(directory.c_str(), 0700) != 0) return {SYSOP_LISTEN_NO_DIRECTORY, errno};
        if (lstat(directory.c_str(), &st) != 0) return {SYSOP_LISTEN_NO_DIRECTORY, errno};
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return {SYSOP_LISTEN_NOT_OURS, 0};
    return {SYSOP_LISTEN_NO_FAILURE, 0};
}

// Whether a session still listens on the socket at path: a socket that
// takes a connection (or has its queue full) is alive and not stale.
bool socket_in_use(const sockaddr_un& address) {
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return true;
    const int result = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const bool in_use = result == 0 || errno == EAGAIN || errno == EINPROGRESS;
    ::close(fd);
    return in_use;
}

class LinuxSysopLink final : public PlatformSysopLink {
public:
    ~LinuxSysopLink() override { close(); }

    bool listen(const char* path) override {
        close();
        error = {SYSOP_LISTEN_BAD_PATH, 0};
        if (path == nullptr || path[0] == '\0') return false;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const size_t length = std::strlen(path);
        if (length >= sizeof address.sun_path) return false;
        std::memcpy(address.sun_path, path, length + 1);

        const std::string full(path);
        const size_t slash = full.rfind('/');
        const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : full.substr(0, slash);
        error = check_directory(directory);
        if (error.failure != SYSOP_LISTEN_NO_FAILURE) return false;
        if (!take_node_lock(full + ".lock")) return false;

        // What an earlier run left: only a socket of ours that nobody
        // listens on any more is taken away; a session still running on
        // the same path keeps it.
        struct stat st {};
        if (lstat(path, &st) == 0) {
            if (!S_ISSOCK(st.st_mode) || st.st_uid != geteuid()) return fail(SYSOP_LISTEN_OCCUPIED, 0);
            // With the node's lock ours, no session of this kind listens
            // here; a socket left by a session of an earlier kind, which
            // held no lock, is still asked (a socket nobody listens on
            // refuses the connection, and so nobody is woken).
            if (socket_in_use(address)) return fail(SYSOP_LISTEN_IN_USE, 0);
            if (unlink(path) != 0) return fail(SYSOP_LISTEN_SYSTEM, errno);
        } else if (errno != ENOENT) {
            return fail(SYSOP_LISTEN_SYSTEM, errno);
        }

        const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) return fail(SYSOP_LISTEN_SYSTEM, errno);
        const mode_t previous = umask(0177);
        const int bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        const int bind_error = errno;
        umask(previous);
        if (bound != 0 || lstat(path, &st) != 0 || !S_ISSOCK(st.st_mode) || ::listen(fd, kBacklog) != 0) {
            const int why = bound != 0 ? bind_error : errno;
            if (bound == 0) unlink(path);
            ::close(fd);
            return fail(SYSOP_LISTEN_SYSTEM, why);
        }
        listen_fd = fd;
        socket_path = full;
        socket_device = st.st_dev;
        socket_inode = st.st_ino;
        plat_wait_add_fd(listen_fd);
        error = {SYSOP_LISTEN_NO_FAILURE, 0};
        return true;
    }

    void close() override {
        for (int& fd : peer_fds)
            if (fd >= 0) close_fd(fd);
        if (listen_fd < 0) {
            release_node_lock();
            return;
        }
        plat_wait_remove_fd(listen_fd);
        ::close(listen_fd);
        listen_fd = -1;
        struct stat st {};
        if (lstat(socket_path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == socket_device &&
            st.st_ino == socket_inode)
            unlink(socket_path.c_str());
        socket_path.clear();
        release_node_lock();
    }

    bool listening() const override { return listen_fd >= 0; }
    SysopListenError listen_error() const override { return error; }

    int accept_peer() override {
        if (listen_fd < 0) return -1;
        // The kernel makes a socket for every accept, also one that finds no
        // connection waiting: a look first keeps the kernel poll, which asks
        // at every pass, from paying for that.
        // Nor is it asked again while the door's last wait found nobody.
        if (plat_wait_known_quiet(listen_fd)) return -1;
        pollfd waiting{listen_fd, POLLIN, 0};
        if (poll(&waiting, 1, 0) <= 0) {
            plat_wait_mark_quiet(listen_fd);
            return -1;
        }
        for (;;) {
            const int fd = accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                return -1;
            }
            ucred credentials{};
            socklen_t size = sizeof credentials;
            const bool known = getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 &&
                               size == sizeof credentials;
            if (!known || (credentials.uid != geteuid() && credentials.uid != 0)) {
                ::close(fd);
                continue;
            }
            const int slot = free_slot();
            if (slot < 0) {
                ::close(fd);
                continue;
            }
            int buffer = kSendBuffer;
            setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
            peer_fds[static_cast<size_t>(slot)] = fd;
            plat_wait_add_fd(fd);
            return slot;
        }
    }

    SysopLinkResult send(int peer, std::span<const uint8_t> frame) override {
        const int fd = peer_fd(peer);
        if (fd < 0) return SYSOP_LINK_GONE;
        for (;;) {
            const ssize_t n = ::send(fd, frame.data(), frame.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n == static_cast<ssize_t>(frame.size())) return SYSOP_LINK_OK;
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS)) return SYSOP_LINK_NONE;
            return SYSOP_LINK_GONE;
        }
    }

    SysopLinkResult receive(int peer, std::span<uint8_t> buffer, size_t& got) override {
        const int fd = peer_fd(peer);
        if (fd < 0) return SYSOP_LINK_GONE;
        for (;;) {
            // MSG_TRUNC gives the message's whole size, so that one too large
            // for the buffer is seen as such instead of being cut silently.
            const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_TRUNC);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return SYSOP_LINK_NONE;
            if (n <= 0 || static_cast<size_t>(n) > buffer.size()) return SYSOP_LINK_GONE;
            got = static_cast<size_t>(n);
            return SYSOP_LINK_OK;
        }
    }

    void close_peer(int peer) override {
        if (peer < 0 || peer >= static_cast<int>(peer_fds.size())) return;
        int& fd = peer_fds[static_cast<size_t>(peer)];
        if (fd >= 0) close_fd(fd);
    }

    void wait_for(int peer) override {
        std::array<pollfd, 3> watch{{{peer_fd(peer), POLLIN, 0}, {listen_fd, POLLIN, 0},
                                     {plat_signals_wake_fd(), POLLIN, 0}}};
        if (watch[0].fd < 0) return;
        poll(watch.data(), watch.size(), -1);
    }

private:
    static constexpr size_t kPeers = 4;

    bool fail(SysopListenFailure failure, int system_error) {
        error = {failure, system_error};
        release_node_lock();
        return false;
    }

    // The node's lock: a file beside the socket that the session listening
    // there holds locked for as long as it runs. Whether a node is taken is
    // asked of the lock, never by connecting to the socket, which would
    // wake the session that listens on it.
    bool take_node_lock(const std::string& path) {
        // A few tries: a session that ends removes its lock file, and the
        // file opened may be gone by the time it is locked.
        for (int attempt = 0; attempt < 3; ++attempt) {
            const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
            if (fd < 0) return fail(errno == ELOOP ? SYSOP_LISTEN_OCCUPIED : SYSOP_LISTEN_SYSTEM, errno);
            struct stat held {};
            if (fstat(fd, &held) != 0 || !S_ISREG(held.st_mode) || held.st_uid != geteuid()) {
                ::close(fd);
                return fail(SYSOP_LISTEN_OCCUPIED, 0);
            }
            if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
                const int why = errno;
                ::close(fd);
                return fail(why == EWOULDBLOCK ? SYSOP_LISTEN_IN_USE : SYSOP_LISTEN_SYSTEM, why);
            }
            struct stat now {};
            if (lstat(path.c_str(), &now) == 0 && now.st_dev == held.st_dev && now.st_ino == held.st_ino) {
                lock_fd = fd;
                lock_path = path;
                lock_device = held.st_dev;
                lock_inode = held.st_ino;
                return true;
            }
            ::close(fd);
        }
        return fail(SYSOP_LISTEN_IN_USE, 0);
    }

    // Removes the lock file (only while it is still the one locked) and
    // lets the lock go.
    void release_node_lock() {
        if (lock_fd < 0) return;
        struct stat st {};
        if (lstat(lock_path.c_str(), &st) == 0 && st.st_dev == lock_device && st.st_ino == lock_inode)
            unlink(lock_path.c_str());
        ::close(lock_fd);
        lock_fd = -1;
        lock_path.clear();
    }

    int free_slot() const {
        for (size_t i = 0; i < peer_fds.size(); ++i)
            if (peer_fds[i] < 0) return static_cast<int>(i);
        return -1;
    }
    int peer_fd(int peer) const {
        if (peer < 0 || peer >= static_cast<int>(peer_fds.size())) return -1;
        return peer_fds[static_cast<size_t>(peer)];
    }
    static void close_fd(int& fd) {
        plat_wait_remove_fd(fd);
        ::close(fd);
        fd = -1;
    }

    int listen_fd = -1;
    SysopListenError error{SYSOP_LISTEN_NO_FAILURE, 0};
    std::array<int, kPeers> peer_fds{-1, -1, -1, -1};
    std::string socket_path;
    dev_t socket_device = 0;
    ino_t socket_inode = 0;
    int lock_fd = -1;
    std::string lock_path;
    dev_t lock_device = 0;
    ino_t lock_inode = 0;
};

LinuxSysopLink linux_link;
PlatformSysopLink* current_link = &linux_link;

}  // namespace

PlatformSysopLink& plat_sysop_link() { return *current_link; }
void plat_set_sysop_link(PlatformSysopLink* link) { current_link = link != nullptr ? link : &linux_link; }
