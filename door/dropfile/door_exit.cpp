// Ending the session: the caller's time is settled, the drop file is written
// back, the line is hung up when asked, the local screen and the serial port
// are put back, and the program ends with the errorlevel the BBS tests.
#include "door/dropfile/door_exit.h"

#include <cstdio>
#include <cstdlib>

#include "door/attach/attach.h"
#include "door/config/config.h"
#include "door/console/boxes.h"
#include "door/console/screen.h"
#include "door/core/auto_start.h"
#include "door/core/door_control.h"
#include "door/core/log.h"
#include "door/dropfile/dropfile.h"
#include "door/dropfile/exitinfo.h"
#include "door/dropfile/kept_lines.h"
#include "door/kernel/input_queue.h"
#include "door/kernel/kernel_link.h"
#include "door/serial/port.h"
#include "door/terminal/output.h"
#include "door/util/files.h"
#include "door/util/timer.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/signals.h"
#include "platform/video.h"

namespace {

// What the end of the session keeps, as at program start; door_exit_reset_state
// puts it back by value.
struct DoorExitState {
    uint8_t in_progress = 0;       // door_exit is running
    uint8_t from_program_end = 0;  // ... called for the program's own end
    SessionEndHandler end_handler = nullptr;  // none: the program ends
};
DoorExitState door_exit_state{};
uint8_t& exit_in_progress = door_exit_state.in_progress;
uint8_t& exiting_from_program_end = door_exit_state.from_program_end;

}  // namespace

bool door_exit_under_way() { return exit_in_progress != 0; }

namespace {

constexpr uint32_t DRAIN_TIMEOUT_MS = 10000;
constexpr int64_t CARRIER_DROP_SECONDS = 5;

// Lets what is still queued for the caller reach the line before the port is
// closed (closing does not wait, and the door's own UART driver sends from
// its ring in the background): up to 10 seconds, and only while the caller
// is still there. Without it the last thing the door wrote, such as the
// notice, could be lost when the program ends.
void drain_before_close(SerialPort* port) {
    // A caller who is gone gets nothing more, and a door told to terminate
    // (a hang-up or termination signal) must be gone at once: the BBS waits
    // for it, and may kill it a few seconds later.
    const uint8_t reason = kernel_link_exit_reason();
    if (reason == EXIT_REASON_CARRIER_LOST || reason == EXIT_REASON_PROGRAM_END) return;
    Timer limit{};
    timer_start(limit, DRAIN_TIMEOUT_MS);
    for (;;) {
        int16_t pending = 0;
        uint8_t carrier = 0;
        if (port_tx_pending(port, &pending) != RC_OK || pending == 0) break;
        if (port_carrier(port, &carrier) != RC_OK || carrier == 0) break;
        // A hang-up or termination request that comes meanwhile ends the
        // wait as well: the door is to be gone.
        if (timer_elapsed(limit) || plat_signal_pending()) break;
        sys_release_time_slice();
    }
}

// Lowers DTR and waits up to about five seconds for the modem to drop the
// carrier; DTR goes up again whether or not it did.
void hang_up_line(SerialPort* port) {
    term_wait_output_drained(DRAIN_TIMEOUT_MS);
    port_set_dtr(port, false);
    const int64_t start = plat_clock().calendar_time();
    for (;;) {
        uint8_t carrier = 0;
        if (port_carrier(port, &carrier) != RC_OK || carrier == 0) break;
        if (plat_clock().calendar_time() > start + CARRIER_DROP_SECONDS || plat_signal_pending()) break;
        sys_release_time_slice();
    }
    port_set_dtr(port, true);
}

}  // namespace

bool door_exit_begin() {
    if (exit_in_progress) return false;
    exit_in_progress = 1;
    return true;
}

namespace started {
void door_exit(uint8_t errorlevel, bool hang_up) {
    if (door_exit_begin()) door_exit_begun(errorlevel, hang_up);
}
}  // namespace started

void door_exit_begun(uint8_t errorlevel, bool hang_up) {
    // Time settlement: the withheld minutes go back, and the minutes used
    // today move by whatever the door added or took away.
    door.time_left = static_cast<int16_t>(door.time_left + door.withheld_minutes);
    const int16_t adjustment = exitinfo_settle_time();
    door.user_minutes_used_today = static_cast<uint16_t>(door.user_minutes_used_today + adjustment);
    door.baud = door.drop_file_baud;

    if (door.before_exit_hook != nullptr) door.before_exit_hook();
    ScreenSaveBlock* popup = nullptr;
    const char* popup_text = hang_up ? door.text_ending_call : door.text_program_exiting;
    if (popup_text != nullptr) popup = scr_popup_message(popup_text);
    plat_video().present();  // on the sysop's terminal now: the steps below need not wait, and waits present

    cfg_return_to_saved_directory();

    if (door.extended_info_loaded) exitinfo_write(drop_found_directory());
    drop_write_back();
    door_release_kept_lines();

    // The drop file and the log are done while the caller's line is still
    // open: some BBSes kill the door a moment after its line closes,
    // whether or not it has finished.
    log_event(LOG_EXIT_ERRORLEVEL, nullptr, errorlevel);
    log_close();

    if (door.baud != 0 && hang_up && door_port() != nullptr) hang_up_line(door_port());

    if (popup != nullptr) scr_close_popup(popup);
    scr_set_window(1, 1, SCR_COLUMNS, SCR_ROWS);
    scr_set_attribute(7);
    if (door.clear_screen_on_exit)
        scr_clear();
    else
        scr_goto(1, 1);
    // The attached sysops see the last picture; then the attach socket goes.
    attach_close();
    // Gives the sysop's terminal back; without the clear the last picture
    // stays on it.
    plat_console_close(/*keep_picture=*/door.clear_screen_on_exit == 0);

    // A port left open (even when the line speed now reads 0) would keep the
    // caller's line in the door's modes.
    if (door_port() != nullptr) {
        drain_before_close(door_port());
        door_port_reset_state();
    }

    input_queue_reset_state();

    door_set_started(false);
    exit_in_progress = 0;

    if (door.exit_returns || exiting_from_program_end) return;
    if (door_exit_state.end_handler != nullptr) {
        door_exit_state.end_handler(errorlevel);
        return;
    }
    std::fflush(stdout);
    std::exit(errorlevel);
}

void door_exit_at_program_end(int exit_code) {
    if (!door_is_started()) return;
    exiting_from_program_end = 1;
    // door_exit returns here and the program ends with the code it was
    // already ending with: the errorlevel of the program's end (6, or its
    // custom errorlevel) would be a log line the BBS never sees.
    started::door_exit(static_cast<uint8_t>(exit_code), false);
}

void door_exit_reset_state() { door_exit_state = DoorExitState{}; }

void door_exit_set_end_handler(SessionEndHandler handler) { door_exit_state.end_handler = handler; }
