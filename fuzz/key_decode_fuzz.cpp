// Arbitrary bursts of the sysop terminal's input (characters of any value and
// curses key codes, known and unknown) through the key decoder, into a room
// of any size. Checked: nothing written past the room, never more codes than
// input elements, no zero code, every code one the decoder's key tables can
// give, a character key's scan code the one its character has, no character
// key that the burst did not type, a small room holding the first codes of
// what a large room gets, and a control sequence that is no key (any
// parameters, any final that names no key) in front of a burst dropped whole,
// leaving the burst's own keys as they were. Fed to the decoder as it
// arrives, cut in two at any point (with and without a table of a
// terminal's own sequences), the burst gives the same keys once the decoder's
// delay is up as it does decoded whole.
#include <curses.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>
#include <vector>

#include "platform/linux/key_decode.h"

namespace {

constexpr uint16_t kGuard = 0xA5A5;

// Every code the decoder's tables can give: the characters (ASCII, control
// codes and whatever code page 437 has in the Basic Multilingual Plane), the
// Alt combinations, the function keys with and without Shift, and the
// editing and cursor keys.
const std::bitset<65536>& producible() {
    static const std::bitset<65536> codes = [] {
        std::bitset<65536> set;
        for (uint32_t ch = 0; ch <= 0xFFFF; ++ch) set.set(key_char_code(ch));
        for (uint32_t ch = 0; ch < 0x80; ++ch) set.set(key_alt_code(ch));
        for (int n = 1; n <= 12; ++n) set.set(key_function_code(n));
        for (uint16_t scan = 0x54; scan <= 0x5D; ++scan) set.set(static_cast<uint16_t>(scan << 8));
        for (uint16_t code : {PC_KEY_ESC, PC_KEY_ENTER, PC_KEY_BACKSPACE, PC_KEY_TAB, PC_KEY_SHIFT_TAB, PC_KEY_UP,
                              PC_KEY_DOWN, PC_KEY_LEFT, PC_KEY_RIGHT, PC_KEY_HOME, PC_KEY_END, PC_KEY_PGUP,
                              PC_KEY_PGDN, PC_KEY_INS, PC_KEY_DEL})
            set.set(code);
        set.reset(0);
        return set;
    }();
    return codes;
}

// The burst the bytes describe: a byte below 0xF0 is that character; 0xF0-0xF7
// and two more bytes a character up to 0x7FFFF; 0xF8-0xFF and one more byte a
// curses key code from KEY_MIN on (past KEY_MAX too, as unknown keys).
std::vector<KeyInput> burst_of(const uint8_t* data, size_t size) {
    std::vector<KeyInput> input;
    size_t at = 0;
    while (at < size) {
        const uint8_t tag = data[at++];
        if (tag < 0xF0) {
            input.push_back(KeyInput{false, tag});
        } else if (tag < 0xF8) {
            uint32_t value = static_cast<uint32_t>(tag & 0x07) << 16;
            for (int i = 0; i < 2 && at < size; ++i) value |= static_cast<uint32_t>(data[at++]) << (8 * (1 - i));
            input.push_back(KeyInput{false, value});
        } else {
            const uint32_t offset = at < size ? data[at++] : 0;
            input.push_back(KeyInput{true, static_cast<uint32_t>(KEY_MIN) + ((tag & 0x01u) << 8) + offset});
        }
    }
    return input;
}

// Finals of "ESC [ ... x" that name no key; '[' is left out, as "ESC [ ["
// starts the console's function keys.
constexpr std::string_view kNoKeyFinals = "@EGIJKLMNOTUVWXY\\]^_`abcdefghijklmnopqrstuvwxyz{|}";

// Decodes into a room of `room` codes followed by guards, which must survive.
std::vector<uint16_t> decode_into(const std::vector<KeyInput>& input, size_t room) {
    std::vector<uint16_t> out(room + 4, kGuard);
    const size_t written = key_decode(input, std::span<uint16_t>(out.data(), room));
    if (written > room || written > input.size()) std::abort();
    for (size_t i = room; i < out.size(); ++i)
        if (out[i] != kGuard) std::abort();
    out.resize(written);
    return out;
}

// A few sequences of a terminal's own, some of them prefixes of the
// built-in forms and of each other's.
const KeyTable& terminal_table() {
    static const KeyTable table = [] {
        KeyTable t{};
        key_table_add(t, "\x1bOw", key_function_code(9));
        key_table_add(t, "\x1bOr", 0);
        key_table_add(t, "\x1b\t", PC_KEY_SHIFT_TAB);
        key_table_add(t, "\x1b[1;2P", 0x5400);
        key_table_add(t, "\x1b[25~", 0x5400);
        key_table_add(t, "\x1b[1;5A", 0);
        return t;
    }();
    return table;
}

// The burst fed to a decoder in two reads cut at `cut`, then the delay let
// run out, against the same burst decoded whole.
void check_fed_in_two(const std::vector<KeyInput>& input, size_t cut, const KeyTable* table) {
    std::vector<uint16_t> whole(input.size() + 1);
    whole.resize(key_decode(input, whole, table));
    KeyDecoder decoder{};
    key_decoder_init(decoder, table);
    std::vector<uint16_t> fed(input.size() + 1);
    const std::span<const KeyInput> all(input);
    size_t n = key_decoder_feed(decoder, all.first(cut), 1000, fed);
    n += key_decoder_feed(decoder, all.subspan(cut), 1000 + KEY_ESC_DELAY_MS - 1,
                          std::span<uint16_t>(fed).subspan(n));
    if (key_decoder_wait_ms(decoder, 1000 + KEY_ESC_DELAY_MS - 1) == 0) std::abort();
    n += key_decoder_feed(decoder, {}, 1000 + 2 * KEY_ESC_DELAY_MS, std::span<uint16_t>(fed).subspan(n));
    fed.resize(n);
    if (fed != whole || key_decoder_wait_ms(decoder, 1000 + 2 * KEY_ESC_DELAY_MS) != -1) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const size_t small_room = data[0];
    // A control sequence that is no key: up to 15 parameter and intermediate
    // bytes (the longest the decoder reads is 16) and a final naming no key.
    const size_t parameters = std::min<size_t>(data[1] & 0x0F, size - 3);
    std::vector<KeyInput> no_key = {{false, 0x1B}, {false, '['}};
    for (size_t i = 0; i < parameters; ++i) no_key.push_back(KeyInput{false, 0x20u + data[3 + i] % 0x20u});
    no_key.push_back(KeyInput{false, static_cast<uint8_t>(kNoKeyFinals[data[2] % kNoKeyFinals.size()])});
    const std::vector<KeyInput> input = burst_of(data + 3 + parameters, size - 3 - parameters);

    const std::vector<uint16_t> all = decode_into(input, input.size());
    std::array<size_t, 0x80> typed{};
    for (const KeyInput& in : input) {
        if (!in.function_key && in.value < 0x80) ++typed[in.value];
        // Two curses keys are keys with a character.
        if (in.function_key && in.value == static_cast<uint32_t>(KEY_ENTER)) ++typed['\r'];
        if (in.function_key && in.value == static_cast<uint32_t>(KEY_BACKSPACE)) ++typed['\b'];
    }
    std::array<size_t, 0x80> keyed{};
    for (const uint16_t code : all) {
        if (!producible().test(code)) std::abort();
        const uint8_t ch = code & 0xFF;
        // A key with an ASCII character carries that character's own scan code.
        if (ch != 0 && ch < 0x80 && (code >> 8) != 0) {
            if (key_char_code(ch) != code) std::abort();
            ++keyed[ch];
        }
    }
    // No character key is made up (out of the bytes of a sequence, say): each
    // comes out at most as often as it was typed (Backspace as either of its
    // two characters, Enter and Backspace also as curses keys).
    for (size_t ch = 1; ch < 0x80; ++ch) {
        const size_t typed_as = ch == 0x08 ? typed[0x08] + typed[0x7F] : typed[ch];
        if (keyed[ch] > typed_as) std::abort();
    }

    const std::vector<uint16_t> part = decode_into(input, small_room);
    if (part.size() != std::min(small_room, all.size())) std::abort();
    for (size_t i = 0; i < part.size(); ++i)
        if (part[i] != all[i]) std::abort();

    std::vector<KeyInput> behind = no_key;
    behind.insert(behind.end(), input.begin(), input.end());
    if (decode_into(behind, behind.size()) != all) std::abort();

    const size_t cut = input.empty() ? 0 : small_room % (input.size() + 1);
    check_fed_in_two(input, cut, nullptr);
    check_fed_in_two(input, cut, &terminal_table());
    return 0;
}
