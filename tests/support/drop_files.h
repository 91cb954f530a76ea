// Drop files for end-to-end tests, written as BBS packages write them.
#pragma once

#include <sstream>
#include <string>
#include <vector>

// What a test chooses of a DOOR.SYS; the rest is a fixed, typical caller.
struct DoorSysFields {
    std::string node = "3";
    std::string security = "75";
    int minutes = 45;
    std::string alias = "Johnny";
};

// A DOOR.SYS of the 52-line layout for John Smith on COM1 at 38400 with ANSI,
// lines ending in CR LF.
inline std::string door_sys(const DoorSysFields& f = {}) {
    const std::vector<std::string> lines = {
        "COM1:", "38400", "8", f.node, "38400", "Y", "Y", "Y", "Y", "John Smith",           // 1-10
        "Springfield", "555-1212", "555-1213", "SECRET", f.security, "12", "12-01-26",       // 11-17
        std::to_string(f.minutes * 60), std::to_string(f.minutes), "GR", "23", "Y", "1,2,3",  // 18-23
        "7", "12-31-27", "42", "Z", "3", "4", "100", "9999", "01-02-90", "C:\\BBS\\",       // 24-33
        "C:\\BBS\\", "Sysop Name", f.alias, "00:00", "Y", "Y", "Y", "14", "0", "10:00",     // 34-43
        "09:00", "32768", "0", "5", "10", "Nice caller", "0", "7", "0"};                    // 44-52
    std::string text;
    for (const auto& line : lines) text += line + "\r\n";
    return text;
}

// Line n (1-based) of a text file, without its line end.
inline std::string line_of(const std::string& text, size_t n) {
    std::istringstream in(text);
    std::string line;
    for (size_t i = 0; i < n && std::getline(in, line); ++i) {
        if (i + 1 == n) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return line;
        }
    }
    return "<missing line " + std::to_string(n) + ">";
}
