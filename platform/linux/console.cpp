// The local console: headless cell memory, or the sysop's terminal().
#include "platform/console.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/linux/terminal_console.h"
#include "platform/signals.h"
#include "platform/video.h"

namespace {

// Made when the sysop's screen is first a terminal: a headless session never
// fills the terminal's cells, and keeps their pages out of its memory.
TerminalConsole& terminal() {
    static TerminalConsole console;
    return console;
}
PlatConsoleKind current_kind = PLAT_CONSOLE_HEADLESS;
bool on_device = false;  // the terminal is a device opened by name
bool exit_handler_registered = false;

void copy_screen(PlatformVideo& from, PlatformVideo& to) {
    if (to.mode() != from.mode()) to.set_mode(from.mode());
    std::memcpy(to.memory(), from.picture(), VIDEO_BYTES);
    uint8_t column = 0;
    uint8_t row = 0;
    from.get_cursor(column, row);
    to.set_cursor(column, row);
    to.set_cursor_shape(from.cursor_shape());
}

// Runs before every blocking wait: takes in the terminal's keys (and size
// changes) and brings the picture up to date.
// A program that ends through exit() leaves its last picture on the terminal().
void close_at_exit() { plat_console_close(true); }

}  // namespace

PlatConsoleKind plat_console_open(PlatConsoleKind kind, int in_fd, int out_fd) {
    plat_console_close(false);
    if (kind != PLAT_CONSOLE_TERMINAL) return current_kind;

    // Guard before curses takes the terminal, so that no signal can leave it raw.
    plat_signals_guard_terminal(plat_console_restore_from_signal);
    PlatformVideo& before = plat_video();
    if (!terminal().open(in_fd, out_fd)) return current_kind;
    copy_screen(before, terminal());
    plat_set_video(&terminal());
    plat_set_keyboard(&terminal());
    plat_wait_add_fd(terminal().input_fd());
    current_kind = PLAT_CONSOLE_TERMINAL;
    if (!exit_handler_registered) {
        exit_handler_registered = true;
        std::atexit(close_at_exit);
    }
    terminal().present();
    return current_kind;
}

PlatConsoleKind plat_console_open_device(const char* path) {
    if (path == nullptr) return PLAT_CONSOLE_HEADLESS;
    int fd = ::open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return PLAT_CONSOLE_HEADLESS;
    if (!isatty(fd)) {
        ::close(fd);
        return PLAT_CONSOLE_HEADLESS;
    }
    PlatConsoleKind kind = plat_console_open(PLAT_CONSOLE_TERMINAL, fd, fd);
    ::close(fd);  // the console keeps its own duplicates
    on_device = kind == PLAT_CONSOLE_TERMINAL;
    return kind;
}

void plat_console_close(bool keep_picture) {
    on_device = false;
    if (current_kind != PLAT_CONSOLE_TERMINAL) return;
    plat_wait_remove_fd(terminal().input_fd());
    terminal().close(keep_picture);
    plat_set_keyboard(nullptr);
    plat_set_video(nullptr);
    copy_screen(terminal(), plat_video());
    current_kind = PLAT_CONSOLE_HEADLESS;
}

PlatConsoleKind plat_console_kind() { return current_kind; }

int plat_console_device_fd() {
    return on_device && current_kind == PLAT_CONSOLE_TERMINAL ? terminal().output_fd() : -1;
}

void plat_console_restore_from_signal() { TerminalConsole::restore_from_signal(); }

void plat_console_present_while_idle() {
    if (current_kind != PLAT_CONSOLE_TERMINAL) return;
    terminal().pump_input();
    terminal().present();
}
