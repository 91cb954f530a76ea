// Placeholder until this module is written.
#include "door/terminal/input.h"
#include <cstdlib>

uint8_t term_get_key(uint8_t /*wait*/) { return {}; }
void term_clear_input() {}
