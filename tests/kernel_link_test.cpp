// The link through which the units below the kernel reach it: with no
// kernel linked they still work as a door without one, and polls held
// through it leave the kernel watching only.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "door/core/door_control.h"
#include "door/core/startup.h"
#include "door/kernel/input_queue.h"
#include "door/kernel/kernel.h"
#include "door/kernel/kernel_link.h"
#include "door/terminal/input.h"
#include "door/util/timer.h"
#include "platform/testing/fake_clock.h"
#include "tests/support/local_door.h"

namespace {

// Installed as the door's kernel hook, which an unheld poll runs, so the count tells how many
// polls got through to the kernel. It lives at file scope because the hook is a plain function
// pointer.
int kernel_polls = 0;
void count_poll() { ++kernel_polls; }

int hooks_run = 0;
void count_hook() { ++hooks_run; }

// A started door's state without the kernel linked in.
class NoKernelLinked : public ::testing::Test {
protected:
    // The link is emptied after the reset, not before, because a reset of the kernel's state puts
    // the kernel's own link back. The counting hook is still installed, so that a kernel poll that
    // happened anyway would be noticed.
    void SetUp() override {
        door_reset_runtime();
        door_set_started(true);
        kernel_link_install(nullptr);
        ASSERT_EQ(door_input_queue_create(16), RC_OK);
        door.user_keyboard_on = 1;
        door.time_left = 30;
        door.exit_returns = 1;
        kernel_polls = 0;
        door.hook_kernel = count_poll;
    }
    void TearDown() override { door_reset_runtime(); }

    ScopedFakeClock fake;
};

// Two ways of waiting, the queue's own get and the terminal's, must both block through the clock
// and return the key without a kernel behind them. The key comes at the third release, so three
// releases show that the wait neither returned early nor overslept.
TEST_F(NoKernelLinked, AWaitForAKeyReturnsTheKeyWhenItArrives) {
    struct Case {
        const char* wait;
        uint8_t (*take)();
    } const cases[] = {
        {"input_queue_get",
         [] {
             // A failed get gives 0, which cannot be mistaken for the expected 'k'.
             InputEvent event{};
             return input_queue_get(door_input_queue(), &event, INPUT_QUEUE_WAIT_FOREVER) == RC_OK ? event.key
                                                                                                : uint8_t{0};
         }},
        {"term_get_key", [] { return term_get_key(1); }},
    };
    for (const Case& c : cases) {
        fake.clock.releases = 0;
        fake.clock.on_release = [this] {
            const InputEvent key{0, INPUT_SOURCE_REMOTE, 'k'};
            if (fake.clock.releases == 3) input_queue_put(door_input_queue(), &key);
        };
        EXPECT_EQ(c.take(), 'k') << c.wait;
        EXPECT_EQ(fake.clock.releases, 3) << c.wait << ": the wait blocked until the key came";
        EXPECT_EQ(kernel_polls, 0) << c.wait << ": no kernel ran";
    }
}

// With nothing linked, a hook is still called directly, a null hook is passed over, and the exit
// reason reads 0, a session still running. The other entries just return.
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

// A kernel of the test's own behind the link: every entry gets the record's
// user pointer, and a wait reaches the next-due time and the idle work only
// through it.
struct RecordingKernel {
    // The entries append their names here, so one string comparison checks both which were called
    // and in what order.
    std::string calls;
    int64_t next_due = 700;
};

RecordingKernel* seen(void* user) { return static_cast<RecordingKernel*>(user); }

// A pattern to copy: the test sets the user pointer in its copy before installing it. The entries
// dereference that pointer, so the record must not be installed as it stands.
const KernelLink kRecordingLink = {
    .user = nullptr,  // set by the test
    .poll = [](void* user) { seen(user)->calls += "poll "; },
    .poll_if_due = [](void* user) { seen(user)->calls += "poll_if_due "; },
    .next_due_ms = [](void* user) {
        seen(user)->calls += "next_due ";
        return seen(user)->next_due;
    },
    .idle = [](void* user) { seen(user)->calls += "idle "; },
    .exit_reason = [](void* user) {
        seen(user)->calls += "exit_reason ";
        return uint8_t{3};
    },
    .time_stood_still = [](void* user, int64_t seconds) { seen(user)->calls += "still" + std::to_string(seconds) + " "; },
    .status_changed = [](void* user) { seen(user)->calls += "status "; },
    .call_hook = [](void* user, void (*hook)()) {
        seen(user)->calls += "hook ";
        hook();
    },
    .take_caller_keys = [](void* user, uint8_t* keys, size_t capacity) {
        seen(user)->calls += "keys ";
        if (capacity > 0) keys[0] = 'z';
        return size_t{1};
    },
};

// Each wrapper is called once, in a fixed order, and the answers 700, 3 and 'z' are values an
// unlinked door would not give, so they must have come through the record.
TEST_F(NoKernelLinked, EveryEntryOfTheLinkGetsItsUserPointer) {
    RecordingKernel kernel;
    KernelLink link = kRecordingLink;
    link.user = &kernel;
    kernel_link_install(&link);
    hooks_run = 0;
    uint8_t key = 0;
    kernel_link_poll();
    kernel_link_poll_if_due();
    EXPECT_EQ(kernel_link_next_due_ms(), 700);
    kernel_link_idle();
    EXPECT_EQ(kernel_link_exit_reason(), 3);
    kernel_link_time_stood_still(9);
    kernel_link_status_changed();
    // The record's entry runs the hook itself, so hooks_run reaches 1 only if the function pointer
    // was carried over too.
    kernel_link_call_hook(count_hook);
    EXPECT_EQ(kernel_link_take_caller_keys(&key, 1), 1u);
    EXPECT_EQ(kernel.calls, "poll poll_if_due next_due idle exit_reason still9 status hook keys ");
    EXPECT_EQ(key, 'z');
    EXPECT_EQ(hooks_run, 1);

    // A wait leaves the idle work before it asks what is due, and blocks no
    // longer than that.
    kernel.calls.clear();
    fake.clock.wait_limits.clear();
    // The 700 ms the record reports becomes the limit of the clock's wait. The idle work comes
    // first because it may change what is due next.
    sys_wait_for_input(nullptr);
    EXPECT_EQ(kernel.calls, "idle next_due ");
    ASSERT_EQ(fake.clock.wait_limits.size(), 1u);
    EXPECT_EQ(fake.clock.wait_limits[0], 700);
    kernel.calls.clear();
    // Giving up a time slice does the idle work but does not ask for a due time.
    sys_release_time_slice();
    EXPECT_EQ(kernel.calls, "idle ");
    // The record's user pointer leads to a local of this test, so the link is emptied before that
    // local goes.
    kernel_link_install(nullptr);
}

// With no kernel there is no deadline: the -1 goes on to the clock as the wait's limit instead of
// a number of milliseconds.
TEST_F(NoKernelLinked, NothingLinkedNothingIsDue) {
    EXPECT_EQ(kernel_link_next_due_ms(), -1);
    fake.clock.wait_limits.clear();
    sys_wait_for_input(nullptr);
    ASSERT_EQ(fake.clock.wait_limits.size(), 1u);
    EXPECT_EQ(fake.clock.wait_limits[0], -1);
}

// The fixture took the link out. The reset restores it, so the poll now reaches the kernel and its
// hook.
TEST_F(NoKernelLinked, AResetOfTheKernelLinksItAgain) {
    kernel_reset_state();
    kernel_link_poll();
    EXPECT_EQ(kernel_polls, 1);
}

// A started door, its kernel linked in at start-up.
class KernelLinked : public LocalDoorTest<> {
protected:
    // The counter is cleared after the door has started, so that polls made during start-up do not
    // count.
    void SetUp() override {
        LocalDoorTest::SetUp();
        kernel_polls = 0;
        door.hook_kernel = count_poll;
    }
};

// The call returns the previous state, so a caller can restore what it found. Holds are not
// counted: after two calls with true, one with false lets the polls run again. Held polls also
// report -1 as the next due time.
TEST_F(KernelLinked, HeldPollsOnlyWatchAndNothingIsDueForThem) {
    door.time_left = 30;
    EXPECT_FALSE(kernel_link_hold_polls(true));
    EXPECT_TRUE(kernel_link_hold_polls(true)) << "a hold within a hold is told so";
    kernel_link_poll();
    kernel_poll();
    EXPECT_EQ(kernel_polls, 0);
    EXPECT_EQ(kernel_next_due_ms(), -1);

    EXPECT_TRUE(kernel_link_hold_polls(false));
    EXPECT_FALSE(kernel_link_polls_held());
    kernel_link_poll();
    EXPECT_EQ(kernel_polls, 1);
    EXPECT_GT(kernel_next_due_ms(), 0) << "the minute is due again";
}

TEST_F(KernelLinked, TheLinkCarriesTheSessionBothWays) {
    const int64_t minute = kernel_view().next_minute;
    // Time that stood still is given back by moving the next minute's deadline 90 s later, so the
    // caller is not charged for it.
    kernel_link_time_stood_still(90);
    EXPECT_EQ(kernel_view().next_minute, minute + 90);

    // This poll uses up any refresh still pending, so the mark seen after the next call comes from
    // that call.
    kernel_poll();
    EXPECT_EQ(kernel_view().status_update_due, 0);
    kernel_link_status_changed();
    EXPECT_EQ(kernel_view().status_update_due, 1);

    // The kernel runs a hook with its hook mark raised (the sysop's shell
    // key is not taken meanwhile).
    hooks_run = 0;
    // Adds the mark instead of counting one, so a total of 1 proves both that the hook ran and
    // that the mark was up while it did.
    kernel_link_call_hook([] { hooks_run += kernel_view().in_hook; });
    EXPECT_EQ(hooks_run, 1);
    EXPECT_EQ(kernel_view().in_hook, 0);

    EXPECT_EQ(kernel_link_exit_reason(), 0);
    kernel_exit(EXIT_REASON_DROP_TO_BBS);
    EXPECT_EQ(kernel_link_exit_reason(), EXIT_REASON_DROP_TO_BBS);
}

}  // namespace
