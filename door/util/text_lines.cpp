// Lines of a DOS text file held in memory.
#include "door/util/text_lines.h"

#include <cstring>

DosText text_lines(std::string_view bytes, size_t limit, LongLines long_lines) {
    const size_t ctrl_z = bytes.find(TEXT_CTRL_Z);
    return DosText{bytes.substr(0, ctrl_z), limit, long_lines, ctrl_z != std::string_view::npos};
}

bool text_next_line(DosText& text, TextLine& line) {
    const size_t left = text.rest.size();
    if (left == 0) return false;
    const char* start = text.rest.data();
    const auto* lf = static_cast<const char*>(std::memchr(start, '\n', left));
    size_t length = lf != nullptr ? static_cast<size_t>(lf - start) : left;
    size_t consumed = lf != nullptr ? length + 1 : left;
    LineEnd end = lf != nullptr ? LineEnd::LF : LineEnd::NONE;
    if (length > 0 && start[length - 1] == '\r') {
        --length;
        end = lf != nullptr ? LineEnd::CRLF : LineEnd::CR;
    }
    if (length > text.limit) {
        length = text.limit;
        // A split line's first piece ends where the limit falls; the rest
        // is read from there as the next line.
        if (text.long_lines == LongLines::SPLIT) {
            consumed = length;
            end = LineEnd::NONE;
        }
    }
    text.rest = std::string_view(start + consumed, left - consumed);
    line = TextLine{std::string_view(start, length), end};
    return true;
}

std::string_view text_line_end(LineEnd end) {
    switch (end) {
        case LineEnd::LF: return "\n";
        case LineEnd::CRLF: return "\r\n";
        case LineEnd::CR: return "\r";
        case LineEnd::NONE: break;
    }
    return "";
}
