// Running a child program: its standard I/O, the descriptors it must not
// get, the signals and the terminal's foreground while it runs, and the
// wait, which a termination request for the door cuts short.
#include "platform/process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>

#include "platform/console.h"
#include "platform/linux/descriptor.h"
#include "platform/signals.h"
#include "platform/video.h"

namespace {

constexpr int kExecFailedStatus = 127;
// How long a child told to end (its terminal hung up) has before it is killed.
constexpr auto kChildEndGrace = std::chrono::milliseconds(1000);
// Without a process descriptor to wait on, how often the child is looked at.
constexpr int kChildLookMs = 100;

// Moves a close-on-exec descriptor above standard error, so that putting
// the child's standard I/O in place can never overwrite it.
int above_standard_io(int fd) {
    if (fd < 0 || fd > STDERR_FILENO) return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    ::close(fd);
    return moved;
}

// The terminal device the console is on, when it was opened on a device of
// its own: the sysop's terminal for the child. Otherwise -1.
int open_console_device() {
    const int console = plat_console_device_fd();
    return console < 0 ? -1 : fcntl(console, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
}

// The descriptor to put in place as the child's standard I/O, or -1 to pass
// standard I/O on as it is; sets failed when the descriptor that is needed
// cannot be had.
int child_standard_io(PlatChildStdio otherwise, bool& failed) {
    failed = false;
    if (int terminal = open_console_device(); terminal >= 0) return terminal;
    if (otherwise == PLAT_CHILD_STDIO_INHERIT) return -1;
    int null_fd = above_standard_io(::open("/dev/null", O_RDWR | O_CLOEXEC));
    failed = null_fd < 0;
    return null_fd;
}

// Closes every descriptor from `first` on except `keep` (between fork and
// exec: only system calls).
void close_descriptors_from(int first, int keep, int limit) {
    if (keep >= first) {
        if (keep > first && close_range(static_cast<unsigned>(first), static_cast<unsigned>(keep - 1), 0) != 0)
            for (int fd = first; fd < keep; ++fd) ::close(fd);
        first = keep + 1;
    }
    if (close_range(static_cast<unsigned>(first), ~0U, 0) != 0)
        for (int fd = first; fd < limit; ++fd) ::close(fd);
}

int descriptor_limit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > 65536)
        return 65536;
    return static_cast<int>(limit.rlim_cur);
}

// Whether the door's process group is the foreground group of fd, its
// controlling terminal.
bool in_foreground(int fd) {
    if (fd < 0 || !isatty(fd)) return false;
    if (tcgetsid(fd) != getsid(0)) return false;  // not the door's controlling terminal
    return tcgetpgrp(fd) == getpgrp();
}

// A child that ended without giving the terminal back (a job-control shell
// killed while its own process group was in the foreground) would leave the
// door in the background, stopped at its first terminal mode change. Takes
// the foreground back for the door's process group; only called when the door
// had it before the child.
void reclaim_foreground(int fd) {
    if (in_foreground(fd) || tcgetsid(fd) != getsid(0)) return;
    plat_take_foreground(fd);
}

// Tells a child to end as a hang-up of its terminal does (an interactive
// shell ignores SIGTERM but not SIGHUP), with its own process group when it
// made one (a job-control shell), and wakes it should it be stopped.
void end_child(pid_t pid, int signal_number) {
    const bool own_group = getpgid(pid) == pid && pid != getpgrp();
    for (int sig : {signal_number, SIGCONT}) {
        if (own_group) kill(-pid, sig);
        kill(pid, sig);
    }
}

// Waits for the child to end. A hang-up or termination request for the door
// does not wait for the child: the child is told to end (and killed if it
// does not within kChildEndGrace), so that the door ends in order at once.
// The signal stays pending for the kernel. So is a child whose watched
// descriptor's owner says it is to end. True when the child was reaped.
bool wait_for_child(pid_t pid, const PlatChildWatch& watched, int& status) {
    Descriptor child(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
    bool told_to_end = false;
    bool killed = false;
    bool end_asked = false;
    std::chrono::steady_clock::time_point kill_at{};
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return true;
        if (done < 0 && errno != EINTR) return false;
        if (!told_to_end && (end_asked || plat_signal_pending())) {
            end_child(pid, SIGHUP);
            told_to_end = true;
            kill_at = std::chrono::steady_clock::now() + kChildEndGrace;
        }
        int timeout_ms = child.get() >= 0 ? -1 : kChildLookMs;
        if (told_to_end && !killed) {
            const auto left = kill_at - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero()) {
                end_child(pid, SIGKILL);
                killed = true;
            } else {
                const auto left_ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count() + 1;
                timeout_ms = timeout_ms < 0 ? static_cast<int>(left_ms) : std::min<int>(timeout_ms, static_cast<int>(left_ms));
            }
        }
        // The wake pipe and the watched descriptor are watched only until
        // the child has been told: the pipe stays readable until the kernel
        // takes the signal, a descriptor that hung up stays so.
        const int watched_fd = told_to_end || watched.ready == nullptr ? -1 : watched.fd;
        std::array<pollfd, 3> watch{{{child.get(), POLLIN, 0},
                                     {told_to_end ? -1 : plat_signals_wake_fd(), POLLIN, 0},
                                     {watched_fd, POLLIN, 0}}};
        const int ready = poll(watch.data(), watch.size(), timeout_ms);
        if (ready > 0 && (watch[1].revents & POLLIN) != 0 && !plat_signal_pending()) plat_signals_drain_wake();
        if (ready > 0 && (watch[2].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0 &&
            !watched.ready(watched.context))
            end_asked = true;
    }
}

// The DOS return word for a wait status.
int return_word(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status) & 0xFF;
    if (WIFSIGNALED(status)) return PLAT_CHILD_ENDED_BY_SIGNAL | (WTERMSIG(status) & 0xFF);
    return -1;
}

class SystemProcesses : public PlatformProcesses {
public:
    bool runnable(const char* path) override {
        struct stat st {};
        return path != nullptr && ::stat(path, &st) == 0 && S_ISREG(st.st_mode) && ::access(path, X_OK) == 0;
    }

    int run(const PlatChild& request) override {
        if (request.path == nullptr || request.argv == nullptr) return -1;
        char* const* envp = request.envp != nullptr ? const_cast<char* const*>(request.envp) : environ;

        bool no_standard_io = false;
        Descriptor standard_io(child_standard_io(request.standard_io, no_standard_io));
        if (no_standard_io) return -1;

        // The child reports a failed exec through this pipe; a successful exec
        // closes it with nothing written.
        int report[2];
        if (pipe2(report, O_CLOEXEC) != 0) return -1;
        Descriptor report_read(above_standard_io(report[0]));
        Descriptor report_write(above_standard_io(report[1]));
        if (report_read.get() < 0 || report_write.get() < 0) return -1;
        const int limit = descriptor_limit();

        // While the child has the terminal, the keyboard's interrupt and quit
        // signals are meant for it, not for the door waiting behind it.
        plat_signals_child_has_terminal();

        const int terminal = standard_io.get() >= 0 ? standard_io.get() : STDIN_FILENO;
        const bool had_foreground = in_foreground(terminal);

        plat_video().suspend();
        const pid_t pid = fork();
        if (pid == 0) {
            plat_signals_prepare_child();
            if (standard_io.get() >= 0) {
                dup2(standard_io.get(), STDIN_FILENO);
                dup2(standard_io.get(), STDOUT_FILENO);
                dup2(standard_io.get(), STDERR_FILENO);
            }
            close_descriptors_from(STDERR_FILENO + 1, report_write.get(), limit);
            if (request.directory != nullptr && chdir(request.directory) != 0) {
                // The program's own directory, then.
            }
            execve(request.path, const_cast<char* const*>(request.argv), envp);
            const int error = errno;
            ssize_t ignored = ::write(report_write.get(), &error, sizeof error);
            (void)ignored;
            _exit(kExecFailedStatus);
        }

        int result = -1;
        if (pid > 0) {
            report_write.reset();
            int error = 0;
            ssize_t got;
            do {
                got = ::read(report_read.get(), &error, sizeof error);
            } while (got < 0 && errno == EINTR);
            int status = 0;
            if (wait_for_child(pid, request.watch, status) && got == 0) result = return_word(status);
        }

        plat_signals_child_done();
        if (had_foreground) reclaim_foreground(terminal);
        plat_video().resume();
        return result;
    }
};

SystemProcesses system_processes;
PlatformProcesses* current_processes = &system_processes;

}  // namespace

PlatformProcesses& plat_processes() { return *current_processes; }
void plat_set_processes(PlatformProcesses* processes) {
    current_processes = processes != nullptr ? processes : &system_processes;
}

void plat_take_foreground(int fd) {
    // A background group that sets the foreground is sent SIGTTOU: held
    // off for the call.
    sigset_t block, previous;
    sigemptyset(&block);
    sigaddset(&block, SIGTTOU);
    sigprocmask(SIG_BLOCK, &block, &previous);
    tcsetpgrp(fd, getpgrp());
    sigprocmask(SIG_SETMASK, &previous, nullptr);
}

namespace {

PlatExitHandler program_end_handler = nullptr;

void run_program_end_handler(int status, void*) {
    if (program_end_handler != nullptr) program_end_handler(status & 0xFF);
}

}  // namespace

bool plat_at_program_end(PlatExitHandler handler) {
    // One handler at a time: a second registration replaces the routine,
    // and the routine runs once.
    static const bool registered = on_exit(run_program_end_handler, nullptr) == 0;
    program_end_handler = handler;
    return registered;
}
