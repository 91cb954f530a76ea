/*
 * Checks how terminal input, given as characters and curses key codes, becomes 16-bit PC key codes
 * with the scan code in the high byte and the character in the low one. Part of the tests hand
 * key_decode a whole burst and compare the codes that come back. The others feed a KeyDecoder read
 * by read with the time of each read, since it holds an unfinished Esc sequence until the rest
 * arrives or KEY_ESC_DELAY_MS has passed. What is held carries over from one feed to the next, so
 * independent cases start the decoder again with key_decoder_init.
 */
#include <gtest/gtest.h>

#include <curses.h>

#include <string>
#include <vector>

#include "platform/linux/key_decode.h"

namespace {

// Builds input from text (each byte a character) and curses key codes.
struct In {
    // Left implicit so that a row or a feed() call can give a plain string. The text ends at its
    // first zero byte, so Ctrl+@ has to come from the list form as ch(0). Without the cast to
    // uint8_t a byte above 0x7F could be sign-extended into a huge character value.
    In(const char* text) {
        for (const char* p = text; *p != '\0'; ++p) items.push_back(KeyInput{false, static_cast<uint8_t>(*p)});
    }
    // Lets a row mix characters and curses keys, as in {ch(0x1B), key(KEY_UP)}, which a string
    // can't express.
    In(std::initializer_list<KeyInput> list) : items(list) {}
    std::vector<KeyInput> items;
};

// The value is a whole code point and not a byte, so ch(0x20AC) is one euro sign.
KeyInput ch(uint32_t value) { return KeyInput{false, value}; }
// The flag keeps a curses code apart from a character that has the same number.
KeyInput key(int code) { return KeyInput{true, static_cast<uint32_t>(code)}; }

// key_decode returns how many codes it wrote, and the resize cuts the vector to that. The 64 slots
// also cap the result, so a row expecting more keys than that would need a larger buffer.
std::vector<uint16_t> decode(const std::vector<KeyInput>& input) {
    std::vector<uint16_t> out(64);
    out.resize(key_decode(input, out));
    return out;
}

struct Row {
    const char* name;
    In input;
    // An empty list means the input must yield no key at all.
    std::vector<uint16_t> expected;
};

// Uses EXPECT, so a failing row is reported by its name and the rows after it still run.
void check(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        std::vector<uint16_t> got = decode(row.input.items);
        EXPECT_EQ(got, row.expected) << row.name;
    }
}

// Esc directly followed by a letter or digit is one Alt key: the scan code with a zero low byte.
// The strings are split after \x1b because a hex escape swallows the hex digits that follow it, so
// an unsplit c would become part of the number. In "Alt key then a letter" only the c belongs to
// the Esc; the x comes out as its own key, 0x2D78.
TEST(KeyDecode, AltLetters) {
    check({
        {"Alt+C", "\x1b" "c", {0x2E00}},
        {"Alt+J", "\x1b" "j", {0x2400}},
        {"Alt+D", "\x1b" "d", {0x2000}},
        {"Alt+H", "\x1b" "h", {0x2300}},
        {"Alt+K", "\x1b" "k", {0x2500}},
        {"Alt+L", "\x1b" "l", {0x2600}},
        {"Alt+N", "\x1b" "n", {0x3100}},
        {"Alt+Shift+C", "\x1b" "C", {0x2E00}},
        {"Alt+Shift+N", "\x1b" "N", {0x3100}},
        {"Alt+A", "\x1b" "a", {0x1E00}},
        {"Alt+Q", "\x1b" "q", {0x1000}},
        {"Alt+Z", "\x1b" "z", {0x2C00}},
        {"Alt+M", "\x1b" "m", {0x3200}},
        {"Alt+O alone is a letter", "\x1b" "O", {0x1800}},
        {"Alt+1", "\x1b" "1", {0x7800}},
        {"Alt+0", "\x1b" "0", {0x8100}},
        {"two Alt keys in one burst", "\x1b" "h\x1b" "n", {0x2300, 0x3100}},
        {"Alt key then a letter", "\x1b" "cx", {0x2E00, 0x2D78}},
    });
}

// The names the runtime gives its sysop keys (platform/keyboard.h) are the
// codes the sysop's terminal gives for those keys.
TEST(KeyDecode, TheNamedKeysAreTheCodesTheTerminalsKeysGive) {
    // The expected side uses the names here, while other tests in the file use numbers for the
    // same keys. Passing both ties them together: PC_KEY_F1 has to be 0x3B00. A change to a
    // constant alone therefore fails here.
    check({
        {"F1", {key(KEY_F(1))}, {PC_KEY_F1}},
        {"F9", {key(KEY_F(9))}, {PC_KEY_F9}},
        {"F10", {key(KEY_F(10))}, {PC_KEY_F10}},
        {"F11", {key(KEY_F(11))}, {PC_KEY_F11}},
        {"F12", {key(KEY_F(12))}, {PC_KEY_F12}},
        {"Up", {key(KEY_UP)}, {PC_KEY_UP}},
        {"Down", {key(KEY_DOWN)}, {PC_KEY_DOWN}},
        {"Alt+C", "\x1b" "c", {PC_KEY_ALT_C}},
        {"Alt+D", "\x1b" "d", {PC_KEY_ALT_D}},
        {"Alt+H", "\x1b" "h", {PC_KEY_ALT_H}},
        {"Alt+J", "\x1b" "j", {PC_KEY_ALT_J}},
        {"Alt+K", "\x1b" "k", {PC_KEY_ALT_K}},
        {"Alt+L", "\x1b" "l", {PC_KEY_ALT_L}},
        {"Alt+N", "\x1b" "n", {PC_KEY_ALT_N}},
    });
}

TEST(KeyDecode, AltAlphabetBothCases) {
    const char* letters = "abcdefghijklmnopqrstuvwxyz";
    // In the order of the alphabet, not of the keyboard, so scans[i] belongs to letters[i].
    const uint16_t scans[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
                                0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
    for (int i = 0; i < 26; ++i) {
        // For a, 0x1E becomes 0x1E00; the plain letter checked below adds its character to that
        // and gives 0x1E61.
        uint16_t alt = static_cast<uint16_t>(scans[i] << 8);
        EXPECT_EQ(decode({ch(0x1B), ch(static_cast<uint8_t>(letters[i]))}), std::vector<uint16_t>{alt}) << letters[i];
        // 32 is the ASCII distance from a small letter to its capital (97 to 65). Shift must not
        // change the Alt code.
        EXPECT_EQ(decode({ch(0x1B), ch(static_cast<uint8_t>(letters[i] - 32))}), std::vector<uint16_t>{alt})
            << letters[i];
        // The plain letter keeps its scan code with the character.
        EXPECT_EQ(decode({ch(static_cast<uint8_t>(letters[i]))}),
                  std::vector<uint16_t>{static_cast<uint16_t>(alt | static_cast<uint8_t>(letters[i]))});
    }
}

// When what follows the Esc makes neither an Alt key nor a sequence, the Esc stands as its own
// key, 0x011B, and the next key is decoded as usual. An Esc that ends the input is given out at
// once here, because key_decode has no later read to wait for.
TEST(KeyDecode, EscapeKey) {
    check({
        {"lone Esc", "\x1b", {0x011B}},
        {"Esc Esc", "\x1b\x1b", {0x011B, 0x011B}},
        {"Esc then space", "\x1b ", {0x011B, 0x3920}},
        {"Esc then Enter", "\x1b\r", {0x011B, 0x1C0D}},
        {"Esc then a curses key", {ch(0x1B), key(KEY_UP)}, {0x011B, 0x4800}},
        {"Esc at the end after a letter", "a\x1b", {0x1E61, 0x011B}},
    });
}

// F11 and F12 don't continue the run of F1 to F10: the scan code goes from 0x44 to 0x85. Curses
// numbers shifted function keys onwards from 13, so KEY_F(13) is Shift+F1. A key without a PC code
// adds nothing and leaves the next item alone, as the x after KEY_MOUSE and KEY_F(40) shows.
TEST(KeyDecode, CursesKeys) {
    check({
        {"F1", {key(KEY_F(1))}, {0x3B00}},
        {"F2", {key(KEY_F(2))}, {0x3C00}},
        {"F9", {key(KEY_F(9))}, {0x4300}},
        {"F10", {key(KEY_F(10))}, {0x4400}},
        {"F11", {key(KEY_F(11))}, {0x8500}},
        {"F12", {key(KEY_F(12))}, {0x8600}},
        {"Shift+F1", {key(KEY_F(13))}, {0x5400}},
        {"Up", {key(KEY_UP)}, {0x4800}},
        {"Down", {key(KEY_DOWN)}, {0x5000}},
        {"Left", {key(KEY_LEFT)}, {0x4B00}},
        {"Right", {key(KEY_RIGHT)}, {0x4D00}},
        {"Home", {key(KEY_HOME)}, {0x4700}},
        {"End", {key(KEY_END)}, {0x4F00}},
        {"PgUp", {key(KEY_PPAGE)}, {0x4900}},
        {"PgDn", {key(KEY_NPAGE)}, {0x5100}},
        {"Ins", {key(KEY_IC)}, {0x5200}},
        {"Del", {key(KEY_DC)}, {0x5300}},
        {"Backspace key", {key(KEY_BACKSPACE)}, {0x0E08}},
        {"keypad Enter", {key(KEY_ENTER)}, {0x1C0D}},
        {"Shift+Tab", {key(KEY_BTAB)}, {0x0F00}},
        {"unknown curses key is dropped", {key(KEY_MOUSE), key(KEY_F(40)), ch('x')}, {0x2D78}},
    });
}

// Sequences that curses didn't translate. The built-in forms ignore a modifier parameter, so 1;5A
// is still Up. An unknown sequence is consumed up to its final byte; otherwise "\x1b[99~x" would
// type 99~ before the x. A sequence cut off within its parameters gives nothing, but a bare Esc [
// is taken as two typed keys. The huge parameter doesn't fit in 32 bits and must not wrap round to
// the number of a known key.
TEST(KeyDecode, RawEscapeSequences) {
    check({
        {"CSI Up", "\x1b[A", {0x4800}},
        {"CSI Down", "\x1b[B", {0x5000}},
        {"CSI Right", "\x1b[C", {0x4D00}},
        {"CSI Left", "\x1b[D", {0x4B00}},
        {"CSI Home", "\x1b[H", {0x4700}},
        {"CSI End", "\x1b[F", {0x4F00}},
        {"SS3 Up", "\x1bOA", {0x4800}},
        {"SS3 F1", "\x1bOP", {0x3B00}},
        {"SS3 F4", "\x1bOS", {0x3E00}},
        {"Home ~", "\x1b[1~", {0x4700}},
        {"Ins ~", "\x1b[2~", {0x5200}},
        {"Del ~", "\x1b[3~", {0x5300}},
        {"End ~", "\x1b[4~", {0x4F00}},
        {"PgUp ~", "\x1b[5~", {0x4900}},
        {"PgDn ~", "\x1b[6~", {0x5100}},
        {"F5 ~", "\x1b[15~", {0x3F00}},
        {"F6 ~", "\x1b[17~", {0x4000}},
        {"F10 ~", "\x1b[21~", {0x4400}},
        {"F12 ~", "\x1b[24~", {0x8600}},
        {"console F1", "\x1b[[A", {0x3B00}},
        {"console F5", "\x1b[[E", {0x3F00}},
        {"modified Up counts as Up", "\x1b[1;5A", {0x4800}},
        {"modified Del", "\x1b[3;2~", {0x5300}},
        {"back tab", "\x1b[Z", {0x0F00}},
        {"sequences in a row", "\x1b[A\x1b[B\x1bOP", {0x4800, 0x5000, 0x3B00}},
        {"unknown sequence dropped whole", "\x1b[99~x", {0x2D78}},
        {"unknown final dropped", "\x1b[5mx", {0x2D78}},
        {"cut-off sequence dropped", "\x1b[12", {}},
        {"mouse report dropped", "\x1b[<0;10;5M", {}},
        {"Esc [ alone", "\x1b[", {0x011B, 0x1A5B}},
        {"huge parameter", "\x1b[99999999999999~", {}},
    });
}

// Shift and Ctrl change the character but keep the scan code: 1 is 0x0231 and ! is 0x0221, a is
// 0x1E61 and Ctrl+A is 0x1E01. Both backspace bytes end up as one code, while \r and \n stay
// distinct. Ctrl+@ has character zero, so only its scan code 0x03 keeps the result from being
// zero.
TEST(KeyDecode, OrdinaryCharacters) {
    check({
        {"Enter", "\r", {0x1C0D}},
        {"Ctrl+Enter", "\n", {0x1C0A}},
        {"Backspace ^H", "\b", {0x0E08}},
        {"Backspace DEL", "\x7f", {0x0E08}},
        {"Tab", "\t", {0x0F09}},
        {"space", " ", {0x3920}},
        {"letters", "aZ", {0x1E61, 0x2C5A}},
        {"digits", "109", {0x0231, 0x0B30, 0x0A39}},
        {"punctuation", "-=[];',./`\\", {0x0C2D, 0x0D3D, 0x1A5B, 0x1B5D, 0x273B, 0x2827, 0x332C, 0x342E, 0x352F,
                                         0x2960, 0x2B5C}},
        {"shifted punctuation", "!@#$%^&*()_+{}:\"<>?~|",
         {0x0221, 0x0340, 0x0423, 0x0524, 0x0625, 0x075E, 0x0826, 0x092A, 0x0A28, 0x0B29, 0x0C5F, 0x0D2B,
          0x1A7B, 0x1B7D, 0x273A, 0x2822, 0x333C, 0x343E, 0x353F, 0x297E, 0x2B7C}},
        {"Ctrl+A", "\x01", {0x1E01}},
        {"Ctrl+C", "\x03", {0x2E03}},
        {"Ctrl+Z", "\x1a", {0x2C1A}},
        {"Ctrl+@ is not 'no key'", {ch(0)}, {0x0300}},
        {"Ctrl+backslash", "\x1c", {0x2B1C}},
    });
}

// Characters beyond ASCII have scan code zero and their code page 437 byte, so 0xE9 becomes 0x82.
// In that code page the note 0x266A is the picture for byte 0x0D; mapping it back would press
// Enter, so it must yield nothing. Esc before such a letter is no Alt key, and both come out.
TEST(KeyDecode, UnicodeCharacters) {
    check({
        {"e acute", {ch(0xE9)}, {0x0082}},
        {"box line", {ch(0x2500)}, {0x00C4}},
        {"pound", {ch(0xA3)}, {0x009C}},
        {"euro has no code", {ch(0x20AC)}, {}},
        {"CJK has no code", {ch(0x4E2D), ch('a')}, {0x1E61}},
        {"picture of Enter types nothing", {ch(0x266A)}, {}},
        {"C1 control dropped", {ch(0x9B)}, {}},
        {"Esc then a Unicode letter", {ch(0x1B), ch(0xE9)}, {0x011B, 0x0082}},
    });
}

TEST(KeyDecode, OutputIsBounded) {
    std::vector<KeyInput> input(100, ch('a'));
    // 0xFFFF marks the slots not written. With a span of 7, slot 6 holds the last key and slot 7
    // must still have its mark, although the input has 93 more letters.
    std::vector<uint16_t> out(10, 0xFFFF);
    EXPECT_EQ(key_decode(input, std::span<uint16_t>(out.data(), 7)), 7u);
    EXPECT_EQ(out[6], 0x1E61);
    EXPECT_EQ(out[7], 0xFFFF);
    EXPECT_EQ(key_decode({}, out), 0u);
}

// A VT100's keypad keys, which the PC-style built-in forms do not know.
constexpr std::pair<const char*, uint16_t> kVt100Keys[] = {
    {"\x1bOw", 0x4300}, {"\x1bOq", PC_KEY_HOME}, {"\x1bOr", 0}, {"\x1b\t", PC_KEY_SHIFT_TAB}, {"\x1b[1;2P", 0x5400}};

// The decoder fed the input as it arrives, on a clock the test sets.
class KeyDecoderFeed : public ::testing::Test {
protected:
    // With no table the decoder knows the built-in forms only.
    void SetUp() override { key_decoder_init(decoder, nullptr); }
    // Starts from an empty table, since adding the same bytes twice is refused and would fail on a
    // second call. A failed ASSERT leaves only this helper, before the decoder is set up, and the
    // calling test goes on.
    void use_table(std::span<const std::pair<const char*, uint16_t>> entries) {
        table = KeyTable{};
        for (const auto& [bytes, code] : entries) ASSERT_TRUE(key_table_add(table, bytes, code));
        key_decoder_init(decoder, &table);
    }
    // 256 slots are more than the longest read here needs: 129 letters and an Alt key make 130.
    std::vector<uint16_t> feed(const In& input, int64_t now_ms) {
        std::vector<uint16_t> out(256);
        out.resize(key_decoder_feed(decoder, input.items, now_ms, out));
        return out;
    }
    // An empty read brings only the time, which is enough to release an Esc whose delay is up.
    std::vector<uint16_t> feed_at(int64_t now_ms) { return feed(In(""), now_ms); }

    KeyTable table{};
    KeyDecoder decoder{};
};

TEST_F(KeyDecoderFeed, AnEscSequenceCutAtTheEndOfAReadIsHeldForItsRest) {
    const struct {
        const char* what;
        In burst;
        std::vector<uint16_t> now;
        std::vector<uint16_t> after_the_delay;
    } cases[] = {
        {"a sequence begun at its end", "ab\x1b[", {0x1E61, 0x3062}, {PC_KEY_ESC, 0x1A5B}},
        {"an Esc at its end", "ab\x1b", {0x1E61, 0x3062}, {PC_KEY_ESC}},
        {"no Esc", "abc", {0x1E61, 0x3062, 0x2E63}, {}},
        {"the last Esc counts", "\x1b[Ax\x1bO", {PC_KEY_UP, 0x2D78}, {0x1800}},
        {"a sequence with its parameters only", "\x1b[1;5", {}, {}},
        {"the console's function keys begun", "\x1b[[", {}, {}},
        {"a curses key is no Esc", In{ch('a'), key(KEY_UP)}, {0x1E61, PC_KEY_UP}, {}},
        {"a complete sequence is not held", "\x1b[A", {PC_KEY_UP}, {}},
        {"Esc and a letter are not held", "\x1b" "c", {0x2E00}, {}},
    };
    // The delay runs from the read at 1000: one millisecond short of it nothing comes out, and
    // exactly at it the held bytes are settled. They then decode as if nothing more will follow,
    // so a held Esc O becomes Alt+O (0x1800) and unfinished parameters vanish. A wait of -1 means
    // nothing is held, which must be true afterwards in each case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        key_decoder_init(decoder, nullptr);
        EXPECT_EQ(feed(c.burst, 1000), c.now);
        EXPECT_EQ(feed_at(1000 + KEY_ESC_DELAY_MS - 1), std::vector<uint16_t>{});
        EXPECT_EQ(feed_at(1000 + KEY_ESC_DELAY_MS), c.after_the_delay);
        EXPECT_EQ(key_decoder_wait_ms(decoder, 1000 + KEY_ESC_DELAY_MS), -1);
    }
}

TEST_F(KeyDecoderFeed, ASequenceSplitAcrossTwoReadsIsOneKeyAtEveryCut) {
    const struct {
        const char* bytes;
        uint16_t code;
        bool vt100;
    } cases[] = {
        {"\x1b[A", PC_KEY_UP, false},        {"\x1b[21~", key_function_code(10), false},
        {"\x1b[1;5A", PC_KEY_UP, false},     {"\x1bOP", key_function_code(1), false},
        {"\x1b[[E", key_function_code(5), false}, {"\x1b" "c", 0x2E00, false},
        {"\x1bOw", 0x4300, true},            {"\x1b\t", PC_KEY_SHIFT_TAB, true},
        {"\x1b[1;2P", 0x5400, true},
    };
    for (const auto& c : cases) {
        const std::string bytes = c.bytes;
        // Neither part is ever empty: "\x1b[A" is cut after 1 and after 2 bytes.
        for (size_t cut = 1; cut < bytes.size(); ++cut) {
            SCOPED_TRACE(testing::PrintToString(bytes) + " cut after " + std::to_string(cut));
            if (c.vt100) use_table(kVt100Keys);
            else key_decoder_init(decoder, nullptr);
            EXPECT_EQ(feed(In(bytes.substr(0, cut).c_str()), 0), std::vector<uint16_t>{});
            // The first read was at 0, so 10 ms later the wait is shorter by those 10.
            EXPECT_EQ(key_decoder_wait_ms(decoder, 10), KEY_ESC_DELAY_MS - 10);
            EXPECT_EQ(feed(In(bytes.substr(cut).c_str()), 10), std::vector<uint16_t>{c.code});
            EXPECT_EQ(key_decoder_wait_ms(decoder, 10), -1);
        }
    }
}

TEST_F(KeyDecoderFeed, ALoneEscIsTheEscKeyOnlyOnceTheDelayIsUp) {
    EXPECT_EQ(feed("\x1b", 500), std::vector<uint16_t>{});
    EXPECT_EQ(key_decoder_wait_ms(decoder, 500), KEY_ESC_DELAY_MS);
    // One millisecond before the delay is up, the letter still joins the held Esc.
    EXPECT_EQ(feed("a", 500 + KEY_ESC_DELAY_MS - 1), std::vector<uint16_t>{0x1E00}) << "within the delay: Alt+A";

    EXPECT_EQ(feed("\x1b", 600), std::vector<uint16_t>{});
    EXPECT_EQ(feed_at(600 + KEY_ESC_DELAY_MS - 1), std::vector<uint16_t>{});
    EXPECT_EQ(key_decoder_wait_ms(decoder, 600 + KEY_ESC_DELAY_MS - 1), 1);
    // Time is settled before the new bytes are looked at: the overdue Esc goes out first, and the
    // a arriving in the same read can no longer join it.
    EXPECT_EQ(feed("a", 600 + KEY_ESC_DELAY_MS), (std::vector<uint16_t>{PC_KEY_ESC, 0x1E61}))
        << "after the delay: Esc, then the letter";

    EXPECT_EQ(feed("\x1b", 700), std::vector<uint16_t>{});
    std::vector<uint16_t> out(4);
    // A flush gives up the held Esc without any time passing, and nothing is left to wait for.
    EXPECT_EQ(key_decoder_flush(decoder, out), 1u);
    EXPECT_EQ(out[0], PC_KEY_ESC);
    EXPECT_EQ(key_decoder_wait_ms(decoder, 700), -1);
}

TEST_F(KeyDecoderFeed, AnUnknownSequenceSplitAcrossReadsIsDroppedWhole) {
    for (const std::string bytes : {"\x1b[99~", "\x1b[<0;10;5M", "\x1b[5m"}) {
        for (size_t cut = 1; cut < bytes.size(); ++cut) {
            SCOPED_TRACE(testing::PrintToString(bytes) + " cut after " + std::to_string(cut));
            key_decoder_init(decoder, nullptr);
            std::vector<uint16_t> keys = feed(In(bytes.substr(0, cut).c_str()), 0);
            // The x shows where the sequence was taken to end. If the cut made the decoder lose
            // track, leftover characters such as 9 or ~ would appear before it, or the x would be
            // swallowed.
            const std::vector<uint16_t> rest = feed(In((bytes.substr(cut) + "x").c_str()), 5);
            keys.insert(keys.end(), rest.begin(), rest.end());
            EXPECT_EQ(keys, std::vector<uint16_t>{0x2D78});
        }
    }
}

TEST_F(KeyDecoderFeed, AnAltKeyAtTheTurnOfALongReadStaysOneKey) {
    // With 127 letters in front, the Esc is item 128 and its c item 129; the other lengths put the
    // pair just before or just after that point. Decoding in blocks of 128 without carrying the
    // Esc over would give two keys.
    for (size_t before : {126u, 127u, 128u, 129u}) {
        key_decoder_init(decoder, nullptr);
        const std::string bytes = std::string(before, 'x') + "\x1b" "c";
        const std::vector<uint16_t> keys = feed(In(bytes.c_str()), 0);
        // Has to stop the test on failure, because back() on an empty vector is undefined.
        ASSERT_EQ(keys.size(), before + 1);
        EXPECT_EQ(keys.back(), 0x2E00) << before;
    }
}

// The terminal's own sequences come before the built-in forms: the same
// bytes are a VT100's keypad key and, built in, Alt+O and a letter.
TEST(KeyDecode, TheTerminalsOwnSequencesWinOverTheBuiltInForms) {
    // An entry with code 0, such as "\x1bOr", is still recognised and consumed but types nothing.
    // Without the table the same bytes are Alt+O and an r.
    KeyTable table{};
    for (const auto& [bytes, code] : kVt100Keys) ASSERT_TRUE(key_table_add(table, bytes, code));
    const struct {
        const char* what;
        const char* bytes;
        std::vector<uint16_t> built_in;
        std::vector<uint16_t> named;
    } cases[] = {
        {"keypad 7 is F9", "\x1bOw", {0x1800, 0x1177}, {0x4300}},
        {"keypad 1 is Home", "\x1bOq", {0x1800, 0x1071}, {PC_KEY_HOME}},
        {"a key with no PC key is dropped whole", "\x1bOrx", {0x1800, 0x1372, 0x2D78}, {0x2D78}},
        {"Esc Tab is Shift+Tab", "\x1b\t", {PC_KEY_ESC, PC_KEY_TAB}, {PC_KEY_SHIFT_TAB}},
        {"a modified function key", "\x1b[1;2P", {key_function_code(1)}, {0x5400}},
        {"what the table lacks stays built in", "\x1b[A\x1bOP", {PC_KEY_UP, 0x3B00}, {PC_KEY_UP, 0x3B00}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const In input(c.bytes);
        std::vector<uint16_t> out(16);
        out.resize(key_decode(input.items, out));
        EXPECT_EQ(out, c.built_in);
        // The resize above shrank the vector to the first result, so it needs its full room again
        // before the second decoding.
        out.assign(16, 0);
        out.resize(key_decode(input.items, out, &table));
        EXPECT_EQ(out, c.named);
    }
}

TEST(KeyDecode, TheTableTakesOnlyEscSequencesThatFit) {
    KeyTable table{};
    EXPECT_TRUE(key_table_add(table, "\x1bOw", 0x4300));
    EXPECT_FALSE(key_table_add(table, "\x1bOw", PC_KEY_HOME)) << "the first of two for the same bytes stays";
    EXPECT_FALSE(key_table_add(table, "\x7f", PC_KEY_BACKSPACE));
    // A lone Esc can't be an entry, as it begins the other sequences too.
    EXPECT_FALSE(key_table_add(table, "\x1b", PC_KEY_ESC));
    // Starts with Esc like the accepted one, but its 16 bytes are too long for an entry.
    EXPECT_FALSE(key_table_add(table, "\x1b[1;2;3;4;5;6;7~", 0x4300));
    // None of the refused calls took up a slot.
    EXPECT_EQ(table.count, 1u);
    // The number makes each sequence new, as a repeated one would be refused. The ASSERT also ends
    // the loop if an add fails, when count would stop growing.
    for (int i = 0; table.count < KeyTable::kCapacity; ++i) ASSERT_TRUE(key_table_add(table, "\x1b[" + std::to_string(i) + "z", 0));
    // New and short enough, so only the full table can be the reason for refusing it.
    EXPECT_FALSE(key_table_add(table, "\x1b[full", 0));
}

}  // namespace
