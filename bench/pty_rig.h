// What the line benchmarks share: pseudo-terminals that stand in for the
// caller's line and the sysop's terminal, a clock, and a door set up in this
// process on such a line exactly as start-up sets up a caller's port.
#pragma once

#include <pty.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "door/config/config.h"
#include "door/console/screen.h"
#include "door/core/door_control.h"
#include "door/core/startup.h"
#include "door/kernel/input_queue.h"
#include "door/kernel/kernel.h"
#include "door/serial/port.h"

namespace rig {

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

// Opens a pair with an 80x25 window and the slave in raw mode, as a serial
// line is while a door runs on it.
inline bool open_pty(Pty& pty) {
    char name[128] = {};
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    if (openpty(&pty.master, &pty.slave, name, nullptr, &size) != 0) return false;
    pty.path = name;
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
    std::snprintf(cfg.port_device, sizeof cfg.port_device, "%s", line_path.c_str());
    door_started = 1;
    if (input_queue_create(&door_input_queue, 128) != RC_OK) return false;
    // The kernel's clocks start here, as start-up starts them: without it
    // the next minute is due at once and every poll takes one.
    kernel_init();
    door_port_setup();
    scr_init();
    return door_port != nullptr && door_port->is_open != 0;
}

inline void stop_door() { door_reset_runtime(); }

}  // namespace rig
