// Callers on UTF-8 terminals, end to end: echo-door and the notifier on a
// pseudo-terminal as a BBS starts them, with CallerCharset in door.cfg; the
// test is the caller's terminal and checks the exact bytes it receives.
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>

#include "tests/support/drop_files.h"
#include "tests/support/game_files.h"
#include "tests/support/run_program.h"
#include "tests/support/spawn_with_fds.h"
#include "tests/support/temp_dir.h"

namespace {

const std::string kGreetingEnd = "Q ends.\r\n\r\n";
const std::string kQuestion = "\x1b[6n\xc3\xa9\x1b[6n";
const std::string kUtf8Clear = "\x0c\x1b[2J\x1b[H";
constexpr double kRunTimeout = 10;

// What the caller types after the greeting: é, a box line, the euro sign
// (which code page 437 does not have), a letter.
const std::string kTyped = "\xc3\xa9\xe2\x94\x80\xe2\x82\xac" "x";

class Charset : public ::testing::Test {
protected:
    void SetUp() override {
        write_johns_turn(dir);
        dir.write("DOOR.SYS",
                  door_sys({.port = "COM1:", .speed = "38400", .node = "1", .name = "John Smith", .alias = "John Smith"}));
    }
    // Types kTyped and Q, and gives back what the door echoed after its
    // greeting: of kTyped, and of any key it had before.
    std::string echo_of_typed(PtyProgram& door) {
        const size_t greeting = door.output.find(kGreetingEnd);
        EXPECT_NE(greeting, std::string::npos) << door.output;
        const size_t from = greeting == std::string::npos ? door.output.size() : greeting + kGreetingEnd.size();
        door.send(kTyped);
        EXPECT_TRUE(door.read_until("x", kRunTimeout, from)) << door.output;
        door.send("Q");
        EXPECT_EQ(door.wait(kRunTimeout), 0);
        const size_t end = door.output.find("\r\nGoodbye.", from);
        return end == std::string::npos ? door.output.substr(from) : door.output.substr(from, end - from);
    }
    TempDir dir{false};
};

struct EchoCase {
    const char* label;
    std::string config;  // door.cfg
    std::string clear;   // how the greeting's clear screen reaches the caller
    std::string echo;    // what comes back of kTyped
    friend void PrintTo(const EchoCase& c, std::ostream* os) { *os << c.label; }
};

class EchoDoor : public Charset, public ::testing::WithParamInterface<EchoCase> {};

TEST_P(EchoDoor, TranslatesBothWays) {
    const EchoCase& c = GetParam();
    if (!c.config.empty()) dir.write("door.cfg", c.config);
    PtyProgram door({program_path("echo-door"), "DOOR.SYS"}, dir.path());
    ASSERT_TRUE(door.read_until(kGreetingEnd, kRunTimeout)) << c.label << ": " << door.output;
    EXPECT_EQ(door.output.find(kQuestion), std::string::npos) << c.label << ": asked without auto";
    // The greeting's clear screen comes first, then the colour.
    EXPECT_EQ(door.output.substr(0, c.clear.size() + 1), c.clear + "\x1b") << c.label;
    EXPECT_EQ(echo_of_typed(door), c.echo) << c.label;
}

INSTANTIATE_TEST_SUITE_P(
    Settings, EchoDoor,
    ::testing::Values(
        // The caller's é and ─ come in as the code page's 0x82 and 0xC4 and go
        // back out in UTF-8; the euro sign is dropped.
        EchoCase{"utf8", "CallerCharset UTF-8\r\n", kUtf8Clear, "\xc3\xa9\xe2\x94\x80x"},
        // A CP437 caller gets every byte back as it came: the door knows no better.
        EchoCase{"cp437", "CallerCharset CP437\r\n", "\x0c", kTyped},
        EchoCase{"no_setting", "", "\x0c", kTyped}),
    [](const auto& info) { return std::string(info.param.label); });

struct AskCase {
    const char* label;
    std::string answer;  // what the terminal answers to the question; empty = nothing
    std::string after;   // what the door sends after the question, up to the greeting's colour
    std::string echo;
    friend void PrintTo(const AskCase& c, std::ostream* os) { *os << c.label; }
};

class AutoCharset : public Charset, public ::testing::WithParamInterface<AskCase> {};

TEST_P(AutoCharset, AsksTheTerminal) {
    const AskCase& c = GetParam();
    dir.write("door.cfg", "CallerCharset auto\r\n");
    PtyProgram door({program_path("echo-door"), "DOOR.SYS"}, dir.path());
    ASSERT_TRUE(door.read_until(kQuestion, kRunTimeout)) << c.label << ": " << door.output;
    EXPECT_EQ(door.output.find(kQuestion), 0u) << c.label << ": the question is the first thing sent";
    const auto asked = std::chrono::steady_clock::now();
    if (!c.answer.empty()) door.send(c.answer);
    ASSERT_TRUE(door.read_until(kGreetingEnd, kRunTimeout)) << c.label << ": " << door.output;
    const double waited = seconds_since(asked);
    if (c.answer.empty()) {
        EXPECT_GT(waited, 0.4) << c.label;
    }
    EXPECT_LT(waited, 2.0) << c.label;
    EXPECT_EQ(door.output.substr(kQuestion.size(), c.after.size() + 1), c.after + "\x1b") << c.label;
    EXPECT_EQ(echo_of_typed(door), c.echo) << c.label;
}

INSTANTIATE_TEST_SUITE_P(
    Terminals, AutoCharset,
    ::testing::Values(
        AskCase{"utf8_terminal", "\x1b[1;1R\x1b[1;2R", "\x1b[1;1H \x1b[1;1H" + kUtf8Clear, "\xc3\xa9\xe2\x94\x80x"},
        AskCase{"cp437_terminal", "\x1b[1;1R\x1b[1;3R", "\x1b[1;1H  \x1b[1;1H\x0c", kTyped},
        AskCase{"silent_terminal", "", "\b\b  \b\b\x0c", kTyped},
        // Keys typed around the answers are the caller's; the answers are not.
        AskCase{"keys_around_the_answers", "a\x1b[1;1Rb\x1b[1;2Rc", "\x1b[1;1H \x1b[1;1H" + kUtf8Clear,
                "abc\xc3\xa9\xe2\x94\x80x"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(Charset, TheNoticeReachesAUtf8CallerByteForByte) {
    dir.write("door.cfg", "CallerCharset UTF-8\r\n");
    PtyProgram program({program_path("vorna-notify"), "DOOR.SYS"}, dir.path());
    EXPECT_EQ(program.wait(20), 0);
    EXPECT_EQ(program.output, kAnsiNotice);
}

}  // namespace
