// Timers in 55 ms ticks, and the waits that give the processor away.
//
// The tick count comes from the platform clock (55 ms ticks since the
// program started, monotonic). On Linux there is no multitasker to detect.
// A wait for input blocks in the platform clock on the wake descriptors (the
// caller's line, the sysop's keyboard, the signal pipe) until the earliest
// time something is due: the kernel's timers and the waiting caller's own
// limit, as the kernel reports it through its link. Worked out in milliseconds on the very clocks that the timers
// compare with, such a wait ends when its timer has run out, never just
// before it. Each wait that is about to block first leaves the kernel its
// idle work (the sysop's screen brought up to date).
#include "door/util/timer.h"

#include "door/kernel/kernel_link.h"
#include "platform/clock.h"

namespace {

uint8_t multitasker_kind{};

}  // namespace

uint8_t sys_multitasker() { return multitasker_kind; }

void sys_set_multitasker(uint8_t kind) { multitasker_kind = kind; }

void timer_start(Timer& timer, uint32_t milliseconds) {
    timer.start = plat_clock().ticks();
    timer.length = milliseconds / TICK_MS;
}

bool timer_elapsed(const Timer& timer) {
    // The end is worked out in 64 bits so that a long timer started late in
    // the count cannot wrap around and look as if it had run out already.
    const int64_t end = static_cast<int64_t>(timer.start) + static_cast<int64_t>(timer.length);
    // One look at the count answers both questions: past the end, or behind
    // the start (a clock reset, which ends the timer at once rather than
    // leaving the wait hanging until the count catches up). Output asks this
    // for every piece it sends, so the count is read only once.
    const int32_t now = plat_clock().ticks();
    return static_cast<int64_t>(now) > end || now < timer.start;
}

int64_t timer_remaining_ms(const Timer& timer) {
    // The timer runs out at the first tick past start + length.
    const int64_t out_at = (static_cast<int64_t>(timer.start) + static_cast<int64_t>(timer.length) + 1) * TICK_MS;
    const int64_t now_ms = plat_clock().tick_ms();
    if (now_ms / TICK_MS < timer.start) return 0;
    return out_at > now_ms ? out_at - now_ms : 0;
}

namespace started {
void door_sleep(uint32_t milliseconds) {
    if (milliseconds == 0) {
        sys_release_time_slice();
        return;
    }
    // One sleep to the end of the timer; a termination signal ends it early
    // so that the kernel can act on it at its next poll.
    Timer timer{};
    timer_start(timer, milliseconds);
    while (!timer_elapsed(timer))
        if (plat_clock().sleep(timer_remaining_ms(timer))) return;
}
}  // namespace started

void sys_detect_multitasker() { multitasker_kind = MULTITASKER_NONE; }

void sys_release_time_slice() {
    kernel_link_idle();
    plat_clock().release_time_slice();
}

void sys_wait_for_input(const Timer* limit) {
    kernel_link_idle();
    int64_t timeout = kernel_link_next_due_ms();
    if (limit != nullptr) {
        const int64_t remaining = timer_remaining_ms(*limit);
        if (timeout < 0 || remaining < timeout) timeout = remaining;
    }
    plat_clock().wait(timeout);
}
