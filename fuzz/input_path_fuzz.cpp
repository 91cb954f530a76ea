// A caller's arbitrary bytes through the whole road of a key: the Linux
// serial driver on a socket (as a plain line or as a telnet connection), the
// kernel poll, the input queue and term_get_key, in a door started once for
// the program. The bytes reach the line in pieces whose size the input
// chooses, each piece taken in full before the next is sent; the input may
// also switch the caller's keyboard off, or clear the input once some keys
// have been read.
//
// Checked: the door gets exactly the keys the line's decoding gives (every
// byte on a plain line, the pure telnet decoder's keys on a telnet line),
// in order, none lost while the queue is full and none made up, all marked
// as the caller's; a cleared input loses just what had arrived by then; the
// caller gets exactly the telnet answers the decoder gives (nothing at all
// on a plain line); and a line with bytes waiting always yields them.
//
// The socket pair is made once for the program. A telnet connection starts
// fresh for each input (the line is opened again: a new decoder, the
// opening offers); a plain line keeps nothing of an input once its bytes
// are all taken, so it stays open from one plain input to the next.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "door/core/door_control.h"
#include "door/core/startup.h"
#include "door/kernel/input_queue.h"
#include "door/kernel/kernel.h"
#include "door/serial/port.h"
#include "door/terminal/input.h"
#include "fuzz_support.h"
#include "platform/serial.h"
#include "platform/telnet.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/fake_environment.h"
#include "platform/testing/headless_video.h"
#include "platform/testing/scripted_keyboard.h"

namespace {

// Three times what the input queue holds and more than the kernel poll
// reads at a time: a longer stream adds nothing a shorter one cannot show,
// and every key adds to what the input costs. The pieces are bounded for
// the same reason (each is a round trip through the socket and a kernel
// poll); the last one takes the rest of the stream. (The answers of so few
// reads go to the socket directly: the transmitter's thread, which takes
// over from a long burst of writes, has tests of its own.)
constexpr size_t kMaxStream = 384;
constexpr size_t kMaxPieces = 10;
constexpr uint8_t kTelnet = 0x01;
constexpr uint8_t kKeyboardOff = 0x02;
constexpr uint8_t kClearInput = 0x04;

// Bytes waiting on a descriptor, unread.
int unread(int fd) {
    int count = 0;
    if (ioctl(fd, FIONREAD, &count) != 0) std::abort();
    return count;
}

void read_available(int fd, std::string& got) {
    got.clear();
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            got.append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return;
    }
}

// The door, started once in local mode on doubles for the screen, the sysop's
// keyboard, the environment and a clock that stands still (no inactivity, no
// time limit), and the caller's end of the socket its line is on.
struct Door {
    ScopedFakeClock fake;
    HeadlessVideo video;
    ScriptedKeyboard keys;
    FakeEnvironment env;
    int caller = -1;
    int door_fd = -1;
    bool line_open = false;
    bool line_telnet = false;
    Door() {
        fake.clock.step_ms = 0;
        door_reset_runtime();
        plat_set_video(&video);
        plat_set_keyboard(&keys);
        plat_use_linux_serial_driver();
        door.exit_returns = 1;
        door.force_local_mode = 1;
        std::snprintf(door.user_name, sizeof door.user_name, "Ann Lee");
        door.log_disabled = 1;  // a run of the target leaves no DOOR.LOG where it was started
        door_start();
        if (door_port_create() != RC_OK) std::abort();
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) std::abort();
        caller = pair[0];
        door_fd = pair[1];
        if (fcntl(caller, F_SETFL, O_NONBLOCK) != 0) std::abort();
        plat_serial_set_line(("fd:" + std::to_string(door_fd)).c_str());
    }

    // The line as the input wants it, with nothing of an earlier input on it.
    void take_line(bool telnet) {
        if (line_open && !telnet && !line_telnet) return;
        let_line_go();
        plat_serial_set_telnet(telnet);
        port_set_method(door_port(), PORT_METHOD_FOSSIL);
        if (port_open(door_port()) != RC_OK) std::abort();
        line_open = true;
        line_telnet = telnet;
    }

    // Closing the port lets its transmit buffer reach the socket.
    void let_line_go() {
        if (line_open) port_close(door_port());
        line_open = false;
    }
};

struct Reading {
    std::string keys;
    bool clear_pending = false;
    size_t clear_after = 0;        // keys read before the input is cleared
    size_t cleared_in = SIZE_MAX;  // the piece during which it was
};

// Takes the keys the door gets from the piece just sent: the `wanted` keys
// the line's decoding makes of it, none more once the input is cleared.
// The piece is taken when they are all read, a poll has been made since it
// was sent and nothing of it waits on the socket; the last piece also when
// the driver holds nothing. A line that still has bytes after more polls
// than it has bytes would never give them up. The driver's status at the
// end of the last piece.
uint16_t take_keys(Reading& reading, int door_fd, size_t piece, size_t wanted, size_t bound, bool last) {
    size_t until = reading.keys.size() + wanted;
    size_t idle = 0;
    bool polled = false;  // the piece is on the socket: the first look is a poll
    for (;;) {
        if (reading.clear_pending && reading.keys.size() == reading.clear_after) {
            term_clear_input();
            reading.clear_pending = false;
            reading.cleared_in = piece;
            until = reading.keys.size();
        }
        if (input_queue_has_event(door_input_queue())) {
            // The key's own poll brings in what the line has next.
            reading.keys.push_back(static_cast<char>(term_get_key(1)));
            if (door.last_key_was_local != 0) std::abort();
            idle = 0;
            continue;
        }
        if (polled && reading.keys.size() >= until && unread(door_fd) == 0) {
            if (!last) return 0;
            const uint16_t status = plat_serial_driver()->status();
            if ((status & SERIAL_STATUS_INPUT_WAITING) == 0) return status;
        }
        kernel_poll();
        polled = true;
        if (!input_queue_has_event(door_input_queue()) && ++idle > bound) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Door started;
    if (size < 3) return 0;
    const uint8_t flags = data[0];
    const size_t piece_size = data[1] == 0 ? kMaxStream : data[1];
    const bool telnet = (flags & kTelnet) != 0;
    const bool keyboard_off = (flags & kKeyboardOff) != 0;
    // Kept from one input to the next, so that an input allocates nothing.
    static Reading reading;
    reading.keys.clear();
    reading.clear_pending = (flags & kClearInput) != 0;
    reading.clear_after = data[2];
    reading.cleared_in = SIZE_MAX;
    const uint8_t* stream = data + 3;
    const size_t length = std::min(size - 3, kMaxStream);

    started.take_line(telnet);
    door.baud = 38400;
    door.user_keyboard_on = keyboard_off ? 0 : 1;

    // Where each piece ends; what the line's decoding makes of each, and the
    // answers to the caller: the opening offers, then the answers piece by
    // piece.
    static std::vector<size_t> piece_end;
    piece_end.clear();
    for (size_t at = 0; at < length;) {
        at = piece_end.size() + 1 == kMaxPieces ? length : std::min(length, at + piece_size);
        piece_end.push_back(at);
    }
    TelnetState reference;
    telnet_reset(reference);
    static std::string answers;
    answers.clear();
    if (telnet) telnet_opening(reference, answers);
    static std::string decoded_keys;  // every piece's keys, one after another
    static std::vector<size_t> keys_end;
    decoded_keys.clear();
    keys_end.clear();
    static uint8_t decoded[kMaxStream];
    for (size_t piece = 0, at = 0; piece < piece_end.size(); at = piece_end[piece++]) {
        const size_t n = piece_end[piece] - at;
        if (!telnet) {
            decoded_keys.append(reinterpret_cast<const char*>(stream + at), n);
        } else {
            size_t keys_n = 0;
            telnet_decode(reference, stream + at, n, decoded, keys_n, answers);
            decoded_keys.append(reinterpret_cast<const char*>(decoded), keys_n);
        }
        keys_end.push_back(decoded_keys.size());
    }

    uint16_t status = SERIAL_STATUS_OUTPUT_EMPTY;
    for (size_t piece = 0, at = 0; piece < piece_end.size(); at = piece_end[piece++]) {
        const size_t n = piece_end[piece] - at;
        if (write(started.caller, stream + at, n) != static_cast<ssize_t>(n)) std::abort();
        const size_t wanted = keyboard_off ? 0 : keys_end[piece] - (piece == 0 ? 0 : keys_end[piece - 1]);
        status = take_keys(reading, started.door_fd, piece, wanted, n + 16, piece + 1 == piece_end.size());
    }

    // The keys read before the input was cleared, then every piece sent
    // after it; a caller whose keyboard is off gives none.
    static std::string expected;
    expected.clear();
    if (!keyboard_off) {
        for (size_t piece = 0, at = 0; piece < keys_end.size(); at = keys_end[piece++]) {
            expected.append(decoded_keys, at, keys_end[piece] - at);
            if (piece == reading.cleared_in) expected.resize(reading.clear_after);
        }
    }
    if (reading.keys != expected) std::abort();

    // A telnet line is let go after each input; so is a plain one whose
    // driver still has output to send (there should be none).
    if (telnet || (status & SERIAL_STATUS_OUTPUT_EMPTY) == 0) started.let_line_go();
    door.baud = 0;
    static std::string got;
    read_available(started.caller, got);
    if (got != answers) std::abort();
    return 0;
}
