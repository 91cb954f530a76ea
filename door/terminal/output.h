// Output to the caller and the local window, with colour translation.
#pragma once

#include <cstdint>

void term_send_raw(const char* bytes, uint16_t count, uint8_t also_local);
void term_print(const char* text);
void term_put_char(uint8_t character);
void term_clear_screen();
void term_set_colour(int16_t attribute);
void term_wait_output_drained(uint32_t timeout_ms);
