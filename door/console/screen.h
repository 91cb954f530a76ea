// The sysop's local text window on the 80x25 screen.
#pragma once

#include <cstddef>
#include <cstdint>

// The PC's text screen: 80 columns of 25 rows. With the status line on
// rows 24-25 the door's own area is the rows above it.
constexpr uint8_t SCR_COLUMNS = 80;
constexpr uint8_t SCR_ROWS = 25;
constexpr uint8_t SCR_ROWS_ABOVE_STATUS = 23;

struct ScreenTextInfo {
    uint8_t window_left;    // all 1-based
    uint8_t window_top;
    uint8_t window_right;
    uint8_t window_bottom;
    uint8_t attribute;
    uint8_t cursor_column;  // within the window
    uint8_t cursor_row;
};

struct LocalConsole {
    uint8_t* screen_base;
    uint8_t display_page;
    uint8_t window_left, window_top, window_right, window_bottom;  // 0-based, inclusive
    uint8_t cursor_column, cursor_row;                             // 0-based, window-relative
    uint8_t attribute;
    uint8_t scrolling_enabled;
    uint8_t cursor_visible;
    char format_buffer[81];
    // Scrolling of the window not yet done in the cell memory: the window
    // has moved up by pending_scrolls lines (at most its height), and the
    // lines that came in at its foot are held in scroll_rows, the newest,
    // the foot line the cursor is on, in slot newest_row. Writes on the foot
    // line go there; scr_flush puts everything into the cells.
    uint8_t pending_scrolls;
    uint8_t newest_row;
    uint8_t scroll_rows[25][160];
};
// The console's state, to look at.
const LocalConsole& scr_console();

uint16_t scr_init();
void scr_set_window(uint8_t left, uint8_t top, uint8_t right, uint8_t bottom);
void scr_goto(uint8_t column, uint8_t row);
void scr_set_attribute(uint8_t attribute);
void scr_set_scrolling(uint8_t on);
void scr_set_cursor_visible(uint8_t on);
void scr_get_text_info(ScreenTextInfo* info);
void scr_put_char(uint8_t character);
void scr_write_chars(const char* text, uint16_t count);
void scr_write_string(const char* text);
void scr_write_text(const char* text, size_t length);  // scr_write_chars for any length
int16_t scr_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void scr_clear();
void scr_scroll_up();
void scr_flush();
void scr_sync_cursor();
void scr_place_cursor();
// The one saved console state: the window, the attribute and the cursor,
// kept by scr_save_state and brought back by scr_restore_state.
void scr_save_state();
void scr_restore_state();
// The state scr_save_state last kept.
const ScreenTextInfo& scr_saved_state();
void scr_reset_state();
