// returning-door: a door for the end-to-end tests that forgets to end the
// door. It greets the caller and returns from main with the exit code its
// second argument gives (3 when it is missing), so the runtime's
// end-of-program handler ends the session.
#include <cstdlib>

#include "door/config/config.h"
#include "door/core/door_control.h"
#include "door/core/startup.h"
#include "door/terminal/output.h"
#include "door/util/strings.h"

int main(int argc, char** argv) {
    door.config_reader_hook = cfg_read;
    if (argc > 1) str_copy_bounded(door.drop_file_path, argv[1], sizeof door.drop_file_path);
    const int code = argc > 2 ? std::atoi(argv[2]) : 3;
    door_start();
    term_print("Leaving without ending the door.\r\n");
    return code;
}
