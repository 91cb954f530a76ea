// Colours for the C++ door kit: a PC text attribute under a name, made from
// the words door.cfg takes ("bright yellow on blue") or from a pipe code.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tessavane {

// A PC text attribute: bits 0-3 the foreground (bit 3 bright), bits 4-6 the
// background, bit 7 blinking. The runtime sends it to the caller as ANSI or
// AVATAR, whichever the caller's terminal takes, and only when it changes.
struct Colour {
    std::uint8_t attribute = 0x07;

    constexpr int foreground() const { return attribute & 0x0F; }
    constexpr int background() const { return (attribute >> 4) & 0x07; }
    constexpr bool blinking() const { return (attribute & 0x80) != 0; }
    friend constexpr bool operator==(Colour, Colour) = default;
};

namespace detail {

constexpr char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

constexpr bool same_word(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (upper(a[i]) != b[i]) return false;
    return true;
}

}  // namespace detail

// The colour a text of door.cfg's colour words names: BLACK BLUE GREEN CYAN
// RED MAGENTA YELLOW (the PC's brown, bright only with BRIGHT) WHITE (light
// grey) BROWN GREY, and BRIGHT and FLASHING, in any letter case. The first
// colour word is the foreground, the second the background; other words
// ("on") are passed over, so "bright yellow on blue" is 0x1E. What names no
// colour is grey on black (0x07), as in door.cfg.
constexpr Colour colour(std::string_view words) {
    constexpr std::string_view kNames[] = {"BLACK", "BLUE", "GREEN", "CYAN", "RED",   "MAGENTA",
                                           "YELLOW", "WHITE", "BROWN", "GREY", "BRIGHT", "FLASHING"};
    unsigned attribute = 0x07;
    bool foreground_next = true;
    std::size_t at = 0;
    while (at < words.size()) {
        while (at < words.size() && (words[at] == ' ' || words[at] == '\t')) ++at;
        std::size_t end = at;
        while (end < words.size() && words[end] != ' ' && words[end] != '\t') ++end;
        const std::string_view word = words.substr(at, end - at);
        at = end;
        for (unsigned i = 0; i < 12; ++i) {
            if (!detail::same_word(word, kNames[i])) continue;
            if (i == 10) {
                attribute |= 0x08;
            } else if (i == 11) {
                attribute |= 0x80;
            } else {
                const unsigned value = i == 8 ? 6u : i == 9 ? 7u : i;
                if (foreground_next) {
                    attribute = (attribute & ~0x07u) | value;
                    foreground_next = false;
                } else {
                    attribute = (attribute & ~0x70u) | (value << 4);
                }
            }
            break;
        }
    }
    return Colour{static_cast<std::uint8_t>(attribute)};
}

// The colour that the pipe code |NN makes of `current`: |00-|15 set the
// foreground (0-7 and their bright forms 8-15), |16-|23 the background 0-7,
// each keeping the other half. None for any other number.
constexpr std::optional<Colour> pipe_colour(int code, Colour current) {
    if (code >= 0 && code <= 15)
        return Colour{static_cast<std::uint8_t>((current.attribute & 0xF0) | code)};
    if (code >= 16 && code <= 23)
        return Colour{static_cast<std::uint8_t>((current.attribute & 0x8F) | ((code - 16) << 4))};
    return std::nullopt;
}

}  // namespace tessavane
