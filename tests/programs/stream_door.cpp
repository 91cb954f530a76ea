// stream-door: a door for the end-to-end tests. It greets the caller, waits
// for one key and then prints a stream of numbered lines (as many as the
// second argument says, 20000 when it is missing) before it ends the door
// normally, with errorlevel 0. A caller who hangs up during the stream must
// end it as a lost carrier instead.
#include <cstdio>
#include <cstdlib>

#include "door/config/config.h"
#include "door/core/door_control.h"
#include "door/core/startup.h"
#include "door/dropfile/door_exit.h"
#include "door/terminal/input.h"
#include "door/terminal/output.h"
#include "door/util/strings.h"

int main(int argc, char** argv) {
    door.config_reader_hook = cfg_read;
    if (argc > 1) str_copy_bounded(door.drop_file_path, argv[1], sizeof door.drop_file_path);
    const long lines = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 20000;
    door_start();

    term_print("Press a key for the stream.\r\n");
    term_get_key(1);
    char line[64];
    for (long i = 1; i <= lines; ++i) {
        std::snprintf(line, sizeof line, "Line %06ld of the stream.\r\n", i);
        term_print(line);
    }
    term_print("End of the stream.\r\n");
    door_exit(0, false);
    return 0;
}
