// Decoding of terminal key input into PC key codes.
#include "platform/linux/key_decode.h"

#include <curses.h>

#include <algorithm>
#include <array>

#include "platform/cp437.h"

namespace {

// PC scan codes of the keys that type the printable ASCII characters (US
// layout; the shifted character shares the key's scan code).
constexpr std::array<uint8_t, 95> kAsciiScan = {
    0x39, 0x02, 0x28, 0x04, 0x05, 0x06, 0x08, 0x28, 0x0A, 0x0B, 0x09, 0x0D, 0x33, 0x0C, 0x34, 0x35,  // ' '-'/'
    0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A,                                      // '0'-'9'
    0x27, 0x27, 0x33, 0x0D, 0x34, 0x35, 0x03,                                                        // ':'-'@'
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,                    // 'A'-'M'
    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,                    // 'N'-'Z'
    0x1A, 0x2B, 0x1B, 0x07, 0x0C, 0x29,                                                              // '['-'`'
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,                    // 'a'-'m'
    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,                    // 'n'-'z'
    0x1A, 0x2B, 0x1B, 0x29,                                                                          // '{'-'~'
};

constexpr uint8_t ascii_scan(uint32_t ch) { return kAsciiScan[ch - 0x20]; }

constexpr uint16_t make_code(uint8_t scan, uint8_t ch) { return static_cast<uint16_t>((scan << 8) | ch); }

uint16_t curses_key_code(uint32_t key) {
    if (key >= static_cast<uint32_t>(KEY_F(1)) && key <= static_cast<uint32_t>(KEY_F(12)))
        return key_function_code(static_cast<int>(key - KEY_F0));
    // Shift with F1-F10, as terminals that have them report them.
    if (key >= static_cast<uint32_t>(KEY_F(13)) && key <= static_cast<uint32_t>(KEY_F(22)))
        return make_code(static_cast<uint8_t>(0x54 + (key - KEY_F(13))), 0);
    switch (key) {
    case KEY_UP: return PC_KEY_UP;
    case KEY_DOWN: return PC_KEY_DOWN;
    case KEY_LEFT: return PC_KEY_LEFT;
    case KEY_RIGHT: return PC_KEY_RIGHT;
    case KEY_HOME:
    case KEY_A1: return PC_KEY_HOME;
    case KEY_END:
    case KEY_C1: return PC_KEY_END;
    case KEY_PPAGE:
    case KEY_A3: return PC_KEY_PGUP;
    case KEY_NPAGE:
    case KEY_C3: return PC_KEY_PGDN;
    case KEY_IC: return PC_KEY_INS;
    case KEY_DC: return PC_KEY_DEL;
    case KEY_BACKSPACE: return PC_KEY_BACKSPACE;
    case KEY_ENTER: return PC_KEY_ENTER;
    case KEY_BTAB: return PC_KEY_SHIFT_TAB;
    default: return 0;
    }
}

// Cursor keys by the final letter of "ESC [ ... x" or "ESC O x".
uint16_t cursor_final_code(uint32_t final) {
    switch (final) {
    case 'A': return PC_KEY_UP;
    case 'B': return PC_KEY_DOWN;
    case 'C': return PC_KEY_RIGHT;
    case 'D': return PC_KEY_LEFT;
    case 'H': return PC_KEY_HOME;
    case 'F': return PC_KEY_END;
    case 'P': return key_function_code(1);
    case 'Q': return key_function_code(2);
    case 'R': return key_function_code(3);
    case 'S': return key_function_code(4);
    default: return 0;
    }
}

// Editing and function keys by the number of "ESC [ n ~".
uint16_t tilde_code(int n) {
    switch (n) {
    case 1:
    case 7: return PC_KEY_HOME;
    case 2: return PC_KEY_INS;
    case 3: return PC_KEY_DEL;
    case 4:
    case 8: return PC_KEY_END;
    case 5: return PC_KEY_PGUP;
    case 6: return PC_KEY_PGDN;
    case 11: case 12: case 13: case 14: case 15: return key_function_code(n - 10);
    case 17: case 18: case 19: case 20: case 21: return key_function_code(n - 11);
    case 23: case 24: return key_function_code(n - 12);
    default: return 0;
    }
}

bool is_char(const KeyInput& in, uint32_t ch) { return !in.function_key && in.value == ch; }

// Parses the control sequence whose "ESC [" ends just before input[start].
// Sets next to the first element after it and returns its key code (0 when it
// is not a key). A sequence cut off by the end of the burst or by something
// that cannot be part of it is dropped up to that point.
uint16_t parse_csi(std::span<const KeyInput> input, size_t start, size_t& next) {
    // The console's "ESC [ [ A" to "ESC [ [ E" for F1-F5.
    if (start + 1 < input.size() && is_char(input[start], '[') && !input[start + 1].function_key &&
        input[start + 1].value >= 'A' && input[start + 1].value <= 'E') {
        next = start + 2;
        return key_function_code(static_cast<int>(input[start + 1].value - 'A' + 1));
    }
    int first_param = -1;
    bool in_first = true;
    constexpr size_t kMaxLength = 16;
    size_t i = start;
    for (; i < input.size() && i - start < kMaxLength; ++i) {
        const KeyInput& in = input[i];
        if (in.function_key) break;
        uint32_t ch = in.value;
        if (ch >= '0' && ch <= '9') {
            if (in_first) first_param = (first_param < 0 ? 0 : first_param) * 10 + static_cast<int>(ch - '0');
            if (first_param > 1000) first_param = 1000;
            continue;
        }
        if (ch >= 0x20 && ch <= 0x3F) {  // other parameter and intermediate bytes
            in_first = false;
            continue;
        }
        if (ch >= 0x40 && ch <= 0x7E) {
            next = i + 1;
            if (ch == '~') return tilde_code(first_param);
            if (ch == 'Z') return PC_KEY_SHIFT_TAB;
            return cursor_final_code(ch);
        }
        break;
    }
    next = i;
    return 0;
}

// Codes written into a room that may be smaller than what the input gives.
struct Emitter {
    std::span<uint16_t> out;
    size_t written = 0;
    void operator()(uint16_t code) {
        if (code != 0 && written < out.size()) out[written++] = code;
    }
};

// How the table's sequences meet the input from an Esc on: the length of the
// longest that is all there (0 for none), and whether one begins with all
// of the rest of the input (it is longer than any that is all there).
struct TableMatch {
    size_t length = 0;
    uint16_t code = 0;
    bool longer_may_follow = false;
};

TableMatch match_table(const KeyTable* table, std::span<const KeyInput> rest) {
    TableMatch match;
    if (table == nullptr) return match;
    for (size_t e = 0; e < table->count; ++e) {
        const KeySequence& entry = table->entries[e];
        size_t n = 0;
        while (n < entry.length && n < rest.size() && is_char(rest[n], static_cast<uint8_t>(entry.bytes[n]))) ++n;
        if (n == entry.length) {
            if (n > match.length) {
                match.length = n;
                match.code = entry.code;
            }
        } else if (n == rest.size()) {
            match.longer_may_follow = true;
        }
    }
    return match;
}

// Whether the rest of the input from an Esc on is the start of a built-in
// form whose end has not come yet: the Esc alone, "ESC [" or "ESC O" alone,
// "ESC [ [" alone, or a control sequence that has its parameters but no final.
bool built_in_may_follow(std::span<const KeyInput> rest) {
    if (rest.size() == 1) return true;
    if (rest[1].function_key) return false;
    if (rest[1].value == 'O') return rest.size() == 2;
    if (rest[1].value != '[') return false;
    if (rest.size() == 2) return true;
    if (rest.size() == 3 && is_char(rest[2], '[')) return true;
    constexpr size_t kMaxLength = 16;
    if (rest.size() - 2 >= kMaxLength) return false;
    for (size_t k = 2; k < rest.size(); ++k)
        if (rest[k].function_key || rest[k].value < 0x20 || rest[k].value > 0x3F) return false;
    return true;
}

// Decodes the input into emit. Unless the input is final, stops at an Esc
// whose sequence may still go on past the end of the input, and returns how
// many inputs it decoded (all of them when final).
size_t decode_input(std::span<const KeyInput> input, bool final, const KeyTable* table, Emitter& emit) {
    size_t i = 0;
    while (i < input.size()) {
        const KeyInput& in = input[i];
        if (in.function_key) {
            emit(curses_key_code(in.value));
            ++i;
            continue;
        }
        if (in.value != 0x1B) {
            emit(key_char_code(in.value));
            ++i;
            continue;
        }
        const std::span<const KeyInput> rest = input.subspan(i);
        const TableMatch match = match_table(table, rest);
        if (!final && (match.longer_may_follow || (match.length == 0 && built_in_may_follow(rest)))) return i;
        if (match.length != 0) {
            emit(match.code);
            i += match.length;
            continue;
        }
        if (i + 1 == input.size() || input[i + 1].function_key) {
            emit(PC_KEY_ESC);
            ++i;
            continue;
        }
        // An Esc with more input behind it.
        uint32_t second = input[i + 1].value;
        if (second == '[' && i + 2 < input.size()) {
            size_t next = i + 2;
            emit(parse_csi(input, i + 2, next));
            i = next;
            continue;
        }
        if (second == 'O' && i + 2 < input.size() && !input[i + 2].function_key &&
            cursor_final_code(input[i + 2].value) != 0) {
            emit(cursor_final_code(input[i + 2].value));
            i += 3;
            continue;
        }
        uint16_t alt = key_alt_code(second);
        if (alt != 0) {
            emit(alt);
            i += 2;
            continue;
        }
        emit(PC_KEY_ESC);
        ++i;
    }
    return i;
}

}  // namespace

uint16_t key_function_code(int n) {
    if (n >= 1 && n <= 10) return make_code(static_cast<uint8_t>(0x3A + n), 0);
    if (n == 11) return PC_KEY_F11;
    if (n == 12) return PC_KEY_F12;
    return 0;
}

uint16_t key_alt_code(uint32_t ch) {
    if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z')) return make_code(ascii_scan(ch), 0);
    if (ch >= '1' && ch <= '9') return make_code(static_cast<uint8_t>(0x78 + (ch - '1')), 0);
    if (ch == '0') return 0x8100;
    if (ch == '-') return 0x8200;
    if (ch == '=') return 0x8300;
    return 0;
}

uint16_t key_char_code(uint32_t ch) {
    switch (ch) {
    case 0x00: return 0x0300;  // Ctrl+@ (Ctrl+2); a zero code would mean "no key"
    case 0x08:
    case 0x7F: return PC_KEY_BACKSPACE;
    case 0x09: return PC_KEY_TAB;
    case 0x0A: return 0x1C0A;  // Ctrl+Enter
    case 0x0D: return PC_KEY_ENTER;
    case 0x1B: return PC_KEY_ESC;
    case 0x1C: return 0x2B1C;
    case 0x1D: return 0x1B1D;
    case 0x1E: return 0x071E;
    case 0x1F: return 0x0C1F;
    default: break;
    }
    if (ch >= 0x01 && ch <= 0x1A) return make_code(ascii_scan('a' + ch - 1), static_cast<uint8_t>(ch));
    if (ch >= 0x20 && ch < 0x7F) return make_code(ascii_scan(ch), static_cast<uint8_t>(ch));
    int byte = cp437_from_unicode(static_cast<char32_t>(ch));
    if (byte < 0x80) return 0;
    return static_cast<uint16_t>(byte);
}

bool key_table_add(KeyTable& table, std::string_view bytes, uint16_t code) {
    if (bytes.size() < 2 || bytes[0] != '\x1b' || bytes.size() > KeySequence{}.bytes.size()) return false;
    for (size_t e = 0; e < table.count; ++e) {
        const KeySequence& entry = table.entries[e];
        if (std::string_view(entry.bytes.data(), entry.length) == bytes) return false;
    }
    if (table.count == table.entries.size()) return false;
    KeySequence& entry = table.entries[table.count++];
    entry = KeySequence{};
    std::copy(bytes.begin(), bytes.end(), entry.bytes.begin());
    entry.length = static_cast<uint8_t>(bytes.size());
    entry.code = code;
    return true;
}

size_t key_decode(std::span<const KeyInput> input, std::span<uint16_t> out, const KeyTable* table) {
    Emitter emit{out};
    decode_input(input, true, table, emit);
    return emit.written;
}

void key_decoder_init(KeyDecoder& decoder, const KeyTable* table) {
    decoder = KeyDecoder{};
    decoder.table = table;
}

size_t key_decoder_feed(KeyDecoder& decoder, std::span<const KeyInput> input, int64_t now_ms,
                        std::span<uint16_t> out) {
    Emitter emit{out};
    if (decoder.held_count != 0 && now_ms - decoder.held_since_ms >= KEY_ESC_DELAY_MS) {
        decode_input(std::span<const KeyInput>(decoder.held.data(), decoder.held_count), true, decoder.table, emit);
        decoder.held_count = 0;
    }
    // The held input and the new behind it, a piece at a time: a piece is
    // decoded up to a sequence that may go on past its end, which is carried
    // into the next piece (such a sequence is shorter than the held room).
    std::array<KeyInput, 128> piece{};
    while (!input.empty()) {
        const size_t carried = decoder.held_count;
        std::copy_n(decoder.held.begin(), carried, piece.begin());
        const size_t taken = std::min(input.size(), piece.size() - carried);
        std::copy_n(input.begin(), taken, piece.begin() + static_cast<std::ptrdiff_t>(carried));
        input = input.subspan(taken);
        const std::span<const KeyInput> whole(piece.data(), carried + taken);
        size_t done = decode_input(whole, false, decoder.table, emit);
        if (whole.size() - done > decoder.held.size()) {
            // Longer than any sequence the decoder waits for; kept for safety.
            decode_input(whole.subspan(done), true, decoder.table, emit);
            done = whole.size();
        }
        decoder.held_count = whole.size() - done;
        std::copy(whole.begin() + static_cast<std::ptrdiff_t>(done), whole.end(), decoder.held.begin());
        decoder.held_since_ms = now_ms;
    }
    return emit.written;
}

size_t key_decoder_flush(KeyDecoder& decoder, std::span<uint16_t> out) {
    Emitter emit{out};
    decode_input(std::span<const KeyInput>(decoder.held.data(), decoder.held_count), true, decoder.table, emit);
    decoder.held_count = 0;
    return emit.written;
}

int64_t key_decoder_wait_ms(const KeyDecoder& decoder, int64_t now_ms) {
    if (decoder.held_count == 0) return -1;
    return std::max<int64_t>(0, decoder.held_since_ms + KEY_ESC_DELAY_MS - now_ms);
}
