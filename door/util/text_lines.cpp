// Lines of a DOS text file held in memory.
#include "door/util/text_lines.h"

DosText text_lines(std::string_view bytes, size_t limit, LongLines long_lines) {
    const size_t ctrl_z = bytes.find(TEXT_CTRL_Z);
    return DosText{bytes.substr(0, ctrl_z), limit, long_lines, ctrl_z != std::string_view::npos};
}

bool text_next_line(DosText& text, TextLine& line) {
    if (text.rest.empty()) return false;
    const size_t lf = text.rest.find('\n');
    std::string_view raw = text.rest.substr(0, lf);
    size_t consumed = lf == std::string_view::npos ? raw.size() : lf + 1;
    LineEnd end = lf == std::string_view::npos ? LineEnd::NONE : LineEnd::LF;
    if (!raw.empty() && raw.back() == '\r') {
        raw.remove_suffix(1);
        end = end == LineEnd::LF ? LineEnd::CRLF : LineEnd::CR;
    }
    if (raw.size() > text.limit) {
        if (text.long_lines == LongLines::SPLIT) {
            // The first piece ends where the limit falls; the rest is read
            // from there as the next line.
            raw = raw.substr(0, text.limit);
            consumed = text.limit;
            end = LineEnd::NONE;
        } else {
            raw = raw.substr(0, text.limit);
        }
    }
    text.rest.remove_prefix(consumed);
    line = TextLine{raw, end};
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
