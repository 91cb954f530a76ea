// The kernel as the units below it see it. The input queue, the terminal,
// the port, the waits, chat, the shell and the session's end run the
// kernel's poll while they wait, ask it when it next has something to do,
// leave it its idle work before they block, and read or report the little of
// the session they need, through this one link instead of calling the
// kernel: the kernel serves them, so they must not depend on it. The kernel
// links itself in (kernel_init, and a reset of its state); with nothing
// linked a poll does nothing, nothing is due, the idle work only brings the
// sysop's console up to date, the session reads as running and a hook just
// runs. Nothing here starts the door.
#pragma once

#include <cstddef>
#include <cstdint>

// Every entry is handed the link's `user` pointer back.
struct KernelLink {
    void* user;
    void (*poll)(void* user);                              // one kernel poll
    void (*poll_if_due)(void* user);                       // a poll when the writers' poll interval has run out
    int64_t (*next_due_ms)(void* user);                    // milliseconds until a poll has work (-1: none)
    void (*idle)(void* user);                              // the work of a wait that is about to block
    uint8_t (*exit_reason)(void* user);                    // why the session ended (ExitReason), 0 while it runs
    void (*time_stood_still)(void* user, int64_t seconds);  // seconds the caller's time did not run (the shell)
    void (*status_changed)(void* user);                    // the status line is to be drawn again by the next poll
    void (*call_hook)(void* user, void (*hook)());         // runs a program's hook as the kernel runs its own
    size_t (*take_caller_keys)(void* user, uint8_t* keys, size_t capacity);  // the caller's keys waiting on the line
};

// Links the kernel in; nullptr unlinks it. The record must outlive the link;
// an entry left null does what it does with nothing linked.
void kernel_link_install(const KernelLink* link);

void kernel_link_poll();
// The poll a writer runs between pieces of output: only when one is due, so
// that a door streaming text is served at the kernel's rate, not per piece.
void kernel_link_poll_if_due();
// Milliseconds until the next thing the kernel has to do falls due (-1:
// none; 0: now).
int64_t kernel_link_next_due_ms();
// Run by a wait just before it blocks: the sysop's screen is brought up to
// date (and the keys its terminal holds taken in), so that whatever the door
// drew before waiting is seen while it waits.
void kernel_link_idle();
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
