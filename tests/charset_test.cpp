// The caller's character set: the UTF-8 decoder and encoder as pure
// functions, the door's output and input for a UTF-8 caller, the
// CallerCharset setting, and the question start-up asks the caller's
// terminal, on a clock the test drives.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "door/config/config.h"
#include "door/console/screen.h"
#include "door/core/door_control.h"
#include "door/core/startup.h"
#include "door/kernel/kernel_link.h"
#include "door/kernel/input_queue.h"
#include "door/kernel/kernel.h"
#include "door/status/status.h"
#include "door/terminal/charset.h"
#include "door/terminal/input.h"
#include "door/terminal/output.h"
#include "platform/cp437.h"
#include "tests/support/local_door.h"

namespace {

// ---------------------------------------------------------------------------
// The decoder

// The keys a run of a UTF-8 caller's bytes gives, each as its byte.
std::string decode_all(const std::string& bytes) {
    Utf8Decoder state{};
    std::string keys;
    for (const char c : bytes) {
        const int key = charset_decode(state, static_cast<uint8_t>(c));
        if (key >= 0) keys += static_cast<char>(key);
    }
    return keys;
}

struct DecodeCase {
    const char* label;
    std::string typed;
    std::string keys;
    friend void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.label; }
};

class Decode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Decode, GivesTheCodePageBytes) {
    const DecodeCase& c = GetParam();
    EXPECT_EQ(decode_all(c.typed), c.keys) << c.label;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Decode,
    ::testing::Values(
        DecodeCase{"ascii_and_controls", std::string("aZ~ \r\b\t\x7f\0", 9), std::string("aZ~ \r\b\t\x7f\0", 9)},
        DecodeCase{"lone_escape", "\x1b", "\x1b"},
        DecodeCase{"escape_sequences", "\x1b[A\x1bOP\x1b[1;3B", "\x1b[A\x1bOP\x1b[1;3B"},
        DecodeCase{"two_byte_letter", "\xc3\xa9", "\x82"},
        DecodeCase{"three_byte_box", "\xe2\x94\x80\xe2\x95\x94", "\xc4\xc9"},
        DecodeCase{"block_and_shade", "\xe2\x96\x88\xe2\x96\x91", "\xdb\xb0"},
        DecodeCase{"no_break_space_is_ff", "\xc2\xa0", "\xff"},
        DecodeCase{"greek_and_maths", "\xce\xb1\xe2\x88\x9e", "\xe0\xec"},
        // Characters the code page does not have are dropped, the keys
        // around them kept.
        DecodeCase{"euro_dropped", "a\xe2\x82\xac" "b", "ab"},
        DecodeCase{"emoji_dropped", "a\xf0\x9f\x98\x80" "b", "ab"},
        DecodeCase{"c1_control_dropped", "a\xc2\x85" "b", "ab"},
        // The pictures of control codes never type a control key.
        DecodeCase{"smiley_picture_dropped", "\xe2\x98\xba" "x", "x"},
        DecodeCase{"house_picture_dropped", "\xe2\x8c\x82" "x", "x"},
        DecodeCase{"escape_picture_dropped", "\xe2\x86\x90" "x", "x"},
        // Forms that are not UTF-8 give nothing, and the key after them comes through.
        DecodeCase{"overlong_two_byte", "\xc0\xaf" "x", "x"},
        DecodeCase{"overlong_c1", "\xc1\x81" "x", "x"},
        DecodeCase{"overlong_three_byte", "\xe0\x80\xaf" "x", "x"},
        DecodeCase{"overlong_four_byte", "\xf0\x80\x80\xaf" "x", "x"},
        DecodeCase{"surrogate", "\xed\xa0\x80" "x", "x"},
        DecodeCase{"past_the_last_character", "\xf4\x90\x80\x80" "x", "x"},
        DecodeCase{"bytes_that_never_start", "\xf5\xf8\xfe\xff" "x", "x"},
        DecodeCase{"stray_continuations", "\x80\xbf" "a\xa9", "a"},
        // A sequence broken off: the byte that broke it is taken afresh.
        DecodeCase{"cut_by_a_letter", "\xe2\x94" "x", "x"},
        DecodeCase{"cut_by_escape", "\xc3\x1b[A", "\x1b[A"},
        DecodeCase{"cut_by_enter", "\xf0\x9f\r", "\r"},
        DecodeCase{"cut_by_a_new_character", "\xc3\xc3\xa9", "\x82"},
        DecodeCase{"cut_by_a_three_byte_one", "\xe2\xe2\x94\x80", "\xc4"},
        DecodeCase{"cut_at_the_end", "ab\xe2\x94", "ab"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(Charset, EveryCharacterOfTheCodePageComesBackAsItsByte) {
    for (int code = 0x80; code < 0x100; ++code) {
        const Utf8Glyph& glyph = charset_utf8_glyph(static_cast<uint8_t>(code));
        char bytes[4] = {};
        ASSERT_EQ(glyph.length, cp437_utf8_encode(cp437_to_unicode(static_cast<uint8_t>(code)), bytes));
        EXPECT_EQ(std::string(glyph.bytes, glyph.length), std::string(bytes, glyph.length)) << "code " << code;
        EXPECT_EQ(decode_all(std::string(glyph.bytes, glyph.length)), std::string(1, static_cast<char>(code)))
            << "code " << code;
    }
}

TEST(Charset, EveryCharacterOutsideTheCodePageIsDropped) {
    // Every character of the Basic Multilingual Plane but the code page's
    // glyphs and printable ASCII, typed between two letters.
    int dropped = 0;
    for (char32_t ch = 0x80; ch < 0x10000; ++ch) {
        if (ch >= 0xD800 && ch < 0xE000) continue;
        if (cp437_from_unicode(ch) >= 0) continue;
        char bytes[4];
        const size_t length = cp437_utf8_encode(ch, bytes);
        ASSERT_EQ(decode_all("a" + std::string(bytes, length) + "b"), "ab") << "U+" << std::hex << uint32_t{ch};
        ++dropped;
    }
    EXPECT_EQ(dropped, 0x10000 - 0x80 - 0x800 - 128);
}

// ---------------------------------------------------------------------------
// The encoder

std::string encode_all(CharsetEncoder& state, bool avatar, std::string_view text, size_t room = 64) {
    std::vector<char> buffer(room);
    std::string out;
    while (!text.empty()) {
        size_t used = 0;
        const std::string_view piece = charset_encode(state, avatar, text, buffer, &used);
        if (used == 0) {
            ADD_FAILURE() << "no progress";
            break;
        }
        out += piece;
        text.remove_prefix(used);
    }
    return out;
}

struct EncodeCase {
    const char* label;
    bool avatar;
    std::string text;
    std::string sent;
    friend void PrintTo(const EncodeCase& c, std::ostream* os) { *os << c.label; }
};

class Encode : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(Encode, TranslatesTextOnly) {
    const EncodeCase& c = GetParam();
    for (const size_t room : {3, 4, 64, 4096}) {
        CharsetEncoder state{};
        EXPECT_EQ(encode_all(state, c.avatar, c.text, room), c.sent) << c.label << " room " << room;
        // Printed a byte at a time, the codes still come through whole.
        CharsetEncoder bytewise{};
        std::string sent;
        for (const char ch : c.text) sent += encode_all(bytewise, c.avatar, std::string_view(&ch, 1), room);
        EXPECT_EQ(sent, c.sent) << c.label << " byte by byte";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Encode,
    ::testing::Values(
        EncodeCase{"ascii", false, "Hello, world\r\n", "Hello, world\r\n"},
        EncodeCase{"frame", false, "\xc9\xcd\xbb\r\n\xba" "A\xba", "╔═╗\r\n║A║"},
        EncodeCase{"letters_and_blocks", false, "J\x81rgen \xdb\xb1\xff", "Jürgen █▒\u00a0"},
        EncodeCase{"ansi_sequence_untouched", false, "\x1b[1;33m\xb0\x1b[0m", "\x1b[1;33m░\x1b[0m"},
        EncodeCase{"controls_untouched", false, "\x0c\x07\x08\x16\x01\x9f", "\x0c\x07\x08\x16\x01ƒ"},
        // With AVATAR on, a code's parameter bytes are no text.
        EncodeCase{"avatar_colour", true, "\x16\x01\x9f\xdb", "\x16\x01\x9f█"},
        EncodeCase{"avatar_repeat", true, "\x19\xc4\x50\xc4", "\x19\xc4\x50─"},
        EncodeCase{"avatar_goto", true, "\x16\x08\x85\x86\x85", "\x16\x08\x85\x86à"},
        EncodeCase{"avatar_scroll", true, "\x16\x0a\x81\x82\x83\x84\x85\x81", "\x16\x0a\x81\x82\x83\x84\x85ü"},
        EncodeCase{"avatar_fill_area", true, "\x16\x0d\x1f\xb0\x88\x89\xb0", "\x16\x0d\x1f\xb0\x88\x89░"},
        EncodeCase{"avatar_pattern", true, "\x16\x19\x02\xc4\xcd\x90\xcd", "\x16\x19\x02\xc4\xcd\x90═"},
        EncodeCase{"avatar_plain_commands", true, "\x16\x02\xb3\x16\x07\xb3", "\x16\x02│\x16\x07│"},
        EncodeCase{"avatar_clear_then_text", true, "\x0c\xb2", "\x0c▓"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(Charset, PlainTextGoesOutFromTheDoorsOwnBuffer) {
    const std::string text(200, 'x');
    std::array<char, 16> buffer{};
    CharsetEncoder state{};
    size_t used = 0;
    const std::string_view piece = charset_encode(state, false, text, buffer, &used);
    EXPECT_EQ(used, text.size());
    EXPECT_EQ(piece.data(), text.data());
    // A long run before a glyph goes out as it is, then the rest translated.
    const std::string mixed = std::string(100, 'y') + "\xc4";
    const std::string_view first = charset_encode(state, false, mixed, buffer, &used);
    EXPECT_EQ(first.data(), mixed.data());
    EXPECT_EQ(used, 100u);
}

TEST(Charset, SettingValues) {
    struct Case {
        const char* text;
        bool known;
        uint8_t charset;
    };
    static constexpr Case kCases[] = {
        {"CP437", true, CALLER_CHARSET_CP437}, {"cp437", true, CALLER_CHARSET_CP437},
        {"UTF-8", true, CALLER_CHARSET_UTF8},  {"utf8", true, CALLER_CHARSET_UTF8},
        {"Auto", true, CALLER_CHARSET_AUTO},   {"", false, 0x55},
        {"UTF-16", false, 0x55},               {"CP 437", false, 0x55},
        {"utf-8 please", false, 0x55},
    };
    for (const Case& c : kCases) {
        uint8_t charset = 0x55;
        EXPECT_EQ(charset_parse(c.text, &charset), c.known) << c.text;
        EXPECT_EQ(charset, c.charset) << c.text;
    }
}

// ---------------------------------------------------------------------------
// The door with a caller on the capturing line

// A started door with a caller on the line, the status line off and the
// clock standing still unless a case moves it.
class Caller : public LocalDoorTest<> {
protected:
    void SetUp() override {
        fake.clock.step_ms = 0;
        LocalDoorTest::SetUp();
        status_set_mode(STATUS_MODE_OFF);
        connect_caller();
        door.user_ansi = 1;
        door.current_colour = 0x07;
        line.sent.clear();
    }
    std::string keys_from(const std::string& typed) {
        for (const char c : typed) line.input.push_back(static_cast<uint8_t>(c));
        std::string keys;
        for (uint8_t key = term_get_key(0); key != 0 || input_queue_has_event(door_input_queue()); key = term_get_key(0))
            keys += static_cast<char>(key);
        return keys;
    }
};

TEST_F(Caller, Utf8CallerGetsTheGlyphsAndTheSysopTheCodePage) {
    door.caller_charset = CALLER_CHARSET_UTF8;
    term_print("\xda\xc4\xbf Caf\x82 ");
    term_put_char(0xdb);
    term_put_char('!');
    EXPECT_EQ(line.sent, "┌─┐ Café █!");
    // The local screen keeps the door's own bytes.
    EXPECT_EQ(video.char_at(0, 0), 0xda);
    EXPECT_EQ(video.char_at(1, 0), 0xc4);
    EXPECT_EQ(video.char_at(9, 0), 0xdb);
}

// What the kernel's poll reads off the line: keys decoded, and bytes that
// complete no key yet (the first half of a character) still count as the
// caller typing, so that inactivity is timed from them.
TEST_F(Caller, ThePollQueuesTheKeysAndHalfACharacterIsTyping) {
    door.caller_charset = CALLER_CHARSET_UTF8;
    struct Case {
        const char* name;
        std::string typed;
        std::string keys;
    } const cases[] = {
        {"ASCII", "ab", "ab"},
        {"a whole character", "\xc3\xa9", "\x82"},
        {"a key and half a character", "x\xc3", "x"},
        {"half a character alone", "\xc3", ""},
    };
    for (const Case& c : cases) {
        kernel_reset_state();
        input_queue_flush(door_input_queue());
        charset_forget_partial_key();
        door.time_left = 30;
        kernel_poll();  // the poll's own marks settled: from here only the line moves the activity
        fake.clock.advance_seconds(100);
        const int64_t typed_at = fake.clock.calendar_time();
        for (const char b : c.typed) line.input.push_back(static_cast<uint8_t>(b));
        kernel_poll();
        EXPECT_EQ(input_queue_last_activity(door_input_queue()), typed_at) << c.name;
        std::string keys;
        while (input_queue_has_event(door_input_queue())) keys += static_cast<char>(term_get_key(0));
        EXPECT_EQ(keys, c.keys) << c.name;
    }
}

TEST_F(Caller, TheKernelsTextsAreTranslatedToo) {
    // A program's own texts for the kernel may hold the code page's letters.
    door.caller_charset = CALLER_CHARSET_UTF8;
    term_print_nowait("\r\nAchtung: noch 1 Minute \x81" "brig \xdb\r\n");
    EXPECT_EQ(line.sent, "\r\nAchtung: noch 1 Minute übrig █\r\n");
}

TEST_F(Caller, Cp437CallerGetsTheBytesAsTheyAre) {
    door.caller_charset = CALLER_CHARSET_CP437;
    term_print("\xda\xc4\xbf Caf\x82 ");
    term_put_char(0xdb);
    EXPECT_EQ(line.sent, "\xda\xc4\xbf Caf\x82 \xdb");
}

TEST_F(Caller, ColourCodesAreNeverTranslated) {
    door.caller_charset = CALLER_CHARSET_UTF8;
    door.user_avatar = 1;
    term_set_colour(0x9f);  // blinking bright white on blue: an attribute byte above 127
    term_print("\xb0");
    door.user_avatar = 0;
    door.current_colour = -1;
    term_set_colour(0x1f);
    EXPECT_EQ(line.sent, "\x16\x01\x9f░\x1b[0;1;37;44m");
}

TEST_F(Caller, TheNoticeIsTheSameByteForByte) {
    const std::string notice = "    It Is Your Turn In Vorna      ";
    std::string sent[2];
    for (const uint8_t charset : {CALLER_CHARSET_CP437, CALLER_CHARSET_UTF8}) {
        door.caller_charset = charset;
        door.current_colour = -1;
        line.sent.clear();
        term_set_colour(0x1f);
        term_print(notice.c_str());
        sent[charset] = line.sent;
    }
    EXPECT_EQ(sent[CALLER_CHARSET_CP437], "\x1b[0;1;37;44m" + notice);
    EXPECT_EQ(sent[CALLER_CHARSET_UTF8], sent[CALLER_CHARSET_CP437]);
}

TEST_F(Caller, ClearScreenAddsTheAnsiEraseOnlyForAUtf8CallerWithAnsi) {
    struct Case {
        uint8_t charset;
        uint8_t ansi;
        uint8_t avatar;
        std::string sent;
    };
    const Case cases[] = {
        {CALLER_CHARSET_UTF8, 1, 0, "\x0c\x1b[2J\x1b[H\x1b[0;37;40m"},
        {CALLER_CHARSET_UTF8, 1, 1, "\x0c\x1b[2J\x1b[H\x16\x01\x07"},
        {CALLER_CHARSET_UTF8, 0, 0, "\x0c"},
        {CALLER_CHARSET_CP437, 1, 0, "\x0c\x1b[0;37;40m"},
        {CALLER_CHARSET_CP437, 0, 1, "\x0c\x16\x01\x07"},
    };
    for (const Case& c : cases) {
        door.caller_charset = c.charset;
        door.user_ansi = c.ansi;
        door.user_avatar = c.avatar;
        door.current_colour = 0x07;
        line.sent.clear();
        term_clear_screen();
        EXPECT_EQ(line.sent, c.sent) << "charset " << int{c.charset} << " ansi " << int{c.ansi} << " avatar "
                                     << int{c.avatar};
    }
}

TEST_F(Caller, Utf8KeysComeInAsCodePageBytes) {
    door.caller_charset = CALLER_CHARSET_UTF8;
    EXPECT_EQ(keys_from("a\xc3\xa9\xe2\x94\x80\xe2\x82\xac\x1b[Ab"), "a\x82\xc4\x1b[Ab");
    // A character split between two reads of the line.
    EXPECT_EQ(keys_from("\xe2\x95"), "");
    EXPECT_EQ(keys_from("\x97z"), "\xbbz");
}

// A UTF-8 paste longer than the queue, taken in blocks of changing sizes:
// the queue's keys, then the rest straight from the line, decoded where they
// lie. Characters cut by a block's end, and runs of ASCII between them, all
// come out as the code page's bytes, in order.
TEST_F(Caller, AUtf8PasteTakenInBlocksComesWholeAndInOrder) {
    door.caller_charset = CALLER_CHARSET_UTF8;
    std::string typed, expected;
    for (int i = 0; i < 120; ++i) {
        const std::string run(static_cast<size_t>(i % 11), static_cast<char>('a' + i % 26));
        typed += run + "\xc3\xa9" + "\xe2\x94\x80";  // é, ─
        expected += run + "\x82" "\xc4";
    }
    for (const char c : typed) line.input.push_back(static_cast<uint8_t>(c));
    std::string got;
    uint8_t block[512];
    for (size_t size = 1, rounds = 0; got.size() < expected.size() && rounds < 1000; ++rounds) {
        const size_t n = term_get_keys(block, size, 0);
        got.append(reinterpret_cast<char*>(block), n);
        size = size % 301 + 37;
    }
    EXPECT_EQ(got, expected);
    EXPECT_TRUE(line.input.empty());
}

TEST_F(Caller, ClearingTheInputForgetsAHalfReadCharacter) {
    door.caller_charset = CALLER_CHARSET_UTF8;
    EXPECT_EQ(keys_from("\xe2\x94"), "");
    term_clear_input();
    // Without the start of the box character, its last byte is no key.
    EXPECT_EQ(keys_from("\x80" "a"), "a");
}

TEST_F(Caller, Cp437KeysComeInAsTheyAre) {
    door.caller_charset = CALLER_CHARSET_CP437;
    EXPECT_EQ(keys_from("a\xc3\xa9\x82"), "a\xc3\xa9\x82");
}

TEST_F(Caller, ConfigurationSetsTheCharacterSet) {
    struct Case {
        const char* line;
        uint8_t charset;
    };
    static constexpr Case kCases[] = {
        {"CallerCharset UTF-8", CALLER_CHARSET_UTF8},
        {"  callercharset auto ; ask the terminal", CALLER_CHARSET_AUTO},
        {"CALLERCHARSET cp437", CALLER_CHARSET_CP437},
        {"CallerCharset Latin-1", CALLER_CHARSET_CP437},  // unknown: the one before stays
    };
    door.caller_charset = CALLER_CHARSET_AUTO;
    for (const Case& c : kCases) {
        std::string text = c.line;
        cfg_handle_line(text.data());
        EXPECT_EQ(door.caller_charset, c.charset) << c.line;
    }
}

// ---------------------------------------------------------------------------
// Asking the caller's terminal

constexpr const char* kQuestion = "\x1b[6n\xc3\xa9\x1b[6n";

// The terminal's answers arrive `answer_ms` after the question (at the
// release of the time slice that passes it), the clock moving 10 ms at each
// release.
class Ask : public Caller {
protected:
    void SetUp() override {
        Caller::SetUp();
        fake.clock.step_ms = 10;
        start_ms = fake.clock.ms;
        fake.clock.releases = 0;
    }
    void answer_at(int64_t answer_ms, const std::string& bytes) {
        fake.clock.on_release = [this, answer_ms, bytes] {
            if (fake.clock.ms - start_ms >= answer_ms && !answered) {
                answered = true;
                for (const char c : bytes) line.input.push_back(static_cast<uint8_t>(c));
            }
        };
    }
    int64_t start_ms = 0;
    bool answered = false;
};

struct AskCase {
    const char* label;
    int64_t answer_ms;
    std::string answer;
    uint8_t charset;
    std::string cleanup;  // what the door sends after the question
    std::string keys;     // the caller's keys afterwards
    friend void PrintTo(const AskCase& c, std::ostream* os) { *os << c.label; }
};

class AskTheTerminal : public Ask, public ::testing::WithParamInterface<AskCase> {};

TEST_P(AskTheTerminal, JudgesByHowFarTheCursorMoved) {
    const AskCase& c = GetParam();
    answer_at(c.answer_ms, c.answer);
    door.caller_charset = CALLER_CHARSET_AUTO;
    EXPECT_EQ(charset_ask_terminal(CHARSET_ANSWER_WAIT_MS), c.charset) << c.label;
    EXPECT_EQ(door.caller_charset, c.charset) << c.label;
    EXPECT_EQ(line.sent, kQuestion + c.cleanup) << c.label;
    // The wait is bounded and ends when the answers are in.
    const int64_t waited = fake.clock.ms - start_ms;
    EXPECT_LE(waited, CHARSET_ANSWER_WAIT_MS + 60) << c.label;
    if (c.answer_ms < CHARSET_ANSWER_WAIT_MS && c.charset == CALLER_CHARSET_UTF8) {
        EXPECT_LE(waited, c.answer_ms + 20) << c.label;
    }
    if (c.answer_ms > CHARSET_ANSWER_WAIT_MS) {
        EXPECT_GE(waited, CHARSET_ANSWER_WAIT_MS - 60) << c.label;
    }
    // The wait blocks on the line, a release at a time: it does not spin.
    EXPECT_LE(fake.clock.releases, static_cast<int>(waited / fake.clock.step_ms) + 1) << c.label;
    line.sent.clear();
    EXPECT_EQ(keys_from(""), c.keys) << c.label;
    EXPECT_EQ(line.sent, "") << c.label;
}

INSTANTIATE_TEST_SUITE_P(
    Terminals, AskTheTerminal,
    ::testing::Values(
        AskCase{"utf8_terminal", 30, "\x1b[5;1R\x1b[5;2R", CALLER_CHARSET_UTF8, "\x1b[5;1H \x1b[5;1H", ""},
        AskCase{"cp437_terminal", 30, "\x1b[12;40R\x1b[12;42R", CALLER_CHARSET_CP437, "\x1b[12;40H  \x1b[12;40H", ""},
        AskCase{"utf8_terminal_late_but_in_time", 400, "\x1b[1;1R\x1b[1;2R", CALLER_CHARSET_UTF8,
                "\x1b[1;1H \x1b[1;1H", ""},
        AskCase{"utf8_terminal_too_late", 700, "\x1b[1;1R\x1b[1;2R", CALLER_CHARSET_CP437, "\b\b  \b\b", ""},
        AskCase{"silent_terminal", 100000, "", CALLER_CHARSET_CP437, "\b\b  \b\b", ""},
        AskCase{"one_answer_only", 30, "\x1b[3;3R", CALLER_CHARSET_CP437, "\b\b  \b\b", ""},
        AskCase{"wrapped_to_the_next_row", 30, "\x1b[4;80R\x1b[5;2R", CALLER_CHARSET_CP437,
                "\x1b[4;80H\x1b[4;80H", ""},
        // Keys the caller typed meanwhile are kept, in order, decoded by the
        // character set found; the answers are no keys.
        AskCase{"keys_around_the_answers", 30, "a\x1b[5;1Rb\xc3\xa9\x1b[A\x1b[5;2Rc", CALLER_CHARSET_UTF8,
                "\x1b[5;1H \x1b[5;1H", "ab\x82\x1b[Ac"},
        AskCase{"keys_kept_for_a_cp437_terminal", 30, "\x1b[5;1R\xc3\xa9\x1b[5;3Rq", CALLER_CHARSET_CP437,
                "\x1b[5;1H  \x1b[5;1H", "\xc3\xa9q"},
        AskCase{"a_lone_escape_typed", 30, "\x1b\x1b[2;2R\x1b[2;3R", CALLER_CHARSET_UTF8, "\x1b[2;2H \x1b[2;2H",
                "\x1b"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(Ask, StartUpAsksOnlyACallerWithAnsiWhenTheSettingIsAuto) {
    answer_at(0, "\x1b[5;1R\x1b[5;2R");
    struct Case {
        uint8_t setting;
        uint8_t ansi;
        bool asked;
        uint8_t charset;
    };
    static constexpr Case kCases[] = {
        {CALLER_CHARSET_AUTO, 1, true, CALLER_CHARSET_UTF8},
        {CALLER_CHARSET_AUTO, 0, false, CALLER_CHARSET_CP437},
        {CALLER_CHARSET_UTF8, 1, false, CALLER_CHARSET_UTF8},
        {CALLER_CHARSET_CP437, 1, false, CALLER_CHARSET_CP437},
    };
    for (const Case& c : kCases) {
        answered = false;
        line.input.clear();
        line.sent.clear();
        door.caller_charset = c.setting;
        door.user_ansi = c.ansi;
        charset_start();
        EXPECT_EQ(line.sent.find("\x1b[6n") != std::string::npos, c.asked) << int{c.setting} << " " << int{c.ansi};
        EXPECT_EQ(door.caller_charset, c.charset) << int{c.setting} << " " << int{c.ansi};
    }
}

TEST_F(Ask, TheWaitBlocksOnTheLineUntilItsTimeIsUp) {
    // Nothing arrives; each wait lasts as long as it was allowed to.
    fake.clock.waits_run_out = true;
    fake.clock.wait_limits.clear();
    EXPECT_EQ(charset_ask_terminal(CHARSET_ANSWER_WAIT_MS), CALLER_CHARSET_CP437);
    ASSERT_FALSE(fake.clock.wait_limits.empty());
    EXPECT_LE(fake.clock.wait_limits.size(), 2u);
    for (const int64_t limit : fake.clock.wait_limits) {
        EXPECT_GE(limit, 0);
        EXPECT_LE(limit, CHARSET_ANSWER_WAIT_MS + 55);
    }
    EXPECT_GE(fake.clock.ms - start_ms, CHARSET_ANSWER_WAIT_MS - 55);
}

TEST_F(Ask, AFloodOfKeysIsKeptAndWhatDoesNotFitStaysOnTheLine) {
    // A paste arrives before the answers: the question stops reading when
    // its room is full, and no key is lost.
    const std::string paste(600, 'p');
    for (const char c : paste + "\x1b[1;1R\x1b[1;2R") line.input.push_back(static_cast<uint8_t>(c));
    EXPECT_EQ(charset_ask_terminal(CHARSET_ANSWER_WAIT_MS), CALLER_CHARSET_CP437);
    std::string keys;
    for (int i = 0; i < 20; ++i) keys += keys_from("");
    EXPECT_EQ(keys, paste + "\x1b[1;1R\x1b[1;2R");
}

TEST_F(Ask, InLocalModeNothingIsAskedAndTheDoorSpeaksCp437) {
    door.baud = 0;
    door.caller_charset = CALLER_CHARSET_AUTO;
    charset_start();
    EXPECT_EQ(door.caller_charset, CALLER_CHARSET_CP437);
    EXPECT_EQ(line.sent, "");
}

TEST_F(Ask, TheAnswersNeverReachTheKernel) {
    // The answers are in before the question has gone out, and the line
    // takes the question three bytes at a time: the port waits for room,
    // running its idle routine, the kernel poll, which would take the
    // answers as keys.
    for (const char c : std::string("\x1b[5;1R\x1b[5;2R")) line.input.push_back(static_cast<uint8_t>(c));
    line.accept_limit = 3;
    port_set_idle_callback(door_port(), kernel_link_poll);
    static int polls = 0;
    polls = 0;
    door.hook_kernel = [] { ++polls; };
    EXPECT_EQ(charset_ask_terminal(CHARSET_ANSWER_WAIT_MS), CALLER_CHARSET_UTF8);
    EXPECT_EQ(polls, 0);
    EXPECT_EQ(line.sent.substr(0, std::string(kQuestion).size()), kQuestion);
    EXPECT_FALSE(input_queue_has_event(door_input_queue()));
    // The kernel runs again afterwards.
    kernel_poll();
    EXPECT_EQ(polls, 1);
}

}  // namespace
