// The child-program runner behind the sysop's shell key, the program lookup
// with its extension rules, and the executor that starts the child and waits.
//
// A child runs beside the door here, so nothing of the door has to leave
// memory: the executor starts the program, waits for it and reports its
// result. What has to be handled is who owns what meanwhile: the sysop's
// terminal belongs to the child (the console hands it back in its normal mode
// and redraws afterwards), and no descriptor of the door but standard input,
// output and error reaches the child; the caller's line never does.
#include "door/spawn/spawn.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "door/config/config.h"
#include "door/console/boxes.h"
#include "door/console/screen.h"
#include "door/core/door_control.h"
#include "door/core/startup.h"
#include "door/kernel/input_queue.h"
#include "door/kernel/kernel.h"
#include "door/serial/port.h"
#include "door/terminal/input.h"
#include "door/terminal/output.h"
#include "door/util/files.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/signals.h"
#include "platform/video.h"

SpawnSwapSettings spawn_swap_settings{};

namespace {

constexpr int kScreenCopyBytes = VIDEO_BYTES;  // 80 x 25 cells of two bytes
constexpr int kDirectoryBytes = 256;
constexpr uint32_t kDrainTimeoutMs = 10000;
constexpr int kExecFailedStatus = 127;
// How long a child told to end (its terminal hung up) has before it is killed.
constexpr auto kChildEndGrace = std::chrono::milliseconds(1000);
// Without a process descriptor to wait on, how often the child is looked at.
constexpr int kChildLookMs = 100;

// A descriptor closed when it goes out of scope.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

// Moves a close-on-exec descriptor above standard error, so that putting
// the child's standard I/O in place can never overwrite it.
int above_standard_io(int fd) {
    if (fd < 0 || fd > STDERR_FILENO) return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    ::close(fd);
    return moved;
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

// A path with a directory part (a separator anywhere, or a drive prefix)
// names one file and is never looked for along PATH.
bool has_directory_part(std::string_view path) {
    if (path.size() >= 2 && path[1] == ':') return true;
    for (char c : path)
        if (is_separator(c)) return true;
    return false;
}

// The name part after the last separator.
std::string_view name_part(std::string_view path) {
    for (size_t i = path.size(); i > 0; --i)
        if (is_separator(path[i - 1])) return path.substr(i);
    return path;
}

// A program file counts only when it is a regular file that may be run.
bool runnable(const char* dos_path) {
    const std::string path = plat_resolve_path(dos_path);
    if (path.empty()) return false;
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Copies parts into the candidate buffer; false when they do not fit.
bool build_candidate(char (&buffer)[SPAWN_CANDIDATE_SIZE], std::string_view first, std::string_view second = {},
                     std::string_view third = {}) {
    const size_t length = first.size() + second.size() + third.size();
    if (length + 1 > sizeof buffer) return false;
    char* out = buffer;
    for (std::string_view part : {first, second, third}) {
        if (part.empty()) continue;
        std::memcpy(out, part.data(), part.size());
        out += part.size();
    }
    *out = '\0';
    return true;
}

// The extension rules for one candidate. not_found tells a program that is
// not there (or does not fit the buffer) from one that failed to start.
int try_extensions(const char* program, const char* const* arguments, const char* const* environment,
                   bool& not_found) {
    not_found = true;
    if (program == nullptr || program[0] == '\0') return -1;
    const std::string_view path(program);
    char candidate[SPAWN_CANDIDATE_SIZE];

    if (name_part(path).find('.') != std::string_view::npos) {
        if (!build_candidate(candidate, path) || !runnable(candidate)) return -1;
        not_found = false;
        return spawn_exec(candidate, arguments, environment);
    }
    // Programs here rarely carry an extension, so the bare name comes first;
    // then ".com" and ".exe" as on DOS. No other extension is tried.
    for (std::string_view extension : {std::string_view{}, std::string_view{".com"}, std::string_view{".exe"}}) {
        if (!build_candidate(candidate, path, extension) || !runnable(candidate)) continue;
        not_found = false;
        return spawn_exec(candidate, arguments, environment);
    }
    return -1;
}

// The terminal device the console is on, when start-up opened it on the
// SysopTerminal device: the sysop's terminal for the child. Otherwise -1. The
// name in the configuration alone is not enough: start-up refuses a device
// that is the caller's own line and then keeps the console elsewhere.
int open_sysop_terminal() {
    const int console = plat_console_device_fd();
    return console < 0 ? -1 : fcntl(console, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
}

// What the child's standard input, output and error are to be: the sysop's
// terminal device when the console is on one; nothing at all (/dev/null) when
// standard I/O is the caller's line, since no caller byte may reach a child;
// otherwise the door's own standard I/O, which then is the sysop's terminal
// (or whatever the door was started with). Returns the descriptor to put in
// place, or -1 to pass standard I/O on as it is; sets failed when the
// descriptor that is needed cannot be had.
int child_standard_io(bool& failed) {
    failed = false;
    if (int terminal = open_sysop_terminal(); terminal >= 0) return terminal;
    if (!door_caller_on_standard_io()) return -1;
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
    sigset_t block, previous;
    sigemptyset(&block);
    sigaddset(&block, SIGTTOU);
    sigprocmask(SIG_BLOCK, &block, &previous);
    tcsetpgrp(fd, getpgrp());
    sigprocmask(SIG_SETMASK, &previous, nullptr);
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
// The signal stays pending for the kernel. True when the child was reaped.
bool wait_for_child(pid_t pid, int& status) {
    Descriptor child(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
    bool told_to_end = false;
    bool killed = false;
    std::chrono::steady_clock::time_point kill_at{};
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return true;
        if (done < 0 && errno != EINTR) return false;
        if (!told_to_end && plat_signal_pending()) {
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
        // The wake pipe is watched only until the child has been told: it
        // stays readable until the kernel takes the signal.
        std::array<pollfd, 2> watch{{{child.get(), POLLIN, 0}, {told_to_end ? -1 : plat_signals_wake_fd(), POLLIN, 0}}};
        const int ready = poll(watch.data(), watch.size(), timeout_ms);
        if (ready > 0 && (watch[1].revents & POLLIN) != 0 && !plat_signal_pending()) plat_signals_drain_wake();
    }
}

// The DOS return word for a wait status.
int return_word(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status) & 0xFF;
    if (WIFSIGNALED(status)) return 0x100 | (WTERMSIG(status) & 0xFF);
    return -1;
}

}  // namespace

int spawn_exec(const char* program, const char* const* arguments, const char* const* environment) {
    if (program == nullptr || program[0] == '\0') return -1;
    const std::string path = plat_resolve_path(program);
    if (path.empty()) return -1;

    // argv[0] is the program as it was asked for, then the arguments.
    const char* argv[SPAWN_ARGUMENTS_MAX + 2];
    int count = 0;
    argv[count++] = program;
    if (arguments != nullptr) {
        for (const char* const* argument = arguments; *argument != nullptr; ++argument) {
            if (count > SPAWN_ARGUMENTS_MAX) return -1;
            argv[count++] = *argument;
        }
    }
    argv[count] = nullptr;
    char* const* envp = environment != nullptr ? const_cast<char* const*>(environment) : environ;

    bool no_standard_io = false;
    Descriptor standard_io(child_standard_io(no_standard_io));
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
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction previous_int {}, previous_quit {};
    sigaction(SIGINT, &ignore, &previous_int);
    sigaction(SIGQUIT, &ignore, &previous_quit);

    const int terminal = standard_io.get() >= 0 ? standard_io.get() : STDIN_FILENO;
    const bool had_foreground = in_foreground(terminal);

    plat_video().suspend();
    const pid_t pid = fork();
    if (pid == 0) {
        sigaction(SIGINT, &previous_int, nullptr);
        sigaction(SIGQUIT, &previous_quit, nullptr);
        plat_signals_prepare_child();
        if (standard_io.get() >= 0) {
            dup2(standard_io.get(), STDIN_FILENO);
            dup2(standard_io.get(), STDOUT_FILENO);
            dup2(standard_io.get(), STDERR_FILENO);
        }
        close_descriptors_from(STDERR_FILENO + 1, report_write.get(), limit);
        execve(path.c_str(), const_cast<char* const*>(argv), envp);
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
        if (wait_for_child(pid, status) && got == 0) result = return_word(status);
    }

    sigaction(SIGINT, &previous_int, nullptr);
    sigaction(SIGQUIT, &previous_quit, nullptr);
    if (had_foreground) reclaim_foreground(terminal);
    plat_video().resume();
    return result;
}

int spawn_try_extensions(const char* program, const char* const* arguments, const char* const* environment) {
    bool not_found = false;
    return try_extensions(program, arguments, environment, not_found);
}

int spawn_search_path(const char* program, const char* const* arguments, const char* const* environment) {
    spawn_swap_settings.swap_directories = door.swapping_dir[0] != '\0' ? door.swapping_dir : nullptr;
    spawn_swap_settings.no_ems = door.swapping_no_ems;
    spawn_swap_settings.no_swapping = door.swapping_disable;

    if (program == nullptr || program[0] == '\0') return -1;  // nothing to look for
    bool not_found = false;
    int result = try_extensions(program, arguments, environment, not_found);
    if (result != -1 || !not_found || has_directory_part(program)) return result;

    const char* search = plat_env().get("PATH");
    if (search == nullptr) return result;
    std::string_view rest(search);
    while (true) {
        const size_t end = rest.find(':');
        const std::string_view entry = rest.substr(0, end);
        // Over-long entries are passed over; so is one whose joined name does
        // not fit the candidate buffer. An empty entry is the current directory.
        if (entry.size() <= static_cast<size_t>(SPAWN_PATH_ENTRY_MAX)) {
            const bool needs_separator = !entry.empty() && !is_separator(entry.back());
            char candidate[SPAWN_CANDIDATE_SIZE];
            if (build_candidate(candidate, entry, needs_separator ? "/" : "", program)) {
                result = try_extensions(candidate, arguments, environment, not_found);
                if (result != -1 || !not_found) return result;
            }
        }
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return -1;
}

int spawn_run(const char* program, const char* const* arguments, const char* const* environment) {
    return spawn_run_with(spawn_search_path, program, arguments, environment);
}

int spawn_run_with(SpawnExecutor executor, const char* program, const char* const* arguments,
                   const char* const* environment) {
    if (!door_started) door_start();
    if (executor == nullptr) executor = spawn_search_path;

    std::unique_ptr<uint8_t[]> screen(new (std::nothrow) uint8_t[kScreenCopyBytes]);
    std::unique_ptr<char[]> directory(new (std::nothrow) char[kDirectoryBytes]);
    if (!screen || !directory) {
        door.last_error = 1;
        return -1;
    }

    ScreenTextInfo state{};
    scr_get_text_info(&state);
    scr_set_window(1, 1, VIDEO_COLUMNS, VIDEO_ROWS);
    scr_save_area(1, 1, VIDEO_COLUMNS, VIDEO_ROWS, screen.get());
    scr_set_attribute(0x07);
    if (door.clear_screen_on_exit)
        scr_clear();
    else
        scr_goto(1, 1);

    // A directory that cannot be noted (one longer than the buffer) is left
    // as it is; the child cannot change the door's own directory anyway.
    if (dir_get_current(directory.get(), kDirectoryBytes) != 0) directory[0] = '\0';

    const int64_t start = plat_clock().calendar_time();
    term_wait_output_drained(kDrainTimeoutMs);
    const bool line_in_use = door.baud != 0 && door_port != nullptr;
    if (line_in_use) port_close(door_port);

    const int result = executor(program, arguments, environment);

    if (line_in_use) port_open(door_port);
    kernel_state.next_minute += plat_clock().calendar_time() - start;
    if (door_input_queue != nullptr) input_queue_touch(door_input_queue);
    term_clear_input();

    scr_set_window(1, 1, VIDEO_COLUMNS, VIDEO_ROWS);
    scr_restore_area(1, 1, VIDEO_COLUMNS, VIDEO_ROWS, screen.get());
    scr_set_window(state.window_left, state.window_top, state.window_right, state.window_bottom);
    scr_set_attribute(state.attribute);
    scr_goto(state.cursor_column, state.cursor_row);

    if (directory[0] != '\0') dir_change(directory.get());
    return result;
}

void spawn_reset_state() { spawn_swap_settings = SpawnSwapSettings{}; }
