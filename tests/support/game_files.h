// Vorna game files for tests: a record with the four fields the notifier
// reads, a games index, the usual game in which it is John Smith's move, and
// the notice the notifier shows when it is.
#pragma once

#include <initializer_list>
#include <string>

#include "tests/support/temp_dir.h"

// The notice as the caller's screen shows it, and as it is sent with ANSI
// colour (bright white on blue) ahead of it.
inline const std::string kNotice = "    It Is Your Turn In Vorna      ";
inline const std::string kAnsiNotice = "\x1b[0;1;37;44m" + kNotice;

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

// A data directory with one game, number 4 in the third slot of the index,
// in which it is the second player's, John Smith's, move.
inline void write_johns_turn(const TempDir& dir) {
    dir.write("data/games.dat", game_index({0, 0, 4}));
    dir.write("data/game4.dat", game_record("Opponent", "John Smith", 1, 0));
}
