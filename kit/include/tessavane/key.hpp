// A key the caller or the sysop pressed, for the C++ door kit.
#pragma once

#include <cstdint>
#include <string_view>

namespace tessavane {

// What a key is: a character (Key::character holds it), or a key with a name.
// The caller's terminal sends the named keys as control codes or ANSI/VT
// escape sequences, the sysop's keyboard as PC scan codes; both arrive as
// the same names.
enum class KeyName : std::uint8_t {
    character,
    enter,
    backspace,
    tab,
    escape,
    up,
    down,
    left,
    right,
    home,
    end,
    insert,
    del,
    page_up,
    page_down,
    f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12,
    control,  // any other control code: Key::character holds it (Ctrl+A is 1)
};

struct Key {
    KeyName name = KeyName::character;
    char character = 0;  // the code page 437 character of a KeyName::character or control key
    bool local = false;  // pressed on the sysop's keyboard

    // Whether this is the character `c` (letters compare without regard to case).
    constexpr bool is(char c) const {
        if (name != KeyName::character) return false;
        const auto fold = [](char x) { return x >= 'a' && x <= 'z' ? static_cast<char>(x - 'a' + 'A') : x; };
        return fold(character) == fold(c);
    }
    constexpr bool is(KeyName n) const { return name == n; }
    constexpr bool printable() const {
        return name == KeyName::character && static_cast<unsigned char>(character) >= 32 && character != 127;
    }
};

// The name of a named key ("Up", "F1", ...), or "" for a character.
std::string_view key_name_text(KeyName name);

}  // namespace tessavane
