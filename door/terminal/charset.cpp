// The caller's character set: the translation between the door's code page
// 437 and a UTF-8 caller's terminal, and the question that tells the two
// kinds of terminal apart.
#include "door/terminal/charset.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "door/core/door_control.h"
#include "door/kernel/input_queue.h"
#include "door/kernel/kernel_link.h"
#include "door/serial/port.h"
#include "door/util/strings.h"
#include "door/util/timer.h"
#include "platform/cp437.h"
#include "platform/signals.h"

namespace {

// The translation state of the running session.
struct CharsetState {
    CharsetEncoder encoder;
    Utf8Decoder decoder;
};
CharsetState charset_state{};

}  // namespace

std::string_view charset_encode_for_caller(std::string_view text, std::span<char> buffer, size_t* used) {
    return charset_encode(charset_state.encoder, door.user_avatar != 0, text, buffer, used);
}

void charset_forget_partial_key() { charset_state.decoder = Utf8Decoder{}; }

namespace {

constexpr uint8_t kAvatarCommand = 0x16;  // ^V: a command byte and its parameters follow
constexpr uint8_t kAvatarRepeat = 0x19;   // ^Y: a character and a count follow
constexpr uint8_t kAvatarPattern = 0x19;  // ^V ^Y: a length, that many bytes, a count
constexpr uint8_t kEscape = 0x1B;

// A run of unchanged text shorter than this at the start of a piece is
// translated along with what follows instead of going out on its own: a
// line of frame and text then leaves in one block, not one per glyph.
constexpr size_t kDirectRunMin = 64;

// Parameter bytes of each AVATAR ^V command (the pattern command aside).
constexpr uint16_t avatar_parameters(uint8_t command) {
    switch (command) {
    case 0x01: return 1;  // attribute
    case 0x08: return 2;  // row, column
    case 0x0A:            // scroll up: lines, top row, left column, bottom row, right column
    case 0x0B: return 5;  // scroll down, the same
    case 0x0C: return 3;  // clear area: attribute, rows, columns
    case 0x0D: return 4;  // fill area: attribute, character, rows, columns
    default: return 0;    // blink, cursor moves, clear to end of line, insert mode, delete character
    }
}

constexpr std::array<Utf8Glyph, 256> kUtf8Glyphs = [] {
    std::array<Utf8Glyph, 256> table{};
    for (int code = 0; code < 256; ++code) {
        Utf8Glyph& glyph = table[static_cast<size_t>(code)];
        if (code < 0x80) {
            glyph.bytes[0] = static_cast<char>(code);
            glyph.length = 1;
            continue;
        }
        char bytes[4] = {};
        glyph.length = static_cast<uint8_t>(cp437_utf8_encode(cp437_to_unicode(static_cast<uint8_t>(code)), bytes));
        for (size_t i = 0; i < glyph.length && i < 3; ++i) glyph.bytes[i] = bytes[i];
    }
    return table;
}();
// Every glyph of the code page lies in the Basic Multilingual Plane.
static_assert([] {
    for (const Utf8Glyph& glyph : kUtf8Glyphs)
        if (glyph.length < 1 || glyph.length > 3) return false;
    return true;
}());

bool in_avatar_code(const CharsetEncoder& state) {
    return state.after_command != 0 || state.pattern_length != 0 || state.parameters_left != 0;
}

// Moves the AVATAR state past one byte of a code's command or parameters.
void step_avatar_code(CharsetEncoder& state, uint8_t byte) {
    if (state.after_command) {
        state.after_command = 0;
        if (byte == kAvatarPattern)
            state.pattern_length = 1;
        else
            state.parameters_left = avatar_parameters(byte);
    } else if (state.pattern_length) {
        state.pattern_length = 0;
        state.parameters_left = static_cast<uint16_t>(byte + 1);  // the pattern, then the count
    } else if (state.parameters_left) {
        --state.parameters_left;
    }
}

// A text byte that goes out as it is outside an AVATAR code.
bool unchanged(uint8_t byte, bool avatar) {
    return byte < 0x80 && !(avatar && (byte == kAvatarCommand || byte == kAvatarRepeat));
}

// Reads the cursor position reports (ESC [ row ; column R) out of what the
// caller's terminal sends; every other byte is kept as the caller's.
struct ReportReader {
    struct Position {
        unsigned row;
        unsigned column;
    };
    std::array<Position, 2> reports{};
    size_t report_count = 0;
    std::array<uint8_t, 256> kept{};
    size_t kept_count = 0;
    size_t kept_limit = 256;  // the input queue's room: kept bytes go there
    std::array<uint8_t, 16> partial{};  // a report coming in
    size_t partial_length = 0;
    unsigned numbers[2] = {};
    int stage = 0;  // 0 nothing, 1 ESC, 2 ESC [, 3 row digits, 4 ';', 5 column digits

    // No more is read once a report cut short might no longer fit among the
    // kept bytes: the rest of a flood stays on the line, for the kernel.
    bool full() const { return kept_count + partial.size() + 1 > kept_limit; }

    void keep(uint8_t byte) {
        if (kept_count < kept_limit) kept[kept_count++] = byte;
    }
    // A report cut short was the caller's bytes after all.
    void give_up_partial() {
        for (size_t i = 0; i < partial_length; ++i) keep(partial[i]);
        partial_length = 0;
        stage = 0;
    }
    void take(uint8_t byte) {
        const bool digit = byte >= '0' && byte <= '9';
        bool fits = false;
        switch (stage) {
        case 0: fits = byte == kEscape; break;
        case 1: fits = byte == '['; break;
        case 2: fits = digit; break;
        case 3: fits = digit || byte == ';'; break;
        case 4: fits = digit; break;
        case 5: fits = digit || byte == 'R'; break;
        default: break;
        }
        if (!fits || partial_length == partial.size()) {
            give_up_partial();
            if (byte == kEscape) {
                take(byte);
                return;
            }
            keep(byte);
            return;
        }
        partial[partial_length++] = byte;
        if (stage == 0 || stage == 1) {
            ++stage;
            if (stage == 2) numbers[0] = numbers[1] = 0;
            return;
        }
        if (digit) {
            unsigned& number = numbers[stage <= 3 ? 0 : 1];
            number = number * 10 + static_cast<unsigned>(byte - '0');
            if (stage == 2 || stage == 4) ++stage;
            return;
        }
        if (byte == ';') {
            stage = 4;
            return;
        }
        // 'R': a whole report.
        if (report_count < reports.size()) reports[report_count++] = {numbers[0], numbers[1]};
        partial_length = 0;
        stage = 0;
    }
};

// Sends bytes to the caller as they are.
void send_raw(std::string_view bytes) {
    if (door_port() == nullptr || bytes.empty()) return;
    port_put_block(door_port(), reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int16_t>(bytes.size()));
}

void send_cursor_to(unsigned row, unsigned column) {
    char move[32];
    const int length = std::snprintf(move, sizeof move, "\x1B[%u;%uH", row, column);
    if (length > 0) send_raw(std::string_view(move, static_cast<size_t>(length)));
}

}  // namespace

bool charset_parse(const char* text, uint8_t* charset) {
    if (text == nullptr || charset == nullptr) return false;
    static constexpr struct {
        const char* name;
        CallerCharset charset;
    } kNames[] = {
        {"CP437", CALLER_CHARSET_CP437},
        {"UTF-8", CALLER_CHARSET_UTF8},
        {"UTF8", CALLER_CHARSET_UTF8},
        {"AUTO", CALLER_CHARSET_AUTO},
    };
    for (const auto& entry : kNames) {
        if (str_equal_ignoring_case(text, entry.name)) {
            *charset = entry.charset;
            return true;
        }
    }
    return false;
}

const Utf8Glyph& charset_utf8_glyph(uint8_t code) { return kUtf8Glyphs[code]; }

std::string_view charset_encode(CharsetEncoder& state, bool avatar, std::string_view text, std::span<char> buffer,
                                size_t* used) {
    if (!avatar) state = CharsetEncoder{};
    if (!in_avatar_code(state)) {
        size_t run = 0;
        while (run < text.size() && unchanged(static_cast<uint8_t>(text[run]), avatar)) ++run;
        if (run == text.size() || run >= kDirectRunMin) {
            *used = run;
            return text.substr(0, run);
        }
    }
    size_t in = 0;
    size_t out = 0;
    while (in < text.size() && out + 3 <= buffer.size()) {
        const auto byte = static_cast<uint8_t>(text[in++]);
        if (avatar && in_avatar_code(state)) {
            step_avatar_code(state, byte);
            buffer[out++] = static_cast<char>(byte);
        } else if (byte < 0x80) {
            if (avatar && byte == kAvatarCommand) state.after_command = 1;
            if (avatar && byte == kAvatarRepeat) state.parameters_left = 2;
            buffer[out++] = static_cast<char>(byte);
        } else {
            const Utf8Glyph& glyph = kUtf8Glyphs[byte];
            for (size_t i = 0; i < glyph.length; ++i) buffer[out++] = glyph.bytes[i];
        }
    }
    *used = in;
    return std::string_view(buffer.data(), out);
}

int charset_decode(Utf8Decoder& state, uint8_t byte) {
    if (state.left != 0) {
        if (byte >= state.lowest && byte <= state.highest) {
            state.code = (state.code << 6) | (byte & 0x3Fu);
            state.lowest = 0x80;
            state.highest = 0xBF;
            if (--state.left != 0) return -1;
            return cp437_from_unicode(static_cast<char32_t>(state.code));
        }
        // A broken sequence: what came of it is dropped, and this byte
        // starts afresh.
        state.left = 0;
    }
    if (byte < 0x80) return byte;
    state.lowest = 0x80;
    state.highest = 0xBF;
    if (byte >= 0xC2 && byte <= 0xDF) {
        state.code = byte & 0x1Fu;
        state.left = 1;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
        state.code = byte & 0x0Fu;
        state.left = 2;
        if (byte == 0xE0) state.lowest = 0xA0;   // no overlong form
        if (byte == 0xED) state.highest = 0x9F;  // no surrogate
    } else if (byte >= 0xF0 && byte <= 0xF4) {
        state.code = byte & 0x07u;
        state.left = 3;
        if (byte == 0xF0) state.lowest = 0x90;   // no overlong form
        if (byte == 0xF4) state.highest = 0x8F;  // nothing past U+10FFFF
    }
    // Anything else (a continuation byte on its own, C0, C1, F5-FF) stands
    // for nothing.
    return -1;
}

bool charset_caller_utf8() { return door.caller_charset == CALLER_CHARSET_UTF8; }

void charset_queue_caller_keys(const uint8_t* keys, size_t count) {
    if (door.user_keyboard_on) input_queue_put_keys(door_input_queue(), keys, count, INPUT_SOURCE_REMOTE);
}

void charset_take_caller_byte(uint8_t byte) {
    if (!charset_caller_utf8()) {
        charset_queue_caller_keys(&byte, 1);
        return;
    }
    const int key = charset_decode(charset_state.decoder, byte);
    if (key >= 0) {
        const auto decoded = static_cast<uint8_t>(key);
        charset_queue_caller_keys(&decoded, 1);
    } else if (door.user_keyboard_on) {
        // Part of a character is typing all the same.
        input_queue_touch(door_input_queue());
    }
}

size_t charset_decode_caller_keys(uint8_t* bytes, size_t count) {
    if (!charset_caller_utf8()) return count;
    size_t out = 0;
    size_t i = 0;
    while (i < count) {
        if (charset_state.decoder.left == 0 && bytes[i] < 0x80) {
            // A run of ASCII stays as it is (moved down past what the
            // characters before it shrank to).
            const size_t start = i;
            while (i < count && bytes[i] < 0x80) ++i;
            if (out != start) std::memmove(bytes + out, bytes + start, i - start);
            out += i - start;
            continue;
        }
        const int key = charset_decode(charset_state.decoder, bytes[i++]);
        if (key >= 0) bytes[out++] = static_cast<uint8_t>(key);
    }
    return out;
}

uint8_t charset_ask_terminal(uint32_t timeout_ms) {
    door.caller_charset = CALLER_CHARSET_CP437;
    if (door.baud == 0 || door_port() == nullptr) return door.caller_charset;
    // The answers must not reach the input queue as keys: while the question
    // is open no kernel poll runs, not even as the port's idle routine.
    const bool were_held = kernel_link_hold_polls(true);

    // A request, U+00E9 (two bytes, each a printable character of code page
    // 437 and of Latin-1 alike), a request.
    send_raw("\x1B[6n\xC3\xA9\x1B[6n");
    ReportReader reader;
    // Every byte kept comes to at most one key.
    if (door.user_keyboard_on) {
        const auto room = static_cast<size_t>(input_queue_room(door_input_queue()));
        if (room < reader.kept_limit) reader.kept_limit = room;
    }
    Timer timer{};
    timer_start(timer, timeout_ms);
    while (reader.report_count < 2 && !reader.full()) {
        uint8_t byte = 0;
        if (port_get_byte(door_port(), &byte, false) == RC_OK) {
            reader.take(byte);
            continue;
        }
        uint8_t carrier = 0;
        port_carrier(door_port(), &carrier);
        if (!carrier || timer_elapsed(timer) || plat_signal_pending()) break;
        // Blocks until the line has input or the time is up.
        sys_wait_for_input(&timer);
    }
    reader.give_up_partial();

    if (reader.report_count == 2) {
        const auto& before = reader.reports[0];
        const auto& after = reader.reports[1];
        if (after.row == before.row && after.column == before.column + 1) door.caller_charset = CALLER_CHARSET_UTF8;
        // The character goes again: the cells it took are blanked.
        const unsigned cells = after.row == before.row && after.column > before.column
                                   ? (after.column - before.column < 2 ? after.column - before.column : 2)
                                   : 0;
        send_cursor_to(before.row, before.column);
        send_raw(std::string_view("  ", cells));
        send_cursor_to(before.row, before.column);
    } else {
        // No answer: the two bytes were most likely two characters.
        send_raw("\b\b  \b\b");
    }
    kernel_link_hold_polls(were_held);

    charset_state.decoder = Utf8Decoder{};
    for (size_t i = 0; i < reader.kept_count; ++i) charset_take_caller_byte(reader.kept[i]);
    return door.caller_charset;
}

void charset_start() {
    charset_state = CharsetState{};
    if (door.caller_charset != CALLER_CHARSET_AUTO) return;
    if (door.baud == 0 || door_port() == nullptr || !door.user_ansi) {
        door.caller_charset = CALLER_CHARSET_CP437;
        return;
    }
    charset_ask_terminal(CHARSET_ANSWER_WAIT_MS);
}

void charset_reset_state() { charset_state = CharsetState{}; }
