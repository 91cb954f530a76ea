/*
 * Checks the bounded text helpers, path joining, name clean-up, stream size and 32-bit division at
 * their limits. The tests share no state. Most of them fill the destination with a marker byte,
 * call the function with a chosen size, and then check both the text and the first byte that must
 * stay untouched. Larger sets of inputs are tables of rows run through one loop, with the row's
 * text or label printed on a failure.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "door/util/strings.h"

namespace {

TEST(StrCopyBounded, CutsToSizeMinusOneAndFillsWithNul) {
    std::array<char, 10> buffer;
    buffer.fill('#');
    str_copy_bounded(buffer.data(), "ABCDEFGH", 5);
    // Size 5 leaves room for four characters and the NUL. Building both strings with a length
    // compares the NULs too.
    EXPECT_EQ(std::string(buffer.data(), 5), std::string("ABCD\0", 5));
    EXPECT_EQ(buffer[5], '#');  // nothing past the n bytes

    buffer.fill('#');
    str_copy_bounded(buffer.data(), "AB", 6);
    // The rest of the stated size is filled with NULs: two characters and four NULs make the six
    // bytes.
    EXPECT_EQ(std::string(buffer.data(), 6), std::string("AB\0\0\0\0", 6));
    EXPECT_EQ(buffer[6], '#');

    buffer.fill('#');
    str_copy_bounded(buffer.data(), "AB", 1);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(buffer[1], '#');

    buffer.fill('#');
    // With size 0 there is no room even for the terminator, so nothing may be written.
    str_copy_bounded(buffer.data(), "AB", 0);
    EXPECT_EQ(buffer[0], '#');
}

TEST(CountedText, ToCountedCutsAndWritesNoNul) {
    std::array<uint8_t, 12> buffer;
    buffer.fill(0xEE);
    str_to_counted(buffer.data(), 4, "John Smith");
    // Byte 0 holds the length and the text starts at byte 1, so "John" ends at byte 4 and byte 5
    // must keep its marker.
    EXPECT_EQ(buffer[0], 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&buffer[1]), 4), "John");
    EXPECT_EQ(buffer[5], 0xEE);

    buffer.fill(0xEE);
    // The limit of 35 exceeds the 12-byte buffer on purpose: just the length and the two
    // characters may be written, and padding up to the limit would run past the array.
    str_to_counted(buffer.data(), 35, "Jo");
    EXPECT_EQ(buffer[0], 2);
    EXPECT_EQ(buffer[3], 0xEE);
}

TEST(CountedText, FromCountedTooLongGivesEmptyText) {
    std::array<uint8_t, 41> source{};
    // A length byte above the limit of 35 is treated as invalid and gives empty text; a length of
    // exactly 35 is accepted below and fills the 36-byte destination with its NUL.
    source[0] = 40;
    std::memset(&source[1], 'x', 40);
    std::array<char, 36> destination;
    destination.fill('#');
    str_from_counted(destination.data(), source.data(), 35);
    EXPECT_STREQ(destination.data(), "");
    EXPECT_EQ(destination[1], '#');  // not copied in part

    source[0] = 35;
    str_from_counted(destination.data(), source.data(), 35);
    EXPECT_EQ(std::string(destination.data()), std::string(35, 'x'));
}

TEST(CountedText, RoundTrip) {
    std::array<uint8_t, 40> counted{};
    std::array<char, 40> text{};
    str_to_counted(counted.data(), 35, "Mary Jane");
    str_from_counted(text.data(), counted.data(), 35);
    EXPECT_STREQ(text.data(), "Mary Jane");
}

struct EndsWithCase {
    const char* text;
    const char* suffix;
    int expected;
};

TEST(StrEndsWith, IgnoresAsciiCaseOnly) {
    // A suffix longer than the text cannot match, an empty suffix matches any text, and "DOOR.SY"
    // fails because it is a beginning and not an end.
    const EndsWithCase cases[] = {
        {"c:\\bbs\\dorinfo1.def", ".DEF", 1},
        {"DEF", ".DEF", 0},
        {"XDORINFO1.DEF", "DORINFO1.DEF", 1},
        {"door.sys", "DOOR.SYS", 1},
        {"door.sys", "DOOR.SY", 0},
        {"anything", "", 1},
        {"", "", 1},
        {"", "A", 0},
        // 0x84 and 0x8E are the lower and upper forms of one letter in the
        // PC code page; they are not folded into each other.
        {"\x84", "\x8E", 0},
        {"\x84", "\x84", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(str_ends_with(c.text, c.suffix), c.expected) << c.text << " / " << c.suffix;
}

struct JoinCase {
    const char* directory;
    const char* name;
    uint16_t size;
    ResultCode result;
    const char* joined;  // nullptr: destination must stay unchanged
};

TEST(PathJoin, JoinsAndRefusesWhatWouldNotFit) {
    // A join is accepted when both lengths plus 2 fit the size: 4 + 3 + 2 = 9 passes with 9 and
    // fails with 8. A backslash is inserted unless the directory is empty or already ends in
    // either kind of slash, even when the rest of the path uses forward slashes.
    const JoinCase cases[] = {
        {"C:\\BBS", "DOOR.SYS", 80, RC_OK, "C:\\BBS\\DOOR.SYS"},
        {"C:\\BBS\\", "DOOR.SYS", 80, RC_OK, "C:\\BBS\\DOOR.SYS"},
        {"", "DOOR.SYS", 80, RC_OK, "DOOR.SYS"},
        {"/home/bbs/", "DOOR.SYS", 80, RC_OK, "/home/bbs/DOOR.SYS"},
        {"/home/bbs", "DOOR.SYS", 80, RC_OK, "/home/bbs\\DOOR.SYS"},
        // length(directory) + length(name) = size - 2: the joined text and NUL fill it exactly.
        {"ABCD", "EFG", 9, RC_OK, "ABCD\\EFG"},
        {"ABCD", "EFG", 8, RC_TOO_LONG, nullptr},
        // A place is counted for the separator even when it is not needed.
        {"ABC\\", "EFG", 8, RC_TOO_LONG, nullptr},
        {"", "EFG", 4, RC_TOO_LONG, nullptr},
        {"", "EFG", 0, RC_TOO_LONG, nullptr},
    };
    for (const auto& c : cases) {
        std::array<char, 100> destination;
        destination.fill('#');
        // Terminates the marker text, so that the untouched buffer can be read as a string and
        // compared after a refusal.
        destination[99] = '\0';
        const std::string before(destination.data());
        EXPECT_EQ(path_join(destination.data(), c.directory, c.name, c.size), c.result) << c.directory << " + " << c.name;
        if (c.joined != nullptr) {
            EXPECT_STREQ(destination.data(), c.joined);
        } else {
            EXPECT_EQ(std::string(destination.data()), before) << c.directory << " + " << c.name;
        }
    }
}

TEST(PathJoin, DestinationMayBeTheDirectoryOrTheName) {
    char buffer[80] = "C:\\BBS";
    EXPECT_EQ(path_join(buffer, buffer, "DOOR.SYS", sizeof buffer), RC_OK);
    EXPECT_STREQ(buffer, "C:\\BBS\\DOOR.SYS");

    char name[80] = "DOOR.SYS";
    // Here the name has to move before the directory is written: "C:\BBS" and its separator take
    // seven bytes and would overwrite the start of the name.
    EXPECT_EQ(path_join(name, "C:\\BBS", name, sizeof name), RC_OK);
    EXPECT_STREQ(name, "C:\\BBS\\DOOR.SYS");
}

struct ProperCase {
    const char* text;
    const char* expected;
};

TEST(StrProperCase, CapitalisesWordStartsAndDropsOneLineFeed) {
    // A word starts at the beginning or after a space, tab, hyphen, dot or comma, but not after an
    // apostrophe or digit. One trailing line feed is removed and a second one stays. The split
    // literals stop the hex escape from swallowing the letters B, C and b, c as further digits.
    const ProperCase cases[] = {
        {"JOHN o'BRIEN-SMITH\n", "John O'brien-Smith"},
        {"mary-jane st.clair", "Mary-Jane St.Clair"},
        {"  bob  ", "  Bob  "},
        {"smith,john\tdoe", "Smith,John\tDoe"},
        {"x\n\n", "X\n"},
        {"\n", ""},
        {"", ""},
        {"\x8E" "BC d\x8E", "\x8E" "bc D\x8E"},
        {"1st place", "1st Place"},
    };
    for (const auto& c : cases) {
        // The text is changed in place, so each row needs a writable copy.
        char buffer[64];
        std::strcpy(buffer, c.text);
        str_proper_case(buffer);
        EXPECT_STREQ(buffer, c.expected) << c.text;
    }
}

struct VisibleCase {
    const char* label;
    std::string source;
    std::string shown;
};

// What terminals would obey in a drop-file name comes out as ^X pairs; the
// CP437 letters and graphics 128-255 stay.
TEST(StrMakeVisible, ControlCodesBecomeCaretPairsAndCp437Stays) {
    // The character after the caret is the code with bit 0x40 flipped: 0x1B becomes '[', 0x07
    // becomes 'G' and 0x7F becomes '?'.
    const VisibleCase cases[] = {
        {"plain", "Ann Lee", "Ann Lee"},
        {"osc52_clipboard", "Eve\x1b]52;c;SGVsbG8=\x07", "Eve^[]52;c;SGVsbG8=^G"},
        {"osc0_title", "Eve\x1b]0;owned\x1b\\", "Eve^[]0;owned^[\\"},
        {"dcs_request", "Eve\x1bP+q544e\x1b\\", "Eve^[P+q544e^[\\"},
        {"dsr_answer_back", "Eve\x1b[6n", "Eve^[[6n"},
        {"cursor_movers", "a\bb\tc\rd\ne\ff", "a^Hb^Ic^Md^Je^Lf"},
        {"first_last_and_del", "\x01\x1f\x7f", "^A^_^?"},
        {"cp437", "J\x81rgen \xb0\xdb\xff\x80\x9b", "J\x81rgen \xb0\xdb\xff\x80\x9b"},
    };
    for (const VisibleCase& c : cases) {
        char buffer[64];
        std::memset(buffer, '#', sizeof buffer);
        // The result counts source characters taken, not bytes written: the three codes 0x01, 0x1F
        // and 0x7F return 3 although six characters are stored.
        EXPECT_EQ(str_make_visible(buffer, c.source.c_str(), sizeof buffer), c.source.size()) << c.label;
        EXPECT_EQ(std::string(buffer), c.shown) << c.label;
    }
}

// A short destination holds whole characters only, and the count taken lets
// the rest follow in a second piece.
TEST(StrMakeVisible, ShortDestinationNeverSplitsAPairAndTheRestFollows) {
    const std::string source = "ab\x1b" "cd";
    std::array<char, 8> buffer;
    buffer.fill('#');
    // "ab" fits with its NUL in 4 bytes; "^[" would need one more.
    size_t taken = str_make_visible(buffer.data(), source.c_str(), 4);
    EXPECT_EQ(taken, 2u);
    // The byte after the NUL keeps its marker, so unlike str_copy_bounded this function does not
    // pad.
    EXPECT_EQ(std::string(buffer.data(), 4), std::string("ab\0#", 4));
    taken += str_make_visible(buffer.data(), source.c_str() + taken, buffer.size());
    EXPECT_EQ(taken, source.size());
    EXPECT_EQ(std::string(buffer.data()), "^[cd");

    buffer.fill('#');
    // A pair and its NUL need three bytes. With two, nothing is taken and the text is empty, so a
    // loop that advances by the result needs a larger buffer to make progress.
    EXPECT_EQ(str_make_visible(buffer.data(), "\x1b", 2), 0u);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(buffer[1], '#');
    EXPECT_EQ(str_make_visible(buffer.data(), "x", 0), 0u);
    EXPECT_EQ(buffer[0], '\0') << "size 0 writes nothing";
    EXPECT_EQ(str_make_visible(buffer.data(), nullptr, buffer.size()), 0u);
    EXPECT_EQ(buffer[0], '\0');
}

TEST(FileSize, ReportsSizeAndKeepsPosition) {
    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    std::fputs("0123456789", file);
    // A position in the middle tells a restored position from one left at the start or the end by
    // the measurement.
    std::fseek(file, 3, SEEK_SET);
    EXPECT_EQ(file_size(file), 10u);
    EXPECT_EQ(std::ftell(file), 3);
    EXPECT_EQ(std::fgetc(file), '3');
    std::fclose(file);
}

TEST(U32Divide, QuotientRemainderAndDivisionByZero) {
    uint32_t quotient = 99;
    uint32_t remainder = 99;
    // 100 is 14 times 7 with 2 left over, and the result 1 reports success.
    EXPECT_EQ(u32_divide(&quotient, &remainder, 100, 7), 1);
    EXPECT_EQ(quotient, 14u);
    EXPECT_EQ(remainder, 2u);

    // Either output may be null when it is not wanted. The dividend has its top bit set, so a
    // signed division would treat it as -1 and give a different quotient.
    EXPECT_EQ(u32_divide(&quotient, nullptr, 0xFFFFFFFFu, 16), 1);
    EXPECT_EQ(quotient, 0x0FFFFFFFu);
    EXPECT_EQ(u32_divide(nullptr, &remainder, 0xFFFFFFFFu, 16), 1);
    EXPECT_EQ(remainder, 15u);

    quotient = 5;
    remainder = 6;
    // Division by zero returns 0 and leaves both outputs as they were, which the distinct values 5
    // and 6 make visible.
    EXPECT_EQ(u32_divide(&quotient, &remainder, 100, 0), 0);
    EXPECT_EQ(quotient, 5u);
    EXPECT_EQ(remainder, 6u);
}

}  // namespace
