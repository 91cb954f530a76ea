// Output to the caller and the local window. Every byte that goes to the
// caller's terminal also shows on the sysop's screen; colours are kept as PC
// text attributes and translated into the caller's emulation (ANSI escape
// sequences or AVATAR codes) only when they change.
#include "door/terminal/output.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "door/console/screen.h"
#include "door/core/door_control.h"
#include "door/kernel/kernel_link.h"
#include "door/serial/port.h"
#include "door/terminal/charset.h"
#include "door/util/strings.h"
#include "door/util/timer.h"
#include "platform/signals.h"

namespace {

constexpr uint8_t kBlink = 0x80;
constexpr uint8_t kBright = 0x08;
constexpr uint8_t kForeground = 0x07;
constexpr uint8_t kBackground = 0x70;
constexpr uint8_t kUserFlagClearScreen = 0x02;
constexpr uint8_t kFormFeed = 0x0C;
constexpr uint8_t kAvatarCommand = 0x16;
constexpr uint8_t kAvatarSetColour = 0x01;

// The largest block the port layer takes in one call (its count is signed 16-bit).
constexpr size_t kMaxBlock = 32767;

// ANSI foreground parameter for each 3-bit PC colour (bit 0 blue, bit 1
// green, bit 2 red); the background parameter is the same plus 10.
constexpr std::array<unsigned, 8> kAnsiColour = {30, 34, 32, 36, 31, 35, 33, 37};

// RIP: reset the windows, then a text window from (0,0) to (79,22) with wrap
// on and font size 2.
constexpr std::string_view kRipResetWindows = "!|*";
constexpr std::string_view kRipTextWindow = "!|w0000270M12";

// A UTF-8 terminal (xterm and its kin, tmux) takes a form feed as a line
// feed: its screen is cleared with the ANSI erase and cursor home.
constexpr std::string_view kAnsiEraseAndHome = "\x1B[2J\x1B[H";

// Room for one translated piece of a UTF-8 caller's text.
constexpr size_t kTranslatedRoom = 4096;

bool connected() { return door.baud != 0 && door_port() != nullptr; }

// Sends bytes to the caller when one is connected, in pieces the port layer
// can take. The port may go away while a piece waits for room (the kernel
// poll run meanwhile can end the session), so it is looked at again before
// every piece.
void send_to_caller(const void* data, size_t count) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (count > 0 && connected()) {
        const size_t piece = count < kMaxBlock ? count : kMaxBlock;
        port_put_block(door_port(), bytes, static_cast<int16_t>(piece));
        bytes += piece;
        count -= piece;
    }
}

void send_to_caller(std::string_view text) { send_to_caller(text.data(), text.size()); }

// Hands the door's text to `send` as the caller's terminal takes it: as it
// is for a CP437 terminal, in pieces with its characters 128-255 in UTF-8 for
// a UTF-8 one, until `send` says it took no more. Only text comes this way;
// the codes the colour translation builds are sent as they are.
template <class Send>
void send_text(std::string_view text, Send send) {
    if (!charset_caller_utf8()) {
        send(text);
        return;
    }
    std::array<char, kTranslatedRoom> buffer;
    while (!text.empty() && connected()) {
        size_t used = 0;
        if (!send(charset_encode_for_caller(text, buffer, &used))) return;
        text.remove_prefix(used);
    }
}

void send_text_to_caller(std::string_view text) {
    send_text(text, [](std::string_view piece) {
        send_to_caller(piece);
        return true;
    });
}

// Offers bytes to the caller without waiting; false when the line did not
// take them all.
bool offer_to_caller(std::string_view bytes) {
    size_t sent = 0;
    while (sent < bytes.size() && connected()) {
        const size_t want = std::min(bytes.size() - sent, kMaxBlock);
        int16_t taken = 0;
        port_put_block_nowait(door_port(), reinterpret_cast<const uint8_t*>(bytes.data() + sent),
                              static_cast<int16_t>(want), &taken);
        if (taken <= 0) return false;
        sent += static_cast<size_t>(taken);
    }
    return sent == bytes.size();
}

// Builds an ANSI "select graphic rendition" sequence parameter by parameter:
// the first as ESC "[" and the number, each further one as ";" and the
// number. The parameters are the SGR codes of the PC colours (0, 1, 5, 30-37,
// 40-47), written by hand: this runs for every colour change of the output.
class AnsiSequence {
public:
    // `parameter` is 0 to 99; at most six parameters are added.
    void add(unsigned parameter) {
        if (length_ == 0) {
            buffer_[length_++] = '\x1B';
            buffer_[length_++] = '[';
        } else {
            buffer_[length_++] = ';';
        }
        if (parameter >= 10) buffer_[length_++] = static_cast<char>('0' + parameter / 10 % 10);
        buffer_[length_++] = static_cast<char>('0' + parameter % 10);
    }
    // The finished sequence, or empty when no parameter was added.
    std::string_view finish() {
        if (length_ == 0) return {};
        buffer_[length_++] = 'm';
        return {buffer_.data(), length_};
    }

private:
    std::array<char, 2 + 6 * 3 + 1> buffer_;  // ESC "[", six parameters with separators, "m"
    size_t length_ = 0;
};

// Puts the new colour into effect on the caller's ANSI terminal, sending only
// what differs from the colour already in effect there.
void send_ansi_colour(uint8_t attribute, int16_t current) {
    AnsiSequence sequence;
    const auto now = static_cast<uint8_t>(current);
    bool reset = current == -1;
    // Blink and bright can only be switched off by a full reset.
    if (!reset && (((now & kBlink) && !(attribute & kBlink)) || ((now & kBright) && !(attribute & kBright)))) {
        reset = true;
        current = -1;
    }
    if (reset) {
        sequence.add(0);
        if (attribute & kBlink) sequence.add(5);
        if (attribute & kBright) sequence.add(1);
    } else {
        if ((attribute ^ now) & kBlink) sequence.add(5);
        if ((attribute ^ now) & kBright) sequence.add(1);
    }
    if (current == -1 || ((attribute ^ now) & kForeground)) sequence.add(kAnsiColour[attribute & kForeground]);
    if (current == -1 || ((attribute ^ now) & kBackground))
        sequence.add(kAnsiColour[(attribute & kBackground) >> 4] + 10);
    send_to_caller(sequence.finish());
}

}  // namespace

namespace started {
void term_send_raw(const char* bytes, uint16_t count, uint8_t also_local) {
    if (bytes == nullptr) return;
    kernel_link_poll_if_due();
    send_to_caller(bytes, count);
    if (also_local) scr_write_chars(bytes, count);
}
}  // namespace started

namespace started {
void term_print(const char* text) { term_write(text, text != nullptr ? std::strlen(text) : 0); }
}  // namespace started

namespace started {
void term_write(const char* text, size_t length) {
    if (text == nullptr) return;
    kernel_link_poll_if_due();
    const std::string_view piece(text, length);
    send_text_to_caller(piece);
    scr_write_text(piece.data(), piece.size());
}
}  // namespace started

namespace started {
void term_print_visible(const char* text) {
    if (text == nullptr) return;
    char piece[256];
    do {
        text += str_make_visible(piece, text, sizeof piece);
        term_print(piece);
    } while (*text != '\0');
}
}  // namespace started

namespace started {
void term_print_nowait(const char* text) {
    if (text == nullptr) return;
    const std::string_view piece(text);
    send_text(piece, offer_to_caller);
    scr_write_text(piece.data(), piece.size());
}
}  // namespace started

namespace started {
void term_put_char(uint8_t character) {
    scr_put_char(character);
    if (connected()) {
        if (charset_caller_utf8())
            send_text_to_caller(std::string_view(reinterpret_cast<const char*>(&character), 1));
        else
            port_put_byte(door_port(), character);
    }
    kernel_link_poll_if_due();
}
}  // namespace started

namespace started {
void term_clear_screen() {
    const bool wanted = (door.user_flags & kUserFlagClearScreen) != 0;
    const bool preference_known = door.extended_info_loaded || door.drop_file_kind == DROP_CUSTOM;
    if (!door.clear_screen_always && !wanted && preference_known) return;

    if (door.user_rip) {
        send_to_caller(kRipResetWindows);
        send_to_caller(kRipTextWindow);
    }
    send_to_caller(&kFormFeed, 1);
    if (charset_caller_utf8() && door.user_ansi) send_to_caller(kAnsiEraseAndHome);
    scr_clear();

    // After a clear the caller's colour is sent again in full.
    const int16_t colour = door.current_colour;
    door.current_colour = -1;
    term_set_colour(colour);
}
}  // namespace started

namespace started {
void term_set_colour(int16_t attribute) {
    if (attribute == -1) return;
    // A text attribute is one byte; anything above it is not a colour.
    const auto colour = static_cast<uint8_t>(attribute & 0xFF);

    if (door.user_avatar) {
        if (door.current_colour == colour) return;
        door.current_colour = colour;
        scr_set_attribute(colour);
        const uint8_t code[] = {kAvatarCommand, kAvatarSetColour, colour};
        send_to_caller(code, sizeof code);
        return;
    }
    if (!door.user_ansi) {
        door.last_error = LAST_ERROR_NO_EMULATION;
        return;
    }
    send_ansi_colour(colour, door.current_colour);
    door.current_colour = colour;
    scr_set_attribute(colour);
}
}  // namespace started

void term_wait_output_drained(uint32_t timeout_ms) {
    if (!connected()) return;
    Timer timer{};
    timer_start(timer, timeout_ms);
    for (;;) {
        int16_t pending = 0;
        if (port_tx_pending(door_port(), &pending) != RC_OK || pending == 0) return;
        // The kernel takes signals, but not while it is busy (the door ending,
        // the shell starting): a pending one ends the wait here too.
        if (timer_elapsed(timer) || plat_signal_pending()) return;
        started::door_sleep(0);
        kernel_link_poll();
        // The poll may have ended the session and closed the line.
        if (!connected() || !door_port()->is_open) return;
    }
}
