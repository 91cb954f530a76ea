// A clock the test drives: ticks and calendar time move only when the test
// advances them, or by a fixed step at each time-slice release and wait so
// that waits in the code under test come to an end without real sleeping.
// With `waits_run_out` set, a wait with a time limit lets that much time pass
// instead, as a blocking wait with nothing arriving does.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/clock.h"

class FakeClock : public PlatformClock {
public:
    int32_t ticks() override { return static_cast<int32_t>(ms / 55); }
    int64_t calendar_time() override { return epoch + ms / 1000; }
    int64_t tick_ms() override { return ms; }
    int64_t calendar_ms() override { return epoch * 1000 + ms; }
    void release_time_slice() override {
        ++releases;
        if (on_release) on_release();
        advance_ms(step_ms);
    }
    void wait(int64_t timeout_ms) override {
        ++releases;
        ++waits;
        wait_limits.push_back(timeout_ms);
        if (on_release) on_release();
        advance_ms(waits_run_out && timeout_ms >= 0 ? timeout_ms : step_ms);
    }
    // The sleep's time passes first; on_release then sees the clock as the
    // sleep leaves it.
    bool sleep(int64_t timeout_ms) override {
        ++releases;
        ++sleeps;
        advance_ms(timeout_ms > 0 ? timeout_ms : 0);
        if (on_release) on_release();
        return sleeps_interrupted;
    }
    void advance_ms(int64_t delta) { ms += delta; }
    void advance_seconds(int64_t seconds) { ms += seconds * 1000; }

    int64_t ms = 0;                  // milliseconds since the fake program start
    int64_t epoch = 1700000000;      // calendar time at ms == 0
    int64_t step_ms = 55;            // added at every release
    bool waits_run_out = false;      // a limited wait lasts its whole limit
    bool sleeps_interrupted = false; // a sleep reports that a signal ended it
    int releases = 0;                // time-slice releases, waits and sleeps
    int waits = 0;                   // waits alone
    int sleeps = 0;
    std::vector<int64_t> wait_limits;  // the limit of every wait, -1 for none
    std::function<void()> on_release;
};

// Installs a FakeClock for the lifetime of the object.
class ScopedFakeClock {
public:
    ScopedFakeClock() { plat_set_clock(&clock); }
    ~ScopedFakeClock() { plat_set_clock(nullptr); }
    FakeClock clock;
};
