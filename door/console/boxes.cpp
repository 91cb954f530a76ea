// Saved rectangles of screen cells, framed boxes that remember what they
// cover, the one-line popup and the sysop's edit field. Everything here is
// drawn on the local screen only, through the window of screen.cpp.
#include "door/console/boxes.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/video.h"

namespace {

constexpr uint8_t FRAME_TOP_LEFT = 0xD6;
constexpr uint8_t FRAME_TOP_RIGHT = 0xB7;
constexpr uint8_t FRAME_BOTTOM_LEFT = 0xD3;
constexpr uint8_t FRAME_BOTTOM_RIGHT = 0xBD;
constexpr uint8_t FRAME_HORIZONTAL = 0xC4;
constexpr uint8_t FRAME_VERTICAL = 0xBA;
constexpr uint8_t FIELD_FILL = 0xB1;

constexpr int MAX_BOX_WIDTH = 80;
constexpr size_t POPUP_TEXT_MAX = 73;
constexpr uint8_t POPUP_ATTRIBUTE = 0x19;
constexpr uint8_t POPUP_TOP = 10;
constexpr uint8_t POPUP_BOTTOM = 14;
constexpr uint8_t POPUP_TEXT_ROW = 12;

// The console's state is read through scr_console() where it is needed, not
// kept in a reference set by a constructor at program start.
int window_width() {
    const LocalConsole& con = scr_console();
    return con.window_right - con.window_left + 1;
}
int window_height() {
    const LocalConsole& con = scr_console();
    return con.window_bottom - con.window_top + 1;
}

size_t area_bytes(int left, int top, int right, int bottom) {
    if (right < left || bottom < top) return 0;
    return static_cast<size_t>(right - left + 1) * static_cast<size_t>(bottom - top + 1) * 2;
}

// Visits the rectangle (1-based, window-relative) row by row, calling
// copy(screen cells, offset into a cell buffer of the full rectangle, bytes).
// Cells that would lie off the 80x25 screen are skipped, never touched; the
// buffer layout stays that of the whole rectangle.
template <typename Copy>
void for_each_area_row(int left, int top, int right, int bottom, Copy copy) {
    const LocalConsole& con = scr_console();
    if (con.screen_base == nullptr || right < left || bottom < top) return;
    scr_flush();  // the cells must hold the window's scrolling first
    const size_t row_bytes = static_cast<size_t>(right - left + 1) * 2;
    const int first_x = con.window_left + left - 1;
    const int last_x = con.window_left + right - 1;
    const int clipped_first = first_x < 0 ? 0 : first_x;
    const int clipped_last = last_x >= VIDEO_COLUMNS ? VIDEO_COLUMNS - 1 : last_x;
    if (clipped_first > clipped_last) return;
    const size_t bytes = static_cast<size_t>(clipped_last - clipped_first + 1) * 2;
    size_t offset = static_cast<size_t>(clipped_first - first_x) * 2;
    for (int row = top; row <= bottom; ++row, offset += row_bytes) {
        const int y = con.window_top + row - 1;
        if (y < 0 || y >= VIDEO_ROWS) continue;
        copy(con.screen_base + (y * VIDEO_COLUMNS + clipped_first) * 2, offset, bytes);
    }
}

void save_cells(int left, int top, int right, int bottom, uint8_t* buffer) {
    if (buffer == nullptr) return;
    for_each_area_row(left, top, right, bottom, [buffer](const uint8_t* screen, size_t offset, size_t bytes) {
        std::memcpy(buffer + offset, screen, bytes);
    });
}

void restore_cells(int left, int top, int right, int bottom, const uint8_t* buffer) {
    if (buffer == nullptr) return;
    for_each_area_row(left, top, right, bottom, [buffer](uint8_t* screen, size_t offset, size_t bytes) {
        std::memcpy(screen, buffer + offset, bytes);
    });
}

// Writes count copies of a character.
void write_repeated(uint8_t character, int count) {
    char run[MAX_BOX_WIDTH];
    while (count > 0) {
        const int part = count < MAX_BOX_WIDTH ? count : MAX_BOX_WIDTH;
        std::memset(run, character, static_cast<size_t>(part));
        scr_write_chars(run, static_cast<uint16_t>(part));
        count -= part;
    }
}

uint8_t field_column(uint8_t column, int position) {
    const int value = column + position;
    return static_cast<uint8_t>(value > 255 ? 255 : value);
}

}  // namespace

uint8_t scr_save_area(uint8_t left, uint8_t top, uint8_t right, uint8_t bottom, uint8_t* buffer) {
    save_cells(left, top, right, bottom, buffer);
    return 1;
}

uint8_t scr_restore_area(uint8_t left, uint8_t top, uint8_t right, uint8_t bottom, const uint8_t* buffer) {
    restore_cells(left, top, right, bottom, buffer);
    return 1;
}

uint8_t scr_move_area(uint8_t left, uint8_t top, uint8_t right, uint8_t bottom, uint8_t destination_left,
                      uint8_t destination_top) {
    const int width = window_width();
    const int height = window_height();
    auto in_columns = [width](int value) { return value >= 1 && value <= width; };
    auto in_rows = [height](int value) { return value >= 1 && value <= height; };
    if (!in_columns(left) || !in_columns(right) || !in_columns(destination_left) || !in_rows(top) ||
        !in_rows(bottom) || !in_rows(destination_top) || right < left || bottom < top) {
        return 0;
    }
    const size_t bytes = area_bytes(left, top, right, bottom);
    auto* cells = new (std::nothrow) uint8_t[bytes];
    if (cells == nullptr) return 0;
    save_cells(left, top, right, bottom, cells);
    restore_cells(destination_left, destination_top, destination_left + (right - left),
                  destination_top + (bottom - top), cells);
    delete[] cells;
    return 1;
}

ScreenSaveBlock* scr_open_box(uint8_t left, uint8_t top, uint8_t right, uint8_t bottom, uint8_t frame_attribute,
                              const char* title, uint8_t title_attribute) {
    // A box needs its four corners inside the window, and its middle line
    // must fit the 80-character format buffer.
    if (left < 1 || top < 1 || right <= left || bottom <= top || right > window_width() ||
        bottom > window_height() || right - left + 1 > MAX_BOX_WIDTH) {
        return nullptr;
    }
    const size_t cell_bytes = area_bytes(left, top, right, bottom);
    void* memory = std::malloc(sizeof(ScreenSaveBlock) + cell_bytes);
    if (memory == nullptr) return nullptr;
    auto* block = new (memory) ScreenSaveBlock{left, top, right, bottom, nullptr};
    block->cells = static_cast<uint8_t*>(memory) + sizeof(ScreenSaveBlock);
    scr_save_area(left, top, right, bottom, block->cells);

    const int inner = right - left - 1;
    // A title with its two spaces must fit between the corners; a longer
    // one is cut, and one with no room for a character is left out.
    size_t title_length = title != nullptr ? std::strlen(title) : 0;
    if (inner < 3) title_length = 0;
    if (title_length > static_cast<size_t>(inner - 2)) title_length = static_cast<size_t>(inner - 2);
    const int title_width = title_length > 0 ? static_cast<int>(title_length) + 2 : 0;
    const int left_run = (inner - title_width) / 2;
    const int right_run = inner - title_width - left_run;

    // The bottom-right corner may be the window's last cell: drawing there
    // wraps, and must not scroll the window.
    const uint8_t scrolling = scr_console().scrolling_enabled;
    scr_set_scrolling(0);

    scr_set_attribute(frame_attribute);
    scr_goto(left, top);
    scr_put_char(FRAME_TOP_LEFT);
    write_repeated(FRAME_HORIZONTAL, left_run);
    if (title_width > 0) {
        scr_set_attribute(title_attribute);
        scr_put_char(' ');
        scr_write_chars(title, static_cast<uint16_t>(title_length));
        scr_put_char(' ');
        scr_set_attribute(frame_attribute);
    }
    write_repeated(FRAME_HORIZONTAL, right_run);
    scr_put_char(FRAME_TOP_RIGHT);

    char line[sizeof(LocalConsole::format_buffer)];
    line[0] = static_cast<char>(FRAME_VERTICAL);
    std::memset(line + 1, ' ', static_cast<size_t>(inner));
    line[inner + 1] = static_cast<char>(FRAME_VERTICAL);
    line[inner + 2] = '\0';
    for (int row = top + 1; row < bottom; ++row) {
        scr_goto(left, static_cast<uint8_t>(row));
        scr_write_chars(line, static_cast<uint16_t>(inner + 2));
    }

    scr_goto(left, bottom);
    scr_put_char(FRAME_BOTTOM_LEFT);
    write_repeated(FRAME_HORIZONTAL, inner);
    scr_put_char(FRAME_BOTTOM_RIGHT);

    scr_set_scrolling(scrolling);
    return block;
}

void scr_close_box(ScreenSaveBlock* block) {
    if (block == nullptr) return;
    scr_restore_area(block->left, block->top, block->right, block->bottom, block->cells);
    block->~ScreenSaveBlock();
    std::free(block);
}

ScreenSaveBlock* scr_popup_message(const char* text) {
    char message[POPUP_TEXT_MAX + 1] = {};
    if (text != nullptr) {
        const size_t length = strnlen(text, POPUP_TEXT_MAX);
        std::memcpy(message, text, length);
    }
    scr_save_state();
    const int width = static_cast<int>(std::strlen(message)) + 4;
    const int left = 40 - width / 2;
    ScreenSaveBlock* block = scr_open_box(static_cast<uint8_t>(left), POPUP_TOP,
                                          static_cast<uint8_t>(left + width - 1), POPUP_BOTTOM, POPUP_ATTRIBUTE, "",
                                          POPUP_ATTRIBUTE);
    if (block == nullptr) return nullptr;
    scr_goto(static_cast<uint8_t>(42 - width / 2), POPUP_TEXT_ROW);
    scr_write_string(message);
    scr_restore_state();
    scr_set_cursor_visible(0);
    return block;
}

void scr_close_popup(ScreenSaveBlock* block) {
    if (block == nullptr) return;
    scr_save_state();
    scr_close_box(block);
    scr_restore_state();
    scr_set_cursor_visible(1);
}

void scr_edit_field(uint8_t column, uint8_t row, char* buffer, uint8_t maximum_length, ScreenKeySource next_key,
                    void* user) {
    if (buffer == nullptr) return;
    // The buffer holds exactly what the field shows, so an old text longer
    // than the field is cut to it.
    size_t length = strnlen(buffer, maximum_length);
    buffer[length] = '\0';

    scr_goto(column, row);
    scr_write_chars(buffer, static_cast<uint16_t>(length));
    write_repeated(FIELD_FILL, maximum_length - static_cast<int>(length) + 1);

    int position = static_cast<int>(length);
    bool first_key = true;
    for (;;) {
        scr_goto(field_column(column, position), row);
        uint8_t key = 0;
        if (next_key == nullptr || !next_key(user, &key)) return;  // no key can come: keep what is shown
        if (key == 13 || key == 10) return;
        if (key == 0) {
            // An extended key: its second half (the scan code) goes too. A
            // cursor key first says the shown text is to be edited, as
            // Backspace does.
            first_key = false;
            if (!next_key(user, &key)) return;
            continue;
        }
        if (key == 8) {
            first_key = false;
            if (position > 0) {
                --position;
                scr_goto(field_column(column, position), row);
                scr_put_char(FIELD_FILL);
                buffer[position] = '\0';
            }
            continue;
        }
        // Every code from 32 up is a character of code page 437, the letters
        // beyond ASCII (ë, Å, ñ) among them. A key the field drops does not
        // count as the first key: the shown text stays until one it takes.
        if (key < 32) continue;
        const bool was_first = first_key;
        first_key = false;
        if (was_first) {
            position = 0;
            buffer[0] = '\0';
            scr_goto(column, row);
            write_repeated(FIELD_FILL, maximum_length + 1);
        }
        if (position < maximum_length) {
            scr_goto(field_column(column, position), row);
            scr_put_char(key);
            buffer[position] = static_cast<char>(key);
            buffer[position + 1] = '\0';
            ++position;
        }
    }
}
