// Signals: termination requests become a pending signal that the door takes
// at its next poll (waking a waiting door at once), a closed socket gives
// EPIPE instead of ending the program, and the signals that end the program
// at once restore the sysop's terminal first.
#pragma once

// Installs the handlers: SIGTERM, SIGINT and SIGHUP set a pending flag and
// wake the time-slice wait through a pipe (made when a wait first asks for
// it, holding a byte then if a signal came before);
// SIGPIPE is ignored; SIGQUIT, SIGSEGV, SIGBUS, SIGILL, SIGABRT and SIGFPE
// restore the terminal (the sysop's console and the caller's line) and then
// take their usual effect. Start-up calls it before anything else, so that no
// signal finds the door half set up with the default action. Calling it
// again is harmless.
void plat_signals_install();
// The number plat_take_signal gives for a hang-up (SIGHUP).
constexpr int PLAT_SIGNAL_HANGUP = 1;
// The pending termination signal (SIGHUP before SIGTERM before SIGINT), which
// is then no longer pending, or 0 when none is. Empties the wake pipe.
int plat_take_signal();
// The read end of the wake pipe, made at the first call after
// plat_signals_install (any thread); -1 before it.
int plat_signals_wake_fd();
// Whether a termination signal is pending, without taking it: for waits that
// must end at once when the door is told to go (draining output, a child
// program) while the kernel, which takes the signal, cannot run.
bool plat_signal_pending();
// Whether a SIGHUP is pending, without taking it: the caller's line asks this
// to learn that its terminal hung up. This module is the only owner of the
// signal dispositions; nothing else installs or restores them.
bool plat_signal_hangup_pending();
// Empties the wake pipe and leaves pending signals pending: for a waiter that
// watches the pipe itself and has just found nothing pending. It looks at
// plat_signal_pending again after this, so a signal that comes meanwhile is
// not missed.
void plat_signals_drain_wake();

// For every signal that would end the program while its disposition is still
// the default (SIGINT, SIGTERM, SIGHUP, SIGQUIT) and for the fatal signals,
// installs a handler that restores the terminal and then lets the signal take
// its usual effect (a handler installed before, such as a sanitizer's, still
// runs). Handlers installed by plat_signals_install are left in place. The
// terminal console calls this when it takes the terminal, with the
// async-signal-safe function that gives it back (nullptr: none); the
// caller's line is put back in its modes too.
void plat_signals_guard_terminal(void (*restore_terminal)());

// While a child program has the terminal, the keyboard's interrupt and quit
// (SIGINT, SIGQUIT) are meant for the child, not for the program waiting
// behind it: plat_signals_child_has_terminal ignores them, and
// plat_signals_child_done puts back what they were before (a second call of
// either changes nothing). The child itself gets them as the program started
// with them (plat_signals_prepare_child).
void plat_signals_child_has_terminal();
void plat_signals_child_done();
// Ignores SIGPIPE alone, so that a closed socket gives EPIPE: for a program
// that takes no termination requests through this service (the sysop's
// attach program). plat_signals_install does it as well.
void plat_signals_ignore_broken_pipe();

// For a child process between fork and exec (async-signal-safe): puts back
// the dispositions the program started with, so that an ignored SIGPIPE is
// not inherited by the child program.
void plat_signals_prepare_child();
// Puts back every disposition changed here, closes the wake pipe and clears
// the pending flags (for tests).
void plat_signals_reset();
