// Starts a program the way a BBS package starts a door on Linux: standard
// input, output and error on descriptors the test chooses, further
// descriptors left open at their own numbers, and optionally a new session
// whose controlling terminal is the program's standard input. Also waiting
// for it and reading what it sends, each with a deadline.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

struct SpawnRequest {
    std::vector<std::string> argv;       // argv[0] is the program's path
    std::string cwd;
    std::vector<std::string> env;        // NAME=VALUE, set in the child
    int stdin_fd = -1;                   // -1: /dev/null
    int stdout_fd = -1;
    int stderr_fd = -1;
    std::vector<int> inherited;          // left open at these numbers (each above 2)
    bool controlling_terminal = false;   // new session; standard input becomes its terminal
};

// Seconds passed since `start`, for deadlines and for timing what a test does.
inline double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

namespace spawn_detail {
constexpr int kHighestFd = 1024;
constexpr int kLifted = 300;  // sources are moved up here before being placed
}  // namespace spawn_detail

// Forks and executes; returns the child's pid, or -1.
inline pid_t spawn_with_fds(const SpawnRequest& request) {
    // Everything the child needs is made before the fork.
    std::vector<char*> args;
    for (const auto& a : request.argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> env_copy = request.env;
    const pid_t pid = fork();
    if (pid != 0) return pid;

    using namespace spawn_detail;
    const int null_fd = open("/dev/null", O_RDWR);
    auto lift = [null_fd](int fd) { return fcntl(fd < 0 ? null_fd : fd, F_DUPFD_CLOEXEC, kLifted); };
    const int in = lift(request.stdin_fd);
    const int out = lift(request.stdout_fd);
    const int err = lift(request.stderr_fd);
    int lifted[16];
    const size_t kept = request.inherited.size() < 16 ? request.inherited.size() : 16;
    for (size_t i = 0; i < kept; ++i) lifted[i] = lift(request.inherited[i]);
    if (in < 0 || out < 0 || err < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    for (size_t i = 0; i < kept; ++i)
        if (request.inherited[i] > 2) dup2(lifted[i], request.inherited[i]);
    for (int fd = 3; fd < kHighestFd; ++fd) {
        bool keep = false;
        for (size_t i = 0; i < kept; ++i) keep = keep || request.inherited[i] == fd;
        if (!keep) close(fd);
    }
    if (request.controlling_terminal) {
        setsid();
        if (ioctl(0, TIOCSCTTY, 0) != 0) _exit(125);
    }
    signal(SIGPIPE, SIG_DFL);
    if (chdir(request.cwd.c_str()) != 0) _exit(127);
    for (auto& e : env_copy) putenv(e.data());
    execv(args[0], args.data());
    _exit(127);
}

// A started program: waited for with a deadline, killed if the test ends first.
class ChildProcess {
public:
    ChildProcess() = default;
    explicit ChildProcess(pid_t pid) : pid_(pid) {}
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }
    bool running() {
        if (pid_ <= 0 || reaped_) return false;
        return !try_reap();
    }
    // Exit code, or -1 when it was ended by a signal or did not end in time
    // (then it is killed).
    int wait(double timeout_s) {
        const auto start = std::chrono::steady_clock::now();
        while (!reaped_) {
            if (try_reap()) break;
            if (seconds_since(start) > timeout_s) {
                timed_out = true;
                kill(pid_, SIGKILL);
                waitpid(pid_, &status_, 0);
                reaped_ = true;
                return -1;
            }
            pollfd none{-1, 0, 0};
            poll(&none, 0, 2);
        }
        return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
    }
    int signal() const { return reaped_ && WIFSIGNALED(status_) ? WTERMSIG(status_) : 0; }
    bool timed_out = false;

private:
    bool try_reap() {
        const pid_t done = waitpid(pid_, &status_, WNOHANG);
        if (done == pid_) reaped_ = true;
        return reaped_;
    }
    pid_t pid_ = -1;
    int status_ = 0;
    bool reaped_ = false;
};

// Reads what is there on a non-blocking descriptor without waiting; false
// once it reports end of file or an error.
inline bool read_available(int fd, std::string& into) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            into.append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
        return false;
    }
}

// Reads until `done` holds for what has arrived, the descriptor ends, or
// the time is up; returns whether `done` holds.
inline bool read_until(int fd, std::string& into, const std::function<bool(const std::string&)>& done,
                       double timeout_s) {
    const int flags = fcntl(fd, F_GETFL);
    if ((flags & O_NONBLOCK) == 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    const auto start = std::chrono::steady_clock::now();
    while (!done(into)) {
        const double left = timeout_s - seconds_since(start);
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, static_cast<int>(left * 1000) + 1);
        if (!read_available(fd, into)) return done(into);
    }
    return true;
}

inline bool read_until_text(int fd, std::string& into, const std::string& needle, double timeout_s) {
    return read_until(fd, into, [&](const std::string& s) { return s.find(needle) != std::string::npos; },
                      timeout_s);
}

// Reads until end of file or the time is up; true when end of file was seen.
inline bool read_to_end(int fd, std::string& into, double timeout_s) {
    const int flags = fcntl(fd, F_GETFL);
    if ((flags & O_NONBLOCK) == 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        if (!read_available(fd, into)) return true;
        const double left = timeout_s - seconds_since(start);
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, static_cast<int>(left * 1000) + 1);
    }
}
