// A clock the test drives: ticks and calendar time move only when the test
// advances them, or by a fixed step at each time-slice release so that waits
// in the code under test come to an end without real sleeping.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/clock.h"

class FakeClock : public PlatformClock {
public:
    int32_t ticks() override { return static_cast<int32_t>(ms / 55); }
    int64_t calendar_time() override { return epoch + ms / 1000; }
    void release_time_slice() override {
        ++releases;
        if (on_release) on_release();
        advance_ms(step_ms);
    }
    void advance_ms(int64_t delta) { ms += delta; }
    void advance_seconds(int64_t seconds) { ms += seconds * 1000; }

    int64_t ms = 0;                  // milliseconds since the fake program start
    int64_t epoch = 1700000000;      // calendar time at ms == 0
    int64_t step_ms = 55;            // added at every release
    int releases = 0;
    std::function<void()> on_release;
};

// Installs a FakeClock for the lifetime of the object.
class ScopedFakeClock {
public:
    ScopedFakeClock() { plat_set_clock(&clock); }
    ~ScopedFakeClock() { plat_set_clock(nullptr); }
    FakeClock clock;
};
