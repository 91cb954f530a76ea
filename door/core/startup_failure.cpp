// The start-up's fatal failure, kept apart from the start-up so that the
// units start-up runs (door.cfg's reader, the port's set-up) can end it
// without calling back up into it.
#include "door/core/startup_failure.h"

#include <cstdio>
#include <cstdlib>

#include "door/core/door_control.h"
#include "door/core/log.h"
#include "door/serial/port.h"

namespace {

constexpr const char* kDefaultProgramName = "Tessavane";

}  // namespace

void fatal_startup_error(const char* message) {
    // The caller sees the line; the sysop finds it in the log.
    log_text(message);
    log_event(LOG_EXIT_ERRORLEVEL, nullptr, door.custom_errorlevels[0]);
    log_close();
    // The line may reach a caller's raw terminal, where a bare LF moves
    // down without going back to the start of the line: every line end the
    // runtime writes there, the message's own included, is CR LF.
    // Nothing is allocated: running out of memory is one of the failures.
    std::printf("%s: ", door.program_name[0] != '\0' ? door.program_name : kDefaultProgramName);
    for (const char* p = message; *p != '\0'; ++p) {
        if (*p == '\n' && (p == message || p[-1] != '\r')) std::putchar('\r');
        std::putchar(*p);
    }
    std::fputs("\r\n", stdout);
    if (door_port() != nullptr && door_port()->is_open) port_close(door_port());
    std::fflush(stdout);
    std::exit(door.custom_errorlevels[0]);
}
