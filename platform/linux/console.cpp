// Placeholder until the terminal back end is written: always headless.
#include "platform/console.h"

PlatConsoleKind plat_console_open(PlatConsoleKind /*kind*/, int /*in_fd*/, int /*out_fd*/) { return PLAT_CONSOLE_HEADLESS; }
void plat_console_close(bool /*keep_picture*/) {}
PlatConsoleKind plat_console_kind() { return PLAT_CONSOLE_HEADLESS; }
