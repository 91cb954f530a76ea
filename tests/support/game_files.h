// Vorna game files for tests: a record with the four fields the notifier
// reads, and a games index.
#pragma once

#include <initializer_list>
#include <string>

// A 372-byte game record: the players' names at 0 and 131, whose move it is
// at 266 and the play state at 267; every other byte 0.
inline std::string game_record(const std::string& one, const std::string& two, int turn, int state) {
    std::string bytes(372, '\0');
    bytes.replace(0, one.size(), one);
    bytes.replace(131, two.size(), two);
    bytes[266] = static_cast<char>(turn);
    bytes[267] = static_cast<char>(state);
    return bytes;
}

// A 25-byte games index holding the given game numbers in its first slots.
inline std::string game_index(std::initializer_list<int> numbers) {
    std::string bytes(25, '\0');
    size_t slot = 0;
    for (int n : numbers) bytes[slot++] = static_cast<char>(n);
    return bytes;
}
