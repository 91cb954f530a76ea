// The session kernel: supervises carrier, keys, the status line and time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "door/core/shared_types.h"
#include "door/util/timer.h"

struct KernelState {
    uint8_t in_kernel;
    int64_t next_status_refresh;
    uint8_t status_update_due;
    int64_t next_minute;
    uint16_t last_inactivity_timeout;
    uint8_t inactivity_warned;
    uint8_t previous_status_enabled;
    Timer poll_due_timer;
    uint8_t in_dos_shell;
    uint8_t in_hook;
    char warning_buffer[128];
    uint8_t exit_reason;      // the reason kernel_exit was called with, 0 while the session runs
    uint8_t exit_errorlevel;  // the errorlevel it ended with
    // A poll made from inside a running poll found that the session must end
    // (the reason) and cancelled the port's waits; the running poll ends it.
    uint8_t pending_exit;
    // While the queue has no room for the caller's keys: the line's count
    // of arrived bytes at the poll before, so that a caller who goes on
    // typing still counts as active.
    bool line_drained;  // the last read of the caller's line came back short: it had no more
    bool full_queue_watched;
    uint32_t full_queue_arrivals;
    int pending_signal;  // a termination signal taken by such a poll, for the running one
};
// What the kernel keeps, to look at.
const KernelState& kernel_view();

void kernel_init();
void kernel_poll();
// Ends the session through door_exit. It returns only when door_exit does
// (exit_returns set); the kernel then stays closed to further polls.
void kernel_exit(ExitReason reason);
void kernel_queue_key(uint8_t key, uint8_t source);
// kernel_queue_key for a block of keys from one source.
void kernel_queue_keys(const uint8_t* keys, size_t count, uint8_t source);
void kernel_queue_local_key(uint16_t code);
// The caller's keys waiting on the line, taken straight into `keys` (up to
// `capacity`) as the poll would queue them, when the queue is empty: a paste
// larger than the queue is taken in blocks as large as the line's reads.
// None while the caller's keyboard is off, the queue holds keys, or polls
// cannot run. Touches the inactivity clock when anything came.
size_t kernel_take_caller_keys(uint8_t* keys, size_t capacity);
void kernel_check_time();
// Milliseconds until the next poll has something to do on its own (the
// minute, the inactivity warning and end, the status refresh while a sysop's
// screen shows it), 0 when one is due now, -1 when nothing ever is. Waits for
// input block until then; kernel_init installs it for them.
int64_t kernel_next_due_ms();
void kernel_reset_state();
// Runs one of the program's hooks (none when null) with in_hook raised for
// its duration.
void kernel_call_hook(void (*hook)());

// The calls above as the runtime's own units make them, on a door that is
// already started: only a program's call starts the door.
namespace started {
void kernel_poll();
}  // namespace started
