// What the line benchmarks share: pseudo-terminals that stand in for the
// caller's line and the sysop's terminal, a clock, a door set up in this
// process on such a line exactly as start-up sets up a caller's port, and
// the receiver that drains and times the caller's side.
#pragma once

#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "door/config/config.h"
#include "door/console/screen.h"
#include "door/core/door_control.h"
#include "door/core/startup.h"
#include "door/kernel/input_queue.h"
#include "door/kernel/kernel.h"
#include "door/serial/port.h"

namespace rig {

// The middle value of a benchmark's runs (0 for none).
inline double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

inline double now_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// A pseudo-terminal pair. The slave stays open here as well, so the master
// never sees a hang-up while the door opens and closes its own descriptor.
struct Pty {
    int master = -1;
    int slave = -1;
    std::string path;

    Pty() = default;
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;
    ~Pty() {
        if (master >= 0) close(master);
        if (slave >= 0) close(slave);
    }
};

// Opens a pair with an 80x25 window, its slave in its normal (cooked) modes.
inline bool open_pty_cooked(Pty& pty) {
    char name[128] = {};
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    if (openpty(&pty.master, &pty.slave, name, nullptr, &size) != 0) return false;
    pty.path = name;
    return true;
}

// The same with the slave in raw mode, as a serial line is while a door runs
// on it.
inline bool open_pty(Pty& pty) {
    if (!open_pty_cooked(pty)) return false;
    termios modes{};
    if (tcgetattr(pty.slave, &modes) != 0) return false;
    cfmakeraw(&modes);
    return tcsetattr(pty.slave, TCSANOW, &modes) == 0;
}

// A started door whose caller is on `line_path`: the fields a drop file would
// give, the input queue, the port opened by the start-up port set-up, and the
// local window. Nothing else of start-up runs, so no drop file, no status
// line and no exit handler take part; the kernel's clocks are started.
inline bool start_door_on(const std::string& line_path) {
    door_reset_runtime();
    door.baud = 38400;
    door.user_ansi = 1;
    door.port = 0;
    door.time_left = 1440;
    door.inactivity_timeout = 0;
    door.current_colour = -1;
    door.user_keyboard_on = 1;
    cfg_set_port_device(line_path.c_str());
    door_set_started(true);
    if (door_input_queue_create(128) != RC_OK) return false;
    // The kernel's clocks start here, as start-up starts them: without it
    // the next minute is due at once and every poll takes one.
    kernel_init();
    door_port_setup();
    scr_init();
    return door_port() != nullptr && door_port()->is_open != 0;
}

inline void stop_door() { door_reset_runtime(); }

// Silence after the writer finished that ends a stream.
constexpr int kQuietMs = 300;

// Drains a master side as fast as it can, keeping what it reads when asked
// or comparing it with `reference` as it comes, until `expected` bytes came
// or the writer finished and the line went quiet. The door's line and cat's
// line get the same receiver work: the reader is the slowest part of a
// pseudo-terminal, so any work on one side only would skew the comparison.
struct Receiver {
    int fd = -1;
    size_t expected = SIZE_MAX;
    bool keep = false;
    const std::vector<char>* reference = nullptr;
    bool same = true;  // everything received so far matches `reference`
    std::vector<char> data;
    size_t received = 0;
    double first = 0;
    double last = 0;
    std::atomic<bool> writer_done{false};

    void run() {
        std::vector<char> buffer(1 << 16);
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            const int ready = poll(&p, 1, 100);
            if (ready > 0) {
                const ssize_t got = read(fd, buffer.data(), buffer.size());
                if (got > 0) {
                    const double t = now_seconds();
                    if (received == 0) first = t;
                    last = t;
                    if (reference != nullptr &&
                        (received + static_cast<size_t>(got) > reference->size() ||
                         std::memcmp(reference->data() + received, buffer.data(), static_cast<size_t>(got)) != 0))
                        same = false;
                    received += static_cast<size_t>(got);
                    if (keep) data.insert(data.end(), buffer.data(), buffer.data() + got);
                    if (received >= expected) return;
                    continue;
                }
                if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
                return;
            }
            if (ready < 0 && errno == EINTR) continue;
            if (writer_done.load() && now_seconds() - std::max(last, done_at.load()) > kQuietMs / 1000.0) return;
        }
    }

    void finish_writing() {
        done_at.store(now_seconds());
        writer_done.store(true);
    }

    double seconds() const { return last - first; }
    std::atomic<double> done_at{0};
};

}  // namespace rig
