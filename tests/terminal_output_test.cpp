/*
 * Checks what the door's output calls put on the caller's line, byte by byte, and what they draw
 * on the local screen. The main fixture starts a door, attaches a capturing line and empties its
 * records; a test then picks an emulation, makes its calls and compares line.sent, the video cells
 * and door.current_colour. ANSI colour changes are sent as differences from door.current_colour,
 * so its starting value matters to those tests. Further groups cover kernel polls run by output
 * calls, the wait for the line to drain, and calls made before the door is started.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "door/console/screen.h"
#include "door/core/door_control.h"
#include "door/core/startup.h"
#include "door/kernel/kernel.h"
#include "door/status/status.h"
#include "door/terminal/output.h"
#include "platform/testing/capture_serial.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/fake_environment.h"
#include "platform/testing/headless_video.h"
#include "platform/testing/scripted_keyboard.h"
#include "tests/support/local_door.h"
#include "tests/support/temp_dir.h"

namespace {

enum class Emulation { plain, ansi, avatar, ansi_avatar, rip_ansi };

const char* emulation_name(Emulation e) {
    switch (e) {
        case Emulation::plain: return "plain";
        case Emulation::ansi: return "ansi";
        case Emulation::avatar: return "avatar";
        case Emulation::ansi_avatar: return "ansi_avatar";
        case Emulation::rip_ansi: return "rip_ansi";
    }
    return "?";
}

int kernel_polls = 0;
void count_poll() { ++kernel_polls; }

// 34 characters long, with four blanks in front and six behind. The blanks count too: they carry
// the background colour on screen and must reach the line.
constexpr const char* kNotice = "    It Is Your Turn In Vorna      ";

// A started door in local mode with a caller put on the line through the
// capturing driver; the status line is off so the whole screen is the door's.
class Output : public LocalDoorTest<> {
protected:
    // The attribute is set before the clear, so blank cells start as 0x07 and can be told from
    // coloured ones. The records are emptied after connecting, which keeps earlier bytes out of
    // the results. No kernel hook is installed here: a test that counts polls sets it itself.
    void SetUp() override {
        LocalDoorTest::SetUp();
        status_set_mode(STATUS_MODE_OFF);
        connect_caller();
        scr_set_attribute(0x07);
        scr_clear();
        line.sent.clear();
        line.block_calls.clear();
        kernel_polls = 0;
    }
    static void use(Emulation e) {
        door.user_ansi = e == Emulation::ansi || e == Emulation::ansi_avatar || e == Emulation::rip_ansi;
        door.user_avatar = e == Emulation::avatar || e == Emulation::ansi_avatar;
        door.user_rip = e == Emulation::rip_ansi;
    }
    // The text on 0-based screen row y from column x, n cells long.
    std::string screen_text(int x, int y, int n) const {
        std::string text;
        for (int i = 0; i < n; ++i) text += static_cast<char>(video.char_at(x + i, y));
        return text;
    }
    bool all_attributes(int x, int y, int n, uint8_t attribute) const {
        for (int i = 0; i < n; ++i)
            if (video.attr_at(x + i, y) != attribute) return false;
        return true;
    }
};

// A from of -1 means that the caller's colour is not known, so nothing can be left out of the
// sequence.
struct ColourCase {
    int16_t from;
    int16_t to;
    const char* sent;
};

class AnsiColour : public Output, public ::testing::WithParamInterface<ColourCase> {};

TEST_P(AnsiColour, SendsOnlyWhatChanged) {
    const ColourCase& c = GetParam();
    use(Emulation::ansi);
    door.current_colour = c.from;
    term_set_colour(c.to);
    EXPECT_EQ(line.sent, c.sent);
    EXPECT_EQ(door.current_colour, c.to);
    EXPECT_EQ(scr_console().attribute, c.to);
}

// In an attribute byte bit 7 is blink, bits 4 to 6 the background, bit 3 bright and bits 0 to 2
// the foreground. From 0x07 to 0x70 the foreground goes from 7 to 0 and the background from 0 to
// 7, giving 30 and 47. The parameters keep a fixed order: reset, blink, bright, foreground,
// background.
INSTANTIATE_TEST_SUITE_P(
    Changes, AnsiColour,
    ::testing::Values(ColourCase{-1, 0x1F, "\x1B[0;1;37;44m"}, ColourCase{0x07, 0x0F, "\x1B[1m"},
                      ColourCase{0x0F, 0x07, "\x1B[0;37;40m"}, ColourCase{0x07, 0x87, "\x1B[5m"},
                      ColourCase{0x07, 0x17, "\x1B[44m"}, ColourCase{0x07, 0x02, "\x1B[32m"},
                      ColourCase{0x07, 0x07, ""},
                      // Blink off needs a reset; bright stays, so it is sent again.
                      ColourCase{0x8F, 0x0F, "\x1B[0;1;37;40m"},
                      ColourCase{0x87, 0x07, "\x1B[0;37;40m"},
                      ColourCase{-1, 0x8F, "\x1B[0;5;1;37;40m"}, ColourCase{-1, 0x00, "\x1B[0;30;40m"},
                      ColourCase{0x1F, 0x1E, "\x1B[33m"}, ColourCase{0x07, 0x70, "\x1B[30;47m"},
                      ColourCase{0x0F, 0x8F, "\x1B[5m"},
                      // Every colour number lands on its own parameter.
                      ColourCase{0x00, 0x51, "\x1B[34;45m"}, ColourCase{0x00, 0x63, "\x1B[36;43m"},
                      ColourCase{0x00, 0x24, "\x1B[31;42m"}, ColourCase{0x00, 0x36, "\x1B[33;46m"}));

TEST_F(Output, BrightToNormalStartsWithResetAndResendsBothColours) {
    use(Emulation::ansi);
    // Steps through 0x08, 0x19, 0x2A up to 0x7F, so each of the eight colours serves once as
    // foreground and as background, with bright set. Clearing bit 3 turns 0x19 into 0x11, which
    // must give 0;34;44.
    for (int from = 0x08; from <= 0x7F; from += 0x11) {
        const auto to = static_cast<int16_t>(from & ~0x08);
        door.current_colour = static_cast<int16_t>(from);
        line.sent.clear();
        term_set_colour(to);
        char expected[40];
        // ANSI numbers the colours with red and blue exchanged against the attribute bits: 1 is
        // blue and maps to 34, 4 is red and maps to 31. Adding 10 turns a foreground parameter
        // into the background one.
        static constexpr int kTable[8] = {30, 34, 32, 36, 31, 35, 33, 37};
        std::snprintf(expected, sizeof expected, "\x1B[0;%d;%dm", kTable[to & 7], kTable[(to >> 4) & 7] + 10);
        EXPECT_EQ(line.sent, expected) << "from " << from;
    }
}

class SameColourTwice : public Output, public ::testing::WithParamInterface<Emulation> {};

TEST_P(SameColourTwice, SendsOneSequence) {
    use(GetParam());
    term_set_colour(0x1E);
    const std::string first = line.sent;
    // Without this check a call that sends nothing at all would pass the comparison below.
    EXPECT_FALSE(first.empty());
    term_set_colour(0x1E);
    EXPECT_EQ(line.sent, first);
}

INSTANTIATE_TEST_SUITE_P(Emulations, SameColourTwice, ::testing::Values(Emulation::ansi, Emulation::avatar),
                         [](const auto& info) { return std::string(emulation_name(info.param)); });

// With both flags set AVATAR is used. Its sequence is 0x16, 0x01 and the attribute, sent whole
// instead of as a difference.
TEST_F(Output, AvatarSendsTheAttributeAndWinsOverAnsi) {
    use(Emulation::ansi_avatar);
    door.current_colour = 0x07;
    term_set_colour(0x1F);
    EXPECT_EQ(line.sent, std::string("\x16\x01\x1F"));
    EXPECT_EQ(door.current_colour, 0x1F);
    EXPECT_EQ(scr_console().attribute, 0x1F);
    line.sent.clear();
    term_set_colour(0x8C);
    EXPECT_EQ(line.sent, std::string("\x16\x01\x8C")) << "blink off needs no reset in AVATAR";
    line.sent.clear();
    term_set_colour(0x00);
    // The length is given because the attribute is a zero byte, which would end a plain C string
    // after two bytes.
    EXPECT_EQ(line.sent, std::string("\x16\x01\x00", 3));
}

// 0x11F & 0xFF is 0x1F. The stored colour must be the reduced value, or the second call would take
// 0x1F for a change and send it again.
TEST_F(Output, ColourAboveOneByteIsTakenAsItsLowByte) {
    use(Emulation::avatar);
    term_set_colour(0x11F);
    EXPECT_EQ(line.sent, std::string("\x16\x01\x1F"));
    EXPECT_EQ(door.current_colour, 0x1F);
    line.sent.clear();
    term_set_colour(0x1F);
    EXPECT_EQ(line.sent, "") << "the same colour is not sent again";
}

class MinusOne : public Output, public ::testing::WithParamInterface<Emulation> {};

// As an argument -1 means leave the colour alone, while in door.current_colour it means unknown.
// Plain mode is included because a real colour there sets last_error to 2, and -1 must not.
TEST_P(MinusOne, ChangesNothing) {
    use(GetParam());
    door.current_colour = 0x1F;
    scr_set_attribute(0x1F);
    term_set_colour(-1);
    EXPECT_EQ(line.sent, "");
    EXPECT_EQ(door.current_colour, 0x1F);
    EXPECT_EQ(scr_console().attribute, 0x1F);
    EXPECT_EQ(door.last_error, 0);
}

INSTANTIATE_TEST_SUITE_P(Emulations, MinusOne,
                         ::testing::Values(Emulation::plain, Emulation::ansi, Emulation::avatar),
                         [](const auto& info) { return std::string(emulation_name(info.param)); });

TEST_F(Output, PlainModeSendsNoColourAndKeepsTheLocalOne) {
    use(Emulation::plain);
    door.current_colour = -1;
    // The call reports error 2 and leaves current_colour unknown. The local screen follows what
    // the caller can see, so the text below appears in 0x07 and not in 0x1F.
    term_set_colour(0x1F);
    EXPECT_EQ(line.sent, "");
    EXPECT_EQ(door.last_error, 2);
    EXPECT_EQ(door.current_colour, -1);
    term_print("x");
    EXPECT_EQ(line.sent, "x");
    EXPECT_EQ(video.char_at(0, 0), 'x');
    EXPECT_EQ(video.attr_at(0, 0), 0x07);
}

TEST_F(Output, LocalModeShowsEverythingAndSendsNothing) {
    door.baud = 0;  // the port stays open: only the speed says whether a caller is there
    use(Emulation::ansi);
    term_set_colour(0x1F);
    term_print("Hi");
    term_put_char('!');
    // The last argument decides about the local screen: "ab" is shown and "zz" is not, which
    // leaves "Hi!ab" followed by a blank.
    term_send_raw("ab", 2, 1);
    term_send_raw("zz", 2, 0);
    EXPECT_EQ(screen_text(0, 0, 6), "Hi!ab ");
    EXPECT_TRUE(all_attributes(0, 0, 5, 0x1F));
    EXPECT_EQ(door.current_colour, 0x1F);
    term_clear_screen();
    EXPECT_EQ(video.char_at(0, 0), ' ');
    EXPECT_EQ(video.attr_at(0, 0), 0x1F);
    EXPECT_EQ(line.sent, "");
    EXPECT_TRUE(line.block_calls.empty());
}

struct ClearCase {
    const char* name;
    Emulation emulation;
    int16_t colour;
    const char* sent;
    uint16_t last_error;
    int16_t colour_after;
};

class ClearScreen : public Output, public ::testing::WithParamInterface<ClearCase> {};

// Clearing sends a known colour again in full even though it has not changed: for 0x07 in ANSI
// that is 0;37;40, where term_set_colour(0x07) would send nothing. With an unknown colour there is
// nothing to restore, and the form feed stands alone.
TEST_P(ClearScreen, SendsResetFormFeedAndTheColourInFull) {
    const ClearCase& c = GetParam();
    use(c.emulation);
    door.current_colour = c.colour;
    // scr_goto counts from 1, so the X lands on the 0-based cell 5,5 that is checked below.
    scr_goto(6, 6);
    scr_write_string("X");
    term_clear_screen();
    EXPECT_EQ(line.sent, c.sent);
    EXPECT_EQ(door.current_colour, c.colour_after);
    EXPECT_EQ(door.last_error, c.last_error);
    EXPECT_EQ(video.char_at(5, 5), ' ') << "the local window is cleared";
    EXPECT_EQ(scr_console().cursor_column, 0);
    EXPECT_EQ(scr_console().cursor_row, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Emulations, ClearScreen,
    ::testing::Values(ClearCase{"avatar_known", Emulation::avatar, 0x1F, "\x0C\x16\x01\x1F", 0, 0x1F},
                      ClearCase{"rip_ansi_known", Emulation::rip_ansi, 0x1F,
                                "!|*!|w0000270M12\x0C\x1B[0;1;37;44m", 0, 0x1F},
                      ClearCase{"ansi_known", Emulation::ansi, 0x07, "\x0C\x1B[0;37;40m", 0, 0x07},
                      ClearCase{"ansi_unknown", Emulation::ansi, -1, "\x0C", 0, -1},
                      // Plain mode cannot put the colour back: it stays undetermined.
                      ClearCase{"plain", Emulation::plain, 0x1F, "\x0C", 2, -1}),
    [](const auto& info) { return std::string(info.param.name); });

struct SkipCase {
    const char* name;
    uint8_t always;
    uint8_t flags;
    uint8_t exitinfo;
    uint8_t kind;
    bool clears;
};

class ClearPreference : public Output, public ::testing::WithParamInterface<SkipCase> {};

TEST_P(ClearPreference, DecidesWhetherTheScreenIsCleared) {
    const SkipCase& c = GetParam();
    use(Emulation::ansi);
    door.clear_screen_always = c.always;
    door.user_flags = c.flags;
    door.extended_info_loaded = c.exitinfo;
    door.drop_file_kind = c.kind;
    scr_write_string("X");
    term_clear_screen();
    EXPECT_EQ(line.sent, c.clears ? "\x0C" : "");
    EXPECT_EQ(video.char_at(0, 0), c.clears ? ' ' : 'X');
}

// The rows show which setting wins. With extended info loaded, flags of 0x02 clear the screen and
// 0x04 do not. Flags of zero prevent the clear for a custom drop file but not for DROP_DOOR_SYS,
// where they express no preference. The always setting overrides flags that would otherwise
// prevent it.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClearPreference,
    ::testing::Values(SkipCase{"exitinfo_no_clear_bit", 0, 0x04, 1, DROP_EXITINFO_LONG, false},
                      SkipCase{"custom_no_clear_bit", 0, 0x00, 0, DROP_CUSTOM, false},
                      SkipCase{"no_preference_known", 0, 0x00, 0, DROP_DOOR_SYS, true},
                      SkipCase{"exitinfo_clear_bit", 0, 0x02, 1, DROP_EXITINFO_LONG, true},
                      SkipCase{"always", 1, 0x00, 1, DROP_CUSTOM, true}),
    [](const auto& info) { return std::string(info.param.name); });

struct NoticeCase {
    Emulation emulation;
    std::string colour_bytes;
    uint8_t local_attribute;
};

class Notice : public Output, public ::testing::WithParamInterface<NoticeCase> {};

// The colour sequence and the text go out in separate blocks, so the last block is exactly the 34
// bytes of the notice. In plain mode no colour is sent and the local text stays 0x07 although 0x1F
// was asked for.
TEST_P(Notice, ReachesTheCallerAndTheLocalWindowExactly) {
    const NoticeCase& c = GetParam();
    use(c.emulation);
    door.current_colour = -1;
    term_set_colour(0x1F);
    term_print(kNotice);
    EXPECT_EQ(line.sent, c.colour_bytes + kNotice);
    ASSERT_FALSE(line.block_calls.empty());
    EXPECT_EQ(line.block_calls.back(), 34) << "the text goes out in one block";
    EXPECT_EQ(screen_text(0, 0, 34), kNotice);
    EXPECT_TRUE(all_attributes(0, 0, 34, c.local_attribute));
    EXPECT_EQ(video.char_at(34, 0), ' ');
    EXPECT_EQ(video.attr_at(34, 0), 0x07) << "nothing written past the text";
}

INSTANTIATE_TEST_SUITE_P(Emulations, Notice,
                         ::testing::Values(NoticeCase{Emulation::ansi, "\x1B[0;1;37;44m", 0x1F},
                                           NoticeCase{Emulation::avatar, "\x16\x01\x1F", 0x1F},
                                           NoticeCase{Emulation::plain, "", 0x07}),
                         [](const auto& info) { return std::string(emulation_name(info.param.emulation)); });

// 40000 bytes exceed the largest block of 32767, so at least two are needed. The repeating
// alphabet exposes a piece that is lost, doubled or out of order.
TEST_F(Output, TextLongerThanOneBlockGoesOutWholeInPieces) {
    std::string text;
    for (int i = 0; i < 40000; ++i) text += static_cast<char>('a' + i % 26);
    term_print(text.c_str());
    EXPECT_EQ(line.sent, text);
    ASSERT_GE(line.block_calls.size(), 2u);
    for (uint16_t count : line.block_calls) EXPECT_LE(count, 32767);
}

// The explicit length carries the data past its zero byte. Locally the bytes become plain cells:
// the escape character shows as 0x1B and starts no sequence.
TEST_F(Output, RawBytesGoOutUnchangedAndLocallyOnlyWhenAsked) {
    const char bytes[] = {'a', '\0', 'b', '\x1B'};
    term_send_raw(bytes, 4, 0);
    EXPECT_EQ(line.sent, std::string(bytes, 4));
    EXPECT_EQ(video.char_at(0, 0), ' ');
    line.sent.clear();
    term_send_raw(bytes, 4, 1);
    EXPECT_EQ(line.sent, std::string(bytes, 4));
    EXPECT_EQ(video.char_at(0, 0), 'a');
    EXPECT_EQ(video.char_at(1, 0), 0) << "a zero byte is an ordinary cell";
    EXPECT_EQ(video.char_at(2, 0), 'b');
    EXPECT_EQ(video.char_at(3, 0), 0x1B);
}

TEST_F(Output, VisiblePrintShowsControlCodesAsCaretPairsOnBothSides) {
    // Longer than the piece the print converts at a time, with a pair at
    // every turn of a piece.
    std::string text, shown;
    // Each round adds five bytes and expects six, since 0x1B becomes '^' and '[' while 0x9B passes
    // unchanged. That makes 1500 bytes in and 1800 out.
    for (int i = 0; i < 300; ++i) {
        text += "\x1b[6n\x9b";
        shown += "^[[6n\x9b";
    }
    term_print_visible(text.c_str());
    EXPECT_EQ(line.sent, shown);
    EXPECT_EQ(screen_text(0, 0, 8), "^[[6n\x9b^[");
    EXPECT_EQ(video.bells, 0);
}

// The first five bytes end in a carriage return and line feed, so 'c' from the second call lands
// at the start of row 1. The 'd' behind it is outside the given length. A null pointer or a length
// of zero sends nothing.
TEST_F(Output, WriteSendsTheGivenLengthAndShowsIt) {
    const char text[] = {'a', '\0', 'b', '\r', '\n', 'c', 'd'};
    term_write(text, 5);
    EXPECT_EQ(line.sent, std::string(text, 5)) << "a zero byte is sent like any other";
    EXPECT_EQ(line.block_calls.size(), 1u) << "in one piece";
    EXPECT_EQ(video.char_at(0, 0), 'a');
    EXPECT_EQ(video.char_at(1, 0), 0);
    EXPECT_EQ(video.char_at(2, 0), 'b');
    term_write(text + 5, 1);
    EXPECT_EQ(line.sent, std::string(text, 6));
    EXPECT_EQ(video.char_at(0, 1), 'c');
    EXPECT_EQ(video.char_at(1, 1), ' ') << "nothing past the length";
    term_write(nullptr, 3);
    term_write(text, 0);
    EXPECT_EQ(line.sent, std::string(text, 6));
}

TEST_F(Output, WriteKeepsTheColourInEffect) {
    use(Emulation::ansi);
    term_set_colour(0x1E);
    line.sent.clear();
    term_write("hi", 2);
    EXPECT_EQ(line.sent, "hi");
    EXPECT_TRUE(all_attributes(0, 0, 2, 0x1E));
}

TEST_F(Output, PutCharSendsTheByteAndShowsIt) {
    term_put_char('Z');
    term_put_char(0xB1);
    EXPECT_EQ(line.sent, "Z\xB1");
    EXPECT_EQ(video.char_at(0, 0), 'Z');
    EXPECT_EQ(video.char_at(1, 0), 0xB1);
}

struct PollCase {
    const char* name;
    std::function<void()> operation;
};

class PollWhenDue : public Output, public ::testing::WithParamInterface<PollCase> {};

TEST_P(PollWhenDue, RunsTheKernelOnlyAfterItsTimerRanOut) {
    door.hook_kernel = count_poll;
    kernel_poll();  // restarts the 250 ms timer
    kernel_polls = 0;
    fake.clock.advance_ms(100);
    GetParam().operation();
    EXPECT_EQ(kernel_polls, 0) << "not due yet";
    // 100 and 300 ms make 400 since the last poll, past the 250 ms timer.
    fake.clock.advance_ms(300);
    GetParam().operation();
    EXPECT_EQ(kernel_polls, 1);
    GetParam().operation();
    EXPECT_EQ(kernel_polls, 1) << "the poll restarted the timer";
}

INSTANTIATE_TEST_SUITE_P(Operations, PollWhenDue,
                         ::testing::Values(PollCase{"print", [] { term_print("x"); }},
                                           PollCase{"put_char", [] { term_put_char('x'); }},
                                           PollCase{"write", [] { term_write("xy", 2); }},
                                           PollCase{"send_raw", [] { term_send_raw("xy", 2, 1); }}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Output, DrainReturnsAtOnceWhenNothingIsPending) {
    door.hook_kernel = count_poll;
    term_wait_output_drained(10000);
    EXPECT_EQ(fake.clock.releases, 0);
    EXPECT_EQ(kernel_polls, 0);
}

TEST_F(Output, DrainWaitsUntilTheLineIsEmptyPollingMeanwhile) {
    door.hook_kernel = count_poll;
    line.output_empty = false;
    int releases = 0;
    // The line empties at the third release, long before the 10000 ms are over, so that is what
    // ends the wait. One kernel poll is expected for each release.
    fake.clock.on_release = [&] {
        if (++releases == 3) line.output_empty = true;
    };
    term_wait_output_drained(10000);
    EXPECT_EQ(fake.clock.releases, 3);
    EXPECT_EQ(kernel_polls, 3);
}

TEST_F(Output, DrainGivesUpAtTheTimeout) {
    line.output_empty = false;
    const int64_t start = fake.clock.ms;
    term_wait_output_drained(1000);
    const int64_t waited = fake.clock.ms - start;
    // The clock moves in steps as time slices are released, so the wait may overshoot by up to 200
    // ms but must not end early.
    EXPECT_GE(waited, 1000);
    EXPECT_LE(waited, 1200);
    EXPECT_GT(fake.clock.releases, 0);
}

TEST_F(Output, DrainInLocalModeDoesNotWait) {
    door.baud = 0;
    line.output_empty = false;
    term_wait_output_drained(1000);
    EXPECT_EQ(fake.clock.releases, 0);
}

// Operations called before the door was started start it themselves; the
// drain wait does not.
class NotStarted : public ::testing::Test {
protected:
    // The reset comes first, so that the settings below are still in place when an operation
    // starts the door. The fakes are attached before a test body can trigger that start.
    void SetUp() override {
        door_reset_runtime();
        plat_set_video(&video);
        plat_set_keyboard(&keys);
        door.exit_returns = 1;
        door.force_local_mode = 1;
        std::snprintf(door.user_name, sizeof door.user_name, "Ann Lee");
    }
    void TearDown() override {
        door_reset_runtime();
        plat_set_video(nullptr);
        plat_set_keyboard(nullptr);
    }
    ScopedFakeClock fake;
    HeadlessVideo video;
    ScriptedKeyboard keys;
    FakeEnvironment env;
    TempDir dir;
};

TEST_F(NotStarted, EveryOutputOperationStartsTheDoor) {
    const std::vector<std::pair<const char*, std::function<void()>>> operations = {
        {"print", [] { term_print("x"); }},
        {"put_char", [] { term_put_char('x'); }},
        {"send_raw", [] { term_send_raw("x", 1, 1); }},
        {"clear_screen", [] { term_clear_screen(); }},
        {"set_colour", [] { term_set_colour(0x1F); }},
    };
    for (const auto& [name, operation] : operations) {
        // The previous round has left the door started, so each one resets it and repeats the
        // settings; otherwise the first operation alone would prove anything.
        door_reset_runtime();
        door.exit_returns = 1;
        door.force_local_mode = 1;
        std::snprintf(door.user_name, sizeof door.user_name, "Ann Lee");
        operation();
        EXPECT_EQ(door_is_started(), 1) << name;
        EXPECT_EQ(door.time_left, 60) << name << ": start-up ran before the operation";
    }
}

TEST_F(NotStarted, PrintedTextShowsAfterTheAutomaticStart) {
    term_print("Hello");
    EXPECT_EQ(video.char_at(0, 0), 'H');
    EXPECT_EQ(video.char_at(4, 0), 'o');
}

TEST_F(NotStarted, DrainWaitDoesNotStartTheDoor) {
    term_wait_output_drained(100);
    EXPECT_EQ(door_is_started(), 0);
}

}  // namespace
