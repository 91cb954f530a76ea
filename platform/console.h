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
PlatConsoleKind plat_console_open(PlatConsoleKind kind, int in_fd, int out_fd);
// Restores the terminal and falls back to headless. When keep_picture is set
// the last picture stays visible on the terminal with the cursor below it.
void plat_console_close(bool keep_picture);
PlatConsoleKind plat_console_kind();
