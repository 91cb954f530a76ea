// Saved areas, framed boxes, popups and the edit field.
#pragma once

#include <cstdint>

#include "door/console/screen.h"

struct ScreenSaveBlock {
    uint8_t left, top, right, bottom;  // as given to scr_open_box (1-based, window-relative)
    uint8_t* cells;                    // points just behind the record, in the same allocation
};

uint8_t scr_save_area(uint8_t left, uint8_t top, uint8_t right, uint8_t bottom, uint8_t* buffer);
uint8_t scr_restore_area(uint8_t left, uint8_t top, uint8_t right, uint8_t bottom, const uint8_t* buffer);
uint8_t scr_move_area(uint8_t left, uint8_t top, uint8_t right, uint8_t bottom, uint8_t destination_left,
                      uint8_t destination_top);
ScreenSaveBlock* scr_open_box(uint8_t left, uint8_t top, uint8_t right, uint8_t bottom, uint8_t frame_attribute,
                              const char* title, uint8_t title_attribute);
void scr_close_box(ScreenSaveBlock* block);
ScreenSaveBlock* scr_popup_message(const char* text);
void scr_close_popup(ScreenSaveBlock* block);
// Where the edit field takes its keys from: stores the next key in *key and
// returns true, or returns false when no key can come (the field then keeps
// what it shows). Any waiting for a key is the source's; the console itself
// never waits.
using ScreenKeySource = bool (*)(void* user, uint8_t* key);
void scr_edit_field(uint8_t column, uint8_t row, char* buffer, uint8_t maximum_length, ScreenKeySource next_key,
                    void* user);
