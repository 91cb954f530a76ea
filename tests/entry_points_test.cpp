// The door starts itself only at its public entry points: a program's call
// of an operation that needs a started door runs the start-up first, while
// the runtime's own units (the kernel's link, the waits, the colour parser,
// the port's idle poll) never run it from inside.
#include <gtest/gtest.h>

#include <cstdint>

#include "door/config/config.h"
#include "door/core/auto_start.h"
#include "door/core/door_control.h"
#include "door/core/startup.h"
#include "door/kernel/kernel.h"
#include "door/kernel/kernel_link.h"
#include "door/status/status.h"
#include "door/terminal/input.h"
#include "door/terminal/output.h"
#include "door/util/timer.h"
#include "platform/testing/fake_clock.h"

namespace {

int starts = 0;

// Stands in for door.cfg's reader: the start-up runs its one-time part and
// hands over to it, which here only counts.
void count_start() { ++starts; }

class EntryPoints : public ::testing::Test {
protected:
    void SetUp() override {
        door_reset_runtime();
        prepare();
    }
    // A door whose session would run on: time left, and an exit that
    // returns instead of ending the test.
    static void prepare() {
        starts = 0;
        door.config_reader_hook = count_start;
        door.time_left = 30;
        door.exit_returns = 1;
    }
    void TearDown() override { door_reset_runtime(); }

    ScopedFakeClock fake;
};

TEST_F(EntryPoints, AProgramsCallStartsTheDoorOnce) {
    struct Case {
        const char* call;
        void (*run)();
    } const cases[] = {
        {"term_print", [] { term_print("x"); }},
        {"term_write", [] { term_write("x", 1); }},
        {"term_print_visible", [] { term_print_visible("x"); }},
        {"term_print_nowait", [] { term_print_nowait("x"); }},
        {"term_put_char", [] { term_put_char('x'); }},
        {"term_send_raw", [] { term_send_raw("x", 1, 0); }},
        {"term_clear_screen", [] { term_clear_screen(); }},
        {"term_set_colour", [] { term_set_colour(0x1E); }},
        {"term_get_key", [] { term_get_key(0); }},
        {"term_clear_input", [] { term_clear_input(); }},
        {"status_set_mode", [] { status_set_mode(STATUS_MODE_OFF); }},
        {"cfg_colour", [] { cfg_colour("red"); }},
        {"door_sleep", [] { door_sleep(0); }},
        {"kernel_poll", [] { kernel_poll(); }},
    };
    for (const Case& c : cases) {
        door_reset_runtime();
        prepare();
        c.run();
        EXPECT_EQ(starts, 1) << c.call << " did not start the door";
        EXPECT_EQ(door_is_started(), 1) << c.call;
        c.run();
        EXPECT_EQ(starts, 1) << c.call << " started a started door again";
    }
}

TEST_F(EntryPoints, TheRuntimesOwnUnitsNeverStartIt) {
    struct Case {
        const char* call;
        void (*run)();
    } const cases[] = {
        {"the kernel link's poll", [] { kernel_link_poll(); }},
        {"the kernel link's poll when due", [] { kernel_link_poll_if_due(); }},
        {"the kernel link's idle work", [] { kernel_link_idle(); }},
        {"a wait for input", [] {
             Timer none{};
             timer_start(none, 0);
             sys_wait_for_input(&none);
         }},
        {"a time-slice release", [] { sys_release_time_slice(); }},
        {"the runtime's sleep", [] { started::door_sleep(10); }},
        {"the colour parser", [] { EXPECT_EQ(started::cfg_colour("bright white on blue"), 0x1F); }},
    };
    for (const Case& c : cases) {
        c.run();
        EXPECT_EQ(starts, 0) << c.call << " started the door";
        EXPECT_EQ(door_is_started(), 0) << c.call;
    }
}

}  // namespace
