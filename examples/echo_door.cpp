// echo-door: the smallest useful door built on the Tessavane runtime.
//
// A BBS starts it like any door, with the drop file's path (or the directory
// holding it) as the first argument. It greets the caller by name and echoes
// what the caller types until Q or q, then hands the caller back to the BBS.
// Everything else a door needs (reading door.cfg and the drop file, the
// caller's line, the sysop's screen and keys, the time limit, inactivity,
// chat, the shell, writing the drop file back) is the runtime's work.
#include <cstdint>

#include "door/config/config.h"
#include "door/core/command_line.h"
#include "door/core/door_control.h"
#include "door/core/startup.h"
#include "door/dropfile/door_exit.h"
#include "door/terminal/input.h"
#include "door/terminal/output.h"
#include "door/util/strings.h"

int main(int argc, char** argv) {
    // Read door.cfg first; take the drop file and the options from the command line.
    door.config_reader_hook = cfg_read;
    door_take_command_line(argc, argv, "echo-door", "Greets the caller and echoes what the caller types until Q.");
    door_start();

    term_clear_screen();
    term_set_colour(0x0E);  // yellow
    term_print("Hello, ");
    // The name comes from the drop file: print it with its control codes
    // made visible, so that none of them reaches the caller's terminal.
    term_print_visible(door.user_name);
    term_print("!\r\n");
    term_set_colour(0x07);
    term_print("Type anything and it comes back to you. Q ends.\r\n\r\n");

    for (;;) {
        const uint8_t key = term_get_key(1);  // waits; the kernel runs meanwhile
        if (key == 'q' || key == 'Q') break;
        if (key == 0) {
            // From the sysop's keyboard a 0 starts an extended key, whose
            // scan code comes next. From the caller it is a key of its own
            // (a telnet client sends Enter as CR NUL), and nothing to echo.
            if (door.last_key_was_local) term_get_key(1);
            continue;
        }
        if (key == '\r') {
            term_print("\r\n");
        } else if (key == 8 || key == 127) {
            term_print("\b \b");
        } else if (key >= 32) {
            term_put_char(key);
        }
    }

    term_print("\r\nGoodbye.\r\n");
    // The sysop's screen keeps the end of the call, status line and all,
    // instead of being cleared.
    door.clear_screen_on_exit = 0;
    door_exit(0, false);  // writes the drop file back and ends with errorlevel 0
    return 0;
}
