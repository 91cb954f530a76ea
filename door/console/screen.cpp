// The sysop's local text window: one window on the 80x25 text screen, written
// straight into the video cell memory. The video service is asked only for
// the mode, the page, the cursor position and the cursor shape; cells are
// plain stores, and the back end shows them when the door next waits.
#include "door/console/screen.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "door/util/timer.h"
#include "platform/video.h"

static_assert(SCR_COLUMNS == VIDEO_COLUMNS && SCR_ROWS == VIDEO_ROWS, "the window's screen is the video service's");
static_assert(SCR_ROWS_ABOVE_STATUS == SCR_ROWS - 2, "the status line takes the last two rows");
namespace {

LocalConsole local_console{};

ScreenTextInfo saved_console_state{};

}  // namespace

const ScreenTextInfo& scr_saved_state() { return saved_console_state; }

const LocalConsole& scr_console() { return local_console; }

namespace {

constexpr uint8_t CURSOR_OFF_BIT = 0x20;
constexpr uint8_t CURSOR_START_FLAG_BITS = 0xE0;
// Where a hidden cursor is parked: just off the 80x25 screen.
constexpr uint8_t PARKED_COLUMN = 80;
constexpr uint8_t PARKED_ROW = 25;
constexpr size_t FORMAT_TEXT_MAX = sizeof(LocalConsole::format_buffer) - 1;

LocalConsole& con = local_console;

static_assert(sizeof LocalConsole::scroll_rows == VIDEO_BYTES, "a held line for every screen row");

int last_column() { return con.window_right - con.window_left; }
int last_row() { return con.window_bottom - con.window_top; }

int clamp(int value, int low, int high) { return value < low ? low : (value > high ? high : value); }

// Fills `count` consecutive cells with blanks in `attribute`.
void blank_cells(uint8_t* cells, size_t count, uint8_t attribute) {
    const auto word = static_cast<uint16_t>((attribute << 8) | ' ');
    std::array<uint16_t, 8> words{};
    words.fill(word);
    size_t k = 0;
    for (; k + 8 <= count; k += 8) std::memcpy(cells + 2 * k, words.data(), sizeof words);
    for (; k < count; ++k) std::memcpy(cells + 2 * k, &word, sizeof word);
}

// Address in the cell memory of the window cell at 0-based window-relative
// (column, row).
uint8_t* cell_address(int column, int row) {
    return con.screen_base + ((con.window_top + row) * VIDEO_COLUMNS + con.window_left + column) * 2;
}

// Where the text of window cell (column, row) goes: the held foot line while
// scrolling is held back, else the cell memory. Only the foot line is written
// while scrolls are held: writing elsewhere flushes them first.
uint8_t* output_address(int column, int row) {
    if (con.pending_scrolls != 0 && row == last_row()) return con.scroll_rows[con.newest_row] + column * 2;
    return cell_address(column, row);
}

// Scrolls the window up one line. The cell memory is not moved at once: the
// new foot line is held, and the move is done once for all the lines that
// came in when somebody next looks at the cells (scr_flush). A stream of
// output then costs one move of the window per look instead of one per line.
void hold_scroll() {
    const auto height = static_cast<uint8_t>(last_row() + 1);
    if (con.pending_scrolls < height) ++con.pending_scrolls;
    con.newest_row = static_cast<uint8_t>((con.newest_row + 1) % VIDEO_ROWS);
    blank_cells(con.scroll_rows[con.newest_row], static_cast<size_t>(last_column() + 1), con.attribute);
}

// The shadow video buffer a multitasker keeps for this program, if it offers
// one of 25 rows by 80 columns. No multitasker here provides one.
uint8_t* multitasker_shadow_buffer() { return nullptr; }

// The codes that move the cursor or sound the bell instead of filling a cell.
constexpr bool is_control(uint8_t c) { return c == 7 || c == 8 || c == 9 || c == 10 || c == 13; }

// How many of the first `count` bytes are ordinary characters (no control
// code among them). Eight bytes are looked at a time: a word with no byte
// below 14 holds no control code, and most text is such words.
size_t ordinary_length(const uint8_t* bytes, size_t count) {
    constexpr uint64_t ones = 0x0101010101010101ULL;
    size_t i = 0;
    for (;;) {
        for (; i + 8 <= count; i += 8) {
            uint64_t word = 0;
            std::memcpy(&word, bytes + i, sizeof word);
            if (((word - ones * 14) & ~word & (ones * 0x80)) != 0) break;  // some byte below 14
        }
        const size_t end = std::min(count, i + 8);
        for (; i < end; ++i)
            if (is_control(bytes[i])) return i;
        if (i >= count) return count;
    }
}

// Stores `count` characters with one attribute into consecutive cells, each
// cell as the 16-bit word the cell memory holds (character low, attribute
// high), eight cells at a time so that the compiler can use vector stores.
void store_cells(uint8_t* __restrict cells, const uint8_t* __restrict text, size_t count, uint8_t attribute) {
    const auto high = static_cast<uint16_t>(attribute << 8);
    size_t k = 0;
    for (; k + 8 <= count; k += 8) {
        std::array<uint16_t, 8> words{};
        for (size_t j = 0; j < 8; ++j) words[j] = static_cast<uint16_t>(high | text[k + j]);
        std::memcpy(cells + 2 * k, words.data(), sizeof words);
    }
    for (; k < count; ++k) {
        cells[2 * k] = text[k];
        cells[2 * k + 1] = attribute;
    }
}

// Output at the window's end: back to column 0 on the next line, scrolling
// (when enabled) when that passes the last line.
void line_break(int& column, int& row) {
    column = 0;
    if (row >= last_row()) {
        row = last_row();
        if (con.scrolling_enabled) hold_scroll();
    } else {
        ++row;
    }
}

// Writes a run of bytes with the control codes handled. The cursor is taken
// from the hardware once before the run and placed once after it, and the
// attribute is the one current when the run begins.
void write_run(const uint8_t* bytes, size_t count) {
    if (con.screen_base == nullptr) return;  // not started yet
    scr_sync_cursor();
    int column = clamp(con.cursor_column, 0, last_column());
    int row = clamp(con.cursor_row, 0, last_row());
    if (row != last_row()) scr_flush();  // held scrolling only lets the foot line be written
    const uint8_t attribute = con.attribute;
    uint8_t* cell = output_address(column, row);
    int columns_left = last_column() - column + 1;  // cells from the cursor to the line's end

    for (size_t i = 0; i < count; ++i) {
        const uint8_t character = bytes[i];
        switch (character) {
            case 7:
                plat_video().bell();
                continue;
            case 8:
                if (column > 0) {
                    --column;
                    cell -= 2;
                    ++columns_left;
                }
                continue;
            case 9:
                column = (column / 8 + 1) * 8;
                if (column > last_column()) line_break(column, row);
                break;
            case 10:
                if (row >= last_row()) {
                    if (con.scrolling_enabled) hold_scroll();
                } else {
                    ++row;
                }
                break;
            case 13:
                column = 0;
                break;
            default: {
                // A stretch of ordinary characters up to the line's end goes
                // into the cells in one tight loop.
                const size_t room = std::min(count - i, static_cast<size_t>(columns_left));
                const size_t stretch = 1 + ordinary_length(bytes + i + 1, room - 1);
                store_cells(cell, bytes + i, stretch, attribute);
                cell += 2 * stretch;
                column += static_cast<int>(stretch);
                columns_left -= static_cast<int>(stretch);
                i += stretch - 1;
                if (columns_left == 0) {
                    line_break(column, row);
                    break;
                }
                continue;
            }
        }
        // The cursor moved other than one cell to the right.
        cell = output_address(column, row);
        columns_left = last_column() - column + 1;
    }
    con.cursor_column = static_cast<uint8_t>(column);
    con.cursor_row = static_cast<uint8_t>(row);
    scr_place_cursor();
}

}  // namespace

uint16_t scr_init() {
    PlatformVideo& video = plat_video();
    bool clear_needed = false;
    switch (video.mode() & 0x7F) {
        case 2:
        case 3:
        case 7:
            clear_needed = true;
            break;
        case 0x21:
            video.set_mode(7);  // setting the mode clears the screen
            break;
        default:
            video.set_mode(3);
            break;
    }
    con.pending_scrolls = 0;  // the cells are taken as they are from here
    plat_video_hold_writes(scr_flush);
    con.display_page = video.page();
    // The video service hands out the cells of the active page itself, so the
    // page needs no further offset here.
    con.screen_base = video.memory();
    if (sys_multitasker() == MULTITASKER_DESQVIEW) {
        if (uint8_t* shadow = multitasker_shadow_buffer()) con.screen_base = shadow;
    }
    con.window_left = 0;
    con.window_top = 0;
    con.window_right = VIDEO_COLUMNS - 1;
    con.window_bottom = VIDEO_ROWS - 1;
    con.cursor_column = 0;
    con.cursor_row = 0;
    con.attribute = 0x07;
    con.scrolling_enabled = 1;
    if (clear_needed) scr_clear();
    con.cursor_visible = 0;
    scr_set_cursor_visible(1);
    return 0;
}

void scr_set_window(uint8_t left, uint8_t top, uint8_t right, uint8_t bottom) {
    scr_flush();
    // Keep the window on the screen whatever the caller passes, so that no
    // write can leave the cell memory.
    const int l = clamp(left, 1, VIDEO_COLUMNS) - 1;
    const int t = clamp(top, 1, VIDEO_ROWS) - 1;
    const int r = clamp(right, l + 1, VIDEO_COLUMNS) - 1;
    const int b = clamp(bottom, t + 1, VIDEO_ROWS) - 1;
    con.window_left = static_cast<uint8_t>(l);
    con.window_top = static_cast<uint8_t>(t);
    con.window_right = static_cast<uint8_t>(r);
    con.window_bottom = static_cast<uint8_t>(b);
    if (con.cursor_column > last_column()) con.cursor_column = static_cast<uint8_t>(last_column());
    if (con.cursor_row > last_row()) con.cursor_row = static_cast<uint8_t>(last_row());
    scr_place_cursor();
}

void scr_goto(uint8_t column, uint8_t row) {
    // Column or row 0 is taken as 1.
    con.cursor_column = static_cast<uint8_t>(clamp(column - 1, 0, last_column()));
    con.cursor_row = static_cast<uint8_t>(clamp(row - 1, 0, last_row()));
    scr_place_cursor();
}

void scr_set_attribute(uint8_t attribute) { con.attribute = attribute; }

void scr_set_scrolling(uint8_t on) { con.scrolling_enabled = on != 0 ? 1 : 0; }

void scr_set_cursor_visible(uint8_t on) {
    const uint8_t wanted = on != 0 ? 1 : 0;
    if (wanted == con.cursor_visible) return;
    con.cursor_visible = wanted;
    PlatformVideo& video = plat_video();
    const uint16_t shape = video.cursor_shape();
    uint8_t start_line = static_cast<uint8_t>((shape >> 8) & ~CURSOR_START_FLAG_BITS);
    if (!wanted) start_line |= CURSOR_OFF_BIT;
    video.set_cursor_shape(static_cast<uint16_t>((start_line << 8) | (shape & 0xFF)));
    if (wanted) {
        scr_place_cursor();
    } else {
        video.set_cursor(PARKED_COLUMN, PARKED_ROW);
    }
}

void scr_get_text_info(ScreenTextInfo* info) {
    if (info == nullptr) return;
    info->window_left = static_cast<uint8_t>(con.window_left + 1);
    info->window_top = static_cast<uint8_t>(con.window_top + 1);
    info->window_right = static_cast<uint8_t>(con.window_right + 1);
    info->window_bottom = static_cast<uint8_t>(con.window_bottom + 1);
    info->attribute = con.attribute;
    info->cursor_column = static_cast<uint8_t>(con.cursor_column + 1);
    info->cursor_row = static_cast<uint8_t>(con.cursor_row + 1);
}

void scr_put_char(uint8_t character) { write_run(&character, 1); }

void scr_write_chars(const char* text, uint16_t count) {
    if (text == nullptr) return;
    write_run(reinterpret_cast<const uint8_t*>(text), count);
}

void scr_write_text(const char* text, size_t length) {
    if (text == nullptr) return;
    write_run(reinterpret_cast<const uint8_t*>(text), length);
}

void scr_write_string(const char* text) {
    if (text == nullptr) return;
    write_run(reinterpret_cast<const uint8_t*>(text), std::strlen(text));
}

int16_t scr_printf(const char* format, ...) {
    if (format == nullptr) return 0;
    va_list arguments;
    va_start(arguments, format);
    // A result longer than the buffer is cut at its 80th character.
    const int length = std::vsnprintf(con.format_buffer, sizeof con.format_buffer, format, arguments);
    va_end(arguments);
    if (length < 0) {
        con.format_buffer[0] = '\0';
        return -1;
    }
    scr_write_string(con.format_buffer);
    return static_cast<int16_t>(static_cast<size_t>(length) < FORMAT_TEXT_MAX ? length : FORMAT_TEXT_MAX);
}

void scr_clear() {
    con.pending_scrolls = 0;  // every held line is overwritten
    if (con.screen_base != nullptr) {
        for (int row = 0; row <= last_row(); ++row)
            blank_cells(cell_address(0, row), static_cast<size_t>(last_column() + 1), con.attribute);
    }
    con.cursor_column = 0;
    con.cursor_row = 0;
    scr_place_cursor();
}

void scr_scroll_up() {
    if (con.screen_base == nullptr) return;
    hold_scroll();
}

void scr_flush() {
    if (con.pending_scrolls == 0 || con.screen_base == nullptr) return;
    const int height = last_row() + 1;
    const int moved = con.pending_scrolls;
    const size_t line_bytes = static_cast<size_t>(last_column() + 1) * 2;
    if (moved < height) {
        if (line_bytes == static_cast<size_t>(VIDEO_COLUMNS) * 2) {
            // A window as wide as the screen is one block of memory: one move.
            std::memmove(cell_address(0, 0), cell_address(0, moved), line_bytes * static_cast<size_t>(height - moved));
        } else {
            for (int row = 0; row + moved < height; ++row)
                std::memcpy(cell_address(0, row), cell_address(0, row + moved), line_bytes);
        }
    }
    // The held lines, oldest first, into the window's foot.
    for (int k = 0; k < moved; ++k) {
        const int slot = (con.newest_row + VIDEO_ROWS - (moved - 1 - k)) % VIDEO_ROWS;
        std::memcpy(cell_address(0, height - moved + k), con.scroll_rows[slot], line_bytes);
    }
    con.pending_scrolls = 0;
}

void scr_sync_cursor() {
    if (!con.cursor_visible) return;
    uint8_t column = 0;
    uint8_t row = 0;
    plat_video().get_cursor(column, row);
    // A hardware cursor outside the window is taken to the nearest window cell.
    con.cursor_column = static_cast<uint8_t>(clamp(column - con.window_left, 0, last_column()));
    con.cursor_row = static_cast<uint8_t>(clamp(row - con.window_top, 0, last_row()));
}

void scr_place_cursor() {
    if (!con.cursor_visible) return;
    plat_video().set_cursor(static_cast<uint8_t>(con.window_left + con.cursor_column),
                            static_cast<uint8_t>(con.window_top + con.cursor_row));
}

void scr_save_state() { scr_get_text_info(&saved_console_state); }

void scr_restore_state() {
    scr_set_window(saved_console_state.window_left, saved_console_state.window_top, saved_console_state.window_right,
                   saved_console_state.window_bottom);
    scr_set_attribute(saved_console_state.attribute);
    scr_goto(saved_console_state.cursor_column, saved_console_state.cursor_row);
}

void scr_reset_state() {
    scr_flush();  // the cells keep the picture the window showed
    local_console = LocalConsole{};
    saved_console_state = ScreenTextInfo{};
}
