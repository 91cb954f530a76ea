// echo-door: the smallest useful door built on the Tessavane runtime.
//
// A BBS starts it like any door, with the drop file's path (or the directory
// holding it) as the first argument. It greets the caller by name and echoes
// what the caller types until Q or q, then hands the caller back to the BBS.
// Everything else a door needs (reading door.cfg and the drop file, the
// caller's line, the sysop's screen and keys, the time limit, inactivity,
// chat, the shell, writing the drop file back) is the runtime's work.
#include <cstddef>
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

    // The keys waiting are taken together and their echo sent in one piece,
    // so a paste comes back in blocks as large as the line's reads (4 KiB)
    // rather than a character at a time.
    uint8_t keys[4096];
    char echo[3 * sizeof keys];  // "\b \b" is the longest echo of a key
    bool quit = false;
    while (!quit) {
        const size_t count = term_get_keys(keys, sizeof keys, 1);  // waits; the kernel runs meanwhile
        const bool local = door.last_key_was_local != 0;
        size_t length = 0;
        for (size_t i = 0; i < count; ++i) {
            const uint8_t key = keys[i];
            if (key == 'q' || key == 'Q') {
                quit = true;
                break;
            }
            if (key == 0) {
                // From the sysop's keyboard a 0 starts an extended key, whose
                // scan code comes next. From the caller it is a key of its own
                // (a telnet client sends Enter as CR NUL), and nothing to echo.
                if (!local) continue;
                if (i + 1 < count) {
                    ++i;
                } else {
                    if (length > 0) term_write(echo, length);
                    length = 0;
                    term_get_key(1);
                }
                continue;
            }
            if (key == '\r') {
                echo[length++] = '\r';
                echo[length++] = '\n';
            } else if (key == 8 || key == 127) {
                echo[length++] = '\b';
                echo[length++] = ' ';
                echo[length++] = '\b';
            } else if (key >= 32) {
                echo[length++] = static_cast<char>(key);
            }
        }
        if (length > 0) term_write(echo, length);
    }

    term_print("\r\nGoodbye.\r\n");
    // The sysop's screen keeps the end of the call, status line and all,
    // instead of being cleared.
    door.clear_screen_on_exit = 0;
    door_exit(0, false);  // writes the drop file back and ends with errorlevel 0
    return 0;
}
