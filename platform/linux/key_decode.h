// Turns what a terminal sends for a key press into the 16-bit PC key codes
// that the door works with (scan code in the high byte, character in the low
// byte, 0 for Alt combinations, arrows and function keys).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// One result of the curses wide-character read: a character, or (when
// function_key is set) one of the curses KEY_ codes.
struct KeyInput {
    bool function_key;
    uint32_t value;
};

// PC key codes of the keys that have no character.
constexpr uint16_t PC_KEY_ESC = 0x011B;
constexpr uint16_t PC_KEY_ENTER = 0x1C0D;
constexpr uint16_t PC_KEY_BACKSPACE = 0x0E08;
constexpr uint16_t PC_KEY_TAB = 0x0F09;
constexpr uint16_t PC_KEY_SHIFT_TAB = 0x0F00;
constexpr uint16_t PC_KEY_UP = 0x4800;
constexpr uint16_t PC_KEY_DOWN = 0x5000;
constexpr uint16_t PC_KEY_LEFT = 0x4B00;
constexpr uint16_t PC_KEY_RIGHT = 0x4D00;
constexpr uint16_t PC_KEY_HOME = 0x4700;
constexpr uint16_t PC_KEY_END = 0x4F00;
constexpr uint16_t PC_KEY_PGUP = 0x4900;
constexpr uint16_t PC_KEY_PGDN = 0x5100;
constexpr uint16_t PC_KEY_INS = 0x5200;
constexpr uint16_t PC_KEY_DEL = 0x5300;
// F1-F10 are 0x3B00-0x4400; F11 and F12 are these.
constexpr uint16_t PC_KEY_F11 = 0x8500;
constexpr uint16_t PC_KEY_F12 = 0x8600;

// The PC key code of function key n (1-12), 0 for any other n.
uint16_t key_function_code(int n);
// The PC key code of Alt with the key that types ch (a letter of either case,
// a digit, '-' or '='); 0 when there is none.
uint16_t key_alt_code(uint32_t ch);
// The PC key code of a typed character (ASCII, control codes, or a Unicode
// character that code page 437 has); 0 when it has none and is dropped.
uint16_t key_char_code(uint32_t ch);

// Decodes one burst of input (everything that was waiting when it was read)
// into PC key codes. An Esc followed in the same burst by a letter is Alt with
// that letter; an Esc at the end of a burst is the Esc key. Escape sequences
// that the curses layer did not recognise (CSI and SS3 forms for the cursor,
// editing and function keys) are decoded here; unknown ones are dropped whole
// so that their bytes never turn into keys. Writes at most out.size() codes
// and returns how many it wrote.
size_t key_decode(std::span<const KeyInput> input, std::span<uint16_t> out);
// For a burst that filled the reader's buffer, so that more input follows at
// once: how many of its inputs may be decoded now. An Esc may begin a
// sequence whose rest is still to come, so the inputs from the last Esc on
// wait for the next burst, unless that Esc is the burst's first input (a
// sequence that fills a whole burst is decoded as it stands).
size_t key_decode_ready(std::span<const KeyInput> full_burst);
