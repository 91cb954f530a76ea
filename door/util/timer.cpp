// Timers in 55 ms ticks and the wait that gives the processor away.
//
// The tick count comes from the platform clock (55 ms ticks since the
// program started, monotonic). On Linux there is no multitasker to detect:
// giving up a time slice means blocking briefly in the platform clock until
// one of the wake descriptors (the caller's line, the sysop's keyboard) has
// input or a short timeout passes.
#include "door/util/timer.h"

#include "door/core/startup.h"
#include "platform/clock.h"

uint8_t multitasker_kind{};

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

void door_sleep(uint32_t milliseconds) {
    if (door_started == 0) door_start();
    if (milliseconds == 0) {
        sys_release_time_slice();
        return;
    }
    Timer timer{};
    timer_start(timer, milliseconds);
    while (!timer_elapsed(timer)) sys_release_time_slice();
}

void sys_detect_multitasker() { multitasker_kind = MULTITASKER_NONE; }

void sys_release_time_slice() { plat_clock().release_time_slice(); }
