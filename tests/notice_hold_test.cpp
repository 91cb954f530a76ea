// The hold after the notice: its door.cfg settings, what the caller sees,
// and what ends it, on a driven clock with nobody typing unless a case says.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "door/config/config.h"
#include "door/core/door_control.h"
#include "door/kernel/input_queue.h"
#include "door/kernel/kernel.h"
#include "notifier/notice_hold.h"
#include "tests/support/local_door.h"

namespace {

TEST(NoticeHoldSettings, DoorCfgSetsTheSecondsAndThePrompt) {
    struct Case {
        std::string config;
        uint32_t seconds;
        const char* prompt;
    };
    const std::string long_prompt(200, 'p');
    const Case cases[] = {
        {"", 0, "Press any key to continue"},
        {"NoticeHold 10\r\n", 10, "Press any key to continue"},
        {"noticehold 0\r\n", 0, "Press any key to continue"},
        {"NoticeHold 86400\r\n", NOTICE_HOLD_MAX_SECONDS, "Press any key to continue"},
        {"NoticeHold 99999999999\r\n", NOTICE_HOLD_MAX_SECONDS, "Press any key to continue"},
        {"NoticeHold 5 ; five seconds\r\nNoticeHoldPrompt Hit a key, then wait  \r\n", 5, "Hit a key, then wait"},
        // The prompt reaches the caller: its control codes are made visible.
        {"NoticeHoldPrompt \x1b[2J\x07gone\r\n", 0, "^[[2J^Ggone"},
        {"NoticeHoldPrompt\r\n", 0, ""},
        {"NoticeHoldPrompt " + long_prompt + "\r\n", 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config);
        notice_hold_reset_state();
        door_reset_runtime();
        door.config_other_keyword_hook = notice_hold_config_line;
        cfg_read_bytes(c.config, 0);
        EXPECT_EQ(notice_hold.seconds, c.seconds);
        if (c.prompt != nullptr)
            EXPECT_STREQ(notice_hold.prompt, c.prompt);
        else
            EXPECT_EQ(std::string(notice_hold.prompt), long_prompt.substr(0, NOTICE_HOLD_PROMPT_SIZE - 1));
    }
    notice_hold_reset_state();
    door_reset_runtime();
}

const std::string kPrompt = "\r\nPress any key to continue";
const std::string kBlank = "\r" + std::string(25, ' ') + "\r";

class NoticeHold : public LocalDoorTest<> {
protected:
    void SetUp() override {
        LocalDoorTest::SetUp();
        notice_hold_reset_state();
        connect_caller();
        fake.clock.waits_run_out = true;
        door.inactivity_timeout = 0;
    }
    void TearDown() override {
        notice_hold_reset_state();
        LocalDoorTest::TearDown();
    }
    // Holds, and says how long it held in milliseconds.
    int64_t hold() {
        const int64_t start = fake.clock.ms;
        notice_hold_wait();
        return fake.clock.ms - start;
    }
};

TEST_F(NoticeHold, NoHoldSetShowsNothingAndWaitsNot) {
    EXPECT_EQ(hold(), 0);
    EXPECT_EQ(line.sent, "");
}

// What ends the hold, with a hold of 30 seconds: the time alone, or a key
// that comes at the first wait (the prompt is out by then). Each wait lasts
// one step of the clock, so a hold that ends on a key ends at once.
TEST_F(NoticeHold, EndsOnAKeyAfterThePromptOrWhenTheSecondsHavePassed) {
    fake.clock.waits_run_out = false;
    struct Case {
        const char* label;
        std::string typed_before;                 // on the line before the hold starts
        std::function<void(CaptureSerial&, ScriptedKeyboard&)> during;  // once, at the first wait
        bool ends_early;
    };
    const Case cases[] = {
        {"nobody types", "", nullptr, false},
        {"the caller's key", "", [](CaptureSerial& l, ScriptedKeyboard&) { l.input.push_back('x'); }, true},
        {"the caller's Enter", "", [](CaptureSerial& l, ScriptedKeyboard&) { l.input.push_back('\r'); }, true},
        {"the sysop's key", "", [](CaptureSerial&, ScriptedKeyboard& k) { k.keys.push_back('y'); }, true},
        {"keys typed before the prompt", "ab\r\n", nullptr, false},
        {"the tails of an Enter",
         "",
         [](CaptureSerial& l, ScriptedKeyboard&) {
             l.input.push_back('\n');
             l.input.push_back('\0');
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        line.sent.clear();
        line.input.assign(c.typed_before.begin(), c.typed_before.end());
        notice_hold.seconds = 30;
        bool done = false;
        const int waits_before = fake.clock.waits;
        fake.clock.on_release = [&] {
            if (done || fake.clock.waits == waits_before) return;
            if (c.during) c.during(line, keys);
            done = true;
        };
        const int64_t held = hold();
        fake.clock.on_release = nullptr;
        if (c.ends_early) {
            EXPECT_LT(held, 1000);
        } else {
            // The hold's timer runs in the clock's 55 ms ticks.
            EXPECT_GE(held, 30000 - static_cast<int64_t>(TICK_MS));
            EXPECT_LT(held, 30000 + 2 * static_cast<int64_t>(TICK_MS));
        }
        // The prompt in the plain colour on the next line, blanked at the end.
        const size_t prompt_at = line.sent.find(kPrompt);
        ASSERT_NE(prompt_at, std::string::npos) << line.sent;
        EXPECT_EQ(line.sent.substr(line.sent.size() - kBlank.size()), kBlank);
        EXPECT_EQ(kernel_view().exit_reason, 0);
    }
}

// A caller who answers the prompt the moment it arrives: the key is on the
// line as soon as the prompt has been sent.
class AnsweringSerial : public CaptureSerial {
public:
    uint16_t write_block_nowait(const uint8_t* buffer, uint16_t count) override {
        const uint16_t taken = CaptureSerial::write_block_nowait(buffer, count);
        if (sent.find("continue") != std::string::npos && !answered) {
            input.push_back('x');
            answered = true;
        }
        return taken;
    }
    bool answered = false;
};

TEST_F(NoticeHold, AKeyThatAnswersThePromptAtOnceEndsTheHold) {
    fake.clock.waits_run_out = false;
    AnsweringSerial answering;
    plat_set_serial_driver(&answering);
    notice_hold.seconds = 30;
    EXPECT_LT(hold(), 1000);
    EXPECT_TRUE(answering.answered);
    plat_set_serial_driver(&line);
}

// The sysop's keys are served during the hold: a command key does what it
// does (here one more minute for the caller) and is no key for the hold.
TEST_F(NoticeHold, TheSysopsCommandKeysWorkDuringTheHoldAndDoNotEndIt) {
    fake.clock.waits_run_out = false;
    ASSERT_NE(door.key_more_time, 0);
    door.time_left = 10;
    notice_hold.seconds = 5;
    bool pressed = false;
    fake.clock.on_release = [&] {
        if (pressed || fake.clock.waits == 0) return;
        keys.keys.push_back(door.key_more_time);
        pressed = true;
    };
    EXPECT_GE(hold(), 5000 - static_cast<int64_t>(TICK_MS));
    fake.clock.on_release = nullptr;
    EXPECT_TRUE(pressed);
    EXPECT_EQ(door.time_left, 11);
}

TEST_F(NoticeHold, AnEmptyPromptHoldsWithoutShowingAnything) {
    notice_hold_config_line("NOTICEHOLDPROMPT", "");
    notice_hold.seconds = 4;
    EXPECT_GE(hold(), 4000);
    EXPECT_EQ(line.sent.find("Press"), std::string::npos) << line.sent;
    EXPECT_EQ(line.sent.find('\r'), std::string::npos) << line.sent;
}

// The hold counts in the caller's time and keeps the kernel's timers: the
// minutes go down while it runs.
TEST_F(NoticeHold, TheCallersTimeRunsOnDuringTheHold) {
    door.time_left = 10;
    notice_hold.seconds = 150;
    fake.clock.wait_limits.clear();
    EXPECT_GE(hold(), 150000);
    EXPECT_EQ(door.time_left, 8);
    ASSERT_FALSE(fake.clock.wait_limits.empty());
    EXPECT_EQ(fake.clock.wait_limits.front(), 60000);
}

// A hold longer than the caller may stay idle ends before the inactivity
// warning would come: the door never warns or hangs up a caller for not
// pressing the key it asked for.
TEST_F(NoticeHold, AHoldLongerThanTheInactivityTimeoutEndsBeforeTheWarning) {
    door.inactivity_timeout = 40;
    door.inactivity_warning = 10;
    kernel_poll();  // the new time-out starts its clock
    // Past the warning (at 30 s), short of the end (40 s).
    notice_hold.seconds = 35;
    const int64_t held = hold();
    EXPECT_GE(held, 29000);
    EXPECT_LE(held, 31000);
    EXPECT_EQ(line.sent.find("Inactivity"), std::string::npos) << line.sent;
    EXPECT_EQ(kernel_view().exit_reason, 0);
}

}  // namespace
