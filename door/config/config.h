// The configuration file door.cfg and the value parsers.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <span>
#include <string_view>

#include "door/core/door_control.h"
#include "door/util/text_lines.h"

constexpr const char* CFG_DEFAULT_FILE = "door.cfg";
// A line holds a keyword, blanks and a path of any length Linux takes.
constexpr int CFG_LINE_MAX = DOOR_PATH_SIZE + 256;
constexpr int CFG_KEYWORD_MAX = 32;

extern const char* const CONFIG_KEYWORD_DEFAULTS[CONFIG_KEYWORD_COUNT];
extern const char* const CUSTOM_LINE_KEYWORD_DEFAULTS[CUSTOM_LINE_KEYWORD_COUNT];
extern const char* const COLOUR_NAME_DEFAULTS[COLOUR_NAME_COUNT];

struct CustomDropFile;

struct ConfigSettings {
    int16_t node_setting;          // -1 = not given
    uint32_t locked_bps;           // 1 = not given
    int16_t serial_port_setting;   // -1 = not given
    char door_directory[DOOR_PATH_SIZE];
    char* saved_directory;         // DOOR_PATH_SIZE-byte block, or null
    char cfg_sysop_name[40];
    char cfg_system_name[40];
    char personality_name[33];
    CustomDropFile* custom_drop_file;  // the open custom drop file, or null
    uint8_t door_directory_given;
    uint8_t paging_hours_given;
    uint16_t paging_start_given;
    uint16_t paging_end_given;
    uint8_t inactivity_timeout_given;
    uint16_t inactivity_timeout_value;
    uint8_t page_duration_given;
    uint8_t page_duration_value;
    uint8_t sysop_name_given;
    uint8_t system_name_given;
    char port_device[256];         // PortDevice: the caller's line on Linux; empty = standard I/O
    uint8_t port_telnet;           // PortTelnet
    char sysop_terminal[256];      // SysopTerminal
    char sysop_socket[256];        // SysopSocket: the attach socket's path, %N = node; empty = the default
    uint8_t no_sysop_socket;       // NoSysopSocket: no attach socket at all
    uint8_t sysop_socket_at_start; // SysopSocketAtStart: the attach socket made at start-up, not at the first wait
};
// door.cfg's settings as read so far (kept by this module; reset by cfg_reset_state).
const ConfigSettings& cfg_settings();
// The command line's --line/--telnet win over door.cfg, and DOOR32.SYS's
// handle becomes the line "fd:N": the only settings set from outside the reader.
void cfg_set_port_device(const char* device);
void cfg_set_port_telnet(bool telnet);

void cfg_read();

// Fills every entry of door.colour_names, door.custom_line_keywords and
// door.config_keywords whose first byte is NUL with its default word, in that
// order. Start-up calls it; entries a program set beforehand are kept.
void cfg_fill_keyword_tables();

// Applies the configuration file's bytes line by line (DOS text rules: CR LF
// ends a line, Ctrl-Z ends the file, a line longer than CFG_LINE_MAX
// characters goes on as a further line). weekday (0 = Sunday) selects the
// paging-hours keyword that applies; the keyword tables are upper-cased first
// and the current config_other_keyword_hook is the one every line is
// reported to. Does not close the custom drop file or start the door.
void cfg_read_bytes(std::string_view bytes, int weekday);
// The same for the rest of an open stream (at most TEXT_FILE_READ_LIMIT
// bytes of it); does not close it.
void cfg_read_stream(FILE* file, int weekday);

// Applies one line of the configuration file. The line is changed in place
// (comment and line end cut, keyword upper-cased). Uses the weekday and the
// keyword hook noted by the running cfg_read_stream.
void cfg_handle_line(char* line);

// The custom drop file read so far: its bytes, and the lines the next
// CustomFileLine lines take in turn (each cut to 254 characters).
struct CustomDropFile {
    std::string bytes;
    DosText lines;
};
// Opens bytes as the custom drop file, as CustomFileName does with a file it
// finds (the caller fields get their custom-file defaults); nothing happens
// when one is open already.
void cfg_open_custom_bytes(std::string bytes);
// Closes the custom drop file if one is open.
void cfg_close_custom_file();

// The start-up call cfg_read makes once the file has been read, with
// resume_after_config set: door_start, unless an embedding program or a test
// installs another routine (nullptr: none). cfg_reset_state puts door_start back.
void cfg_set_door_start(void (*start)());
// The start-up hands its door_start over as the program starts: the routine
// cfg_reset_state puts back.
void cfg_set_default_door_start(void (*start)());

// door.cfg's reader and the start-up: whether door.cfg is being read (a
// start asked for meanwhile does nothing), and whether the reader goes on
// with the start-up when it is done.
bool door_config_reading();
void door_set_config_reading(bool reading);
bool door_resume_after_config();
void door_set_resume_after_config(bool resume);
// Goes back to the directory door.cfg's DoorDirectory left (the one the door
// was started in) and forgets it; nothing when none was saved.
void cfg_return_to_saved_directory();
uint32_t cfg_number(const char* text);
uint32_t cfg_long(const char* text);
uint16_t cfg_hex(const char* text);
// Reads up to three numbers from *position, advancing it; returns how many were read.
int cfg_times(const char** position, uint16_t numbers[3]);
bool cfg_is_true(const char* text);
TextAttribute cfg_colour(const char* text);
void cfg_reset_state();

// What the last read of door.cfg did not understand, one note per line of
// the file (with its number) or for the file as a whole, each saying what
// was done instead: an unknown keyword, a value that is not one or out of
// range, a file that is there but cannot be read. Start-up logs them.
int cfg_note_count();
// The keywords (any letter case) that the door program's
// config_other_keyword_hook takes as its own. With a hook and no list, a
// keyword the tables do not know is the program's to judge and is not noted;
// with a list, a keyword in neither is noted as unknown.
void cfg_set_program_keywords(std::span<const std::string_view> keywords);
// Notes, from a program's hook, a value of its own keyword that it could
// not take and what it did instead; the note carries the line's number.
void cfg_note_value(const char* text);
const char* cfg_note(int index);

// The calls above as the runtime's own units make them, on a door that is
// already started: only a program's call starts the door.
namespace started {
TextAttribute cfg_colour(const char* text);
}  // namespace started
