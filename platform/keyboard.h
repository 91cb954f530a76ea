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
