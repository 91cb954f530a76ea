// Timers in 55 ms ticks, the wait that gives time back, and the multitasker.
#pragma once

#include <cstdint>

constexpr uint32_t TICK_MS = 55;

struct Timer {
    int32_t start;    // tick count when started
    uint32_t length;  // ticks it runs
};

enum MultitaskerKind : uint8_t {
    MULTITASKER_NONE = 0,
    MULTITASKER_DESQVIEW = 1,
    MULTITASKER_WINDOWS = 2,
    MULTITASKER_OS2 = 3,
};
// The multitasker sys_detect_multitasker found (MultitaskerKind).
uint8_t sys_multitasker();
void sys_set_multitasker(uint8_t kind);

void timer_start(Timer& timer, uint32_t milliseconds);
bool timer_elapsed(const Timer& timer);
// Milliseconds until timer_elapsed turns true; 0 when it already is.
int64_t timer_remaining_ms(const Timer& timer);
// Waits the given time giving the processor away; 0 gives up one time slice.
void door_sleep(uint32_t milliseconds);
void sys_detect_multitasker();
// Gives the processor away for a wait on a condition that no descriptor
// reports (room for output, output draining): a short while at most.
void sys_release_time_slice();

// Waits for input: blocks until the caller's line, the sysop's keyboard or a
// signal has news, or until the kernel's next due time, or until `limit` (when given)
// runs out, whichever comes first. No fixed slice: a door with nothing due
// sleeps until something arrives.
void sys_wait_for_input(const Timer* limit);

// The calls above as the runtime's own units make them, on a door that is
// already started: only a program's call starts the door.
namespace started {
void door_sleep(uint32_t milliseconds);
}  // namespace started
