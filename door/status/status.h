// The sysop's status line on rows 24 and 25.
#pragma once

#include <cstdint>

#include "door/core/shared_types.h"

// The personality draws what the status line shows, told by a code.
using StatusPersonality = void (*)(uint8_t code);

// Personality codes: draw the rows of a mode (0-7), refresh the changing
// fields of a mode (10-17), initialise (fill the sysop keys), and a custom
// sysop key was pressed.
constexpr uint8_t STATUS_CODE_DRAW = 0;
constexpr uint8_t STATUS_CODE_REFRESH = 10;
constexpr uint8_t STATUS_CODE_INITIALISE = 20;
constexpr uint8_t STATUS_CODE_CUSTOM_KEY = 21;
// The help line's mode.
constexpr StatusMode STATUS_MODE_HELP = 7;

constexpr uint8_t status_draw_code(StatusMode mode) { return static_cast<uint8_t>(STATUS_CODE_DRAW + mode); }
constexpr uint8_t status_refresh_code(StatusMode mode) { return static_cast<uint8_t>(STATUS_CODE_REFRESH + mode); }

// The mode shown: STATUS_MODE_OFF (8) before start-up.
StatusMode status_mode();
// The personality start-up chose (the door's own or the built-in one);
// nullptr before start-up.
StatusPersonality status_personality_used();
void status_use_personality(StatusPersonality personality);
// Runs the chosen personality with `code` (nothing before start-up).
void status_run_personality(uint8_t code);

void status_set_mode(StatusMode mode);
void status_personality(uint8_t code);  // the built-in personality
void status_reset_state();

// The calls above as the runtime's own units make them, on a door that is
// already started: only a program's call starts the door.
namespace started {
void status_set_mode(StatusMode mode);
}  // namespace started
