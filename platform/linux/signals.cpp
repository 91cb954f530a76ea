// Signal handling: pending flags with a self-pipe for the termination
// signals, SIGPIPE ignored, terminal restore before the fatal signals act,
// the keyboard's signals left to a child that has the terminal. Every
// disposition the program changes is changed here.
#include "platform/signals.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <csignal>
#include <mutex>

#include "platform/line.h"

static_assert(PLAT_SIGNAL_HANGUP == SIGHUP);

namespace {

// The signals this module handles are all below 16 (SIGHUP to SIGTERM):
// its tables hold those, and take a page of memory rather than five.
constexpr int kMaxSignal = 16;

volatile sig_atomic_t pending_hup = 0;
volatile sig_atomic_t pending_term = 0;
volatile sig_atomic_t pending_int = 0;
// Whether plat_signals_install has run (since the last reset).
std::atomic<bool> installed{false};
std::atomic<int> wake_read{-1};
volatile sig_atomic_t wake_write = -1;
// Signals that have written to the wake pipe, and how many of them the pipe
// has been emptied for: the pipe is read only after a signal.
// (A lock-free atomic: the handler may run on any thread.)
std::atomic<unsigned> wakes_written{0};
unsigned wakes_seen = 0;

// The disposition each signal had before it was first changed here.
std::array<struct sigaction, kMaxSignal> original_actions{};
std::array<bool, kMaxSignal> changed{};
// What the terminal-restoring handler hands the signal on to.
std::array<struct sigaction, kMaxSignal> chained_actions{};
// Whether the disposition a signal has now was set here (a handler of this
// module, or the ignoring while a child has the terminal): guard() then
// knows it without asking.
std::array<bool, kMaxSignal> set_here{};


constexpr std::array<int, 4> kTerminating = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr std::array<int, 5> kFatal = {SIGSEGV, SIGBUS, SIGILL, SIGABRT, SIGFPE};
static_assert(SIGINT < kMaxSignal && SIGTERM < kMaxSignal && SIGHUP < kMaxSignal && SIGQUIT < kMaxSignal &&
                  SIGSEGV < kMaxSignal && SIGBUS < kMaxSignal && SIGILL < kMaxSignal && SIGABRT < kMaxSignal &&
                  SIGFPE < kMaxSignal && SIGPIPE < kMaxSignal,
              "a handled signal beyond the tables");

bool is_fault(int sig) { return sig == SIGSEGV || sig == SIGBUS || sig == SIGILL || sig == SIGFPE; }

void set_action(int sig, const struct sigaction& action) {
    struct sigaction previous {};
    if (sigaction(sig, &action, &previous) != 0) return;
    set_here[sig] = true;
    if (!changed[sig]) {
        original_actions[sig] = previous;
        changed[sig] = true;
    }
}

void on_termination(int sig) {
    int saved_errno = errno;
    if (sig == SIGHUP) pending_hup = 1;
    if (sig == SIGTERM) pending_term = 1;
    if (sig == SIGINT) pending_int = 1;
    int fd = wake_write;
    if (fd >= 0) {
        char byte = 1;
        ssize_t ignored = write(fd, &byte, 1);
        (void)ignored;
        wakes_written.fetch_add(1);
    }
    errno = saved_errno;
}

// What gives the terminal back when a signal ends the program: the console
// that took the terminal names it (plat_signals_guard_terminal).
std::atomic<void (*)()> terminal_restorer{nullptr};

// The signal whose disposition guard() is learning by setting the handler
// (0: none), and whether it came meanwhile: it is then raised again once the
// disposition it is to meet is in place.
volatile sig_atomic_t probing = 0;
volatile sig_atomic_t came_while_probing = 0;

void restore_then_pass_on(int sig, siginfo_t* info, void* /*context*/) {
    if (sig == probing) {
        came_while_probing = 1;
        return;
    }
    int saved_errno = errno;
    if (void (*restore)() = terminal_restorer.load(std::memory_order_acquire)) restore();
    plat_line_restore_from_signal();
    sigaction(sig, &chained_actions[sig], nullptr);
    // A fault raised by the processor happens again when this handler returns
    // and reaches the next handler with its own details; anything else is
    // raised again (it stays blocked until this handler returns).
    if (!(is_fault(sig) && info != nullptr && info->si_code > 0)) raise(sig);
    errno = saved_errno;
}

bool is_restore_handler(const struct sigaction& action) {
    return (action.sa_flags & SA_SIGINFO) != 0 && action.sa_sigaction == restore_then_pass_on;
}

bool is_default(const struct sigaction& action) {
    return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_DFL;
}

// Every signal takes the handler in one call, which gives back the
// disposition it replaces (a fault in that instant meets the default). A
// signal that is to keep a disposition other than the default gets it back
// in a second call; one that came between the two is held and raised again
// after it, so that it meets what it would have met.
void guard(int sig, bool only_if_default) {
    if (set_here[sig]) return;
    struct sigaction action {};
    action.sa_sigaction = restore_then_pass_on;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    struct sigaction current {};
    if (only_if_default) {
        came_while_probing = 0;
        probing = sig;
    }
    const bool set = sigaction(sig, &action, &current) == 0;
    if (set && only_if_default && !is_restore_handler(current) && !is_default(current)) {
        sigaction(sig, &current, nullptr);
    } else if (set) {
        set_here[sig] = true;
        if (!is_restore_handler(current)) {
            chained_actions[sig] = current;
            if (!changed[sig]) {
                original_actions[sig] = current;
                changed[sig] = true;
            }
        }
    }
    if (only_if_default) {
        probing = 0;
        if (came_while_probing) {
            came_while_probing = 0;
            raise(sig);
        }
    }
}

// SIGINT and SIGQUIT as they were before a child took the terminal; held
// while the child has it.
std::array<struct sigaction, 2> before_child{};
std::array<bool, 2> before_child_set_here{};
bool child_has_terminal = false;
constexpr std::array<int, 2> kKeyboardSignals = {SIGINT, SIGQUIT};

void ignore_broken_pipe() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    set_action(SIGPIPE, ignore);
}

// The wake pipe is made when a wait first asks for it: a door that never
// waits (it writes its screen and ends) needs none. Any thread may be first.
std::mutex wake_pipe_mutex;

int open_wake_pipe() {
    if (const int fd = wake_read.load(std::memory_order_acquire); fd >= 0 || !installed) return fd;
    std::lock_guard lock(wake_pipe_mutex);
    if (const int fd = wake_read.load(std::memory_order_acquire); fd >= 0) return fd;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
    wake_write = fds[1];
    // A signal that came before there was a pipe has set its flag but woken
    // nothing: the pipe starts with its byte, so the wait about to watch it
    // does not sleep through it.
    if (pending_hup || pending_term || pending_int) {
        char byte = 1;
        if (write(fds[1], &byte, 1) == 1) wakes_written.fetch_add(1);
    }
    wake_read.store(fds[0], std::memory_order_release);
    return fds[0];
}

}  // namespace

void plat_signals_install() {
    installed = true;

    struct sigaction action {};
    action.sa_handler = on_termination;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGHUP, SIGTERM, SIGINT}) sigaddset(&action.sa_mask, sig);
    for (int sig : {SIGHUP, SIGTERM, SIGINT}) set_action(sig, action);

    ignore_broken_pipe();

    guard(SIGQUIT, true);
    for (int sig : kFatal) guard(sig, false);
}

void plat_signals_drain_wake() {
    const int fd = wake_read.load(std::memory_order_acquire);
    if (fd < 0) return;
    // Seen before the read: a signal that comes while the pipe is emptied
    // leaves the count ahead, so that the next look reads again.
    wakes_seen = wakes_written.load();
    char buffer[64];
    while (read(fd, buffer, sizeof buffer) > 0) {
    }
}

int plat_take_signal() {
    // The pipe is read only after a signal wrote to it.
    if (wake_read.load(std::memory_order_acquire) >= 0 && wakes_written.load() != wakes_seen) plat_signals_drain_wake();
    if (pending_hup) {
        pending_hup = 0;
        return SIGHUP;
    }
    if (pending_term) {
        pending_term = 0;
        return SIGTERM;
    }
    if (pending_int) {
        pending_int = 0;
        return SIGINT;
    }
    return 0;
}

int plat_signals_wake_fd() { return open_wake_pipe(); }

bool plat_signal_pending() { return pending_hup != 0 || pending_term != 0 || pending_int != 0; }

bool plat_signal_hangup_pending() { return pending_hup != 0; }

void plat_signals_guard_terminal(void (*restore_terminal)()) {
    terminal_restorer.store(restore_terminal, std::memory_order_release);
    for (int sig : kTerminating) guard(sig, true);
    for (int sig : kFatal) guard(sig, false);
}

void plat_signals_ignore_broken_pipe() { ignore_broken_pipe(); }

void plat_signals_child_has_terminal() {
    if (child_has_terminal) return;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (size_t i = 0; i < kKeyboardSignals.size(); ++i) {
        const int sig = kKeyboardSignals[i];
        sigaction(sig, &ignore, &before_child[i]);
        before_child_set_here[i] = set_here[sig];
        set_here[sig] = true;
        if (!changed[sig]) {
            original_actions[sig] = before_child[i];
            changed[sig] = true;
        }
    }
    child_has_terminal = true;
}

void plat_signals_child_done() {
    if (!child_has_terminal) return;
    for (size_t i = 0; i < kKeyboardSignals.size(); ++i) {
        sigaction(kKeyboardSignals[i], &before_child[i], nullptr);
        set_here[kKeyboardSignals[i]] = before_child_set_here[i];
    }
    child_has_terminal = false;
}

void plat_signals_prepare_child() {
    for (int sig = 1; sig < kMaxSignal; ++sig)
        if (changed[sig]) sigaction(sig, &original_actions[sig], nullptr);
}

void plat_signals_reset() {
    child_has_terminal = false;
    for (int sig = 1; sig < kMaxSignal; ++sig) {
        if (!changed[sig]) continue;
        sigaction(sig, &original_actions[sig], nullptr);
        changed[sig] = false;
    }
    set_here.fill(false);
    installed = false;
    if (const int fd = wake_read.exchange(-1); fd >= 0) {
        const int write_end = wake_write;
        wake_write = -1;
        close(fd);
        close(write_end);
    }
    pending_hup = 0;
    pending_term = 0;
    pending_int = 0;
    wakes_seen = wakes_written.load();
}
