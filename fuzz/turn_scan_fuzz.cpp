// Any bytes as the game index and as a game record, with any caller name, in
// memory: nothing is read past the bytes given, a short file reads as though
// the rest were zero, and the case of the letters a-z in the caller's name
// changes nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "notifier/turn_scan.h"

namespace {

std::string swap_case(std::string_view text) {
    std::string swapped(text);
    for (char& c : swapped) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        else if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return swapped;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte gives the length of the caller's name, which follows;
    // the rest is the file, as the index and as a record.
    const std::string input = bytes_of(data + 1, size - 1);
    const size_t name_length = data[0] % 64 < input.size() ? data[0] % 64 : input.size();
    const std::string caller = input.substr(0, name_length);
    const std::string file = input.substr(name_length);

    for (int slot = -1; slot <= GAME_INDEX_SLOTS; ++slot) {
        const uint8_t game = turn_index_game(file, slot);
        const bool inside = slot >= 0 && slot < GAME_INDEX_SLOTS && static_cast<size_t>(slot) < file.size();
        if (game != (inside ? static_cast<uint8_t>(file[static_cast<size_t>(slot)]) : 0)) std::abort();
    }

    const bool move = turn_is_callers_move(file, caller);
    std::string padded = file;
    if (padded.size() < static_cast<size_t>(GAME_RECORD_SIZE)) padded.resize(GAME_RECORD_SIZE, '\0');
    if (turn_is_callers_move(padded, caller) != move) std::abort();
    if (turn_is_callers_move(file, swap_case(caller)) != move) std::abort();
    turn_reset_state();
    return 0;
}
