// Chooses and opens the sysop's local console: the video and keyboard back
// ends that the door draws on and reads sysop keys from.
#pragma once

enum PlatConsoleKind {
    PLAT_CONSOLE_HEADLESS = 0,   // memory only, no keyboard
    PLAT_CONSOLE_TERMINAL = 1,   // a real terminal: cells drawn there, keys read from it
};

// Opens the console. With PLAT_CONSOLE_TERMINAL, in_fd and out_fd are the
// terminal's descriptors; when they are not a terminal the console is headless.
// Returns the kind actually opened. Opening twice closes the first.
//
// The terminal console takes over what was drawn before (the cells, cursor and
// cursor shape of the video back end in use), installs itself as the video and
// keyboard back end, wakes the time-slice wait on keyboard input and presents
// the screen whenever the door waits (plat_console_present_while_idle). The descriptors are
// duplicated; the caller keeps its own. It also restores the terminal when the
// program ends through exit() or a signal.
PlatConsoleKind plat_console_open(PlatConsoleKind kind, int in_fd, int out_fd);
// Opens the terminal device at path (for example the /dev/pts/N of another
// terminal window) as the console. Returns PLAT_CONSOLE_HEADLESS, and leaves
// the console as it was, when the path cannot be opened or is not a terminal.
PlatConsoleKind plat_console_open_device(const char* path);
// Restores the terminal and falls back to headless. When keep_picture is set
// the last picture stays visible on the terminal with the cursor below it.
void plat_console_close(bool keep_picture);
PlatConsoleKind plat_console_kind();
// Run by a wait of the door just before it blocks: a terminal console takes
// in the keys its terminal holds (a lone Esc is timed from there, a change
// of size redraws) and brings the terminal up to date with the cells.
// Nothing on a headless console.
void plat_console_present_while_idle();
// The descriptor of the terminal device the console was opened on by
// plat_console_open_device, or -1 (headless, or a terminal on descriptors the
// caller passed). The console keeps it; a user duplicates it.
int plat_console_device_fd();

// Puts the terminal back into its normal mode from inside a signal handler
// (async-signal-safe); does nothing when no terminal console is open.
void plat_console_restore_from_signal();
