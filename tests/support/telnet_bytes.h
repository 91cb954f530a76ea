// Telnet byte strings for tests: the command and option numbers written out
// rather than taken from the library, so that a wrong number there shows, the
// door's opening offers, and a readable dump for comparing bytes.
#pragma once

#include <initializer_list>
#include <string>

// Builds byte strings from pieces, so that table rows read as telnet does.
inline std::string b(std::initializer_list<int> bytes) {
    std::string s;
    for (int v : bytes) s.push_back(static_cast<char>(v));
    return s;
}

// The bytes as two hex digits each, so that a mismatch shows every byte.
inline std::string hex(const std::string& s) {
    std::string out;
    static const char* digits = "0123456789ABCDEF";
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
        out += ' ';
    }
    return out;
}

inline constexpr int IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;
inline constexpr int OPT_BINARY = 0, OPT_ECHO = 1, OPT_SGA = 3, OPT_TTYPE = 24, OPT_NAWS = 31;

// What the door offers when a telnet line opens: it echoes and suppresses
// go-ahead, asks the caller to suppress go-ahead, and both sides go binary.
inline const std::string kOpening =
    b({IAC, WILL, OPT_ECHO, IAC, WILL, OPT_SGA, IAC, DO, OPT_SGA, IAC, DO, OPT_BINARY, IAC, WILL, OPT_BINARY});
// What a client that agrees to everything answers to the opening.
inline const std::string kAgreement =
    b({IAC, DO, OPT_ECHO, IAC, DO, OPT_SGA, IAC, WILL, OPT_SGA, IAC, WILL, OPT_BINARY, IAC, DO, OPT_BINARY});
