// The link through which the units below the kernel reach it: with no
// kernel linked they still work as a door without one, and polls held
// through it leave the kernel watching only.
#include <gtest/gtest.h>

#include <cstdint>

#include "door/core/door_control.h"
#include "door/core/startup.h"
#include "door/kernel/input_queue.h"
#include "door/kernel/kernel.h"
#include "door/kernel/kernel_link.h"
#include "door/terminal/input.h"
#include "platform/testing/fake_clock.h"
#include "tests/support/local_door.h"

namespace {

// The hooks are plain functions with nowhere to keep a count, so the counts live at file scope;
// the SetUp of both fixtures sets this one back to zero.
int kernel_polls = 0;
void count_poll() { ++kernel_polls; }

int hooks_run = 0;
void count_hook() { ++hooks_run; }

// A started door's state without the kernel linked in.
class NoKernelLinked : public ::testing::Test {
protected:
    // No start-up runs here, so the state is set by hand: installing null leaves the link without
    // a kernel, and the queue is created directly. The counting hook is there to show up any poll
    // that still reaches a kernel.
    void SetUp() override {
        door_reset_runtime();
        door_started = 1;
        kernel_link_install(nullptr);
        ASSERT_EQ(input_queue_create(&door_input_queue, 16), RC_OK);
        door.user_keyboard_on = 1;
        door.time_left = 30;
        door.exit_returns = 1;
        kernel_polls = 0;
        door.hook_kernel = count_poll;
    }
    void TearDown() override { door_reset_runtime(); }

    ScopedFakeClock fake;
};

TEST_F(NoKernelLinked, AWaitForAKeyReturnsTheKeyWhenItArrives) {
    struct Case {
        const char* wait;
        uint8_t (*take)();
    } const cases[] = {
        {"input_queue_get",
         [] {
             InputEvent event{};
             return input_queue_get(door_input_queue, &event, INPUT_QUEUE_WAIT_FOREVER) == RC_OK ? event.key
                                                                                                : uint8_t{0};
         }},
        {"term_get_key", [] { return term_get_key(1); }},
    };
    for (const Case& c : cases) {
        // The count restarts for each case because the callback puts the key in at exactly the
        // third release: the wait has to go on through two releases that bring nothing.
        fake.clock.releases = 0;
        fake.clock.on_release = [this] {
            const InputEvent key{0, INPUT_SOURCE_REMOTE, 'k'};
            if (fake.clock.releases == 3) input_queue_put(door_input_queue, &key);
        };
        EXPECT_EQ(c.take(), 'k') << c.wait;
        EXPECT_EQ(fake.clock.releases, 3) << c.wait << ": the wait blocked until the key came";
        EXPECT_EQ(kernel_polls, 0) << c.wait << ": no kernel ran";
    }
}

TEST_F(NoKernelLinked, TheSessionRunsAndAHookStillRuns) {
    hooks_run = 0;
    kernel_link_call_hook(count_hook);
    kernel_link_call_hook(nullptr);
    kernel_link_status_changed();
    kernel_link_time_stood_still(60);
    kernel_link_poll_if_due();
    EXPECT_EQ(hooks_run, 1);
    EXPECT_EQ(kernel_link_exit_reason(), 0);
    EXPECT_EQ(kernel_polls, 0);
}

TEST_F(NoKernelLinked, AResetOfTheKernelLinksItAgain) {
    // The reset installs the kernel in the link again, so this one poll reaches the hook that
    // stays silent while the link is null.
    kernel_reset_state();
    kernel_link_poll();
    EXPECT_EQ(kernel_polls, 1);
}

// A started door, its kernel linked in at start-up.
class KernelLinked : public LocalDoorTest<> {
protected:
    void SetUp() override {
        LocalDoorTest::SetUp();
        // Zeroed after the start-up, so that polls made during it are not counted.
        kernel_polls = 0;
        door.hook_kernel = count_poll;
    }
};

TEST_F(KernelLinked, HeldPollsOnlyWatchAndNothingIsDueForThem) {
    door.time_left = 30;
    EXPECT_FALSE(kernel_link_hold_polls(true));
    EXPECT_TRUE(kernel_link_hold_polls(true)) << "a hold within a hold is told so";
    kernel_link_poll();
    kernel_poll();
    EXPECT_EQ(kernel_polls, 0);
    EXPECT_EQ(kernel_next_due_ms(), -1);

    // The call returns the state before it, here still held. Holds are not counted: this one
    // release ends both holds above.
    EXPECT_TRUE(kernel_link_hold_polls(false));
    EXPECT_FALSE(kernel_link_polls_held());
    kernel_link_poll();
    EXPECT_EQ(kernel_polls, 1);
    EXPECT_GT(kernel_next_due_ms(), 0) << "the minute is due again";
}

TEST_F(KernelLinked, TheLinkCarriesTheSessionBothWays) {
    // The next minute is kept in seconds, so 90 seconds standing still move it by 90.
    const int64_t minute = kernel_state.next_minute;
    kernel_link_time_stood_still(90);
    EXPECT_EQ(kernel_state.next_minute, minute + 90);

    // This poll clears the mark first, so the 1 below can only come from the link.
    kernel_poll();
    EXPECT_EQ(kernel_state.status_update_due, 0);
    kernel_link_status_changed();
    EXPECT_EQ(kernel_state.status_update_due, 1);

    // The kernel runs a hook with its hook mark raised (the sysop's shell
    // key is not taken meanwhile).
    hooks_run = 0;
    // Adds the mark itself: the sum is 1 only if the hook ran and the mark was 1 while it ran.
    kernel_link_call_hook([] { hooks_run += kernel_state.in_hook; });
    EXPECT_EQ(hooks_run, 1);
    EXPECT_EQ(kernel_state.in_hook, 0);

    EXPECT_EQ(kernel_link_exit_reason(), 0);
    kernel_exit(EXIT_REASON_DROP_TO_BBS);
    EXPECT_EQ(kernel_link_exit_reason(), EXIT_REASON_DROP_TO_BBS);
}

}  // namespace
