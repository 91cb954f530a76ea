// Keyboard service: the sysop's local keys as 16-bit PC key codes, scan code
// in the high byte and character in the low byte (0 for Alt combinations,
// arrows and function keys).
#pragma once

#include <cstdint>

class PlatformKeyboard {
public:
    virtual ~PlatformKeyboard() = default;
    virtual bool key_waiting() = 0;
    // The next key; 0 when none is waiting.
    virtual uint16_t read_key() = 0;
};

// The keyboard in use (none until a console is opened).
PlatformKeyboard& plat_keyboard();
// Installs a keyboard (a test double); nullptr puts the empty one back.
void plat_set_keyboard(PlatformKeyboard* keyboard);
