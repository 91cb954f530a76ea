// The DOS text-line splitter shared by door.cfg, the custom drop file and the
// text drop files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door/util/text_lines.h"

namespace {

// Holds its own copy of the text, so a collected line stays valid whatever the splitter does next.
// The defaulted equality compares the end as well, so a right text with a wrong end still fails.
struct Line {
    std::string text;
    LineEnd end;
    bool operator==(const Line&) const = default;
};

// The flag is read before the first line is taken, so text_lines itself must have found the Ctrl-Z
// by the time it returns.
std::vector<Line> split(const std::string& bytes, size_t limit, LongLines mode, bool* ctrl_z = nullptr) {
    DosText text = text_lines(bytes, limit, mode);
    if (ctrl_z != nullptr) *ctrl_z = text.ctrl_z;
    std::vector<Line> lines;
    TextLine line{};
    while (text_next_line(text, line)) lines.push_back({std::string(line.text), line.end});
    return lines;
}

using enum LineEnd;

struct Case {
    const char* label;
    std::string bytes;
    // Counts the bytes of the text without its line end: "abc\r\n" is whole at a limit of 3.
    size_t limit;
    LongLines mode;
    std::vector<Line> lines;
    bool ctrl_z;
};

TEST(TextLines, SplitsAtLineEndsAndStopsAtCtrlZ) {
    // At a limit of 3, CUT turns "abcdef\r\n" into "abc" with CRLF and drops "def", while SPLIT
    // turns "abcdefg\n" into "abc" and "def" with NONE, then "g" with LF. The literals are broken
    // after \x1a because a hex escape would take a following "b" or "c" as another digit.
    const Case cases[] = {
        {"empty", "", 80, LongLines::CUT, {}, false},
        {"LF lines", "a\nb\n", 80, LongLines::CUT, {{"a", LF}, {"b", LF}}, false},
        {"CR LF, last line without an end", "a\r\nb", 80, LongLines::CUT, {{"a", CRLF}, {"b", NONE}}, false},
        {"CR inside a line is a character", "a\rb\n", 80, LongLines::CUT, {{"a\rb", LF}}, false},
        {"CR before CR LF is a character", "a\r\r\n", 80, LongLines::CUT, {{"a\r", CRLF}}, false},
        {"lone CR ends the last line", "a\r", 80, LongLines::CUT, {{"a", CR}}, false},
        {"lone CR before the Ctrl-Z", "a\r\x1a" "b\n", 80, LongLines::CUT, {{"a", CR}}, true},
        {"Ctrl-Z first", "\x1a" "abc\n", 80, LongLines::CUT, {}, true},
        {"Ctrl-Z inside a line", "ab\x1a" "c\n", 80, LongLines::CUT, {{"ab", NONE}}, true},
        {"empty lines", "\n\r\n", 80, LongLines::CUT, {{"", LF}, {"", CRLF}}, false},
        {"NUL is a character", std::string("a\0b\n", 4), 80, LongLines::CUT, {{std::string("a\0b", 3), LF}}, false},
        {"long line cut", "abcdef\r\nxy\n", 3, LongLines::CUT, {{"abc", CRLF}, {"xy", LF}}, false},
        {"long last line cut", "abcdef", 3, LongLines::CUT, {{"abc", NONE}}, false},
        {"line of the limit is whole", "abc\r\nd", 3, LongLines::CUT, {{"abc", CRLF}, {"d", NONE}}, false},
        {"long line split", "abcdefg\nxy", 3, LongLines::SPLIT,
         {{"abc", NONE}, {"def", NONE}, {"g", LF}, {"xy", NONE}}, false},
        {"split before a CR", "abc\rd\r\n", 3, LongLines::SPLIT, {{"abc", NONE}, {"\rd", CRLF}}, false},
        {"line of the limit is not split", "abc\r\n", 3, LongLines::SPLIT, {{"abc", CRLF}}, false},
        {"line of the limit with a lone CR", "abc\r", 3, LongLines::SPLIT, {{"abc", CR}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        bool ctrl_z = false;
        EXPECT_EQ(split(c.bytes, c.limit, c.mode, &ctrl_z), c.lines);
        EXPECT_EQ(ctrl_z, c.ctrl_z);
    }
}

// With no line over the limit, the lines and their ends give back every
// byte before the Ctrl-Z: nothing is lost or added between them.
TEST(TextLines, LinesAndEndsGiveBackTheText) {
    // The text with NULs needs its explicit length, or the string would end at the first one.
    const std::string texts[] = {
        "one\r\ntwo\nthree", "a\rb\r\n\r\n\n", "x\r", "\r\r\n\r", "last\r\n\x1a" "junk", std::string("\0\n\0", 3),
    };
    for (const std::string& bytes : texts) {
        for (const LongLines mode : {LongLines::CUT, LongLines::SPLIT}) {
            std::string joined;
            // "\r\r\n\r" comes apart as "\r" with CRLF and "" with CR, which join to the same four
            // bytes.
            for (const Line& line : split(bytes, 4096, mode)) joined += line.text + std::string(text_line_end(line.end));
            // Without a Ctrl-Z, find gives npos and substr keeps the whole text.
            EXPECT_EQ(joined, bytes.substr(0, bytes.find('\x1a'))) << bytes;
        }
    }
}

}  // namespace
