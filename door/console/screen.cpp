// Placeholder until this module is written.
#include "door/console/screen.h"
#include <cstdlib>

LocalConsole local_console{};
uint16_t scr_init() { return {}; }
void scr_set_window(uint8_t /*left*/, uint8_t /*top*/, uint8_t /*right*/, uint8_t /*bottom*/) {}
void scr_goto(uint8_t /*column*/, uint8_t /*row*/) {}
void scr_set_attribute(uint8_t /*attribute*/) {}
void scr_set_scrolling(uint8_t /*on*/) {}
void scr_set_cursor_visible(uint8_t /*on*/) {}
void scr_get_text_info(ScreenTextInfo* /*info*/) {}
void scr_put_char(uint8_t /*character*/) {}
void scr_write_chars(const char* /*text*/, uint16_t /*count*/) {}
void scr_write_string(const char* /*text*/) {}
int16_t scr_printf(const char* /*format*/, ...) { return {}; }
void scr_clear() {}
void scr_scroll_up() {}
void scr_sync_cursor() {}
void scr_place_cursor() {}
void scr_reset_state() {}
