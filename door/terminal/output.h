// Output to the caller and the local window, with colour translation.
#pragma once

#include <cstddef>
#include <cstdint>

void term_send_raw(const char* bytes, uint16_t count, uint8_t also_local);
void term_print(const char* text);
// term_print for a text of `length` bytes: a block the door put together
// (a paste's echo, a line) goes out in one piece instead of a character at a
// time.
void term_write(const char* text, size_t length);
// term_print for text the door did not write itself (names and places from
// the drop file, text a caller typed): its control codes are shown as ^X
// pairs (str_make_visible) instead of reaching the caller's terminal.
void term_print_visible(const char* text);
// term_print for the kernel's own texts: the caller gets what the line takes
// at once (the rest is dropped when it is full), the local screen the whole
// text. It never waits and never polls, so it can be used from inside the
// kernel poll, where a wait could not be served.
void term_print_nowait(const char* text);
void term_put_char(uint8_t character);
void term_clear_screen();
void term_set_colour(int16_t attribute);
void term_wait_output_drained(uint32_t timeout_ms);

// The calls above as the runtime's own units make them, on a door that is
// already started: only a program's call starts the door.
namespace started {
void term_send_raw(const char* bytes, uint16_t count, uint8_t also_local);
void term_print(const char* text);
void term_write(const char* text, size_t length);
void term_print_visible(const char* text);
void term_print_nowait(const char* text);
void term_put_char(uint8_t character);
void term_clear_screen();
void term_set_colour(int16_t attribute);
}  // namespace started
