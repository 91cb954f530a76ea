// The Vorna turn scan: looks through the game index and the game files for
// the first game in which it is the caller's move, and shows the notice.
#include "notifier/turn_scan.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "door/core/door_control.h"
#include "door/core/log.h"
#include "door/terminal/output.h"
#include "door/util/files.h"
#include "door/util/strings.h"
#include "platform/files.h"

uint16_t turn_found = 0;

namespace {

constexpr const char* kGameIndexPath = "data\\games.dat";
constexpr int kPlayerOneName = 0;
constexpr int kPlayerTwoName = 131;
constexpr int kTurnPlayer = 266;
constexpr int kPlayState = 267;

std::array<uint8_t, GAME_INDEX_SLOTS> game_index{};
std::array<uint8_t, GAME_RECORD_SIZE> game_record{};

// Copies the first bytes of a file into a buffer of fixed size; what a short
// file leaves of the buffer is zero.
template <size_t N>
void fill_from(std::array<uint8_t, N>& buffer, std::string_view bytes) {
    buffer.fill(0);
    std::memcpy(buffer.data(), bytes.data(), bytes.size() < N ? bytes.size() : N);
}

// A NUL-terminated name inside the record; a name that runs to the end of
// its field without a NUL ends there, so nothing past the record is read.
std::string_view record_name(int offset, int field_end) {
    const auto* start = reinterpret_cast<const char*>(game_record.data() + offset);
    const auto* nul = static_cast<const char*>(std::memchr(start, '\0', static_cast<size_t>(field_end - offset)));
    return {start, nul != nullptr ? static_cast<size_t>(nul - start) : static_cast<size_t>(field_end - offset)};
}

// The scan's files are read as one run: their descriptors are closed
// together when the scan ends.
class ScanReads {
public:
    ScanReads() = default;
    ScanReads(const ScanReads&) = delete;
    ScanReads& operator=(const ScanReads&) = delete;
    ~ScanReads() { plat_end_read_run(run_); }
    bool read(const char* path, uint64_t limit, std::string& content) {
        return plat_read_regular_kept(run_, path, limit, content);
    }

private:
    PlatReadRun run_;
};

}  // namespace

void notifier_take_arguments(int argc, const char* const* argv) {
    if (argc > 1 && argv[1] != nullptr) str_copy_bounded(door.drop_file_path, argv[1], sizeof door.drop_file_path);
}

uint8_t turn_index_game(std::string_view index_bytes, int slot) {
    if (slot < 0 || slot >= GAME_INDEX_SLOTS) return 0;
    fill_from(game_index, index_bytes);
    return game_index[static_cast<size_t>(slot)];
}

bool turn_is_callers_move(std::string_view record_bytes, std::string_view caller) {
    fill_from(game_record, record_bytes);
    const uint8_t turn_player = game_record[kTurnPlayer];
    const uint8_t play_state = game_record[kPlayState];
    if (play_state != 0) return false;
    // The first player's name decides alone when it is the caller's.
    if (str_equal_ignoring_case(caller, record_name(kPlayerOneName, kPlayerTwoName))) return turn_player == 0;
    return str_equal_ignoring_case(caller, record_name(kPlayerTwoName, kTurnPlayer)) && turn_player == 1;
}

void turn_scan_games() {
    // Only ordinary files, and no more of them than the index and a record
    // hold: a pipe or a terminal in a game file's place must not stall the
    // scan.
    ScanReads files;
    std::string index;
    const bool index_read = files.read(kGameIndexPath, GAME_INDEX_SLOTS, index);

    const std::string_view caller = door.user_alias[0] != '\0' ? std::string_view(door.user_alias)
                                                                 : std::string_view(door.user_name);

    std::string record;
    int named = 0;  // games the index names
    int read = 0;   // of them, the files that were read
    std::string missing;
    for (int slot = 0; slot < GAME_INDEX_SLOTS && !turn_found; ++slot) {
        const uint8_t number = turn_index_game(index, slot);
        if (number == 0) continue;
        ++named;
        char path[32] = "data\\game";
        char* end = std::to_chars(path + 9, path + 20, static_cast<unsigned>(number)).ptr;
        std::memcpy(end, ".dat", 5);
        if (!files.read(path, GAME_RECORD_SIZE, record)) {
            // A game the disk does not give is not taken for one without
            // the caller's move; the sysop learns which file failed.
            if (plat_last_open_problem() == PLAT_FILE_READ_ERROR)
                log_text(("Game file not read: " + file_shown_path(path) + ": " +
                          plat_file_problem_text(PLAT_FILE_READ_ERROR))
                             .c_str());
            missing += (missing.empty() ? "" : ", ") + std::string(path + 5);
            continue;
        }
        ++read;
        if (turn_is_callers_move(record, caller)) turn_found = 1;
    }
    if (turn_found) return;
    // No turn: the sysop is told whether the game files were there at all,
    // and otherwise which name was looked for, since BBSes fill the alias
    // and the name differently.
    auto games = [](int count) { return std::to_string(count) + (count == 1 ? " game" : " games"); };
    std::string why;
    if (index_read) {
        if (named == 0)
            why = "Game files not found: " + file_shown_path(kGameIndexPath) + " names no game";
        else if (read == 0)
            why = "Game files not found: none of the games " + file_shown_path(kGameIndexPath) + " names is there (" +
                  missing + ")";
        else if (door.user_alias[0] != '\0')
            why = "No turn for " + std::string(caller) + " (the alias; the name " + door.user_name +
                  " is not compared when there is an alias) in " + games(read);
        else
            why = "No turn for " + std::string(caller) + " (the name; there is no alias) in " + games(read);
    } else {
        const PlatFileProblem data = plat_file_problem("data", UINT64_MAX);
        why = data == PLAT_FILE_DIRECTORY ? "Game files not found: " + file_shown_path(kGameIndexPath) + ": " +
                                                plat_file_problem_text(plat_file_problem(kGameIndexPath, UINT64_MAX))
                                          : "Game files not found: " + file_shown_path("data") + ": " +
                                                plat_file_problem_text(data);
    }
    log_text(why.c_str());
}

void turn_show_notice() {
    term_set_colour(TURN_NOTICE_COLOUR);
    term_print(TURN_NOTICE_TEXT);
}

void turn_reset_state() {
    turn_found = 0;
    game_index.fill(0);
    game_record.fill(0);
}
