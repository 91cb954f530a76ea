// The sysop's status line on rows 24 and 25.
#pragma once

#include <cstdint>

#include "door/core/shared_types.h"

using StatusPersonality = void (*)(uint8_t code);

extern StatusMode status_current_mode;  // 8 before start-up
extern StatusPersonality status_personality_in_use;

void status_set_mode(StatusMode mode);
void status_personality(uint8_t code);  // the built-in personality
void status_reset_state();
