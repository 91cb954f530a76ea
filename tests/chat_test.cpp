#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <utility>

#include "door/core/door_control.h"
#include "door/kernel/chat.h"
#include "door/kernel/kernel.h"
#include "tests/support/local_door.h"
#include "tests/support/log_lines.h"

namespace {

constexpr uint16_t kLocalEsc = 0x011B;

// A chat with a caller on the capturing line. Keys are typed one per time
// slice the chat gives away, from a script of (local?, key) pairs; the
// script always ends with the sysop's Esc.
class Chat : public LocalDoorTest<> {
protected:
    void SetUp() override {
        LocalDoorTest::SetUp();
        connect_caller();
        door.inactivity_timeout = 0;
        fake.clock.on_release = [this] { type_next(); };
    }
    void type_next() {
        if (script.empty()) return;
        auto [local, key] = script.front();
        script.pop_front();
        if (local)
            keys.keys.push_back(key);
        else
            line.input.push_back(static_cast<uint8_t>(key));
    }
    void caller_types(const std::string& text) {
        for (unsigned char c : text) script.emplace_back(false, c);
    }
    void sysop_types(const std::string& text) {
        for (unsigned char c : text) script.emplace_back(true, static_cast<uint16_t>(c));
    }
    // Runs the chat to its end and returns what the caller received during it,
    // from the first typed key on (the opening text and colour are cut off).
    std::string run_chat() {
        script.emplace_back(true, kLocalEsc);
        line.sent.clear();
        chat_run();
        const std::string start = "to talk with you:\n\r\n\r";
        const size_t at = line.sent.find(start);
        EXPECT_NE(at, std::string::npos);
        const size_t end = line.sent.find("\n\rChat mode ended.");
        EXPECT_NE(end, std::string::npos);
        return line.sent.substr(at + start.size(), end - at - start.size());
    }
    static std::string strip_colours(std::string s) {
        for (size_t at; (at = s.find('\x1b')) != std::string::npos;) s.erase(at, s.find('m', at) - at + 1);
        return s;
    }

    std::deque<std::pair<bool, uint16_t>> script;
};

struct WrapCase {
    const char* label;
    std::string typed;
    std::string received;
};

class ChatWrap : public Chat, public ::testing::WithParamInterface<WrapCase> {};

TEST_P(ChatWrap, CallerTextWrapsAtTheMargin) {
    caller_types(GetParam().typed);
    EXPECT_EQ(strip_colours(run_chat()), GetParam().received);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChatWrap,
    ::testing::Values(
        // The word is 70 characters long by the 76th letter: only a line break.
        WrapCase{"eighty_letters", std::string(80, 'a'), std::string(76, 'a') + "\n\r" + std::string(4, 'a')},
        // "wor" is blanked on the old line and sent again on the new one.
        WrapCase{"partial_word", std::string(72, 'x') + " wor",
                 std::string(72, 'x') + " wor" + "\b\b\b   " + "\n\r" + "wor"},
        WrapCase{"space_at_75", std::string(75, 'x') + " ", std::string(75, 'x') + " \n\r"},
        WrapCase{"backspace_at_column_0", "\b", "\b \b"},
        WrapCase{"enter", "ab\rc", "ab\n\rc"},
        WrapCase{"caller_escape_ignored", "a\x1b" "b", "ab"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(Chat, ColumnAfterAWrappedWordCountsTheWord) {
    // After "wor" moves to the new line the column is 3: 72 more letters
    // bring it to 75, and the 73rd wraps the line.
    caller_types(std::string(72, 'x') + " wor" + std::string(73, 'y'));
    const std::string got = strip_colours(run_chat());
    const std::string after = got.substr(got.find("\n\rwor") + 5);
    EXPECT_EQ(after, std::string(73, 'y') + "\n\r");
}

TEST_F(Chat, ColourSwitchesOnlyOnAChangeOfSide) {
    sysop_types("s");
    caller_types("cc");
    sysop_types("t");
    const std::string got = run_chat();
    // The sysop's bright red (0Ch) is in force from the start; the caller's
    // bright white (0Fh) comes before the first c only, the sysop's again
    // before t.
    EXPECT_EQ(got, "s\x1b[37mcc\x1b[31mt");
}

TEST_F(Chat, TheCallersTimeStandsStillAndTheOpeningAndClosingTextsAreSent) {
    door.time_left = 30;
    door.wants_chat = 1;
    fake.clock.step_ms = 1000;  // each idle slice is a second
    for (int i = 0; i < 600; ++i) caller_types(" ");
    run_chat();
    EXPECT_EQ(door.time_left, 30);
    EXPECT_EQ(door.wants_chat, 0);
    EXPECT_NE(line.sent.find("\n\rThe system operator has placed you in chat mode to talk with you:\n\r\n\r"),
              std::string::npos);
    EXPECT_NE(line.sent.find("\n\rChat mode ended.\n\r\n\r"), std::string::npos);
    EXPECT_EQ(door.in_chat, 0);
    EXPECT_EQ(log_of_node(dir.read("DOOR.LOG"), door.node_number),
              (std::vector<std::string>{"Ann Lee entering door", "Entering sysop chat mode",
                                        "Terminating sysop chat mode"}));
}

}  // namespace
