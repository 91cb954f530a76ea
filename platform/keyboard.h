// Keyboard service: the sysop's local keys as 16-bit PC key codes, scan code
// in the high byte and character in the low byte (0 for Alt combinations,
// arrows and function keys).
#pragma once

#include <cstdint>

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
// The function keys: F1-F10 are 0x3B00-0x4400, F11 and F12 come after
// the PC's extended keys.
constexpr uint16_t PC_KEY_F1 = 0x3B00;
constexpr uint16_t PC_KEY_F9 = 0x4300;
constexpr uint16_t PC_KEY_F10 = 0x4400;
constexpr uint16_t PC_KEY_F11 = 0x8500;
constexpr uint16_t PC_KEY_F12 = 0x8600;
// Alt with a letter: the letter's scan code, no character.
constexpr uint16_t PC_KEY_ALT_C = 0x2E00;
constexpr uint16_t PC_KEY_ALT_D = 0x2000;
constexpr uint16_t PC_KEY_ALT_H = 0x2300;
constexpr uint16_t PC_KEY_ALT_J = 0x2400;
constexpr uint16_t PC_KEY_ALT_K = 0x2500;
constexpr uint16_t PC_KEY_ALT_L = 0x2600;
constexpr uint16_t PC_KEY_ALT_N = 0x3100;

class PlatformKeyboard {
public:
    virtual ~PlatformKeyboard() = default;
    virtual bool key_waiting() = 0;
    // The next key; 0 when none is waiting.
    virtual uint16_t read_key() = 0;
    // Whether a key already taken in from the keyboard's source waits inside
    // the keyboard (a key decoded from a burst, a key of a frame): no
    // descriptor reports it any more, so a wait must not block while one is
    // held. Costs no system call.
    virtual bool key_held() { return false; }
};

// The keyboard in use (none until a console is opened).
PlatformKeyboard& plat_keyboard();
// Installs a keyboard (a test double); nullptr puts the empty one back.
void plat_set_keyboard(PlatformKeyboard* keyboard);
