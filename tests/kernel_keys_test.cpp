// Sysop keys that come together, from the console's burst or one frame of
// the attached typist: every key acts within one poll of the one before,
// however long the waits around them would block. The driven clock lets
// each limited wait last its whole limit, as a blocking wait with nothing
// new arriving does, so a wait that blocks while a key is held shows as
// time passing.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "door/attach/attach.h"
#include "door/attach/attach_frame.h"
#include "door/core/door_control.h"
#include "door/kernel/chat.h"
#include "door/kernel/kernel.h"
#include "door/status/status.h"
#include "door/util/timer.h"
#include "platform/clock.h"
#include "platform/testing/fake_sysop_link.h"
#include "tests/support/local_door.h"

namespace {

constexpr uint16_t kAltN = 0x3100, kAltD = 0x2000, kAltC = 0x2E00, kUp = 0x4800, kF9 = 0x4300;
constexpr uint16_t kLocalEsc = 0x011B;

enum class From { console, attached_typist };

struct TogetherCase {
    const char* name;
    From from;
    bool in_chat;                 // the keys come while a chat runs
    std::vector<uint16_t> keys;   // typed together
    int polls;                    // the polls the keys take: one for each that ends the key loop
    std::function<bool()> acted;  // the last key has acted
    friend void PrintTo(const TogetherCase& c, std::ostream* os) { *os << c.name; }
};

class KeysTogether : public LocalDoorTest<>, public ::testing::WithParamInterface<TogetherCase> {
protected:
    void SetUp() override {
        LocalDoorTest::SetUp();
        fake.clock.waits_run_out = true;
        video.showing = true;  // the status line's refresh falls due every 3 s
        door.inactivity_timeout = 0;
        kernel_poll();
    }
    void type_together(const TogetherCase& c) {
        if (c.from == From::console) {
            keys.keys.insert(keys.keys.end(), c.keys.begin(), c.keys.end());
            return;
        }
        std::vector<uint8_t> frame(ATTACH_FRAME_MAX);
        frame.resize(attach_encode_keys(frame, c.keys));
        typist->to_door.push_back(frame);
    }

    FakeSysopLink::Peer* typist = nullptr;
};

TEST_P(KeysTogether, EachActsWithinOnePollWithoutWaitingForTheRefresh) {
    const TogetherCase& c = GetParam();
    if (c.from == From::attached_typist) {
        // The session listens from its first wait on.
        plat_clock().wait(0);
        ASSERT_TRUE(attach_listening());
        typist = &sysop_link.connect(1);
        std::vector<uint8_t> hello(ATTACH_FRAME_MAX);
        hello.resize(attach_encode_hello(hello, ATTACH_WANTS_KEYS));
        typist->to_door.push_back(hello);
        kernel_poll();
        ASSERT_TRUE(attach_has_typist());
    }
    if (c.in_chat) {
        // The keys come at the chat's first wait for a key; the chat's own
        // waits after them are what is measured.
        bool typed = false;
        size_t waits_before = 0;
        fake.clock.on_release = [&] {
            if (typed) return;
            typed = true;
            waits_before = fake.clock.wait_limits.size();
            type_together(c);
        };
        chat_run();
        fake.clock.on_release = nullptr;
        ASSERT_TRUE(typed) << c.name << ": the chat never waited";
        EXPECT_TRUE(c.acted()) << c.name;
        const std::vector<int64_t> after(fake.clock.wait_limits.begin() + static_cast<ptrdiff_t>(waits_before),
                                         fake.clock.wait_limits.end());
        for (int64_t limit : after) EXPECT_EQ(limit, 0) << c.name << ": the chat went on waiting after its end key";
        return;
    }
    type_together(c);
    const int64_t typed_at = fake.clock.ms;
    int polls = 0;
    // The door's wait for a key, one round at a time: a poll, then the wait.
    while (!c.acted() && polls < 10) {
        kernel_poll();
        ++polls;
        if (c.acted()) break;
        sys_wait_for_input(nullptr);
    }
    EXPECT_TRUE(c.acted()) << c.name;
    EXPECT_EQ(polls, c.polls) << c.name;
    EXPECT_EQ(fake.clock.ms, typed_at) << c.name << ": a wait blocked while a key was held";
}

INSTANTIATE_TEST_SUITE_P(
    Keys, KeysTogether,
    ::testing::Values(
        TogetherCase{"help_line_after_two_sysop_next", From::console, false, {kAltN, kAltN, kF9}, 3,
                     [] { return status_mode() == 7; }},
        TogetherCase{"drop_after_two_more_minutes", From::console, false, {kUp, kUp, kAltD}, 3,
                     [] { return kernel_view().exit_reason == EXIT_REASON_DROP_TO_BBS; }},
        TogetherCase{"typist_frame_up_and_drop", From::attached_typist, false, {kUp, kAltD}, 2,
                     [] { return kernel_view().exit_reason == EXIT_REASON_DROP_TO_BBS; }},
        TogetherCase{"typist_frame_up_up_and_drop", From::attached_typist, false, {kUp, kUp, kAltD}, 3,
                     [] { return kernel_view().exit_reason == EXIT_REASON_DROP_TO_BBS; }},
        TogetherCase{"esc_ends_the_chat", From::console, true, {kLocalEsc}, 1, [] { return door.in_chat == 0; }},
        TogetherCase{"chat_key_ends_the_chat", From::console, true, {kAltC}, 1, [] { return door.in_chat == 0; }},
        TogetherCase{"typist_esc_ends_the_chat", From::attached_typist, true, {kLocalEsc}, 1,
                     [] { return door.in_chat == 0; }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
