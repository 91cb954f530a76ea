// Small text and number helpers shared by the readers, writers and console.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string_view>

#include "door/core/shared_types.h"

// ASCII a-z as A-Z; every other byte as it is (128-255 are other code pages'
// letters, which DOS names and texts do not fold).
constexpr char str_ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
// Equal texts once a-z are taken as A-Z.
bool str_equal_ignoring_case(std::string_view a, std::string_view b);

void str_copy_bounded(char* destination, const char* source, uint16_t size);
uint8_t* str_to_counted(uint8_t* destination, uint8_t maximum, const char* source);
char* str_from_counted(char* destination, const uint8_t* source, uint8_t maximum);
int str_ends_with(const char* text, const char* suffix);
ResultCode path_join(char* destination, const char* directory, const char* name, uint16_t size);
void str_proper_case(char* text);

// A byte that a terminal takes as a command rather than a character: the
// C0 controls 0-31 and DEL.
constexpr bool str_is_control(uint8_t c) { return c < 0x20 || c == 0x7F; }
// Copies untrusted text (a drop file's names, anything a caller sent) for
// showing: every C0 control and DEL becomes a caret and a character, the
// way terminals echo them (ESC as ^[, Ctrl-A as ^A, CR as ^M, DEL as ^?),
// so that no byte of it can move the cursor, ring the bell, start an escape
// sequence or ask the terminal to answer. Bytes 128-255 are the door's CP437
// letters and graphics and stay as they are. At most size - 1 bytes are
// written, never half of a pair, and a NUL ends them (nothing at all when
// size is 0). Returns how many bytes of the source were taken, so that a
// longer text can be shown in pieces.
size_t str_make_visible(char* destination, const char* source, size_t size);
uint32_t file_size(FILE* file);
int u32_divide(uint32_t* quotient, uint32_t* remainder, uint32_t dividend, uint32_t divisor);
