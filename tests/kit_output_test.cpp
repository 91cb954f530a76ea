// The C++ kit's output: colours by name and by pipe code, formatted text
// whose arguments cannot steer the caller's terminal, cursor placement.
#include <gtest/gtest.h>

#include "tessavane/door.hpp"
#include "tessavane/testing.hpp"

namespace {

using tessavane::Colour;
using tessavane::Door;
using tessavane::testing::Session;

TEST(ColourNames, TheDoorCfgWords) {
    struct Case {
        const char* words;
        int attribute;
    };
    // The low four bits are the foreground and the high four the background with flashing on top,
    // so flashing bright green on black is 0x80 + 0x08 + 0x02 = 0x8A. A lone "on cyan" gives cyan
    // as the foreground, and words that name no colour give 0x07.
    for (const Case& c : {Case{"bright yellow on blue", 0x1E}, Case{"BRIGHT WHITE ON RED", 0x4F},
                          Case{"yellow", 0x06}, Case{"brown", 0x06}, Case{"grey", 0x07}, Case{"white", 0x07},
                          Case{"flashing bright green on black", 0x8A}, Case{"on cyan", 0x03},
                          Case{"", 0x07}, Case{"nonsense words", 0x07}, Case{"  Red\tOn   Green ", 0x24}}) {
        EXPECT_EQ(tessavane::colour(c.words).attribute, c.attribute) << c.words;
    }
    // Fails the build if colour() can no longer be evaluated at compile time.
    static_assert(tessavane::colour("bright yellow on blue").attribute == 0x1E);
}

TEST(PipeCodes, ForegroundAndBackgroundKeepTheOtherHalf) {
    struct Case {
        int code;
        int from;
        std::optional<int> to;
    };
    // Codes 0 to 15 replace the low four bits, 16 to 23 the background, and flashing stays: 19 on
    // 0x8F gives 0x80 + 0x30 + 0x0F = 0xBF.
    for (const Case& c : {Case{0, 0x17, 0x10}, Case{14, 0x17, 0x1E}, Case{15, 0x40, 0x4F}, Case{16, 0x1E, 0x0E},
                          Case{23, 0x0E, 0x7E}, Case{19, 0x8F, 0xBF}, Case{24, 0x07, std::nullopt},
                          Case{-1, 0x07, std::nullopt}}) {
        const auto made = tessavane::pipe_colour(c.code, Colour{static_cast<uint8_t>(c.from)});
        ASSERT_EQ(made.has_value(), c.to.has_value()) << c.code;
        if (made) {
            EXPECT_EQ(made->attribute, *c.to) << c.code;
        }
    }
}

// What the caller's ANSI terminal gets for a piece of output.
std::string sent_for(const std::function<void(Door&)>& write) {
    Session session;
    std::string before;
    session.run([&](Door& door) {
        // Escape sequences depend on the colour in force, so each piece starts from 0x07, set
        // before the output is measured.
        door.set_colour(Colour{0x07});
        before = session.output();
        write(door);
        return 0;
    });
    std::string sent = session.output().substr(before.size());
    // The end of the session sends what door_exit sends; the piece is what came before it.
    return sent;
}

TEST(Output, PipeCodesColourTheirTextAndOnlyValidOnes) {
    const std::string sent = sent_for([](Door& door) { door << tessavane::piped("a|14b|17c|99d|7e|"); });
    // From 0x07, code 14 needs bold and 33, and code 17 then adds only the background, 44. The 99,
    // the 7e and the last bar stay as text.
    EXPECT_EQ(sent.substr(0, sent.find("|7e|") + 4), "a\x1B[1;33mb\x1B[44mc|99d|7e|") << sent;
}

TEST(Output, PrintHonoursPipeCodesOfTheFormatButNotOfItsArguments) {
    const std::string sent =
        sent_for([](Door& door) { door.print("|12{}|07 has {:>3} points {{ok}}", "|14Bob\x1B[2J", 42); });
    // Going back from bright red to 0x07 takes a reset, hence 0;37;40. The argument's bar code
    // stays text and its escape byte comes out as ^[.
    EXPECT_EQ(sent.substr(0, sent.find("ok}") + 3), "\x1B[1;31m|14Bob^[[2J\x1B[0;37;40m has  42 points {ok}") << sent;
}

TEST(Output, PrintFormatsWithExplicitAndNestedFields) {
    // A nested field takes its width from an argument: number 3 holds 4, so c is padded to four.
    // Without numbers the arguments are taken in order: d, its width 3, then e.
    const std::string sent = sent_for([](Door& door) { door.print("[{1}-{0}] [{2:>{3}}]", "a", "b", "c", 4).print("[{:>{}}|{}]", "d", 3, 'e'); });
    EXPECT_EQ(sent.substr(0, sent.find("e]") + 2), "[b-a] [   c][  d|e]") << sent;
}

TEST(Output, StreamedValuesAndTheCursor) {
    // at() takes the column first while the sequence sent has the row first, so at(10, 5) becomes
    // 5;10H.
    const std::string sent = sent_for([](Door& door) {
        door << "n=" << 7 << ' ' << 2.5 << tessavane::nl << tessavane::at(10, 5) << tessavane::colour("bright white on blue")
             << "X";
    });
    EXPECT_EQ(sent.substr(0, sent.find('X') + 1), "n=7 2.5\r\n\x1B[5;10H\x1B[1;44mX") << sent;
}

TEST(Output, TheSysopsScreenShowsTheSameTextInItsColours) {
    Session session;
    session.run([&session](Door& door) {
        door.clear();
        door << tessavane::at(3, 2) << tessavane::piped("|15|17Hi");
        door.flush();
        EXPECT_EQ(door.current_colour().attribute, 0x1F);
        EXPECT_EQ(session.screen_row(2), "  Hi");
        EXPECT_EQ(session.screen_colour(3, 2).attribute, 0x1F);
        return 0;
    });
}

}  // namespace
