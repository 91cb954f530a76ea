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

// A longer stream adds nothing a shorter one cannot show, and keeps every
// answer the decoder gives within the driver's transmit buffer.
constexpr size_t kMaxStream = 4096;
constexpr uint8_t kTelnet = 0x01;
constexpr uint8_t kKeyboardOff = 0x02;
constexpr uint8_t kClearInput = 0x04;

// The door, started once in local mode on doubles for the screen, the sysop's
// keyboard, the environment and a clock that stands still (no inactivity, no
// time limit); a caller is put on the line for each input.
struct Door {
    ScopedFakeClock fake;
    HeadlessVideo video;
    ScriptedKeyboard keys;
    FakeEnvironment env;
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
        if (port_create(&door_port) != RC_OK) std::abort();
    }
};

// Bytes waiting on a descriptor, unread.
int unread(int fd) {
    int count = 0;
    if (ioctl(fd, FIONREAD, &count) != 0) std::abort();
    return count;
}

std::string read_available(int fd) {
    std::string got;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            got.append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return got;
    }
}

struct Reading {
    std::string keys;
    bool clear_pending = false;
    size_t clear_after = 0;        // keys read before the input is cleared
    size_t cleared_in = SIZE_MAX;  // the piece during which it was
};

// Takes every key the door gets from what is on the line now. The line is
// finished when a poll brings no key, nothing waits on the socket and the
// driver holds nothing; a line that still has bytes after more polls than it
// has bytes would never give them up.
void take_keys(Reading& reading, int door_fd, size_t piece, size_t bound) {
    size_t idle = 0;
    for (;;) {
        if (reading.clear_pending && reading.keys.size() == reading.clear_after) {
            term_clear_input();
            reading.clear_pending = false;
            reading.cleared_in = piece;
        }
        if (!input_queue_has_event(door_input_queue)) {
            kernel_poll();
            if (!input_queue_has_event(door_input_queue)) {
                if (unread(door_fd) == 0 && (plat_serial_driver()->status() & 0x0100) == 0) return;
                if (++idle > bound) std::abort();
                continue;
            }
        }
        // The key's own poll brings in what the line has next.
        reading.keys.push_back(static_cast<char>(term_get_key(1)));
        if (door.last_key_was_local != 0) std::abort();
        idle = 0;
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
    Reading reading;
    reading.clear_pending = (flags & kClearInput) != 0;
    reading.clear_after = data[2];
    const uint8_t* stream = data + 3;
    const size_t length = std::min(size - 3, kMaxStream);

    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) std::abort();
    const int caller = pair[0];
    const int door_fd = pair[1];
    if (fcntl(caller, F_SETFL, O_NONBLOCK) != 0) std::abort();
    const std::string spec = "fd:" + std::to_string(door_fd);
    plat_serial_set_line(spec.c_str());
    plat_serial_set_telnet(telnet);
    port_set_method(door_port, PORT_METHOD_FOSSIL);
    if (port_open(door_port) != RC_OK) std::abort();
    door.baud = 38400;
    door.user_keyboard_on = keyboard_off ? 0 : 1;

    // What the line's decoding makes of each piece, and the answers to the
    // caller: the opening offers, then the answers piece by piece.
    TelnetState reference;
    telnet_reset(reference);
    std::string answers;
    if (telnet) telnet_opening(reference, answers);
    std::vector<std::string> piece_keys;
    std::vector<uint8_t> decoded(piece_size);
    for (size_t at = 0; at < length; at += piece_size) {
        const size_t n = std::min(piece_size, length - at);
        if (!telnet) {
            piece_keys.emplace_back(reinterpret_cast<const char*>(stream + at), n);
            continue;
        }
        size_t keys_n = 0;
        telnet_decode(reference, stream + at, n, decoded.data(), keys_n, answers);
        piece_keys.emplace_back(reinterpret_cast<const char*>(decoded.data()), keys_n);
    }

    size_t piece = 0;
    for (size_t at = 0; at < length; at += piece_size, ++piece) {
        const size_t n = std::min(piece_size, length - at);
        if (write(caller, stream + at, n) != static_cast<ssize_t>(n)) std::abort();
        take_keys(reading, door_fd, piece, n + 16);
    }

    // The keys read before the input was cleared, then every piece sent
    // after it; a caller whose keyboard is off gives none.
    std::string expected;
    if (!keyboard_off) {
        for (size_t i = 0; i < piece_keys.size(); ++i) {
            expected += piece_keys[i];
            if (i == reading.cleared_in) expected.resize(reading.clear_after);
        }
    }
    if (reading.keys != expected) std::abort();

    // Closing the port lets its transmit buffer reach the socket.
    port_close(door_port);
    door.baud = 0;
    if (read_available(caller) != answers) std::abort();
    close(caller);
    close(door_fd);
    return 0;
}
