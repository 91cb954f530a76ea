// Turns what a terminal sends for a key press into the 16-bit PC key codes
// that the door works with (scan code in the high byte, character in the low
// byte, 0 for Alt combinations, arrows and function keys).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/keyboard.h"

// One result of the curses wide-character read: a character, or (when
// function_key is set) one of the curses KEY_ codes.
struct KeyInput {
    bool function_key;
    uint32_t value;
};

// The PC key code of function key n (1-12), 0 for any other n.
uint16_t key_function_code(int n);
// The PC key code of Alt with the key that types ch (a letter of either case,
// a digit, '-' or '='); 0 when there is none.
uint16_t key_alt_code(uint32_t ch);
// The PC key code of a typed character (ASCII, control codes, or a Unicode
// character that code page 437 has); 0 when it has none and is dropped.
uint16_t key_char_code(uint32_t ch);

// One key sequence that the terminal's own description names: its bytes (an
// Esc and what follows) and the PC key code it stands for, 0 for a key that
// has no PC code (dropped whole, so that its bytes never turn into keys).
struct KeySequence {
    std::array<char, 15> bytes;
    uint8_t length;
    uint16_t code;
};

// The key sequences of one terminal type; built once per terminal opened.
struct KeyTable {
    static constexpr size_t kCapacity = 256;
    std::array<KeySequence, kCapacity> entries;
    size_t count;
};

// Adds the sequence `bytes` for `code` to the table. Sequences that do not
// start with an Esc, that are too long, that the table already has, or that
// no longer fit are left out (false).
bool key_table_add(KeyTable& table, std::string_view bytes, uint16_t code);

// Decodes one burst of input (everything that was waiting when it was read)
// into PC key codes as a whole: nothing more is to come. An Esc sequence
// that the table names is its key (the longest that matches); else the CSI
// and SS3 forms for the cursor, editing and function keys are decoded, then
// an Esc followed by a letter is Alt with that letter; an Esc at the end is
// the Esc key. Unknown sequences are dropped whole so that their bytes never
// turn into keys. Writes at most out.size() codes and returns how many it
// wrote.
size_t key_decode(std::span<const KeyInput> input, std::span<uint16_t> out, const KeyTable* table = nullptr);

// How long an Esc sequence that has not all arrived waits for its rest
// before what came of it is decoded as it stands.
constexpr int64_t KEY_ESC_DELAY_MS = 25;

// A decoder fed the terminal's input as it arrives. What could still be the
// start of a longer sequence (an Esc, a prefix of a table entry, a control
// sequence without its final) at the end of what came is held until more
// arrives or KEY_ESC_DELAY_MS pass on the caller's clock.
struct KeyDecoder {
    const KeyTable* table;
    std::array<KeyInput, 32> held;
    size_t held_count;
    int64_t held_since_ms;
};

void key_decoder_init(KeyDecoder& decoder, const KeyTable* table);
// Decodes `input` behind what was held, at `now_ms`; what is held and past
// its delay (also with no new input) is decoded as it stands. Writes at most
// out.size() codes and returns how many it wrote.
size_t key_decoder_feed(KeyDecoder& decoder, std::span<const KeyInput> input, int64_t now_ms,
                        std::span<uint16_t> out);
// Decodes what is held as it stands, at once (the terminal is handed away).
size_t key_decoder_flush(KeyDecoder& decoder, std::span<uint16_t> out);
// Milliseconds from `now_ms` until the held input is decoded as it stands
// (0 when due now), or -1 when nothing is held.
int64_t key_decoder_wait_ms(const KeyDecoder& decoder, int64_t now_ms);
