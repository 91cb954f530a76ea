/*
 * Runs the kernel's poll in a started door and checks what ends a session, what it costs the
 * caller and which keys reach the door. Tests set the fake clock, put keys into the scripted
 * keyboard or bytes on the caller's line, poll, and then read the kernel's view, the bytes sent
 * and the log. A poll does a limited amount of work, so the number of polls matters as much as the
 * time. The later tests cover a line that takes no output, where the polls have to run inside the
 * door's own waiting print, and signals from the system.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <ostream>
#include <string>
#include <vector>

#include "door/core/door_control.h"
#include "door/kernel/kernel_link.h"
#include "door/kernel/input_queue.h"
#include "door/kernel/kernel.h"
#include "door/status/status.h"
#include "door/terminal/output.h"
#include "platform/signals.h"
#include "tests/support/local_door.h"
#include "tests/support/log_lines.h"

namespace {

// Keyboard words carry the scan code in the high byte and the character in the low one. These keys
// have no character, so their low byte is 0.
constexpr uint16_t kAltH = 0x2300, kAltD = 0x2000, kAltL = 0x2600, kAltK = 0x2500, kAltN = 0x3100;
constexpr uint16_t kUp = 0x4800, kDown = 0x5000, kF9 = 0x4300, kF2 = 0x3C00;

// A started door in local mode with a caller line through the capturing
// driver, a driven clock and a scripted keyboard.
class Kernel : public LocalDoorTest<> {
protected:
    // Polling here, before a test moves the clock, lets the numbers given to at_second be read as
    // seconds without activity until the first key comes.
    void SetUp() override {
        LocalDoorTest::SetUp();
        kernel_poll();  // the first poll starts the inactivity clock
    }
    // Sets the time, does not add to it, and polls once however far the clock jumped.
    void at_second(int64_t seconds) {
        fake.clock.ms = seconds * 1000;
        kernel_poll();
    }
    // The check for an event comes first, so the get does not wait. Its timeout is 1 because 0
    // would mean no limit.
    std::vector<uint8_t> queued_keys() {
        std::vector<uint8_t> keys_out;
        while (input_queue_has_event(door_input_queue())) {
            InputEvent event{};
            input_queue_get(door_input_queue(), &event, 1);
            keys_out.push_back(event.key);
        }
        return keys_out;
    }
    bool ended() const { return kernel_view().exit_reason != 0; }
};

// Both limits must be passed, not just reached: 190 s is still quiet and 191 s warns, 200 s still
// runs and 201 s ends the session.
TEST_F(Kernel, InactivityWarnsAfter190AndDropsAfter200Seconds) {
    connect_caller();
    line.sent.clear();
    at_second(190);
    EXPECT_EQ(line.sent.find("WARNING: Inactivity"), std::string::npos);
    at_second(191);
    EXPECT_NE(line.sent.find("WARNING: Inactivity timeout in 10 seconds"), std::string::npos);
    // The length sent so far is kept, so a repeated warning would show as growth.
    const size_t warnings = line.sent.size();
    at_second(195);
    EXPECT_EQ(line.sent.size(), warnings) << "the warning is sent once";
    at_second(200);
    EXPECT_FALSE(ended());
    at_second(201);
    ASSERT_TRUE(ended());
    EXPECT_EQ(kernel_view().exit_reason, EXIT_REASON_INACTIVITY);
    EXPECT_EQ(kernel_view().exit_errorlevel, 4);
    EXPECT_NE(line.sent.find("Maximum user inactivity time has elapsed"), std::string::npos);
    ASSERT_FALSE(line.dtr_calls.empty());
    EXPECT_FALSE(line.dtr_calls.front()) << "inactivity hangs up";
}

TEST_F(Kernel, AKeyBetweenWarningAndDropClearsTheWarning) {
    connect_caller();
    at_second(192);
    EXPECT_EQ(kernel_view().inactivity_warned, 1);
    line.input.push_back('x');
    at_second(195);
    // The key read in this poll restarts the count at 195 s. At 250 s only 55 s have gone by, and
    // the next warning falls due after 195 + 190 = 385 s, which the poll at 387 s has passed.
    EXPECT_EQ(kernel_view().inactivity_warned, 0);
    at_second(250);
    EXPECT_FALSE(ended());
    at_second(387);
    EXPECT_EQ(kernel_view().inactivity_warned, 1) << "the warning can come again";
}

TEST_F(Kernel, ZeroInactivityTimeoutNeverDrops) {
    door.inactivity_timeout = 0;
    // Enough minutes that the time limit cannot end the session in these 50 polls and hide what
    // the test looks for.
    door.time_left = 10000;
    for (int s = 100; s <= 5000; s += 100) at_second(s);
    EXPECT_FALSE(ended());
    EXPECT_EQ(kernel_view().inactivity_warned, 0);
}

TEST_F(Kernel, MinuteTickWarnsAtThreeAndEndsAtZero) {
    connect_caller();
    // Switched off because the test runs to 240 s, past the 200 s at which inactivity would end
    // the session first.
    door.inactivity_timeout = 0;
    door.time_left = 4;
    line.sent.clear();
    at_second(60);
    EXPECT_EQ(door.time_left, 3);
    EXPECT_NE(line.sent.find("WARNING: You only have 3 minute(s) remaining for this session."), std::string::npos);
    // Going on from 3, these two polls leave 2 and then 1. The session ends when the count reaches
    // 0 at 240 s, not when it shows the last minute.
    at_second(120);
    at_second(180);
    EXPECT_EQ(door.time_left, 1);
    EXPECT_FALSE(ended());
    at_second(240);
    ASSERT_TRUE(ended());
    EXPECT_EQ(kernel_view().exit_reason, EXIT_REASON_TIME_UP);
    EXPECT_EQ(kernel_view().exit_errorlevel, 3);
    EXPECT_NE(line.sent.find("Sorry, you have used up of your time"), std::string::npos);
    EXPECT_TRUE(line.dtr_calls.empty()) << "time up does not hang up";
}

TEST_F(Kernel, AtMostOneMinuteIsTakenPerPoll) {
    door.inactivity_timeout = 0;
    door.time_left = 30;
    // Ten minutes are overdue, yet one poll takes a single one. The next poll takes another with
    // the clock standing still, so the debt is worked off poll by poll, from 30 to 29 to 28.
    at_second(600);
    EXPECT_EQ(door.time_left, 29);
    kernel_poll();
    EXPECT_EQ(door.time_left, 28);
}

// At the top, 1440 minutes or one day, the up key changes nothing. At the bottom the down key
// takes 1 to 0, and the same poll then finds the time used up.
TEST_F(Kernel, SysopTimeKeysStayWithinZeroAnd1440) {
    door.inactivity_timeout = 0;
    door.time_left = 1440;
    keys.keys = {kUp};
    kernel_poll();
    EXPECT_EQ(door.time_left, 1440);
    door.time_left = 1;
    keys.keys = {kDown};
    kernel_poll();
    EXPECT_TRUE(ended()) << "down at one minute ends the door at the same poll";
    EXPECT_EQ(kernel_view().exit_reason, EXIT_REASON_TIME_UP);
}

// One sysop key and all it should leave behind: exit reason, errorlevel, whether the line is hung
// up, and the log text.
struct EndingKey {
    uint16_t key;
    uint8_t reason;
    uint8_t errorlevel;
    bool hangs_up;
    const char* logged;
};

class KernelEndingKeys : public Kernel, public ::testing::WithParamInterface<EndingKey> {};

TEST_P(KernelEndingKeys, EndTheSessionWithTheirErrorlevel) {
    const EndingKey& c = GetParam();
    connect_caller();
    // A known level to start from: the lock-out key must set it to 0, while the other two keys
    // leave it at 50.
    door.user_security = 50;
    keys.keys = {c.key};
    kernel_poll();
    ASSERT_TRUE(ended());
    EXPECT_EQ(kernel_view().exit_reason, c.reason);
    EXPECT_EQ(kernel_view().exit_errorlevel, c.errorlevel);
    // True when the line's DTR signal was set and the first call lowered it; an empty list means
    // that nothing touched it.
    EXPECT_EQ(!line.dtr_calls.empty() && !line.dtr_calls.front(), c.hangs_up);
    EXPECT_EQ(door.user_security, c.key == kAltL ? 0 : 50);
    EXPECT_EQ(log_of_node(dir.read("DOOR.LOG"), door.node_number),
              (std::vector<std::string>{"Ann Lee entering door", c.logged,
                                        "Exiting door with errorlevel " + std::to_string(c.errorlevel)}));
}

INSTANTIATE_TEST_SUITE_P(SysopKeys, KernelEndingKeys,
                         ::testing::Values(EndingKey{kAltH, EXIT_REASON_HANGUP, 2, true,
                                                     "System operator terminating call, exiting door"},
                                           EndingKey{kAltL, EXIT_REASON_HANGUP, 2, true,
                                                     "System operator terminating call, exiting door"},
                                           EndingKey{kAltD, EXIT_REASON_DROP_TO_BBS, 5, false,
                                                     "System operator returning user to BBS, exiting door"}),
                         [](const auto& info) {
                             return info.param.key == kAltH ? "hang_up" : info.param.key == kAltL ? "lock_out" : "drop_to_bbs";
                         });

TEST_F(Kernel, CustomErrorlevelsReplaceReasonMinusOne) {
    door.custom_errorlevels_enabled = 1;
    // The table is indexed by reason minus one, the same number that serves as errorlevel when no
    // table is enabled. Here 42 takes the place of the usual 5.
    door.custom_errorlevels[EXIT_REASON_DROP_TO_BBS - 1] = 42;
    keys.keys = {kAltD};
    kernel_poll();
    EXPECT_EQ(kernel_view().exit_errorlevel, 42);
}

// The sysop's key turns the caller's keyboard off. From then on the caller's bytes are still read
// from the line, so they cannot turn up later, but only the sysop's 'z' gets into the queue.
TEST_F(Kernel, KeyboardOffDropsTheCallersKeysButNotTheSysops) {
    connect_caller();
    keys.keys = {kAltK};
    kernel_poll();
    EXPECT_EQ(door.user_keyboard_on, 0);
    line.input = {'a', 'b'};
    keys.keys = {'z'};
    kernel_poll();
    EXPECT_EQ(queued_keys(), std::vector<uint8_t>{'z'});
    EXPECT_TRUE(line.input.empty()) << "remote bytes are read and discarded";
}

// Three polls are needed for 300 bytes: 127, 127 and the last 46. The letters follow a pattern of
// 26, so a byte lost or moved between two rounds breaks the comparison.
TEST_F(Kernel, ABurstLongerThanTheQueueWaitsOnTheLineInsteadOfBeingLost) {
    connect_caller();
    for (int i = 0; i < 300; ++i) line.input.push_back(static_cast<uint8_t>('a' + i % 26));
    kernel_poll();
    EXPECT_EQ(line.input.size(), 300u - 127u) << "the queue holds 127; the rest stays on the line";
    std::vector<uint8_t> all = queued_keys();
    kernel_poll();
    for (uint8_t k : queued_keys()) all.push_back(k);
    kernel_poll();
    for (uint8_t k : queued_keys()) all.push_back(k);
    ASSERT_EQ(all.size(), 300u);
    for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i], 'a' + i % 26) << i;
}

// A word with a low byte of 0 becomes two events, 0 and the scan code 0x3C. The word 0x1E61 has a
// character, so it gives just 0x61, the 'a'.
TEST_F(Kernel, LocalExtendedKeyReachesTheDoorAsZeroAndScanCode) {
    keys.keys = {kF2, 0x1E61};
    kernel_poll();
    EXPECT_EQ(queued_keys(), (std::vector<uint8_t>{0, 0x3C, 'a'}));
}

// Each of these keys changes the status line and stops the key loop, so a poll takes one and
// leaves the rest: the first switches sysop_next on, the second switches it off, and the third
// sets status mode 7.
TEST_F(Kernel, RefreshingKeysEndTheKeyLoop) {
    keys.keys = {kAltN, kAltN, kF9};
    kernel_poll();
    EXPECT_EQ(door.sysop_next, 1);
    EXPECT_EQ(keys.keys.size(), 2u);
    kernel_poll();
    EXPECT_EQ(door.sysop_next, 0);
    kernel_poll();
    EXPECT_EQ(status_mode(), 7);
    EXPECT_TRUE(queued_keys().empty()) << "sysop keys never reach the door";
}

TEST_F(Kernel, CarrierLossEndsWithErrorlevelOneWithoutHangingUp) {
    connect_caller();
    line.carrier = false;
    kernel_poll();
    ASSERT_TRUE(ended());
    EXPECT_EQ(kernel_view().exit_reason, EXIT_REASON_CARRIER_LOST);
    EXPECT_EQ(kernel_view().exit_errorlevel, 1);
    EXPECT_EQ(log_of_node(dir.read("DOOR.LOG"), door.node_number),
              (std::vector<std::string>{"Ann Lee entering door", "Carrier lost, exiting door",
                                        "Exiting door with errorlevel 1"}));
}

TEST_F(Kernel, CallerBytesAreQueuedAsRemoteKeys) {
    connect_caller();
    line.input = {'h', 'i'};
    kernel_poll();
    InputEvent event{};
    ASSERT_EQ(input_queue_get(door_input_queue(), &event, 1), RC_OK);
    EXPECT_EQ(event.source, INPUT_SOURCE_REMOTE);
    EXPECT_EQ(event.key, 'h');
}

// A door that prints for a second without ever waiting still has its output
// drawn on the sysop's screen, a few times, not at every print.
TEST_F(Kernel, OutputWithoutWaitsIsShownAtThePollsRate) {
    // Counted from here because start-up may have drawn already. A thousand prints, 1 ms apart,
    // may cause 3 to 5 redraws, so neither silence nor a redraw for each print passes.
    const int before = video.presents;
    for (int i = 0; i < 1000; ++i) {
        fake.clock.ms += 1;
        term_print("a line of output\r\n");
    }
    const int shown = video.presents - before;
    EXPECT_GE(shown, 3);
    EXPECT_LE(shown, 5);
}

TEST_F(Kernel, StatusLineIsRefreshedAfterThreeSeconds) {
    door.inactivity_timeout = 0;
    // Two equal digits that are easy to find on the status line. The minute is not over by 4 s, so
    // the number is still 77 when the refresh shows it.
    door.time_left = 77;
    at_second(2);
    EXPECT_NE(video.char_at(23, 24), '7');
    at_second(4);
    EXPECT_EQ(video.char_at(23, 24), '7');
    EXPECT_EQ(video.char_at(24, 24), '7');
}

// Bytes the door never takes, because its queue is full, are no activity.
TEST_F(Kernel, KeysLeftOnTheLineByAFullQueueAreNoActivity) {
    connect_caller();
    for (int i = 0; i < 300; ++i) line.input.push_back('k');
    // This poll takes 127 keys and is the last that can take any. The other 173 stay in sight on
    // the line, but merely seeing them again does not restart the clock.
    kernel_poll();
    for (int s = 10; s <= 200; s += 10) at_second(s);
    EXPECT_FALSE(ended());
    EXPECT_FALSE(line.input.empty()) << "the queue is full, the rest waits on the line";
    at_second(201);
    ASSERT_TRUE(ended());
    EXPECT_EQ(kernel_view().exit_reason, EXIT_REASON_INACTIVITY);
}

// A caller who goes on typing into the full queue is active: every key
// refused is a key typed. Once the typing stops, the clock runs again.
TEST_F(Kernel, ACallerWhoKeepsTypingIntoAFullQueueIsNotTimedOut) {
    connect_caller();
    // With a limit of 11 s and a warning 10 s before it, more than one second without activity
    // would already warn. Keys half a second apart stay just below that.
    door.inactivity_timeout = 11;
    door.inactivity_warning = 10;
    for (int i = 0; i < 200; ++i) line.input.push_back('k');
    kernel_poll();
    ASSERT_FALSE(line.input.empty()) << "the queue is full, the rest waits on the line";
    line.sent.clear();
    for (int64_t ms = 500; ms <= 30000; ms += 500) {
        line.input.push_back('k');  // a key every half second that the door never reads
        fake.clock.ms = ms;
        kernel_poll();
        ASSERT_FALSE(ended()) << "timed out at " << ms << " ms while typing";
    }
    EXPECT_EQ(line.sent.find("WARNING: Inactivity"), std::string::npos) << "warned while typing";
    // The last key came at 30 s, so the limit is reached at 41 s and passed at 42 s.
    at_second(41);
    EXPECT_FALSE(ended());
    at_second(42);
    ASSERT_TRUE(ended()) << "the typing stopped at 30 s";
    EXPECT_EQ(kernel_view().exit_reason, EXIT_REASON_INACTIVITY);
}

// A caller who stops reading while the door writes: the line takes nothing
// from the first byte on. Whatever the door's output is waiting in (its own
// print, or a print of the program's hook for the kernel's texts, inside the
// kernel's poll), the session still ends when it has to.
enum class Cause { none, sigterm, sighup, carrier_lost, sysop_types };

// One way for a session to end while its output is stuck. A cause_at_s of 0 means that nothing is
// triggered once at a set time; the typing sysop repeats instead.
struct FullLineCase {
    const char* name;
    bool printing_hook;       // the kernel's texts go to a hook of the program that prints them
    uint16_t inactivity_timeout;
    int16_t time_left;
    Cause cause;
    int cause_at_s;
    uint8_t reason;
    int ended_by_s;           // the session has ended by this second
    friend void PrintTo(const FullLineCase& c, std::ostream* os) { *os << c.name; }
};

// The exit hook is a plain function pointer and cannot capture the test's locals, so clock and
// result are kept here. The -1 stands for a hook that has not run.
FakeClock* full_line_clock = nullptr;
int64_t full_line_ended_at_ms = -1;

class KernelFullLine : public Kernel, public ::testing::WithParamInterface<FullLineCase> {};

TEST_P(KernelFullLine, TheSessionStillEnds) {
    const FullLineCase& c = GetParam();
    connect_caller();
    // Lets the port run kernel polls while it waits for room. Without it the print below would sit
    // on the full line with nobody checking time, signals or carrier.
    port_set_idle_callback(door_port(), kernel_link_poll);  // as the door's port set-up does
    door.inactivity_timeout = c.inactivity_timeout;
    door.time_left = c.time_left;
    if (c.printing_hook) door.hook_kernel_message = [](const char* text) { term_print(text); };
    full_line_clock = &fake.clock;
    full_line_ended_at_ms = -1;
    door.before_exit_hook = [] { full_line_ended_at_ms = full_line_clock->ms; };
    line.full = true;
    bool caused = false;
    int64_t next_key_s = 10;
    fake.clock.on_release = [&] {
        const int64_t s = fake.clock.ms / 1000;
        // A key every ten seconds from the sysop must not keep the session alive: what counts here
        // is the caller, who takes nothing.
        if (c.cause == Cause::sysop_types && s >= next_key_s) {
            keys.keys.push_back('a');
            next_key_s += 10;
        }
        // The flag makes the cause happen once, although the hook runs at each release.
        if (!caused && c.cause_at_s != 0 && s >= c.cause_at_s) {
            caused = true;
            if (c.cause == Cause::sigterm) raise(SIGTERM);
            if (c.cause == Cause::sighup) raise(SIGHUP);
            if (c.cause == Cause::carrier_lost) line.carrier = false;
        }
        // Ten minutes on, the line takes output again, so that a door that
        // missed its end comes back here to be found out.
        if (s >= 600) line.full = false;
    };
    // The whole session plays out inside this one call: the print waits, the clock moves on, the
    // hook above acts, and a poll ends the session.
    term_print("A screen the caller never reads.\r\n");
    ASSERT_TRUE(ended()) << "the print came back with the session running";
    EXPECT_EQ(kernel_view().exit_reason, c.reason);
    EXPECT_GE(full_line_ended_at_ms, 0);
    // Each row's limit lies well below the 600 s at which the line opens again, so an ending that
    // needed the open line fails here.
    EXPECT_LE(full_line_ended_at_ms, c.ended_by_s * 1000) << "the session ended only when the line took output again";
    fake.clock.on_release = nullptr;
}

// Each limit allows 5 s of slack. Two minutes of time end by 125 s. The signals and the lost
// carrier come at 90 s, before that limit, so an end by 95 s must be their doing. The inactivity
// rows have 100 minutes left, so time cannot run out first.
INSTANTIATE_TEST_SUITE_P(
    Waits, KernelFullLine,
    ::testing::Values(
        FullLineCase{"time_warning_then_limit", false, 0, 2, Cause::none, 0, EXIT_REASON_TIME_UP, 125},
        FullLineCase{"hook_time_limit", true, 0, 2, Cause::none, 0, EXIT_REASON_TIME_UP, 125},
        FullLineCase{"hook_sigterm", true, 0, 2, Cause::sigterm, 90, EXIT_REASON_PROGRAM_END, 95},
        FullLineCase{"hook_sighup", true, 0, 2, Cause::sighup, 90, EXIT_REASON_CARRIER_LOST, 95},
        FullLineCase{"hook_carrier_lost", true, 0, 2, Cause::carrier_lost, 90, EXIT_REASON_CARRIER_LOST, 95},
        FullLineCase{"hook_inactivity", true, 30, 100, Cause::none, 0, EXIT_REASON_INACTIVITY, 35},
        FullLineCase{"stalled_while_the_sysop_types", false, 200, 100, Cause::sysop_types, 0,
                     EXIT_REASON_INACTIVITY, 205}),
    [](const auto& info) { return std::string(info.param.name); });

struct SignalCase {
    int signal_number;
    uint8_t reason;
    uint8_t errorlevel;
};

class KernelSignals : public Kernel, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(KernelSignals, EndTheDoorInOrder) {
    // The signal is delivered to this thread before raise returns, so it has arrived when the poll
    // looks. That the test goes on at all shows that the default action, ending the process, did
    // not happen.
    raise(GetParam().signal_number);
    kernel_poll();
    ASSERT_TRUE(ended());
    EXPECT_EQ(kernel_view().exit_reason, GetParam().reason);
    EXPECT_EQ(kernel_view().exit_errorlevel, GetParam().errorlevel);
}

// The names come from sigabbrev_np, a GNU library function that gives the signal's name without
// its prefix, such as HUP.
INSTANTIATE_TEST_SUITE_P(Signals, KernelSignals,
                         ::testing::Values(SignalCase{SIGHUP, EXIT_REASON_CARRIER_LOST, 1},
                                           SignalCase{SIGTERM, EXIT_REASON_PROGRAM_END, 6},
                                           SignalCase{SIGINT, EXIT_REASON_PROGRAM_END, 6}),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param.signal_number)); });

}  // namespace
