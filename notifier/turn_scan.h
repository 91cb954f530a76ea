// The Vorna turn scan and its notice.
#pragma once

#include <cstdint>
#include <string_view>

constexpr int GAME_INDEX_SLOTS = 25;
constexpr int GAME_RECORD_SIZE = 372;
constexpr uint8_t TURN_NOTICE_COLOUR = 0x1F;
constexpr const char* TURN_NOTICE_TEXT = "    It Is Your Turn In Vorna      ";

extern uint16_t turn_found;

// Takes the drop file's path (or directory) from the first argument, cut to
// the 59 characters the control record holds.
void notifier_take_arguments(int argc, const char* const* argv);
// The game number in a slot of the game index (data\games.dat: one byte a
// slot, 0 for none), from the index file's bytes; a slot past a short file's
// end holds none.
uint8_t turn_index_game(std::string_view index_bytes, int slot);
// Whether a game record (a game file's bytes, GAME_RECORD_SIZE of them; a
// short file reads as though the rest were zero) is a running game in which
// it is the caller's move. Names compare without regard to the case of a-z.
bool turn_is_callers_move(std::string_view record_bytes, std::string_view caller);
// Looks through the game index and the game files named in it, in order, for
// the first game in which it is the caller's move, and sets turn_found.
void turn_scan_games();
void turn_show_notice();
void turn_reset_state();
