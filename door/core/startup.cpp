// Session start-up: the three stages of door_start, the defaults and texts,
// the start-up failures and the local name prompt.
//
// Parts, in order: the texts and defaults (keyword tables, local mode, the
// control record's defaults and texts); the caller's line and the sysop's
// console (a DOOR32.SYS handle, the SysopTerminal check, opening the
// console); the local name prompt; start-up proper; door_start and
// door_finish_start; the fatal start-up failure; door_reset_runtime.
#include "door/core/startup.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>

#include "door/attach/attach.h"
#include "door/config/config.h"
#include "door/core/command_line.h"
#include "door/core/log.h"
#include "door/console/boxes.h"
#include "door/console/screen.h"
#include "door/dropfile/door_exit.h"
#include "door/dropfile/dropfile.h"
#include "door/dropfile/exitinfo.h"
#include "door/dropfile/kept_lines.h"
#include "door/kernel/chat.h"
#include "door/kernel/input_queue.h"
#include "door/kernel/kernel.h"
#include "door/serial/port.h"
#include "door/serial/uart.h"
#include "door/spawn/spawn.h"
#include "door/status/status.h"
#include "door/terminal/charset.h"
#include "door/terminal/output.h"
#include "door/util/strings.h"
#include "door/util/timer.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/environment.h"
#include "platform/line.h"
#include "platform/process.h"
#include "platform/signals.h"

namespace {

// What the start-up keeps for the session, as at program start;
// door_reset_runtime puts it back by value.
struct StartupState {
    uint8_t local_login_wanted = 0;
};
StartupState startup_state{};
uint8_t& local_login_wanted = startup_state.local_login_wanted;
// Whether the handler that ends the session at the program's exit is still
// to be registered: once per process, so no reset puts it back.
uint8_t exit_handler_pending = 1;

}  // namespace

// door.cfg's reader runs the start-up proper again when it has read the
// file (the re-entrant reader): it is handed door_start as the program
// starts, so that the reader calls nothing above it.
[[maybe_unused]] const bool kConfigStartHandedOver = (cfg_set_default_door_start(door_start), true);

namespace {

constexpr int kInputQueueCapacity = 128;
constexpr const char* kDefaultProgramName = "Tessavane";
constexpr const char* kNoMemory = "Insufficient memory available to start up program.";
constexpr const char* kNoDropFile = "Unable to read door information (drop) file.";

// The speed a caller on standard I/O is run at when the BBS wrote a local call.
constexpr uint32_t kStandardIoBaud = 38400;

constexpr const char* kStatusRow24 =
    "                                                                     [Node:     ";
constexpr const char* kStatusRow25 =
    "Security:        Time:                                               [F9]=Help ";
constexpr const char* kStatusHelp =
    "  Alt: [C]hat [H]angup [L]ockout [J]Dos [K]eyboard-Off [D]rop to BBS            ";
constexpr const char* kStatusBanner =
    "  Tessavane 6.00                                                               ";

static_assert(std::string_view(kStatusRow24).size() == 80);
static_assert(std::string_view(kStatusRow25).size() == 79);
static_assert(std::string_view(kStatusHelp).size() == 80);
static_assert(std::string_view(kStatusBanner).size() == 79);

// Fills each empty entry of a keyword table with its default word.
template <int N>
void fill_keywords(char (&table)[N][KEYWORD_SIZE], const char* const (&defaults)[N]) {
    for (int i = 0; i < N; ++i) {
        if (table[i][0] == '\0' && defaults[i] != nullptr) str_copy_bounded(table[i], defaults[i], KEYWORD_SIZE);
    }
}

// Node number from TASK: leading blanks and a sign allowed, digits up to the
// first other character; no digits give 0.
uint16_t node_from_text(const char* text) {
    return static_cast<uint16_t>(std::strtol(text, nullptr, 10));
}

void set_local_mode() {
    const ConfigSettings& settings = cfg_settings();
    door.drop_file_kind = DROP_NONE;
    door.baud = 0;
    door.user_ansi = 1;
    door.time_left = 60;
    if (settings.system_name_given)
        str_copy_bounded(door.user_location, settings.cfg_system_name, sizeof door.user_location);
    else if (door.system_name[0] != '\0')
        str_copy_bounded(door.user_location, door.system_name, sizeof door.user_location);
    else
        str_copy_bounded(door.user_location, "Unknown Location", sizeof door.user_location);
}

void set_default_colour(uint8_t& field, uint8_t value) {
    if (field == 0) field = value;
}

void set_defaults_and_texts() {
    set_default_colour(door.chat_sysop_colour, 0x0C);
    set_default_colour(door.chat_user_colour, 0x0F);
    set_default_colour(door.file_list_description_colour, 0x03);
    set_default_colour(door.file_list_name_colour, 0x0E);
    set_default_colour(door.file_list_offline_colour, 0x0C);
    set_default_colour(door.file_list_size_colour, 0x0D);
    set_default_colour(door.file_list_title_colour, 0x0F);
    set_default_colour(door.page_prompt_colour, 0x0F);
    set_default_colour(door.popup_menu_title_colour, 0x74);
    set_default_colour(door.popup_menu_border_colour, 0x70);
    set_default_colour(door.popup_menu_text_colour, 0x70);
    set_default_colour(door.popup_menu_key_colour, 0x7F);
    set_default_colour(door.popup_menu_highlight_colour, 0x07);
    set_default_colour(door.popup_menu_high_key_colour, 0x0F);

    door.paging_mode = 2;
    door.paging_start = 480;
    door.paging_end = 1320;
    door.inactivity_timeout = 200;
    door.inactivity_warning = 10;
    door.clear_screen_always = 1;
    door.current_colour = -1;
    door.clear_screen_on_exit = 1;

    door.text_chat_end = "\n\rChat mode ended.\n\r\n\r";
    door.text_shell_back = "\n\r...Thanks for waiting\n\r\n\r";
    door.text_chat_start = "\n\rThe system operator has placed you in chat mode to talk with you:\n\r\n\r";
    door.text_shell_wait = "\n\rPlease wait a moment...\n\r";
    door.text_chat_reason_prompt = "               Why would you like to chat? (Blank line to cancel)\n\r";
    door.page_prompt_text = "Continue? [Y/n/=]";
    door.page_prompt_yes_key = 'y';
    door.page_prompt_stop_key = 'n';
    door.page_prompt_nonstop_key = '=';
    door.text_ending_call = "Ending call...";
    door.text_program_exiting = "Program is exiting...";
    door.status_text_help = kStatusHelp;
    door.status_text_banner = kStatusBanner;
    door.text_inactivity_end = "\n\rMaximum user inactivity time has elapsed, please call again.\n\r\n\r";
    door.text_inactivity_warning =
        "\n\rWARNING: Inactivity timeout in 10 seconds, press a key now to remain online.\n\r\n\r";
    door.status_text_keyboard_off = "[Keyboard]";
    door.text_sysop_unavailable = "\n\rSorry, the system operator is not available at this time.\n\r";
    door.text_no_response = " No response.\n\r\n\r";
    door.text_time_expired = "\n\rSorry, you have used up of your time for this session.\n\r\n\r";
    door.text_paging = "\n\rPaging system operator for chat";
    door.text_press_enter = "Press [Enter] to continue";
    door.status_text_row24 = kStatusRow24;
    door.status_format_caller = "%s of %s at %lu BPS";
    door.status_text_row25 = kStatusRow25;
    door.status_text_sysop_next = "[SN] ";
    door.status_format_time = "%d mins   ";
    door.text_time_warning = "\n\rWARNING: You only have %d minute(s) remaining for this session.\n\r\n\r";
    door.status_text_want_chat = "[Want-Chat]";

    if (door.dtr_off_commands[0] == '\0')
        str_copy_bounded(door.dtr_off_commands, "~+++~  AT&D0|  ATO|", sizeof door.dtr_off_commands);
}

// A DOOR32.SYS that hands over an open descriptor (comm type 1 or 2 with a
// handle above 2) makes that descriptor the caller's line, unless standard
// input is a terminal: then the BBS is bridging the caller there itself and
// standard I/O is the line. A PortDevice setting always wins.
void take_door32_handle() {
    if (door.drop_file_kind != DROP_DOOR32_SYS || door.baud == 0 || cfg_settings().port_device[0] != '\0') return;
    const int handle = drop_door32_handle();
    const uint8_t comm_type = drop_door32_comm_type();
    if ((comm_type != 1 && comm_type != 2) || handle <= 2) return;
    if (!plat_fd_is_open(handle) || plat_fd_is_terminal(PLAT_STANDARD_INPUT)) return;
    char line[32];
    std::snprintf(line, sizeof line, "fd:%d", handle);
    cfg_set_port_device(line);
}

// A SysopTerminal must never be the caller's own terminal: the sysop keys
// read there would be the caller's keys. The controlling terminal (/dev/tty)
// of a door started by a BBS is the caller's, and so is any device that is
// the door's standard input, output or error while the caller is there, or
// the caller's line by whatever name it was given. Devices are compared by
// what they are, not by their names.
bool sysop_terminal_is_usable(const char* path) {
    const ConfigSettings& settings = cfg_settings();
    if (!plat_is_character_device_not_tty(path)) return false;
    if (door.baud != 0 && settings.port_device[0] != '\0' && plat_line_is_file(settings.port_device, path)) return false;
    if (door_caller_on_standard_io()) {
        for (const char* standard : {"fd:0", "fd:1", "fd:2"})
            if (plat_line_is_file(standard, path)) return false;
    }
    return true;
}

// The sysop's console never shares a terminal with the caller: it is the
// program's own terminal only when the caller is elsewhere (local mode, or a
// line named by PortDevice); a SysopTerminal device, when configured, wins.
void open_local_console() {
    const ConfigSettings& settings = cfg_settings();
    if (settings.sysop_terminal[0] != '\0' && sysop_terminal_is_usable(settings.sysop_terminal) &&
        plat_console_open_device(settings.sysop_terminal) == PLAT_CONSOLE_TERMINAL)
        return;
    if (door_caller_on_standard_io()) return;
    if (plat_fd_is_terminal(PLAT_STANDARD_INPUT) && plat_fd_is_terminal(PLAT_STANDARD_OUTPUT))
        plat_console_open(PLAT_CONSOLE_TERMINAL, PLAT_STANDARD_INPUT, PLAT_STANDARD_OUTPUT);
}

// Asks the sysop at the local keyboard for the caller's name.
void local_name_prompt() {
    ScreenSaveBlock* box = scr_open_box(10, 8, 70, 15, 0x19, door.program_name, 0x19);
    if (box == nullptr) return;
    static constexpr struct {
        uint8_t column, row;
        const char* text;
    } kLines[] = {
        {12, 9, "This program has been started in local mode,"},
        {12, 10, "independently of a BBS system. When operating in this"},
        {12, 11, "mode, you may specify what name you should be known to"},
        {12, 12, "the program by."},
        {12, 14, "Your name:"},
    };
    for (const auto& line : kLines) {
        scr_goto(line.column, line.row);
        scr_write_string(line.text);
    }
    // Without a local keyboard nobody can answer: the shown name is taken as
    // if Enter had been pressed, so a door started without a terminal runs on.
    if (plat_console_kind() != PLAT_CONSOLE_TERMINAL && door_input_queue() != nullptr) {
        InputEvent enter{0, INPUT_SOURCE_LOCAL, 13};
        input_queue_put(door_input_queue(), &enter);
    }
    scr_edit_field(23, 14, door.user_name, 35, input_queue_next_key, door_input_queue());
    scr_close_box(box);
    scr_goto(1, 1);
}

void start_up_proper() {
    const ConfigSettings& settings = cfg_settings();
    sys_detect_multitasker();
    door_set_session_start_time(plat_clock().calendar_time());

    if (!door_allocate_kept_lines()) fatal_startup_error(kNoMemory);

    if (const char* task = plat_env().get("TASK"); task != nullptr)
        door.node_number = node_from_text(task);
    else if (settings.node_setting != -1)
        door.node_number = static_cast<uint16_t>(settings.node_setting);
    else if (door.node_number == 0)
        door.node_number = 1;
    door_apply_command_line_node();
    // Once door.cfg has named the log and the node is known: what door.cfg
    // held that was not understood, and what was done instead.
    for (int i = 0; i < cfg_note_count(); ++i) log_text(cfg_note(i));
    if (const char* mistake = door_command_line_error(); mistake != nullptr) fatal_startup_error(mistake);

    if (door.drop_file_kind != DROP_CUSTOM) {
        door.user_avatar = 0;
        door.user_rip = 0;
        door.user_flags = 6;
        door.user_screen_lines = 23;
        door.page_pausing = 1;
        door.page_duration = 15;
    } else {
        if (door.time_left == 0) door.time_left = 60;
        if (door.port == -1) door.baud = 0;
    }

    if (door_input_queue() == nullptr && door_input_queue_create(kInputQueueCapacity) != RC_OK)
        fatal_startup_error(kNoMemory);

    door.user_keyboard_on = 1;

    if (door.force_local_mode) {
        set_local_mode();
    } else if (door.drop_file_kind != DROP_CUSTOM) {
        drop_read();
        door_apply_command_line_node();
        if (door.drop_file_kind == DROP_NONE) {
            if (door.no_drop_file_hook != nullptr) door.no_drop_file_hook();
            if (!door.force_local_mode) {
                // The caller sees the usual line; the sysop reads in the log
                // which paths were tried and what was wrong with each.
                log_text((std::string("Drop file not read: ") + drop_failure_cause()).c_str());
                fatal_startup_error(kNoDropFile);
            }
            set_local_mode();
        }
    }
    door_finish_start();
}

}  // namespace

void door_start() {
    if (door_config_reading()) return;
    if (!door_resume_after_config()) {
        if (door_is_started()) return;
        // Before anything else: a hang-up or termination request from now on
        // waits for the kernel, which ends the door in order, instead of
        // killing it with the caller's line half set up.
        plat_signals_install();
        door_set_started(true);
        if (door.program_name[0] == '\0')
            str_copy_bounded(door.program_name, kDefaultProgramName, sizeof door.program_name);
        fill_keywords(door.colour_names, COLOUR_NAME_DEFAULTS);
        fill_keywords(door.custom_line_keywords, CUSTOM_LINE_KEYWORD_DEFAULTS);
        fill_keywords(door.config_keywords, CONFIG_KEYWORD_DEFAULTS);
        if (door.config_reader_hook != nullptr) {
            door.config_reader_hook();
            return;
        }
    }
    start_up_proper();
}

void door_finish_start() {
    const ConfigSettings& settings = cfg_settings();
    set_defaults_and_texts();

    door.drop_file_time_left = door.time_left;
    if (door.maximum_door_minutes >= 1 && door.maximum_door_minutes <= 1440 &&
        static_cast<uint16_t>(door.time_left) > door.maximum_door_minutes) {
        door.withheld_minutes = static_cast<uint16_t>(static_cast<uint16_t>(door.time_left) - door.maximum_door_minutes);
        door.time_left = static_cast<int16_t>(door.maximum_door_minutes);
    }

    if (door.sysop_name[0] == '\0') str_copy_bounded(door.sysop_name, "Sysop", sizeof door.sysop_name);

    if (door.force_local_mode && door.user_name[0] == '\0') {
        local_login_wanted = 1;
        const char* name = settings.sysop_name_given ? settings.cfg_sysop_name : door.sysop_name;
        str_copy_bounded(door.user_name, name, sizeof door.user_name);
    }

    door.drop_file_baud = door.baud;
    door_apply_command_line_line();
    // BBSes on Linux often write a local call for a caller who is in fact on
    // the door's standard input and output, or on the line the command line
    // or PortDevice names (a BBS that hands a socket over on the command line
    // may still write "local" in its drop file). Such a caller is served as
    // a remote one; the drop file still gets back the speed the BBS wrote.
    if (door.baud == 0 && !door.force_local_mode && door.drop_file_kind != DROP_NONE &&
        (settings.port_device[0] != '\0' ||
         (plat_fd_is_terminal_or_socket(PLAT_STANDARD_INPUT) &&
          plat_fd_is_terminal_or_socket(PLAT_STANDARD_OUTPUT)))) {
        door.baud = kStandardIoBaud;
    }
    take_door32_handle();
    // A local call has no port number; the line is set up as COM1, and the
    // drop file gets back the port it gave.
    const int16_t drop_file_port = door.port;
    if (door.baud != 0 && door.port < 0) door.port = 0;
    if (const char* failure = door_port_try_setup()) {
        // One text serves a refused connection, a missing socket and a
        // missing device alike: the log says which line and why.
        if (const std::string why = plat_line_open_failure(); !why.empty())
            log_text(("Caller's line " + std::string(settings.port_device[0] != '\0' ? settings.port_device : "stdio") +
                      " not opened: " + why)
                         .c_str());
        fatal_startup_error(failure);
    }
    if (door.drop_file_baud == 0) door.port = drop_file_port;
    charset_start();

    open_local_console();
    attach_open(settings.sysop_socket, settings.no_sysop_socket != 0, settings.sysop_socket_at_start != 0);
    scr_init();
    scr_set_window(1, 1, SCR_COLUMNS, SCR_ROWS_ABOVE_STATUS);

    if (exit_handler_pending) {
        plat_at_program_end(door_exit_at_program_end);
        exit_handler_pending = 0;
    }

    if (door.user_rip) started::term_clear_screen();

    kernel_init();

    if (local_login_wanted) {
        local_name_prompt();
        local_login_wanted = 0;
    }

    // The first status line already shows the speed: a drop file that gives
    // no connect speed (all but DOOR.SYS) is taken at the line's.
    if (door.connect_speed == 0) door.connect_speed = door.baud;

    status_use_personality(door.custom_status_personality != nullptr ? door.custom_status_personality
                                                                      : status_personality);
    status_run_personality(STATUS_CODE_INITIALISE);
    started::status_set_mode(STATUS_MODE_MAIN);

    for (int i = 0; i < LOG_MESSAGE_COUNT; ++i)
        if (door.log_messages[i] == nullptr) door.log_messages[i] = LOG_MESSAGE_DEFAULTS[i];
    if (door.log_file_name[0] == '\0') str_copy_bounded(door.log_file_name, "DOOR.LOG", sizeof door.log_file_name);

    if (door.log_open_hook != nullptr) door.log_open_hook();
    log_event(LOG_ENTERING, door.user_name);
}


namespace {

void reset_startup_state() {
    startup_state = StartupState{};
    door_set_started(false);
}

// Every module's reset, in the order a session is taken down: the caller's
// line and the input queue first, the console before the kernel, the
// control record and the start-up's own marks last.
constexpr void (*kModuleResets[])() = {
    door_port_reset_state,
    input_queue_reset_state,
    door_release_kept_lines,
    uart_reset_state,
    attach_reset_state,
    [] { plat_console_close(false); },
    scr_reset_state,
    kernel_reset_state,
    chat_reset_state,
    status_reset_state,
    cfg_reset_state,
    drop_reset_state,
    exitinfo_reset_state,
    door_exit_reset_state,
    spawn_reset_state,
    log_reset_state,
    door_command_line_reset,
    charset_reset_state,
    door_control_reset,
    reset_startup_state,
};

}  // namespace

void door_reset_runtime() {
    for (void (*reset)() : kModuleResets) reset();
}

// The port's set-up as start-up runs it: a port that cannot be opened ends
// the start-up with its message.
void door_port_setup() {
    if (const char* failure = door_port_try_setup()) fatal_startup_error(failure);
}
