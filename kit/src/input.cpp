// The C++ door kit's input: keys with names, the line editor, yes/no and
// hotkeys, over the runtime's one input queue.
#include <algorithm>
#include <array>

#include "door/core/door_control.h"
#include "door/kernel/input_queue.h"
#include "door/kernel/kernel_link.h"
#include "door/terminal/input.h"
#include "platform/clock.h"
#include "tessavane/door.hpp"

namespace tessavane {

namespace {

// How long the rest of an escape sequence may lag behind its ESC before the
// ESC counts as the Escape key. A terminal sends a sequence in one write, so
// its bytes arrive together; a slow line splits them rarely.
constexpr std::chrono::milliseconds kEscapeWait{200};

constexpr std::uint8_t kEnter = 13;
constexpr std::uint8_t kLineFeed = 10;
constexpr std::uint8_t kEscape = 27;

struct Event {
    std::uint8_t byte;
    bool local;
};

// The caller's keys taken straight off the line once the queue is empty (a
// paste), in blocks as large as the line's reads, not yet handed out. They
// came before anything queued since, so every look at the input takes them
// first. The session is the process's one.
struct LineStage {
    std::array<std::uint8_t, 4096> bytes{};
    std::size_t next = 0, count = 0;
    bool empty() const { return next == count; }
};
LineStage stage;

constexpr bool is_character(std::uint8_t byte) { return byte >= 32 && byte != 127; }

// The next queued event, without taking it.
std::optional<Event> peek() {
    if (!stage.empty()) return Event{stage.bytes[stage.next], false};
    InputEvent event{};
    if (!input_queue_peek(door_input_queue(), &event)) return std::nullopt;
    return Event{event.key, event.source == INPUT_SOURCE_LOCAL};
}

// The next byte from the caller or the sysop; none when `timeout` passes.
// The kernel runs while it waits.
std::optional<Event> next_event(Timeout timeout) {
    if (!stage.empty()) {
        door.last_key_was_local = 0;
        return Event{stage.bytes[stage.next++], false};
    }
    if (!input_queue_has_event(door_input_queue())) kernel_link_poll();
    if (timeout && timeout->count() <= 0 && !input_queue_has_event(door_input_queue())) return std::nullopt;
    const std::uint32_t ms = !timeout ? INPUT_QUEUE_WAIT_FOREVER
                                      : static_cast<std::uint32_t>(std::clamp<long long>(timeout->count(), 1, 0x7FFFFFFF));
    InputEvent event{};
    if (input_queue_get(door_input_queue(), &event, ms) != RC_OK) return std::nullopt;
    door.last_key_was_local = event.source == INPUT_SOURCE_LOCAL ? 1 : 0;
    return Event{event.key, event.source == INPUT_SOURCE_LOCAL};
}

Key named(KeyName name, bool local) { return Key{name, 0, local}; }

// The PC scan code of an extended key on the sysop's keyboard.
Key from_scan_code(std::uint8_t scan) {
    switch (scan) {
        case 0x48: return named(KeyName::up, true);
        case 0x50: return named(KeyName::down, true);
        case 0x4B: return named(KeyName::left, true);
        case 0x4D: return named(KeyName::right, true);
        case 0x47: return named(KeyName::home, true);
        case 0x4F: return named(KeyName::end, true);
        case 0x52: return named(KeyName::insert, true);
        case 0x53: return named(KeyName::del, true);
        case 0x49: return named(KeyName::page_up, true);
        case 0x51: return named(KeyName::page_down, true);
        case 0x85: return named(KeyName::f11, true);
        case 0x86: return named(KeyName::f12, true);
        default: break;
    }
    if (scan >= 0x3B && scan <= 0x44)
        return named(static_cast<KeyName>(static_cast<int>(KeyName::f1) + (scan - 0x3B)), true);
    return Key{KeyName::control, 0, true};
}

// The key of a control code or character.
Key from_byte(std::uint8_t byte, bool local) {
    switch (byte) {
        case kEnter: return named(KeyName::enter, local);
        case kLineFeed: return named(KeyName::enter, local);
        case 8:
        case 127: return named(KeyName::backspace, local);
        case 9: return named(KeyName::tab, local);
        case kEscape: return named(KeyName::escape, local);
        default: break;
    }
    if (byte < 32) return Key{KeyName::control, static_cast<char>(byte), local};
    return Key{KeyName::character, static_cast<char>(byte), local};
}

// The key of a CSI sequence's parameter and final byte (ESC [ 1 ~, ESC [ A).
std::optional<KeyName> from_csi(int parameter, char final_byte) {
    switch (final_byte) {
        case 'A': return KeyName::up;
        case 'B': return KeyName::down;
        case 'C': return KeyName::right;
        case 'D': return KeyName::left;
        case 'H': return KeyName::home;
        case 'F': return KeyName::end;
        case 'K': return KeyName::end;  // some terminals' End
        case 'P': return KeyName::f1;
        case 'Q': return KeyName::f2;
        case 'R': return KeyName::f3;
        case 'S': return KeyName::f4;
        case '~': break;
        default: return std::nullopt;
    }
    switch (parameter) {
        case 1:
        case 7: return KeyName::home;
        case 2: return KeyName::insert;
        case 3: return KeyName::del;
        case 4:
        case 8: return KeyName::end;
        case 5: return KeyName::page_up;
        case 6: return KeyName::page_down;
        case 11: return KeyName::f1;
        case 12: return KeyName::f2;
        case 13: return KeyName::f3;
        case 14: return KeyName::f4;
        case 15: return KeyName::f5;
        case 17: return KeyName::f6;
        case 18: return KeyName::f7;
        case 19: return KeyName::f8;
        case 20: return KeyName::f9;
        case 21: return KeyName::f10;
        case 23: return KeyName::f11;
        case 24: return KeyName::f12;
        default: return std::nullopt;
    }
}

// The next byte of an escape sequence from the caller, if it comes in time
// and from the caller: a sysop's key is left queued.
std::optional<std::uint8_t> sequence_byte() {
    if (const auto waiting = peek(); waiting && waiting->local) return std::nullopt;
    const auto event = next_event(kEscapeWait);
    if (!event) return std::nullopt;
    return event->byte;
}

// The rest of an escape sequence after ESC; the Escape key when none follows.
// The bytes of a sequence that names no key are dropped with it.
Key escape_sequence() {
    const auto introducer = sequence_byte();
    if (!introducer) return named(KeyName::escape, false);
    if (*introducer == 'O') {
        const auto final_byte = sequence_byte();
        if (!final_byte) return Key{KeyName::character, 'O', false};
        const auto name = from_csi(0, static_cast<char>(*final_byte));
        return name ? named(*name, false) : Key{KeyName::control, static_cast<char>(kEscape), false};
    }
    if (*introducer != '[') {
        // Alt and a key, as some terminals send it: the key itself.
        return from_byte(*introducer, false);
    }
    // The key is named by the first parameter; the ones after a ';' (the
    // modifiers of Ctrl+Delete, ESC [ 3 ; 5 ~) do not change which key it is.
    int parameter = 0;
    bool first_parameter = true;
    for (int length = 0; length < 16; ++length) {
        const auto byte = sequence_byte();
        if (!byte) break;
        if (*byte >= '0' && *byte <= '9') {
            if (first_parameter) parameter = std::min(parameter * 10 + (*byte - '0'), 1000);
            continue;
        }
        if (*byte == ';') {
            first_parameter = false;
            continue;
        }
        if (*byte >= 0x40 && *byte <= 0x7E) {
            const auto name = from_csi(parameter, static_cast<char>(*byte));
            if (name) return named(*name, false);
            break;
        }
    }
    return Key{KeyName::control, static_cast<char>(kEscape), false};
}

bool fold_equal(char a, char b) {
    const auto fold = [](char x) { return x >= 'a' && x <= 'z' ? static_cast<char>(x - 'a' + 'A') : x; };
    return fold(a) == fold(b);
}

}  // namespace

std::string_view key_name_text(KeyName name) {
    constexpr std::string_view kNames[] = {"",     "Enter",  "Backspace", "Tab",    "Escape",   "Up",  "Down",
                                           "Left", "Right",  "Home",      "End",    "Insert",   "Delete",
                                           "Page Up", "Page Down", "F1", "F2", "F3", "F4", "F5", "F6", "F7",
                                           "F8",   "F9",     "F10",       "F11",    "F12",      "Control"};
    const auto index = static_cast<size_t>(name);
    return index < std::size(kNames) ? kNames[index] : "";
}

std::size_t detail::take_queued_characters(char* characters, std::size_t capacity) {
    InputQueue* queue = door_input_queue();
    if (queue == nullptr) return 0;
    std::size_t taken = 0;
    for (;;) {
        while (taken < capacity && !stage.empty() && is_character(stage.bytes[stage.next]))
            characters[taken++] = static_cast<char>(stage.bytes[stage.next++]);
        // A key that is not a character is the slow path's, in its turn.
        if (!stage.empty() || taken == capacity) break;
        taken += input_queue_get_characters(queue, reinterpret_cast<std::uint8_t*>(characters) + taken,
                                            capacity - taken, INPUT_SOURCE_REMOTE);
        // Past the queue emptied by a paste's characters, the rest of the
        // paste is taken straight off the line: no poll for every queueful.
        if (taken == 0 || input_queue_has_event(queue)) break;
        stage.next = 0;
        stage.count = kernel_link_take_caller_keys(stage.bytes.data(), stage.bytes.size());
        if (stage.count == 0) break;
    }
    if (taken > 0) door.last_key_was_local = 0;
    return taken;
}

void detail::forget_taken_keys() { stage = LineStage{}; }

std::optional<Key> Door::wait_key_forever() { return wait_key(forever); }

std::optional<Key> Door::wait_key(Timeout timeout) {
    if (!live()) return std::nullopt;
    // What the door wrote goes out before it waits: while keys are queued
    // (a paste) their echo is gathered.
    if (!input_queue_has_event(door_input_queue())) flush();
    // The clock is read only for a wait with a limit: a paste's keys are
    // taken without it.
    const std::int64_t start = timeout ? plat_clock().tick_ms() : 0;
    for (;;) {
        Timeout left = timeout;
        if (timeout)
            left = std::max(std::chrono::milliseconds(0),
                            *timeout - std::chrono::milliseconds(plat_clock().tick_ms() - start));
        const auto event = next_event(left);
        if (!event) return std::nullopt;
        if (event->local) {
            after_enter_ = false;
            // A 0 from the sysop's keyboard starts an extended key; its scan
            // code is queued with it.
            if (event->byte == 0) {
                const auto scan = next_event(std::chrono::milliseconds(0));
                if (!scan) continue;
                return from_scan_code(scan->byte);
            }
            return from_byte(event->byte, true);
        }
        // A terminal's Enter is CR, CR LF or CR NUL: one Enter.
        const bool follows_enter = after_enter_;
        after_enter_ = event->byte == kEnter;
        if (follows_enter && (event->byte == kLineFeed || event->byte == 0)) continue;
        if (event->byte == 0) continue;
        if (event->byte == kEscape) return escape_sequence();
        return from_byte(event->byte, false);
    }
}

void Door::clear_keys() {
    if (!live()) return;
    ahead_count_ = ahead_next_ = 0;
    detail::forget_taken_keys();
    // The queue, what waits on the line and half a UTF-8 character.
    term_clear_input();
    after_enter_ = false;
}

std::optional<std::string> Door::line(std::size_t max, const LineOptions& options) {
    if (!live()) return std::nullopt;
    const auto takes = [&options](char& c) {
        if (options.upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        return options.allowed.empty() || options.allowed.find(c) != std::string_view::npos;
    };
    std::string text;
    for (char c : options.initial) {
        if (text.size() >= max) break;
        if (static_cast<unsigned char>(c) >= 32 && c != 127 && takes(c)) text += c;
    }
    size_t cursor = text.size();
    // What the caller sees of a part of the text.
    const auto shown = [&options](std::string_view part) {
        return options.mask != 0 ? std::string(part.size(), options.mask) : std::string(part);
    };
    std::string echo;
    const auto send = [&]() {
        if (options.echo && !echo.empty()) write(echo);
        echo.clear();
    };
    const auto back = [&echo](size_t count) { echo.append(count, '\b'); };
    // Takes out the characters [from, to), the cursor at or after `from`,
    // redrawing what follows them; the cursor ends at `from`.
    const auto erase = [&](size_t from, size_t to) {
        back(cursor - from);
        const std::string tail = text.substr(to);
        echo += shown(tail);
        echo.append(to - from, ' ');
        back(tail.size() + (to - from));
        text.erase(from, to - from);
        cursor = from;
    };
    echo = shown(text);
    send();
    for (;;) {
        const auto pressed = key(options.timeout);
        if (!pressed) return std::nullopt;
        switch (pressed->name) {
            case KeyName::enter:
                echo += "\r\n";
                send();
                return text;
            case KeyName::backspace:
                if (cursor > 0) erase(cursor - 1, cursor);
                break;
            case KeyName::del:
                if (cursor < text.size()) erase(cursor, cursor + 1);
                break;
            case KeyName::left:
                if (cursor > 0) {
                    --cursor;
                    back(1);
                }
                break;
            case KeyName::right:
                if (cursor < text.size()) echo += shown(text.substr(cursor++, 1));
                break;
            case KeyName::home:
                back(cursor);
                cursor = 0;
                break;
            case KeyName::end:
                echo += shown(text.substr(cursor));
                cursor = text.size();
                break;
            case KeyName::control:
                if (pressed->character == 1) {  // Ctrl+A: to the start
                    back(cursor);
                    cursor = 0;
                } else if (pressed->character == 5) {  // Ctrl+E: to the end
                    echo += shown(text.substr(cursor));
                    cursor = text.size();
                } else if (pressed->character == 21) {  // Ctrl+U: the whole line
                    echo += shown(text.substr(cursor));
                    cursor = text.size();
                    erase(0, text.size());
                } else if (pressed->character == 23) {  // Ctrl+W: the word before the cursor
                    size_t from = cursor;
                    while (from > 0 && text[from - 1] == ' ') --from;
                    while (from > 0 && text[from - 1] != ' ') --from;
                    erase(from, cursor);
                }
                break;
            case KeyName::character: {
                char c = pressed->character;
                if (!pressed->printable() || text.size() >= max || !takes(c)) break;
                text.insert(cursor, 1, c);
                const std::string tail = text.substr(cursor + 1);
                echo += shown(text.substr(cursor, 1)) + shown(tail);
                back(tail.size());
                ++cursor;
                break;
            }
            default: break;
        }
        send();
    }
}

bool Door::yes_no(std::string_view prompt, bool default_yes) {
    if (!live()) return default_yes;
    write(prompt);
    write(default_yes ? " [Y/n] " : " [y/N] ");
    for (;;) {
        const auto pressed = key();
        if (!pressed) continue;
        bool answer = default_yes;
        if (pressed->is('Y'))
            answer = true;
        else if (pressed->is('N'))
            answer = false;
        else if (!pressed->is(KeyName::enter))
            continue;
        write(answer ? "Yes\r\n" : "No\r\n");
        return answer;
    }
}

std::optional<char> Door::hotkey(std::string_view keys, Timeout timeout) {
    if (!live()) return std::nullopt;
    const std::int64_t start = plat_clock().tick_ms();
    for (;;) {
        Timeout left = timeout;
        if (timeout) {
            left = *timeout - std::chrono::milliseconds(plat_clock().tick_ms() - start);
            if (left->count() < 0) return std::nullopt;
        }
        const auto pressed = key(left);
        if (!pressed) return std::nullopt;
        if (!pressed->printable()) {
            if (pressed->is(KeyName::enter) && keys.find('\r') != std::string_view::npos) return '\r';
            continue;
        }
        for (const char wanted : keys)
            if (fold_equal(wanted, pressed->character)) return wanted;
    }
}

}  // namespace tessavane

namespace tessavane {

std::optional<std::pair<int, int>> Door::probe_screen_size(std::chrono::milliseconds timeout) {
    if (!live()) return std::nullopt;
    if (!door.user_ansi && !door.user_rip) return std::nullopt;
    // The cursor is saved, put as far down and right as the terminal goes,
    // reported and put back.
    constexpr std::string_view kProbe = "\x1B[s\x1B[999;999H\x1B[6n\x1B[u";
    const std::string probe(kProbe);
    write_raw(probe);
    // The answer: ESC [ rows ; columns R. What the caller types meanwhile is
    // passed over.
    const std::int64_t start = plat_clock().tick_ms();
    enum { before, bracket, rows, columns } state = before;
    int row_count = 0;
    int column_count = 0;
    for (;;) {
        const auto left = timeout - std::chrono::milliseconds(plat_clock().tick_ms() - start);
        if (left.count() <= 0) return std::nullopt;
        const auto event = next_event(left);
        if (!event) return std::nullopt;
        if (event->local) continue;
        const std::uint8_t byte = event->byte;
        switch (state) {
            case before:
                if (byte == kEscape) state = bracket;
                break;
            case bracket:
                state = byte == '[' ? rows : before;
                row_count = 0;
                column_count = 0;
                break;
            case rows:
                if (byte >= '0' && byte <= '9')
                    row_count = std::min(row_count * 10 + (byte - '0'), 10000);
                else
                    state = byte == ';' ? columns : before;
                break;
            case columns:
                if (byte >= '0' && byte <= '9') {
                    column_count = std::min(column_count * 10 + (byte - '0'), 10000);
                } else if (byte == 'R' && row_count > 0 && column_count > 0) {
                    probed_size_ = std::make_pair(column_count, row_count);
                    return probed_size_;
                } else {
                    state = byte == kEscape ? bracket : before;
                }
                break;
        }
    }
}

std::pair<int, int> Door::screen_size() const {
    if (probed_size_) return *probed_size_;
    return {80, door.user_screen_lines > 0 ? door.user_screen_lines : 24};
}

}  // namespace tessavane
