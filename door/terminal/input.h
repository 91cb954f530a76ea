// Key input from the input queue.
#pragma once

#include <cstdint>

uint8_t term_get_key(uint8_t wait);
void term_clear_input();
