// vorna-notify: a BBS door that tells the caller when it is their move in a
// game of Vorna. The BBS starts it with the drop file's path (or the
// directory holding it) as the first argument, in the directory that holds
// the game files under data/; the options of the runtime's command line
// (node, the caller's line, telnet) may come with it.
#include "door/config/config.h"
#include "door/core/command_line.h"
#include "door/core/door_control.h"
#include "door/core/startup.h"
#include "door/dropfile/door_exit.h"
#include "door/status/status.h"
#include "notifier/notice_hold.h"
#include "notifier/turn_scan.h"

int main(int argc, char** argv) {
    door.config_reader_hook = cfg_read;
    // NoticeHold and NoticeHoldPrompt are the notifier's own door.cfg settings.
    door.config_other_keyword_hook = notice_hold_config_line;
    cfg_set_program_keywords(NOTICE_HOLD_KEYWORDS);
    door_take_command_line(argc, argv, "vorna-notify",
                           "Tells a BBS caller whether it is their move in a game of Vorna.");
    door_start();
    status_set_mode(STATUS_MODE_OFF);
    door.clear_screen_on_exit = 0;
    turn_scan_games();
    if (turn_found) {
        turn_show_notice();
        // A caller without a turn is shown nothing, so there is nothing to
        // hold: only the notice is held.
        notice_hold_wait();
    }
    door_exit(0, false);
    return 0;
}
