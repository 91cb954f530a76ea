/*
 * Checks the scan that decides whether some game is waiting for the caller's move, and how the
 * notifier takes its first argument. A scan test names the caller in the global door, writes an
 * index of game numbers and the matching game files into a temporary directory, runs
 * turn_scan_games() and reads turn_found. The record() helper lays out a game file with its two
 * names, turn and state at fixed offsets. Both the door and the scan result outlive a test, so
 * SetUp resets them.
 */
#include <gtest/gtest.h>

#include <string>

#include "door/core/door_control.h"
#include "door/core/startup.h"
#include "notifier/turn_scan.h"
#include "tests/support/temp_dir.h"

namespace {

// A turn of 0 belongs to player one and 1 to player two; another value belongs to neither. Only
// state 0 counts as a game in play.
struct Game {
    std::string one;
    std::string two;
    uint8_t turn = 0;
    uint8_t state = 0;
};

// Each replace overwrites as many bytes as it inserts, so the offsets stay fixed: names at 0 and
// 131, turn at 266, state at 267. A smaller size cuts the record from the end; 10 leaves just the
// start of the first name.
std::string record(const Game& game, size_t size = GAME_RECORD_SIZE) {
    std::string bytes(GAME_RECORD_SIZE, '\0');
    bytes.replace(0, game.one.size(), game.one);
    bytes.replace(131, game.two.size(), game.two);
    bytes[266] = static_cast<char>(game.turn);
    bytes[267] = static_cast<char>(game.state);
    // Bytes the notifier does not interpret carry something, as real files do.
    bytes[300] = 'x';
    return bytes.substr(0, size);
}

class TurnScan : public ::testing::Test {
protected:
    void SetUp() override {
        door_reset_runtime();
        turn_reset_state();
    }
    void caller(const char* name, const char* alias = "") {
        std::snprintf(door.user_name, sizeof door.user_name, "%s", name);
        std::snprintf(door.user_alias, sizeof door.user_alias, "%s", alias);
    }
    // Writes one byte per slot and no padding, so the index may be shorter than 25 bytes. A slot
    // of 0 is empty.
    void index(std::initializer_list<int> slots) {
        std::string bytes;
        for (int n : slots) bytes.push_back(static_cast<char>(n));
        dir.write("data/games.dat", bytes);
    }
    void game(int number, const Game& g, size_t size = GAME_RECORD_SIZE) {
        dir.write("data/game" + std::to_string(number) + ".dat", record(g, size));
    }
    TempDir dir;
};

struct Case {
    const char* label;
    const char* caller;
    const char* alias;
    Game game;
    bool found;
};

class TurnScanCases : public TurnScan, public ::testing::WithParamInterface<Case> {};

TEST_P(TurnScanCases, DecidesWhetherItIsTheCallersMove) {
    const Case& c = GetParam();
    caller(c.caller, c.alias);
    index({7});
    game(7, c.game);
    turn_scan_games();
    EXPECT_EQ(turn_found != 0, c.found) << c.label;
}

// A non-empty alias replaces the name in the comparison. When the first name matches, the second
// is not considered, even if it is the same. Only the letters A to Z fold: [ and { differ by 0x20
// just as a and A do, and so do 0xC9 and 0xE9, yet neither pair may match.
INSTANTIATE_TEST_SUITE_P(
    Rules, TurnScanCases,
    ::testing::Values(
        Case{"letters fold", "john smith", "", {"John Smith", "Bob", 0, 0}, true},
        Case{"first player matched, turn is the second's", "John Smith", "", {"John Smith", "John Smith", 1, 0}, false},
        Case{"second player's turn", "Bob Jones", "", {"John Smith", "BOB JONES", 1, 0}, true},
        Case{"game not in play", "John Smith", "", {"John Smith", "Bob", 0, 1}, false},
        Case{"turn value of neither", "John Smith", "", {"John Smith", "Bob", 2, 0}, false},
        Case{"alias is compared, name never", "John Smith", "Zed", {"John Smith", "Bob", 0, 0}, false},
        Case{"alias matches", "John Smith", "Zed", {"zed", "Bob", 0, 0}, true},
        Case{"trailing blank in the record", "John Smith", "", {"John Smith ", "Bob", 0, 0}, false},
        Case{"bytes above 127 do not fold", "J\xe9r\xf4me", "", {"J\xc9R\xd4ME", "Bob", 0, 0}, false},
        Case{"bytes above 127 match exactly", "j\xe9r\xf4me", "", {"J\xe9R\xf4ME", "Bob", 0, 0}, true},
        Case{"punctuation does not fold", "o'brien", "", {"O'BRIEN", "x", 0, 0}, true},
        Case{"[ is not {", "a[b", "", {"A{B", "x", 0, 0}, false}),
    [](const ::testing::TestParamInfo<Case>& info) { return "case" + std::to_string(info.index); });

TEST_F(TurnScan, ATurnInALaterSlotIsFoundPastEmptyMissingAndOtherPlayersSlots) {
    caller("Ann");
    // Ann's turn sits in the last slot, so the scan has to carry on past empty slots, a game where
    // Bob moves and a game without a file.
    index({0, 3, 0, 9, 4});
    game(3, {"Ann", "Bob", 1, 0});  // the opponent's move
    // game 9's file is missing: skipped
    game(4, {"Bob", "Ann", 1, 0});
    turn_scan_games();
    EXPECT_TRUE(turn_found);
}

TEST_F(TurnScan, OnlySlotsWithinTheFirst25BytesCount) {
    caller("Ann");
    std::string bytes(25, '\0');
    bytes += '\x05';  // slot 26 is beyond the index
    dir.write("data/games.dat", bytes);
    // This game would count as Ann's turn, so only its place at offset 25 in the index keeps it
    // out.
    game(5, {"Ann", "Bob", 0, 0});
    turn_scan_games();
    EXPECT_FALSE(turn_found);
}

TEST_F(TurnScan, NoIndexOrEmptyIndexShowsNothing) {
    caller("Ann");
    turn_scan_games();
    EXPECT_FALSE(turn_found);
    index({0, 0, 0});
    turn_scan_games();
    EXPECT_FALSE(turn_found);
}

TEST_F(TurnScan, ShortGameFileReadsMissingBytesAsZero) {
    // Only the first player's name is in the file: turn and state read as 0.
    caller("Ann");
    index({1});
    // The record asks for turn 1 and state 1, but the cut at 10 bytes drops both. Read as zeros
    // they mean player one's move in a running game, so Ann is found.
    game(1, {"Ann", "", 1, 1}, 10);
    turn_scan_games();
    EXPECT_TRUE(turn_found);
}

TEST_F(TurnScan, EmptyCallerMatchesEmptyName) {
    caller("");
    index({1});
    game(1, {"", "", 0, 0}, 0);
    turn_scan_games();
    EXPECT_TRUE(turn_found);
}

TEST_F(TurnScan, NameWithoutTerminatorStaysInsideItsField) {
    // A first name that fills its whole field is compared up to the second
    // name's offset, never beyond.
    caller(std::string(35, 'A').c_str());
    index({1});
    // The name fills offsets 0 to 130 with no zero byte before Bob. The caller's shorter run of A
    // is only a prefix of it, and a prefix must not count as a match.
    Game g{std::string(131, 'A'), "Bob", 0, 0};
    game(1, g);
    turn_scan_games();
    EXPECT_FALSE(turn_found);
}

TEST_F(TurnScan, GameNumbersAboveNineUseTheirDecimalName) {
    caller("Ann");
    // A slot holds the number as one binary byte, while the file name spells it out as
    // game123.dat.
    index({123});
    game(123, {"Ann", "Bob", 0, 0});
    turn_scan_games();
    EXPECT_TRUE(turn_found);
}

TEST(NotifierArguments, FirstArgumentIsTakenWholeToTheLongestLinuxPath) {
    // The second length is the longest that still leaves room for the terminating zero in the path
    // field.
    for (const size_t length : {size_t{70}, static_cast<size_t>(DOOR_PATH_SIZE - 1)}) {
        door_reset_runtime();
        const std::string long_path(length, 'p');
        const char* argv[] = {"vorna-notify", long_path.c_str(), "extra"};
        notifier_take_arguments(3, argv);
        EXPECT_EQ(std::string(door.drop_file_path), long_path);
    }

    // The loop left a long path behind; without this reset the empty check below could not hold.
    door_reset_runtime();
    const char* none[] = {"vorna-notify"};
    notifier_take_arguments(1, none);
    EXPECT_EQ(door.drop_file_path[0], '\0');
}

}  // namespace
