// Lines of a DOS text file held in memory.
//
// The text ends at its first Ctrl-Z (what follows belongs to no line) or at
// the end of the bytes. A line ends at LF, with a CR directly before the LF
// belonging to the line end; the last line may also end with a lone CR or
// with nothing at all. Any other CR is a character of its line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

enum class LineEnd : uint8_t { NONE, LF, CRLF, CR };

// What becomes of a line longer than the limit: CUT keeps its first `limit`
// characters and drops the rest; SPLIT gives the rest as further lines
// (without a line end of their own, until the last piece).
enum class LongLines : uint8_t { CUT, SPLIT };

struct TextLine {
    std::string_view text;  // without its line end
    LineEnd end;
};

struct DosText {
    std::string_view rest;  // the bytes not yet split, up to the Ctrl-Z
    size_t limit;
    LongLines long_lines;
    bool ctrl_z;            // the bytes hold a Ctrl-Z
};

constexpr char TEXT_CTRL_Z = 0x1A;

DosText text_lines(std::string_view bytes, size_t limit, LongLines long_lines);
// The next line; false once the text has ended.
bool text_next_line(DosText& text, TextLine& line);
// The bytes of a line end.
std::string_view text_line_end(LineEnd end);
