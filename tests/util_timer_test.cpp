#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "door/core/startup.h"
#include "door/util/timer.h"
#include "platform/testing/fake_clock.h"

namespace {

class TimerTest : public ::testing::Test {
protected:
    void SetUp() override {
        door_reset_runtime();
        door_set_started(true);  // door_sleep would otherwise start the whole door
        fake.clock.step_ms = 55;
    }
    void TearDown() override { door_reset_runtime(); }

    void set_tick(int64_t tick) { fake.clock.ms = tick * 55; }
    void next_tick() { fake.clock.advance_ms(55); }

    ScopedFakeClock fake;
};

struct LengthCase {
    uint32_t ms;
    uint32_t ticks;
};

TEST_F(TimerTest, LengthIsMillisecondsDividedBy55RemainderDropped) {
    const LengthCase cases[] = {
        {0, 0}, {54, 0}, {55, 1}, {109, 1}, {110, 2}, {1000, 18}, {0xFFFFFFFFu, 0xFFFFFFFFu / 55},
    };
    for (const auto& c : cases) {
        set_tick(7);
        Timer timer{};
        timer_start(timer, c.ms);
        EXPECT_EQ(timer.start, 7) << c.ms;
        EXPECT_EQ(timer.length, c.ticks) << c.ms;
    }
}

TEST_F(TimerTest, OneSecondRunsOutAtTheNineteenthTick) {
    set_tick(1000);
    Timer timer{};
    timer_start(timer, 1000);
    for (int tick = 0; tick <= 18; ++tick) {
        EXPECT_FALSE(timer_elapsed(timer)) << "after " << tick << " ticks";
        next_tick();
    }
    EXPECT_TRUE(timer_elapsed(timer));
}

TEST_F(TimerTest, ZeroLengthRunsOutAtTheFirstTickNotAtOnce) {
    set_tick(3);
    Timer timer{};
    timer_start(timer, 54);
    EXPECT_FALSE(timer_elapsed(timer));
    fake.clock.advance_ms(54);  // still the same tick
    EXPECT_FALSE(timer_elapsed(timer));
    fake.clock.advance_ms(1);
    EXPECT_TRUE(timer_elapsed(timer));
}

TEST_F(TimerTest, CountGoingBackwardsEndsTheTimer) {
    set_tick(500);
    Timer timer{};
    timer_start(timer, 60000);
    EXPECT_FALSE(timer_elapsed(timer));
    set_tick(499);
    EXPECT_TRUE(timer_elapsed(timer));
}

TEST_F(TimerTest, LongTimerStartedLateInTheCountDoesNotWrap) {
    // start + length passes the top of the signed 32-bit range; the timer
    // must still be running.
    set_tick(std::numeric_limits<int32_t>::max() - 10);
    Timer timer{};
    timer_start(timer, 3600u * 1000u);
    EXPECT_FALSE(timer_elapsed(timer));
    set_tick(std::numeric_limits<int32_t>::max());
    EXPECT_FALSE(timer_elapsed(timer));
}

TEST_F(TimerTest, SleepZeroGivesUpExactlyOneSlice) {
    door_sleep(0);
    EXPECT_EQ(fake.clock.releases, 1);
}

TEST_F(TimerTest, SleepIsOneSleepToTheTickTheTimerRunsOut) {
    set_tick(20);
    fake.clock.advance_ms(30);  // part way into the tick
    door_sleep(1000);
    // 18 ticks long: the wait ends at the 19th tick, in one sleep that
    // neither falls short of it nor goes past it.
    EXPECT_EQ(fake.clock.sleeps, 1);
    EXPECT_EQ(fake.clock.waits, 0);
    EXPECT_EQ(fake.clock.ms, (20 + 19) * 55);
}

TEST_F(TimerTest, ASignalEndsTheSleepAtOnce) {
    // A termination signal during a long sleep: the sleep returns, so the
    // kernel's next poll can end the door, instead of sleeping on.
    fake.clock.sleeps_interrupted = true;
    fake.clock.on_release = [this] { fake.clock.ms = 5000; };  // the signal came 5 s in
    door_sleep(60000);
    EXPECT_EQ(fake.clock.sleeps, 1);
    EXPECT_EQ(fake.clock.ms, 5000);
}

TEST_F(TimerTest, SleepEndsWhenTheClockIsReset) {
    set_tick(100);
    fake.clock.on_release = [this] { fake.clock.ms = 0; };
    door_sleep(60000);
    EXPECT_EQ(fake.clock.releases, 1);
}

TEST_F(TimerTest, NoMultitaskerOnThisPlatform) {
    sys_set_multitasker(MULTITASKER_WINDOWS);
    sys_detect_multitasker();
    EXPECT_EQ(sys_multitasker(), MULTITASKER_NONE);
    sys_release_time_slice();
    EXPECT_EQ(fake.clock.releases, 1);
}

}  // namespace
