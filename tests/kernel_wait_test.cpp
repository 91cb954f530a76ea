// How long a waiting door blocks: until the kernel's next timer is due, or
// the waiting caller's own limit, never in fixed slices and never ending
// short of the time so that it has to wait again. The driven clock lets each
// limited wait last its whole limit, as a blocking wait with nobody typing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door/core/door_control.h"
#include "door/kernel/input_queue.h"
#include "door/kernel/kernel.h"
#include "door/kernel/kernel_link.h"
#include "door/status/status.h"
#include "door/terminal/input.h"
#include "tests/support/local_door.h"

namespace {

class KernelWait : public LocalDoorTest<> {
protected:
    void SetUp() override {
        LocalDoorTest::SetUp();
        fake.clock.waits_run_out = true;
    }
    // Waits for a key, at most `limit_ms`, with nobody typing; the limits of
    // the waits it made.
    std::vector<int64_t> wait_for_key(uint32_t limit_ms) {
        fake.clock.wait_limits.clear();
        InputEvent event{};
        last_result = input_queue_get(door_input_queue(), &event, limit_ms);
        return fake.clock.wait_limits;
    }
    bool ended() const { return kernel_view().exit_reason != 0; }

    ResultCode last_result = RC_OK;
};

TEST_F(KernelWait, ACallerWhoTypesNothingWakesTheDoorOnlyForTheMinutesAndInactivity) {
    connect_caller();
    door.time_left = 5;
    door.inactivity_timeout = 200;
    door.inactivity_warning = 10;
    // What the kernel sent, by the second it was sent in.
    std::vector<std::pair<int64_t, std::string>> sent;
    size_t seen = 0;
    fake.clock.on_release = [&] {
        if (line.sent.size() > seen) sent.emplace_back(fake.clock.ms, line.sent.substr(seen));
        seen = line.sent.size();
    };
    // A wait of 200 s (out at 200.035 s: 3636 ticks and one) ends before the
    // session does: the session's end frees the queue it waits on.
    const std::vector<int64_t> limits = wait_for_key(200u * 1000u);

    // Minutes at 60, 120 and 180 s and the inactivity warning in second
    // 191: one wait each, each ending exactly when its time has come (a wait
    // that fell short would show as a further short one), then the wait's
    // own limit.
    EXPECT_EQ(last_result, RC_TIMEOUT);
    EXPECT_EQ(limits, (std::vector<int64_t>{60000, 60000, 60000, 11000, 200035 - 191000}));
    EXPECT_EQ(door.time_left, 2);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].first, 120000);
    EXPECT_NE(sent[0].second.find("3 minute(s) remaining"), std::string::npos);
    EXPECT_EQ(sent[1].first, 180000);
    EXPECT_NE(sent[1].second.find("2 minute(s) remaining"), std::string::npos);
    EXPECT_EQ(sent[2].first, 191000);
    EXPECT_NE(sent[2].second.find("Inactivity timeout in 10 seconds"), std::string::npos);

    // The end is due in second 201, and not a moment earlier.
    const int64_t end_in = kernel_next_due_ms();
    EXPECT_EQ(end_in, 201000 - 200035);
    fake.clock.advance_ms(end_in - 1);
    kernel_poll();
    EXPECT_FALSE(ended());
    fake.clock.advance_ms(1);
    kernel_poll();
    ASSERT_TRUE(ended());
    EXPECT_EQ(kernel_view().exit_reason, EXIT_REASON_INACTIVITY);
    EXPECT_NE(line.sent.find("Maximum user inactivity time has elapsed"), std::string::npos);
}

TEST_F(KernelWait, TheWaitsOwnLimitEndsItAtTheTickItRunsOut) {
    door.inactivity_timeout = 0;
    fake.clock.ms = 20;  // part way into tick 0
    const std::vector<int64_t> limits = wait_for_key(1000);
    // 18 ticks: out at the 19th tick, 1045 ms after the count's start.
    EXPECT_EQ(last_result, RC_TIMEOUT);
    EXPECT_EQ(limits, (std::vector<int64_t>{1045 - 20}));
}

TEST_F(KernelWait, NothingDueMeansNoLimitAtAll) {
    door.inactivity_timeout = 0;
    door.in_chat = 1;  // the caller's time stands still
    kernel_poll();
    EXPECT_EQ(kernel_next_due_ms(), -1);
    door.in_chat = 0;
}

TEST_F(KernelWait, SomethingAlreadyDueMeansNoWait) {
    door.inactivity_timeout = 0;
    kernel_poll();
    EXPECT_GT(kernel_next_due_ms(), 0);
    kernel_link_status_changed();
    EXPECT_GT(kernel_next_due_ms(), 0) << "a refresh nobody sees waits for the next poll";
    video.showing = true;
    EXPECT_EQ(kernel_next_due_ms(), 0);
    video.showing = false;
    EXPECT_GT(kernel_next_due_ms(), 0);
    door.inactivity_timeout = 300;  // a new timeout starts its clock at the next poll
    EXPECT_EQ(kernel_next_due_ms(), 0);
}

struct StatusCase {
    const char* what;
    bool on_screen;      // a terminal shows the sysop's screen
    StatusMode mode;     // the status line's mode
    int64_t first_wait;  // the first wait's limit in ms (9020: the wait's own 9 s limit, 164 ticks)
};

class KernelWaitStatus : public KernelWait, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(KernelWaitStatus, TheStatusRefreshIsDueOnlyWhileAScreenShowsIt) {
    const StatusCase& c = GetParam();
    door.inactivity_timeout = 0;
    video.showing = c.on_screen;
    status_set_mode(c.mode);
    kernel_poll();
    const std::vector<int64_t> limits = wait_for_key(9000);  // out at tick 164
    ASSERT_FALSE(limits.empty());
    EXPECT_EQ(limits.front(), c.first_wait) << c.what;
    if (c.first_wait == 4000) {
        // Refreshed in second 4, then in second 8 (now > the time set plus 3).
        ASSERT_GE(limits.size(), 2u) << c.what;
        EXPECT_EQ(limits[1], 4000) << c.what;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, KernelWaitStatus,
    ::testing::Values(StatusCase{"main line on a terminal", true, 0, 4000},
                      StatusCase{"help line on a terminal", true, 7, 4000},
                      StatusCase{"status line off", true, STATUS_MODE_OFF, 9020},
                      StatusCase{"headless console", false, 0, 9020}));

}  // namespace
