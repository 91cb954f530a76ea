// Drop files for end-to-end tests, written as BBS packages write them.
#pragma once

#include <sstream>
#include <string>
#include <vector>

// What a test chooses of a DOOR.SYS; the rest is a fixed, typical caller.
// The fields are in the order of their lines.
struct DoorSysFields {
    std::string port = "COM1:";          // line 1
    std::string speed = "38400";         // lines 2 and 5
    std::string node = "3";              // line 4
    std::string name = "John Smith";     // line 10
    std::string security = "75";         // line 15
    int minutes = 45;                    // line 19, and as seconds line 18
    std::string graphics = "GR";         // line 20
    std::string sysop = "Sysop Name";    // line 35
    std::string alias = "Johnny";        // line 36
    std::string eol = "\r\n";            // after every line
    bool four_digit_years = false;       // the dates (lines 17, 25, 32) as MM-DD-YYYY
    // Only the port, the speeds, name, alias, minutes (line 19 alone) and
    // graphics are written; every other line is 0.
    bool bare = false;
};

// A DOOR.SYS of the 52-line layout; by default for John Smith on COM1 at
// 38400 with ANSI, lines ending in CR LF.
inline std::string door_sys(const DoorSysFields& f = {}) {
    auto date = [&](const char* month_day, const char* century, const char* year) {
        return std::string(month_day) + (f.four_digit_years ? century : "") + year;
    };
    std::vector<std::string> lines(52, "0");
    if (f.bare) {
        lines[0] = f.port;
        lines[1] = lines[4] = f.speed;
        lines[9] = f.name;
        lines[18] = std::to_string(f.minutes);
        lines[19] = f.graphics;
        lines[35] = f.alias;
    } else {
        lines = {f.port, f.speed, "8", f.node, f.speed, "Y", "Y", "Y", "Y", f.name,                       // 1-10
                 "Springfield", "555-1212", "555-1213", "SECRET", f.security, "12",                       // 11-16
                 date("12-01-", "20", "26"), std::to_string(f.minutes * 60), std::to_string(f.minutes),   // 17-19
                 f.graphics, "23", "Y", "1,2,3", "7", date("12-31-", "20", "27"), "42", "Z", "3", "4",    // 20-29
                 "100", "9999", date("01-02-", "19", "90"), "C:\\BBS\\", "C:\\BBS\\", f.sysop, f.alias,   // 30-36
                 "00:00", "Y", "Y", "Y", "14", "0", "10:00", "09:00", "32768", "0", "5", "10",            // 37-48
                 "Nice caller", "0", "7", "0"};                                                           // 49-52
    }
    std::string text;
    for (const auto& line : lines) text += line + f.eol;
    return text;
}

// What a test chooses of a DOOR32.SYS; by default John Smith on a socket.
struct Door32SysFields {
    int comm_type = 2;                   // 0 local, 1 serial, 2 socket
    int handle = 0;                      // the open line's descriptor
    std::string speed = "38400";
    std::string bbs = "Test BBS";
    std::string record = "12";
    std::string name = "John Smith";
    std::string alias = "John Smith";
    std::string security = "50";
    int minutes = 60;
    int emulation = 1;                   // 0 ASCII, 1 ANSI, 2 AVATAR
    std::string node = "1";
};

// The 11-line DOOR32.SYS: comm type, handle, speed, BBS, record, real name,
// alias, security, minutes, emulation, node.
inline std::string door32_sys(const Door32SysFields& f = {}) {
    const std::vector<std::string> lines = {std::to_string(f.comm_type), std::to_string(f.handle), f.speed, f.bbs,
                                            f.record, f.name, f.alias, f.security, std::to_string(f.minutes),
                                            std::to_string(f.emulation), f.node};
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
