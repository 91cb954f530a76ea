// The Vorna turn scan: looks through the game index and the game files for
// the first game in which it is the caller's move, and shows the notice.
#include "notifier/turn_scan.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "door/core/door_control.h"
#include "door/terminal/output.h"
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

// A NUL-terminated name inside the record; a name that runs to the end of
// its field without a NUL ends there, so nothing past the record is read.
std::string_view record_name(int offset, int field_end) {
    const auto* start = reinterpret_cast<const char*>(game_record.data() + offset);
    const auto* nul = static_cast<const char*>(std::memchr(start, '\0', static_cast<size_t>(field_end - offset)));
    return {start, nul != nullptr ? static_cast<size_t>(nul - start) : static_cast<size_t>(field_end - offset)};
}

// Reads up to `size` bytes of a file into `buffer`; false when it does not open.
bool read_raw(const char* path, uint8_t* buffer, size_t size) {
    // Only an ordinary file, and no more of it than the buffer holds: a pipe
    // or a terminal in a game file's place must not stall the scan.
    FILE* file = plat_fopen_read(path, size);
    if (file == nullptr) return false;
    (void)std::fread(buffer, 1, size, file);
    std::fclose(file);
    return true;
}

}  // namespace

void notifier_take_arguments(int argc, const char* const* argv) {
    if (argc > 1 && argv[1] != nullptr) str_copy_bounded(door.drop_file_path, argv[1], sizeof door.drop_file_path);
}

void turn_scan_games() {
    game_index.fill(0);
    read_raw(kGameIndexPath, game_index.data(), game_index.size());

    const std::string_view caller = door.user_alias[0] != '\0' ? std::string_view(door.user_alias)
                                                                 : std::string_view(door.user_name);

    for (int slot = 0; slot < GAME_INDEX_SLOTS && !turn_found; ++slot) {
        const uint8_t number = game_index[static_cast<size_t>(slot)];
        if (number == 0) continue;
        char path[32];
        std::snprintf(path, sizeof path, "data\\game%u.dat", static_cast<unsigned>(number));
        game_record.fill(0);
        if (!read_raw(path, game_record.data(), game_record.size())) continue;

        const uint8_t turn_player = game_record[kTurnPlayer];
        const uint8_t play_state = game_record[kPlayState];
        if (str_equal_ignoring_case(caller, record_name(kPlayerOneName, kPlayerTwoName))) {
            if (play_state == 0 && turn_player == 0) turn_found = 1;
            continue;
        }
        if (str_equal_ignoring_case(caller, record_name(kPlayerTwoName, kTurnPlayer)) && play_state == 0 && turn_player == 1)
            turn_found = 1;
    }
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
