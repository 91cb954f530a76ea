/*
 * Pins the tables between the 256 code page 437 codes, Unicode and plain ASCII, together with the
 * UTF-8 encoder. The glyph tests send the looked-up code point through the encoder and compare the
 * bytes with a literal, so a fault in either one shows there, while the last test checks the
 * encoder alone. The reverse lookup answers -1 for characters that no code may stand for.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/cp437.h"

namespace {

std::string utf8(char32_t ch) {
    char buffer[4];
    // The encoder returns the byte count, and its call fills the buffer before the string copies
    // from it. Four bytes are the longest UTF-8 sequence.
    return std::string(buffer, cp437_utf8_encode(ch, buffer));
}

TEST(Cp437, ControlCodesShowTheirPictures) {
    const char* expected[32] = {" ", "☺", "☻", "♥", "♦", "♣", "♠", "•", "◘", "○", "◙", "♂", "♀", "♪", "♫", "☼",
                                "►", "◄", "↕", "‼", "¶", "§", "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼"};
    for (int code = 0; code < 32; ++code)
        EXPECT_EQ(utf8(cp437_to_unicode(static_cast<uint8_t>(code))), expected[code]) << "code " << code;
    EXPECT_EQ(utf8(cp437_to_unicode(0x7F)), "⌂");
}

TEST(Cp437, LineDrawingBlocksAndLetters) {
    struct Case {
        uint8_t code;
        const char* glyph;
    };
    const Case cases[] = {
        {0xC4, "─"}, {0xBA, "║"}, {0xD6, "╓"}, {0xB7, "╖"}, {0xD3, "╙"}, {0xBD, "╜"}, {0xB1, "▒"}, {0xDB, "█"},
        {0xC9, "╔"}, {0xCD, "═"}, {0xBC, "╝"}, {0xB3, "│"}, {0xDA, "┌"}, {0xD9, "┘"}, {0xB0, "░"}, {0xB2, "▓"},
        {0x80, "Ç"}, {0x81, "ü"}, {0x9E, "₧"}, {0xE1, "ß"}, {0xE3, "π"}, {0xF8, "°"}, {0xFE, "■"}, {0xFF, "\u00A0"},
        {'A', "A"}, {'~', "~"}, {' ', " "},
    };
    for (const Case& c : cases) EXPECT_EQ(utf8(cp437_to_unicode(c.code)), c.glyph) << "code " << int{c.code};
}

TEST(Cp437, NoCodeShowsAControlCharacter) {
    for (int code = 0; code < 256; ++code) {
        char32_t glyph = cp437_to_unicode(static_cast<uint8_t>(code));
        // 0x7F to 0x9F covers DEL and the C1 controls; the range stops before 0xA0 because code
        // 0xFF shows as the no-break space.
        EXPECT_FALSE(glyph < 0x20 || (glyph >= 0x7F && glyph < 0xA0)) << "code " << code;
    }
}

TEST(Cp437, UpperHalfGlyphsAreDistinctAndMapBack) {
    std::set<char32_t> seen;
    for (int code = 0x80; code < 0x100; ++code) {
        char32_t glyph = cp437_to_unicode(static_cast<uint8_t>(code));
        // insert reports false for a repeated glyph, and two codes sharing one glyph could not
        // both map back.
        EXPECT_TRUE(seen.insert(glyph).second) << "code " << code;
        EXPECT_EQ(cp437_from_unicode(glyph), code);
    }
}

TEST(Cp437, FromUnicode) {
    struct Case {
        char32_t ch;
        int code;
    };
    const Case cases[] = {
        {U'a', 'a'}, {U' ', ' '}, {U'~', '~'},
        {U'é', 0x82}, {U'─', 0xC4}, {U'█', 0xDB},
        {U'\u263A', -1},  // the picture of code 1 does not type a control code
        {U'\u2302', -1},  // nor does the picture of code 127
        {U'\t', -1}, {0x7F, -1}, {0x85, -1}, {U'€', -1}, {U'\u4E2D', -1},
    };
    for (const Case& c : cases) EXPECT_EQ(cp437_from_unicode(c.ch), c.code) << "U+" << std::hex << uint32_t{c.ch};
}

TEST(Cp437, AsciiStandIns) {
    EXPECT_EQ(cp437_to_ascii('Q'), 'Q');
    EXPECT_EQ(cp437_to_ascii(0xC4), '-');
    EXPECT_EQ(cp437_to_ascii(0xBA), '|');
    EXPECT_EQ(cp437_to_ascii(0xC9), '+');
    EXPECT_EQ(cp437_to_ascii(0xDB), '#');
    EXPECT_EQ(cp437_to_ascii(0x00), ' ');
    for (int code = 0; code < 256; ++code) {
        char ch = cp437_to_ascii(static_cast<uint8_t>(code));
        // A byte above 0x7F fails whether char is signed or not, since a negative value misses the
        // lower bound.
        EXPECT_TRUE(ch >= 0x20 && ch < 0x7F) << "code " << code;
    }
}

TEST(Cp437, Utf8Encoding) {
    EXPECT_EQ(utf8(U'A'), "A");
    // 0xE9 splits into the bits 00011 and 101001, which gives 0xC3 and 0xA9.
    EXPECT_EQ(utf8(U'\u00E9'), "\xC3\xA9");
    EXPECT_EQ(utf8(U'\u2500'), "\xE2\x94\x80");
    EXPECT_EQ(utf8(U'\U0001F600'), "\xF0\x9F\x98\x80");
}

}  // namespace
