// Placeholder until this module is written.
#include "door/status/status.h"
#include <cstdlib>

StatusMode status_current_mode{};
StatusPersonality status_personality_in_use{};
void status_set_mode(StatusMode /*mode*/) {}
void status_personality(uint8_t /*code*/) {}
void status_reset_state() {}
