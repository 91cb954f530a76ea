// The Vorna turn scan and its notice.
#pragma once

#include <cstdint>

constexpr int GAME_INDEX_SLOTS = 25;
constexpr int GAME_RECORD_SIZE = 372;
constexpr uint8_t TURN_NOTICE_COLOUR = 0x1F;
constexpr const char* TURN_NOTICE_TEXT = "    It Is Your Turn In Vorna      ";

extern uint16_t turn_found;

// Takes the drop file's path (or directory) from the first argument, cut to
// the 59 characters the control record holds.
void notifier_take_arguments(int argc, const char* const* argv);
void turn_scan_games();
void turn_show_notice();
void turn_reset_state();
