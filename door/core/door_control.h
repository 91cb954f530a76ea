// The door control record: the one record through which every part of the
// runtime and the program share settings and state. There is exactly one
// instance, `door`, all zero when the program starts.
#pragma once

#include <cstddef>
#include <cstdint>

#include "door/core/shared_types.h"

// The caller's character set (CallerCharset). The door speaks code page 437;
// a caller on a UTF-8 terminal gets every character 128-255 as its UTF-8
// form and types UTF-8 that comes in as code-page bytes. AUTO asks the
// caller's terminal at start-up, which leaves CP437 or UTF8 in its place.
enum CallerCharset : uint8_t {
    CALLER_CHARSET_CP437 = 0,
    CALLER_CHARSET_UTF8 = 1,
    CALLER_CHARSET_AUTO = 2,
};

constexpr int CONFIG_KEYWORD_COUNT = 49;
constexpr int CUSTOM_LINE_KEYWORD_COUNT = 25;
constexpr int COLOUR_NAME_COUNT = 12;
constexpr int KEYWORD_SIZE = 33;
constexpr int LOG_MESSAGE_COUNT = 14;
constexpr int CUSTOM_KEY_MAX = 16;

// Codes of last_error.
constexpr uint16_t LAST_ERROR_NO_MEMORY = 1;      // the shell's buffers could not be allocated
constexpr uint16_t LAST_ERROR_NO_EMULATION = 2;   // a colour for a caller with neither ANSI nor AVATAR
constexpr uint16_t LAST_ERROR_CANNOT_ACCESS = 4;  // the configuration file named cannot be opened

struct DoorControl {
    char drop_file_path[DOOR_PATH_SIZE];             // path of the drop file, or of the directory to search for it
    uint32_t baud;                                   // serial line speed in bits per second; 0 means local mode: no serial port is used
    uint32_t connect_speed;                          // caller's connection speed, shown on the status line; set to baud at start-up when 0
    uint16_t port_address_setting;                   // UART base I/O address to use; 0 = the standard address of the port
    uint8_t port_irq_setting;                        // UART interrupt line to use; only 1 to 14 take effect
    uint8_t port_method_in_use;                      // how the port was opened: PORT_METHOD_FOSSIL (1) or PORT_METHOD_UART (2)
    uint8_t flow_control_setting;                    // 1 RTS/CTS, 2 none, other values the port's default
    uint16_t receive_buffer_size;                    // receive ring size in bytes; 0 becomes 256 at start-up
    uint16_t transmit_buffer_size;                   // transmit ring size in bytes; 0 becomes 3072 at start-up
    uint8_t fifo_trigger_size;                       // 16550 FIFO receive trigger level: 1, 4, 8 or 14; any other value becomes 4 at start-up
    uint8_t no_fifo;                                 // nonzero: leave the UART FIFO off
    uint8_t no_fossil;                               // nonzero: never use a FOSSIL driver
    int16_t port;                                    // serial port, 0-based (COM1 is 0); -1 = none
    char system_name[40];                            // name of the BBS
    char sysop_name[40];                             // name of the system operator
    uint32_t bbs_total_calls;                        // BBS statistic carried from EXITINFO.BBS
    char bbs_last_caller[36];                        // name of the BBS's previous caller
    char time_log_start_date[9];                     // date the BBS's usage statistics start
    uint8_t time_log_busy[62];                       // BBS usage statistics, carried raw
    char user_name[36];                              // caller's name (35 characters and NUL)
    char user_location[26];                          // caller's location
    char user_password[16];                          // caller's password as the BBS gave it
    char user_data_phone[16];                        // caller's data or business telephone number
    char user_voice_phone[16];                       // caller's voice telephone number
    char user_last_call_time[6];                     // time of the caller's previous call, HH:MM
    char user_last_call_date[9];                     // date of the caller's previous call
    uint8_t user_flags;                              // caller preferences: bit 1 (0x02) clear screen wanted, bit 2 (0x04) page pausing wanted; 0x08 ANSI; other bits carried from EXITINFO.BBS
    uint8_t user_access_flags[4];                    // caller's access-flag bits, carried raw
    uint32_t user_credit;                            // caller's netmail credit
    uint32_t user_pending_credit;                    // caller's pending credit
    uint16_t user_messages_posted;                   // messages the caller has posted
    uint32_t user_last_read;                         // caller's last-read message number
    uint16_t user_security;                          // caller's security level
    uint32_t user_times_called;                      // caller's number of calls
    uint32_t user_uploads;                           // caller's number of uploads
    uint32_t user_downloads;                         // caller's number of downloads
    uint32_t user_upload_kbytes;                     // kilobytes uploaded
    uint32_t user_download_kbytes;                   // kilobytes downloaded
    uint32_t user_today_kbytes;                      // kilobytes downloaded today
    uint16_t user_minutes_used_today;                // minutes used today; door_exit adds the minutes spent in the door
    uint16_t user_screen_lines;                      // caller's screen length in lines
    uint8_t user_last_password_change;               // carried from EXITINFO.BBS
    uint8_t user_flags2;                             // second caller flag byte; bit 1 (0x02) AVATAR
    uint16_t user_group;                             // caller's group
    uint8_t event_status;                            // next BBS event: status
    char event_start_time[6];                        // next BBS event: start time HH:MM
    uint8_t event_errorlevel_days_forced[3];         // next BBS event: errorlevel, days, forced flag, carried raw
    char event_last_run_date[9];                     // next BBS event: date last run
    uint8_t mail_entered[2];                         // netmail and echomail entered flags, carried raw
    char login_time[6];                              // time the caller logged on, HH:MM
    char login_date[9];                              // date the caller logged on
    int16_t time_left;                               // minutes the caller has left
    uint32_t login_seconds;                          // logon time stamp in seconds, carried
    uint8_t login_spare[4];                          // carried raw
    uint16_t user_record_number;                     // caller's record number in the BBS user file
    uint16_t user_read_through;                      // carried
    uint16_t times_paged;                            // times the caller has paged the sysop
    uint16_t user_download_limit;                    // caller's download limit
    char time_of_creation[6];                        // time the drop file was written, HH:MM
    char logon_password[16];                         // password given at logon
    uint8_t wants_chat;                              // caller has paged the sysop (want-chat mark on the status line)
    uint8_t user_ansi;                               // caller's terminal takes ANSI colour sequences
    int16_t deducted_time;                           // carried
    char menu_stack[50][9];                          // BBS menu stack
    uint8_t menu_stack_pointer;                      // entries in menu_stack
    char user_alias[36];                             // caller's alias; empty = none
    char user_comment[81];                           // comment about the caller
    char user_first_call_date[9];                    // date of the caller's first call
    uint8_t user_combined_areas[200];                // carried raw
    char user_birth_date[9];                         // caller's date of birth
    char user_subscription_date[9];                  // caller's subscription expiry date
    uint8_t user_screen_width;                       // caller's screen width
    uint8_t user_language;                           // caller's language number
    uint8_t user_date_format;                        // caller's date format number
    char user_forward_to[36];                        // name the caller's mail is forwarded to
    uint8_t error_free_connect;                      // the connection is error-correcting
    uint8_t sysop_next;                              // sysop-next mark, toggled by a sysop key
    uint8_t emsi_session;                            // caller connected with an EMSI session
    char emsi_fields[5][41];                         // five EMSI texts
    uint8_t hold_attributes[3];                      // carried raw
    char chat_reason[78];                            // reason the caller gave when paging, carried
    char chain_line_4[12];                           // a CHAIN.TXT line kept for write-back
    uint16_t user_msg_area;                          // caller's current message area
    uint16_t user_file_area;                         // caller's current file area
    uint8_t user_default_protocol;                   // caller's default transfer protocol letter
    uint16_t user_file_group;                        // caller's file group
    uint8_t user_last_dob_check;                     // carried
    char user_sex;                                   // M or F
    uint32_t user_xi_record;                         // caller's extended-record number
    uint16_t user_msg_group;                         // caller's message group
    uint8_t user_avatar;                             // caller's terminal takes AVATAR codes
    char user_organisation[51];                      // caller's organisation
    char user_address[3][51];                        // caller's three address lines
    uint32_t user_password_crc;                      // checksum of the caller's password, carried
    uint32_t logon_password_crc;                     // checksum of the password given at logon, carried
    char last_cost_menu[9];                          // last menu that cost time
    uint16_t menu_cost_per_minute;                   // time cost per minute of that menu
    uint8_t user_rip;                                // caller's terminal takes RIP graphics
    uint8_t rip_version;                             // caller's RIP version
    uint8_t user_flags3;                             // third caller flag byte
    char bbs_last_caller_alias[36];                  // alias of the BBS's previous caller
    uint8_t drop_file_kind;                          // DropFileKind of the drop file read; DROP_NONE (100) = none; DROP_CUSTOM (9) = custom file read by the configuration reader
    uint8_t extended_info_loaded;                    // an EXITINFO.BBS caller record was read
    uint16_t node_number;                            // BBS node (line) number
    uint8_t clear_screen_always;                     // clear the caller's screen on request even when the caller's clear-screen bit is off
    uint8_t force_local_mode;                        // run locally without a drop file (LocalMode)
    uint8_t in_chat;                                 // sysop chat is running; clearing it ends the chat
    uint16_t last_error;                             // code of the last failed runtime operation; not read by this system
    uint8_t last_key_was_local;                      // the last key read came from the local keyboard
    uint8_t log_disabled;                            // the configuration file contains DisableLogging
    char log_file_name[DOOR_PATH_SIZE];              // log file name
    uint16_t maximum_door_minutes;                   // upper bound on time_left inside the door; only 1 to 1440 take effect
    uint16_t withheld_minutes;                       // minutes taken off time_left by maximum_door_minutes; given back at exit
    uint8_t paging_mode;                             // 0 sysop never available, 1 always, 2 within paging hours
    uint16_t paging_start;                           // start of paging hours, minutes after midnight
    uint16_t paging_end;                             // end of paging hours, minutes after midnight
    uint8_t page_pausing;                            // caller wants a pause at each full screen
    int16_t paging_status_mode;                      // status-line mode to show while the caller pages the sysop; -1 = leave the mode
    uint8_t user_keyboard_on;                        // caller's keys are accepted; a sysop key toggles it
    uint8_t status_redraw_requested;                 // redraw the status line at the next kernel poll even if its mode is unchanged
    int16_t current_colour;                          // text attribute last put into effect on the caller's terminal; -1 = none yet
    char config_keywords[49][33];                    // the 49 configuration keywords, upper-cased before matching
    char custom_line_keywords[25][33];               // the 25 custom drop-file line keywords
    void (*config_reader_hook)();                    // called first by door_start; the entry point sets it to cfg_read
    const char* config_file_name;                    // configuration file name; null = "door.cfg", and then a missing file is not an error
    void (*config_other_keyword_hook)(const char* keyword, const char* value); // called by the configuration reader for every configuration line, after the keyword table has been scanned, with the upper-cased keyword and the rest of the line
    char colour_names[12][33];                       // the 12 colour words of the colour parser
    uint8_t clear_screen_on_exit;                    // clear the local screen when the door ends or shells; otherwise only the cursor goes home
    void (*custom_status_personality)(uint8_t code); // replacement status-line personality; null = the built-in one
    uint8_t rip_no_window_reset;                     // clear-screen sends only the RIP reset, not the RIP text-window command
    char dtr_off_commands[40];                       // modem command text for turning off the modem's reaction to DTR (DisableDTR); no part of this system sends it
    uint8_t custom_errorlevels_enabled;              // use custom_errorlevels instead of reason - 1
    uint8_t custom_errorlevels[7];                   // errorlevels for ExitReason 1..7; the first also ends fatal start-up failures
    uint8_t full_colour_codes;                       // every colour change is sent in full, even when unchanged
    uint16_t inactivity_timeout;                     // seconds without a key before the caller is disconnected; 0 = never
    uint16_t inactivity_warning;                     // seconds before the time-out at which the warning is sent
    void (*log_open_hook)();                         // start-up hook for a log writer; called at the end of start-up when set
    const char* log_messages[14];                    // the 14 log message texts (defaults filled at start-up)
    uint8_t exit_returns;                            // door_exit returns to its caller instead of ending the program
    uint8_t page_duration;                           // seconds a page lasts
    char program_name[80];                           // program name in failure messages and the local name-prompt box
    uint8_t screen_in_memory_only;                   // keep the local screen in memory instead of the display
    uint8_t status_line_enabled;                     // status-line mode changes take effect only while set
    uint8_t swapping_disable;                        // do not swap the program out when running a child program
    uint8_t swapping_no_ems;                         // never swap to EMS memory
    char swapping_dir[DOOR_PATH_SIZE];               // directory of the swap file
    void (*no_drop_file_hook)();                     // called when no drop file could be read, before the failure
    void (*before_exit_hook)();                      // called by door_exit before the drop file is written
    void (*hook_before_chat)();                      // called when chat starts
    void (*hook_after_chat)();                       // called when chat ends
    void (*hook_before_shell)();                     // called before the DOS shell
    void (*hook_after_shell)();                      // called after the DOS shell
    void (*hook_kernel_message)(const char* text);   // replaces the sending of the kernel's time and inactivity texts
    void (*hook_kernel)();                           // called at the start of every kernel poll
    void (*hook_local_key)(uint16_t key);            // called with each local key that goes to the caller's input
    uint16_t key_chat;                               // sysop key: chat
    uint16_t key_dos_shell;                          // sysop key: DOS shell
    uint16_t key_drop_to_bbs;                        // sysop key: send the caller back to the BBS
    uint16_t key_hangup;                             // sysop key: hang up
    uint16_t key_keyboard_off;                       // sysop key: caller keyboard off and on
    uint16_t key_less_time;                          // sysop key: one minute less
    uint16_t key_lockout;                            // sysop key: lock the caller out
    uint16_t key_more_time;                          // sysop key: one minute more
    uint16_t key_status_modes[9];                    // sysop keys choosing status-line modes 0 to 8
    uint16_t key_sysop_next;                         // sysop key: sysop-next mark
    uint8_t custom_key_count;                        // number of program-defined sysop keys
    uint16_t custom_keys[16];                        // program-defined sysop keys
    uint16_t last_custom_key;                        // the program-defined sysop key last pressed
    void (*custom_key_handlers[16])();               // one handler per program-defined sysop key
    const char* text_chat_end;                       // "\n\rChat mode ended.\n\r\n\r"
    const char* text_shell_back;                     // "\n\r...Thanks for waiting\n\r\n\r"
    const char* text_chat_start;                     // "\n\rThe system operator has placed you in chat mode to talk with you:\n\r\n\r"
    const char* text_shell_wait;                     // "\n\rPlease wait a moment...\n\r"
    const char* text_chat_reason_prompt;             // "               Why would you like to chat? (Blank line to cancel)\n\r"
    const char* page_prompt_text;                    // "Continue? [Y/n/=]"
    char page_prompt_yes_key;                        // page prompt key: continue
    char page_prompt_stop_key;                       // page prompt key: stop
    char page_prompt_nonstop_key;                    // page prompt key: continue without pausing
    const char* text_ending_call;                    // "Ending call..."
    const char* text_program_exiting;                // "Program is exiting..."
    const char* status_text_help;                    // "  Alt: [C]hat [H]angup [L]ockout [J]Dos [K]eyboard-Off [D]rop to BBS            "
    const char* status_text_banner;                  // product banner line (see the notes below)
    const char* text_inactivity_end;                 // "\n\rMaximum user inactivity time has elapsed, please call again.\n\r\n\r"
    const char* text_inactivity_warning;             // "\n\rWARNING: Inactivity timeout in 10 seconds, press a key now to remain online.\n\r\n\r"
    const char* status_text_keyboard_off;            // "[Keyboard]"
    const char* text_sysop_unavailable;              // "\n\rSorry, the system operator is not available at this time.\n\r"
    const char* text_no_response;                    // " No response.\n\r\n\r"
    const char* text_time_expired;                   // "\n\rSorry, you have used up of your time for this session.\n\r\n\r"
    const char* text_paging;                         // "\n\rPaging system operator for chat"
    const char* text_press_enter;                    // "Press [Enter] to continue"
    const char* status_text_row24;                   // 69 blanks then "[Node:     "
    const char* status_format_caller;                // "%s of %s at %lu BPS"
    const char* status_text_row25;                   // "Security:        Time:                                               [F9]=Help "
    const char* status_text_sysop_next;              // "[SN] "
    const char* status_format_time;                  // "%d mins   "
    const char* text_time_warning;                   // "\n\rWARNING: You only have %d minute(s) remaining for this session.\n\r\n\r"
    const char* status_text_want_chat;               // "[Want-Chat]"
    uint8_t chat_sysop_colour;                       // attribute of what the sysop types in chat
    uint8_t chat_user_colour;                        // attribute of what the caller types in chat
    uint8_t file_list_description_colour;            // FileListDescriptionColour (no display in this system uses it)
    uint8_t file_list_name_colour;                   // FileListNameColour
    uint8_t file_list_offline_colour;                // FileListOfflineColour
    uint8_t file_list_size_colour;                   // FileListSizeColour
    uint8_t file_list_title_colour;                  // FileListTitleColour
    uint8_t page_prompt_colour;                      // colour of the page-pause prompt
    uint8_t popup_menu_title_colour;                 // PopupMenuTitleColour
    uint8_t popup_menu_border_colour;                // PopupMenuBorderColour
    uint8_t popup_menu_text_colour;                  // PopupMenuTextColour
    uint8_t popup_menu_key_colour;                   // PopupMenuKeyColour
    uint8_t popup_menu_highlight_colour;             // PopupMenuHighlightColour
    uint8_t popup_menu_high_key_colour;              // PopupMenuHighKeyColour
    uint32_t drop_file_baud;                         // baud as the drop file gave it, before LockedBPS; door_exit puts it back
    int16_t drop_file_time_left;                     // time_left as the drop file gave it, before maximum_door_minutes
    uint8_t caller_charset;                          // CallerCharset of the caller's terminal; AUTO is settled at start-up
};

extern DoorControl door;
// When the session began, in calendar seconds: the time spent in the door is
// counted from here. Set by the start-up (0 before it).
int64_t door_session_start_time();
void door_set_session_start_time(int64_t seconds);
// The control record and the start time as at program start.
void door_control_reset();
