// Clock service: the 55 ms tick count, calendar time and the time-slice
// release that every wait of the door goes through.
#pragma once

#include <cstdint>

class PlatformClock {
public:
    virtual ~PlatformClock() = default;
    // Timer ticks (55 ms each) since the program started; monotonic.
    virtual int32_t ticks() = 0;
    // Calendar time in seconds since the epoch.
    virtual int64_t calendar_time() = 0;
    // Gives the processor away until input may have arrived on one of the
    // registered wake descriptors or a short timeout (at most 50 ms) passed.
    virtual void release_time_slice() = 0;
};

// The clock in use: the Linux clock unless a test installed another one.
PlatformClock& plat_clock();
// Installs a clock (a test double); nullptr puts the Linux clock back.
void plat_set_clock(PlatformClock* clock);

// Descriptors whose readiness ends a time-slice release early (the caller's
// line, the sysop's keyboard). Registering the same descriptor twice is harmless.
void plat_wait_add_fd(int fd);
void plat_wait_remove_fd(int fd);

// Called by the Linux time-slice release before it blocks, so that the
// sysop's screen is brought up to date whenever the door waits.
using PlatIdleHook = void (*)();
void plat_set_idle_hook(PlatIdleHook hook);
