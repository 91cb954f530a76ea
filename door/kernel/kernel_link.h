// The kernel as the units below it see it. The input queue, the terminal,
// chat, the shell and the session's end run the kernel's poll while they
// wait, and read or report the little of the session they need, through
// these functions instead of calling the kernel: the kernel serves them, so
// they must not depend on it. The kernel links itself in (kernel_init, and a
// reset of its state); with nothing linked a poll does nothing, the session
// reads as running and a hook just runs.
#pragma once

#include <cstddef>
#include <cstdint>

struct KernelLink {
    void (*poll)();                              // one kernel poll
    void (*poll_if_due)();                       // a poll when the writers' poll interval has run out
    uint8_t (*exit_reason)();                    // why the session ended (ExitReason), 0 while it runs
    void (*time_stood_still)(int64_t seconds);   // seconds the caller's time did not run (the shell)
    void (*status_changed)();                    // the status line is to be drawn again by the next poll
    void (*call_hook)(void (*hook)());           // runs a program's hook as the kernel runs its own
    size_t (*take_caller_keys)(uint8_t* keys, size_t capacity);  // the caller's keys waiting on the line
};

// Links the kernel in; nullptr unlinks it. The record must outlive the link.
void kernel_link_install(const KernelLink* link);

void kernel_link_poll();
// The poll a writer runs between pieces of output: only when one is due, so
// that a door streaming text is served at the kernel's rate, not per piece.
void kernel_link_poll_if_due();
uint8_t kernel_link_exit_reason();
void kernel_link_time_stood_still(int64_t seconds);
void kernel_link_status_changed();
// The caller's keys waiting on the line, taken past the empty queue (none
// with nothing linked).
size_t kernel_link_take_caller_keys(uint8_t* keys, size_t capacity);
// Runs `hook` (nothing when null).
void kernel_link_call_hook(void (*hook)());

// Holds polls off (held) or lets them run again; returns whether they were
// held. While they are held a poll only watches for the end of the session
// and nothing is due for one: a unit that reads the caller's line itself
// (the character-set question at start-up, before the kernel is linked)
// keeps the kernel from taking the bytes it waits for.
bool kernel_link_hold_polls(bool held);
bool kernel_link_polls_held();
