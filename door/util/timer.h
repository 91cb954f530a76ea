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
extern uint8_t multitasker_kind;

void timer_start(Timer& timer, uint32_t milliseconds);
bool timer_elapsed(const Timer& timer);
// Waits the given time giving the processor away; 0 gives up one time slice.
void door_sleep(uint32_t milliseconds);
void sys_detect_multitasker();
void sys_release_time_slice();
