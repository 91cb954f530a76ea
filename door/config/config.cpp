// The configuration file door.cfg: reading it, storing its 49 keywords (and
// the three Linux line keywords), the custom drop file it describes, and the
// value parsers.
//
// door.cfg is a DOS text file: a CR before the line end is not part of the
// line and a Ctrl-Z ends the file. Every text is copied with its field's
// limit, so no line of the file, however long or garbled, is stored past a
// field.
#include "door/config/config.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "door/core/door_control.h"
#include "door/core/startup_failure.h"
#include "door/dropfile/dropfile.h"
#include "door/terminal/charset.h"
#include "door/util/files.h"
#include "door/util/strings.h"
#include "door/util/text_lines.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/local_time.h"

// Turns configuration text into settings, most of them fields of the shared door and cfg objects.
// cfg_read loads the file and hands its bytes to cfg_read_bytes, which feeds lines one by one to
// cfg_handle_line; that splits off the keyword, finds its position in door's tables and stores the
// value through perform_keyword. A custom drop file opened by one line is consumed step by step by
// later lines, so the order of lines matters. Values that start-up could replace wait in cfg with
// a "given" mark, and cfg_read copies them into door after the start call.
const char* const CONFIG_KEYWORD_DEFAULTS[CONFIG_KEYWORD_COUNT] = {
    "Node",                      // 0
    "BBSDir",                    // 1
    "DoorDir",                   // 2
    "LogFileName",               // 3
    "DisableLogging",            // 4
    "SundayPagingHours",         // 5
    "MondayPagingHours",         // 6
    "TuesdayPagingHours",        // 7
    "WednesdayPagingHours",      // 8
    "ThursdayPagingHours",       // 9
    "FridayPagingHours",         // 10
    "SaturdayPagingHours",       // 11
    "MaximumDoorTime",           // 12
    "SysopName",                 // 13
    "SystemName",                // 14
    "SwappingDisable",           // 15
    "SwappingDir",               // 16
    "SwappingNoEMS",             // 17
    "LockedBPS",                 // 18
    "SerialPort",                // 19
    "CustomFileName",            // 20
    "CustomFileLine",            // 21
    "InactivityTimeout",         // 22
    "PageDuration",              // 23
    "ChatUserColour",            // 24
    "ChatSysopColour",           // 25
    "FileListTitleColour",       // 26
    "FileListNameColour",        // 27
    "FileListSizeColour",        // 28
    "FileListDescriptionColour", // 29
    "FileListOfflineColour",     // 30
    "Personality",               // 31
    "NoFossil",                  // 32
    "PortAddress",               // 33
    "PortIRQ",                   // 34
    "ReceiveBuffer",             // 35
    "TransmitBuffer",            // 36
    "PagePromptColour",          // 37
    "LocalMode",                 // 38
    "PopupMenuTitleColour",      // 39
    "PopupMenuBorderColour",     // 40
    "PopupMenuTextColour",       // 41
    "PopupMenuKeyColour",        // 42
    "PopupMenuHighlightColour",  // 43
    "PopupMenuHighKeyColour",    // 44
    "NoFIFO",                    // 45
    "FIFOTriggerSize",           // 46
    "DisableDTR",                // 47
    "NoDTRDisable",              // 48
};

// The order must match CustomLineType, because read_custom_line passes the position of the
// matching entry straight to store_custom_line.
const char* const CUSTOM_LINE_KEYWORD_DEFAULTS[CUSTOM_LINE_KEYWORD_COUNT] = {
    "Ignore",        // 0
    "ComPort",       // 1
    "FossilPort",    // 2
    "ModemBPS",      // 3
    "LocalMode",     // 4
    "UserName",      // 5
    "UserFirstName", // 6
    "UserLastName",  // 7
    "Alias",         // 8
    "HoursLeft",     // 9
    "MinutesLeft",   // 10
    "SecondsLeft",   // 11
    "ANSI",          // 12
    "AVATAR",        // 13
    "PagePausing",   // 14
    "ScreenLength",  // 15
    "ScreenClearing",// 16
    "Security",      // 17
    "City",          // 18
    "Node",          // 19
    "SysopName",     // 20
    "SysopFirstName",// 21
    "SysopLastName", // 22
    "SystemName",    // 23
    "RIP",           // 24
};

// The first eight positions are also the colour numbers that cfg_colour puts into the attribute
// (BLUE is 1, YELLOW is 6), so they cannot be reordered. The last four are handled by position
// through the COLOUR_ constants.
const char* const COLOUR_NAME_DEFAULTS[COLOUR_NAME_COUNT] = {
    "BLACK", "BLUE", "GREEN", "CYAN", "RED", "MAGENTA", "YELLOW", "WHITE", "BROWN", "GREY", "BRIGHT", "FLASHING",
};

namespace {

// Positions in config_keywords.
enum ConfigKeyword {
    // These values index config_keywords, and perform_keyword switches on them, so a keyword must
    // be added or moved here and in CONFIG_KEYWORD_DEFAULTS together.
    KW_NODE = 0,
    KW_BBS_DIR,
    KW_DOOR_DIR,
    KW_LOG_FILE_NAME,
    KW_DISABLE_LOGGING,
    // The seven days must stay consecutive with Sunday first: perform_keyword subtracts this value
    // to get a day number from 0 to 6, which is compared with tm_wday.
    KW_SUNDAY_PAGING_HOURS,
    KW_MONDAY_PAGING_HOURS,
    KW_TUESDAY_PAGING_HOURS,
    KW_WEDNESDAY_PAGING_HOURS,
    KW_THURSDAY_PAGING_HOURS,
    KW_FRIDAY_PAGING_HOURS,
    KW_SATURDAY_PAGING_HOURS,
    KW_MAXIMUM_DOOR_TIME,
    KW_SYSOP_NAME,
    KW_SYSTEM_NAME,
    KW_SWAPPING_DISABLE,
    KW_SWAPPING_DIR,
    KW_SWAPPING_NO_EMS,
    KW_LOCKED_BPS,
    KW_SERIAL_PORT,
    KW_CUSTOM_FILE_NAME,
    KW_CUSTOM_FILE_LINE,
    KW_INACTIVITY_TIMEOUT,
    KW_PAGE_DURATION,
    KW_CHAT_USER_COLOUR,
    KW_CHAT_SYSOP_COLOUR,
    KW_FILE_LIST_TITLE_COLOUR,
    KW_FILE_LIST_NAME_COLOUR,
    KW_FILE_LIST_SIZE_COLOUR,
    KW_FILE_LIST_DESCRIPTION_COLOUR,
    KW_FILE_LIST_OFFLINE_COLOUR,
    KW_PERSONALITY,
    KW_NO_FOSSIL,
    KW_PORT_ADDRESS,
    KW_PORT_IRQ,
    KW_RECEIVE_BUFFER,
    KW_TRANSMIT_BUFFER,
    KW_PAGE_PROMPT_COLOUR,
    KW_LOCAL_MODE,
    KW_POPUP_MENU_TITLE_COLOUR,
    KW_POPUP_MENU_BORDER_COLOUR,
    KW_POPUP_MENU_TEXT_COLOUR,
    KW_POPUP_MENU_KEY_COLOUR,
    KW_POPUP_MENU_HIGHLIGHT_COLOUR,
    KW_POPUP_MENU_HIGH_KEY_COLOUR,
    KW_NO_FIFO,
    KW_FIFO_TRIGGER_SIZE,
    KW_DISABLE_DTR,
    KW_NO_DTR_DISABLE,
};

// Positions in custom_line_keywords.
enum CustomLineType {
    // These values must keep the order of CUSTOM_LINE_KEYWORD_DEFAULTS, since a table position is
    // used directly as the type.
    CL_IGNORE = 0,
    CL_COM_PORT,
    CL_FOSSIL_PORT,
    CL_MODEM_BPS,
    CL_LOCAL_MODE,
    CL_USER_NAME,
    CL_USER_FIRST_NAME,
    CL_USER_LAST_NAME,
    CL_ALIAS,
    CL_HOURS_LEFT,
    CL_MINUTES_LEFT,
    CL_SECONDS_LEFT,
    CL_ANSI,
    CL_AVATAR,
    CL_PAGE_PAUSING,
    CL_SCREEN_LENGTH,
    CL_SCREEN_CLEARING,
    CL_SECURITY,
    CL_CITY,
    CL_NODE,
    CL_SYSOP_NAME,
    CL_SYSOP_FIRST_NAME,
    CL_SYSOP_LAST_NAME,
    CL_SYSTEM_NAME,
    CL_RIP,
};

// Colour words beyond the eight colours.
constexpr int COLOUR_BROWN = 8;
constexpr int COLOUR_GREY = 9;
constexpr int COLOUR_BRIGHT = 10;
constexpr int COLOUR_FLASHING = 11;
// Longer than a table entry can be, so a word cut to this length in cfg_colour cannot match an
// entry by accident.
constexpr int COLOUR_WORD_MAX = 39;

// The limit given to text_lines for the custom drop file; the line buffer in read_custom_line is
// one byte larger for the NUL and relies on it.
constexpr int CUSTOM_LINE_MAX = 254;
constexpr uint32_t LONG_CONVERSION_MAX = 0x7FFFFFFFu;  // a 32-bit long's largest value

constexpr ConfigSettings initial_settings() {
    ConfigSettings settings{};
    settings.node_setting = -1;
    settings.locked_bps = 1;
    settings.serial_port_setting = -1;
    return settings;
}

// door.cfg's settings, this module's own: others read them through
// cfg_settings() and set the line through cfg_set_port_device/_telnet.
// Built at compile time: a start-up that copied 5 KiB of defaults into it
// would make its pages resident in every run, also one without door.cfg.
constinit ConfigSettings cfg = initial_settings();

// State of the read in progress.
int reading_weekday = -1;
// The weekday is looked up only when a paging-hours line needs it: the
// time zone is not read for a door.cfg without one.
constexpr int kWeekdayWhenNeeded = -2;
int weekday_now();
void (*noted_keyword_hook)(const char*, const char*) = nullptr;
// The keywords the door program's hook takes as its own; see cfg_set_program_keywords.
std::vector<std::string> program_keywords;
bool program_keywords_given = false;
int reading_line = 0;  // the line of the file being handled, from 1; 0 outside a file

// What the read did not understand, each with what was done instead, for
// the log (which cannot be written yet: door.cfg may still name it).
std::vector<std::string> config_notes;

int noted_line = 0;  // the last line noted: each line is noted once
// A garbled file is not copied into the log line by line: after this many
// notes the rest are counted, and one note says how many.
constexpr size_t kNotesMax = 20;
int notes_not_kept = 0;

void note(std::string text) {
    if (reading_line > 0 && reading_line == noted_line) return;
    noted_line = reading_line;
    if (config_notes.size() >= kNotesMax) {
        ++notes_not_kept;
        return;
    }
    config_notes.push_back(reading_line > 0 ? std::string(CFG_DEFAULT_FILE) + " line " +
                                                  std::to_string(reading_line) + ": " + text
                                            : std::string(CFG_DEFAULT_FILE) + ": " + text);
}

constexpr bool is_blank(char c) { return c == ' ' || c == '\t'; }
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_hex_digit(char c) { return is_digit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
// The character must have passed is_hex_digit. Both cases work through the upper-casing: 'c'
// becomes 'C' - 'A' + 10 = 12.
constexpr unsigned hex_value(char c) {
    if (is_digit(c)) return static_cast<unsigned>(c - '0');
    return static_cast<unsigned>(str_ascii_upper(c) - 'A' + 10);
}

const char* skip_blanks(const char* text) {
    while (is_blank(*text)) ++text;
    return text;
}

// Works in place and stops at size, so an entry that fills its buffer without a NUL is not
// overrun.
void upper_case_bounded(char* text, size_t size) {
    const size_t length = strnlen(text, size);
    for (size_t i = 0; i < length; ++i) text[i] = str_ascii_upper(text[i]);
}

// A keyword-table entry as text; entries are 33-byte buffers that a program
// may have filled, so the length is bounded by the buffer.
std::string_view table_entry(const char (&entry)[KEYWORD_SIZE]) {
    return std::string_view(entry, strnlen(entry, KEYWORD_SIZE));
}

// Decimal digits at text, converted as a 32-bit long conversion does (a
// value too large gives the largest long).
uint32_t convert_decimal(const char* text) {
    uint32_t value = 0;
    for (; is_digit(*text); ++text) {
        const uint32_t digit = static_cast<uint32_t>(*text - '0');
        // Tests before multiplying, so the sum cannot overflow. With 214748364 so far, a next
        // digit 7 gives exactly 2147483647 and passes, while an 8 makes the bound 214748363 and
        // the value is capped.
        if (value > (LONG_CONVERSION_MAX - digit) / 10) {
            // The digits left over are stepped past here, otherwise the outer loop would go on
            // calculating with the capped value.
            value = LONG_CONVERSION_MAX;
            while (is_digit(text[1])) ++text;
        } else {
            value = value * 10 + digit;
        }
    }
    return value;
}

// The size includes the NUL and is narrowed to 16 bits, so a destination must not be given as
// larger than 65535 bytes.
void copy_text(char* destination, const char* source, size_t size) {
    str_copy_bounded(destination, source, static_cast<uint16_t>(size));
}

// The first `characters` characters of value into a field, proper-cased.
void copy_proper(char* destination, size_t size, const char* value, size_t characters) {
    // One more than the character count leaves room for the NUL: a limit of 34 asks for 35 bytes,
    // or for the whole field if that is smaller.
    copy_text(destination, value, (characters + 1 < size ? characters + 1 : size));
    str_proper_case(destination);
}

// Appends " " and as much of the proper-cased value as keeps the text within
// `characters` characters.
void append_proper(char* destination, size_t size, const char* value, size_t characters) {
    // Keeps one byte free for the NUL that is written after the appended text.
    if (characters >= size) characters = size - 1;
    char part[CFG_LINE_MAX + 1];
    copy_text(part, value, sizeof part);
    // The value is proper-cased in a copy of its own, so the text already in the field is not
    // changed.
    str_proper_case(part);
    size_t length = strnlen(destination, size);
    // A field that is already full stays as it is. One character short of full, it gets only the
    // space.
    if (length >= characters) return;
    destination[length++] = ' ';
    for (const char* p = part; *p != '\0' && length < characters; ++p) destination[length++] = *p;
    destination[length] = '\0';
}

// Minutes of a time given as h:m (the first two numbers of a cfg_times group).
uint16_t minutes_of(const char** position) {
    // cfg_times moves the caller's position past the group, so a second call reads the next time
    // on the same line. "9:30" gives 9 * 60 + 30 = 570; a third number is read but not used.
    uint16_t numbers[3];
    cfg_times(position, numbers);
    return static_cast<uint16_t>(numbers[0] * 60u + numbers[1]);
}

// Adds instead of storing, so that several lines of a drop file can make up the time: HoursLeft 1
// and MinutesLeft 30 give 90.
void add_minutes(uint32_t minutes) {
    // time_left is 16 bits; the sum keeps its low 16 bits.
    door.time_left = static_cast<int16_t>(static_cast<uint32_t>(door.time_left) + minutes);
}

// Runs once the custom drop file is open and before any of its lines is stored, so a field that no
// CustomFileLine describes keeps the value set here.
void set_custom_defaults() {
    door.drop_file_kind = DROP_CUSTOM;
    // Includes bit 0x02, the one a ScreenClearing line sets or clears, so clearing is on unless
    // the drop file turns it off.
    door.user_flags = 6;
    door.user_screen_lines = 23;
    door.user_ansi = 1;
    door.user_rip = 0;
    door.user_avatar = 0;
    door.page_pausing = 1;
    door.page_duration = 15;
    // add_minutes builds on this value, so it has to start from zero.
    door.time_left = 0;
    copy_text(door.user_name, "Unknown User", sizeof door.user_name);
    copy_text(door.user_location, "Unknown Location", sizeof door.user_location);
    door.user_security = 1;
}

// Reads a custom drop file whole; only ordinary files are taken, so a device
// or a directory named by mistake cannot stall or confuse the reader.
bool read_custom_file(const char* path, std::string& bytes) {
    return file_read_bounded(path, TEXT_FILE_READ_LIMIT, bytes);
}

void open_custom_drop_file(const char* name) {
    // The first custom file that opens wins; a further CustomFileName matters only if the earlier
    // ones failed. A LocalMode line prevents the opening only when it stands above this one in the
    // configuration.
    if (cfg.custom_drop_file != nullptr || door.force_local_mode) return;
    if (name[0] == '\0') return;
    const char* names[1] = {name};
    char found[DOOR_PATH_SIZE] = {};
    std::string bytes;
    // The file is read only after the search has found it, and a failed read counts as not found,
    // so the plain name is tried next.
    bool opened = drop_find_file(names, 1, found, nullptr) >= 0 && read_custom_file(found, bytes);
    // The drop-file search joins the name to each directory it tries, so a
    // name that is itself a path ("C:\BBS\CUSTOM.DAT") is only found when
    // tried as it stands.
    if (!opened) opened = read_custom_file(name, bytes);
    if (opened) cfg_open_custom_bytes(std::move(bytes));
}

// Takes the table position and the text of one drop file line. Types that share a field overwrite
// or extend it in the order the configuration lists them.
void store_custom_line(int type, const char* line) {
    const char* position = line;
    uint16_t numbers[3] = {};
    switch (type) {
    case CL_IGNORE:
        break;
    case CL_COM_PORT:
        // ComPort counts from 1 and door.port from 0, so "1" is stored as 0. A line without digits
        // reads as 0 and becomes -1.
        door.port = static_cast<int16_t>(cfg_number(line) - 1u);
        break;
    case CL_FOSSIL_PORT:
        // Stored without the subtraction of ComPort: "1" stays 1.
        door.port = static_cast<int16_t>(cfg_number(line));
        break;
    case CL_MODEM_BPS:
        // Kept whole: speeds above 65535 (115200 and up) are common.
        door.baud = cfg_long(line);
        break;
    case CL_LOCAL_MODE:
        // A true value sets the speed to 0, and a false one leaves it alone. A ModemBPS line
        // described after this one replaces the 0 again.
        if (cfg_is_true(line)) door.baud = 0;
        break;
    case CL_USER_NAME:
    case CL_USER_FIRST_NAME:
        // Replaces the whole field, so UserFirstName has to come before UserLastName; the other
        // way round the last name is appended to the old text and then lost.
        copy_proper(door.user_name, sizeof door.user_name, line, 34);
        break;
    case CL_USER_LAST_NAME:
        append_proper(door.user_name, sizeof door.user_name, line, 35);
        break;
    case CL_ALIAS:
        copy_proper(door.user_alias, sizeof door.user_alias, line, 35);
        break;
    case CL_HOURS_LEFT:
        add_minutes(cfg_number(line) * 60u);
        break;
    case CL_MINUTES_LEFT: {
        // Takes plain minutes or h:m: "45" adds 45 and "1:30" adds 90. A line that does not begin
        // with a number adds nothing.
        const int count = cfg_times(&position, numbers);
        if (count == 1)
            add_minutes(numbers[0]);
        else if (count >= 2)
            add_minutes(numbers[0] * 60u + numbers[1]);
        break;
    }
    case CL_SECONDS_LEFT: {
        // The count decides the units: "5400" is seconds and adds 90, "90:30" is m:s and adds 90,
        // "1:30:45" is h:m:s and adds 60 + 30 + 0 = 90. Seconds short of a full minute are
        // dropped.
        const int count = cfg_times(&position, numbers);
        if (count == 1)
            add_minutes(numbers[0] / 60u);
        else if (count == 2)
            add_minutes(numbers[0] + numbers[1] / 60u);
        else if (count == 3)
            add_minutes(numbers[0] * 60u + numbers[1] + numbers[2] / 60u);
        break;
    }
    case CL_ANSI:
        door.user_ansi = cfg_is_true(line) ? 1 : 0;
        break;
    case CL_AVATAR:
        door.user_avatar = cfg_is_true(line) ? 1 : 0;
        break;
    case CL_PAGE_PAUSING:
        door.page_pausing = cfg_is_true(line) ? 1 : 0;
        break;
    case CL_SCREEN_LENGTH:
        door.user_screen_lines = static_cast<uint16_t>(cfg_number(line));
        break;
    case CL_SCREEN_CLEARING:
        if (cfg_is_true(line))
            door.user_flags = static_cast<uint8_t>(door.user_flags | 0x02);
        else
            door.user_flags = static_cast<uint8_t>(door.user_flags & ~0x02);
        break;
    case CL_SECURITY:
        door.user_security = static_cast<uint16_t>(cfg_number(line));
        break;
    case CL_CITY:
        copy_proper(door.user_location, sizeof door.user_location, line, 25);
        break;
    case CL_NODE:
        // Writes the same setting as the Node keyword of the configuration, so whichever line is
        // handled last decides.
        cfg.node_setting = static_cast<int16_t>(cfg_number(line));
        break;
    case CL_SYSOP_NAME:
    case CL_SYSOP_FIRST_NAME:
        // Goes straight to door; a SysopName line in the configuration still wins, because
        // cfg_read copies that one over it at the end.
        copy_proper(door.sysop_name, sizeof door.sysop_name, line, 38);
        break;
    case CL_SYSOP_LAST_NAME:
        append_proper(door.sysop_name, sizeof door.sysop_name, line, 39);
        break;
    case CL_SYSTEM_NAME:
        // Copied as written, without the proper-casing that the names of people and the city get.
        copy_text(door.system_name, line, sizeof door.system_name);
        break;
    case CL_RIP:
        door.user_rip = cfg_is_true(line) ? 1 : 0;
        break;
    default:
        break;
    }
}

void read_custom_line(const char* type_value) {
    if (cfg.custom_drop_file == nullptr) return;
    TextLine next{};
    // One drop file line is used up before the type is looked at. Even "Ignore" or an unknown type
    // skips a line, which keeps the configuration in step with the drop file.
    if (!text_next_line(cfg.custom_drop_file->lines, next)) return;
    char line[CUSTOM_LINE_MAX + 1];
    // Fits because the lines were set up with CUSTOM_LINE_MAX as their limit.
    std::memcpy(line, next.text.data(), next.text.size());
    line[next.text.size()] = '\0';

    // The type is upper-cased as it is compared; the table entries stand as
    // they are.
    const std::string_view type(type_value);
    const auto is_type = [&type](std::string_view entry) {
        if (entry.size() != type.size()) return false;
        for (size_t i = 0; i < type.size(); ++i)
            if (str_ascii_upper(type[i]) != entry[i]) return false;
        return true;
    };
    // Must come before type[0] is read below. The drop file line has been consumed by then, so an
    // empty type still skips one.
    if (type.empty()) return;
    // The first letter rules out most entries before their length is taken.
    const char first = str_ascii_upper(type[0]);
    // The search goes on after a match, so two entries given the same name by a program both take
    // effect.
    for (int i = 0; i < CUSTOM_LINE_KEYWORD_COUNT; ++i)
        if (door.custom_line_keywords[i][0] == first && is_type(table_entry(door.custom_line_keywords[i])))
            store_custom_line(i, line);
}

void set_door_directory(const char* value) {
    char directory[CFG_LINE_MAX + 1];
    copy_text(directory, value, sizeof directory);
    // A trailing separator goes, except for a root such as "\" or "C:\".
    // Linux paths end in '/' by the same rule.
    const size_t length = std::strlen(directory);
    // "C:\DOOR\" becomes "C:\DOOR"; "C:\" is kept because a colon stands before the separator, and
    // "\" or "/" because its length is 1. The length test also keeps the index length - 2 in
    // range.
    if (length > 1 && (directory[length - 1] == '\\' || directory[length - 1] == '/') &&
        directory[length - 2] != ':')
        directory[length - 1] = '\0';

    // The directory to change back to at exit. It is the one current now:
    // the change itself happens only after start-up, so a second DoorDir line
    // finds the same directory and reuses the block.
    if (cfg.saved_directory == nullptr) cfg.saved_directory = static_cast<char*>(std::calloc(1, DOOR_PATH_SIZE));
    // If the current directory cannot be read, the block is given up, so a non-null pointer means
    // there is a directory to return to. DoorDir itself is still accepted.
    if (cfg.saved_directory != nullptr && dir_get_current(cfg.saved_directory, DOOR_PATH_SIZE) != 0) {
        std::free(cfg.saved_directory);
        cfg.saved_directory = nullptr;
    }
    copy_text(cfg.door_directory, directory, sizeof cfg.door_directory);
    cfg.door_directory_given = 1;
}

void set_paging_hours(int day, const char* value) {
    if (reading_weekday == kWeekdayWhenNeeded) reading_weekday = weekday_now();
    if (day != reading_weekday) return;
    const char* position = value;
    cfg.paging_start_given = minutes_of(&position);
    cfg.paging_end_given = minutes_of(&position);
    cfg.paging_hours_given = 1;
}

// The numbers some keywords take. A value that is none, or lies outside
// them, is noted with what the setting came to (read back after the value
// was taken, so the note says what the door does with it).
struct NumberRule {
    int keyword;
    uint32_t low, high;
};
constexpr NumberRule kNumberRules[] = {
    {KW_NODE, 0, 65534},  // 65535 is taken as "no node number given"
    {KW_MAXIMUM_DOOR_TIME, 0, 1440},
    {KW_INACTIVITY_TIMEOUT, 1, 32767},
    {KW_PAGE_DURATION, 0, 255},
    {KW_SERIAL_PORT, 0, 32767},
    {KW_LOCKED_BPS, 0, LONG_CONVERSION_MAX},
};

bool has_digit(const char* text) {
    for (; *text != '\0'; ++text)
        if (is_digit(*text)) return true;
    return false;
}

// What a numeric setting came to, for a note.
std::string setting_taken(int index) {
    switch (index) {
    case KW_NODE:
        return cfg.node_setting == -1 ? "no node number is taken"
                                      : "taken as " + std::to_string(static_cast<uint16_t>(cfg.node_setting));
    case KW_MAXIMUM_DOOR_TIME:
        return door.maximum_door_minutes >= 1 && door.maximum_door_minutes <= 1440
                   ? "taken as " + std::to_string(door.maximum_door_minutes) + " minutes"
                   : "the door keeps no time limit of its own";
    case KW_INACTIVITY_TIMEOUT:
        return cfg.inactivity_timeout_value == 0
                   ? "the default of 200 seconds stays"
                   : "taken as " + std::to_string(cfg.inactivity_timeout_value) + " seconds";
    case KW_PAGE_DURATION: return "taken as " + std::to_string(cfg.page_duration_value);
    case KW_SERIAL_PORT: return "taken as " + std::to_string(cfg.serial_port_setting);
    case KW_LOCKED_BPS: return "taken as " + std::to_string(cfg.locked_bps);
    default: return "";
    }
}

// Notes a value of keyword `index`, just taken, that is not what the
// keyword takes.
void check_value(int index, const char* name, const char* value) {
    for (const NumberRule& rule : kNumberRules) {
        if (rule.keyword != index) continue;
        const uint32_t number = cfg_number(value);
        const bool digits = has_digit(value);
        if (digits && number >= rule.low && number <= rule.high) return;
        std::string text = std::string(name) + " " + value + ": ";
        text += digits ? "out of range (" + std::to_string(rule.low) + "-" + std::to_string(rule.high) + ")"
                       : std::string("not a number");
        note(std::move(text) + "; " + setting_taken(index));
        return;
    }
}

void perform_keyword(int index, const char* value) {
    switch (index) {
    case KW_NODE: cfg.node_setting = static_cast<int16_t>(cfg_number(value)); break;
    case KW_BBS_DIR: copy_text(door.drop_file_path, value, sizeof door.drop_file_path); break;
    case KW_DOOR_DIR: set_door_directory(value); break;
    case KW_LOG_FILE_NAME: copy_text(door.log_file_name, value, sizeof door.log_file_name); break;
    case KW_DISABLE_LOGGING: door.log_disabled = 1; break;
    case KW_SUNDAY_PAGING_HOURS:
    case KW_MONDAY_PAGING_HOURS:
    case KW_TUESDAY_PAGING_HOURS:
    case KW_WEDNESDAY_PAGING_HOURS:
    case KW_THURSDAY_PAGING_HOURS:
    case KW_FRIDAY_PAGING_HOURS:
    case KW_SATURDAY_PAGING_HOURS: set_paging_hours(index - KW_SUNDAY_PAGING_HOURS, value); break;
    case KW_MAXIMUM_DOOR_TIME: door.maximum_door_minutes = static_cast<uint16_t>(cfg_number(value)); break;
    case KW_SYSOP_NAME:
        copy_text(cfg.cfg_sysop_name, value, sizeof cfg.cfg_sysop_name);
        cfg.sysop_name_given = 1;
        break;
    case KW_SYSTEM_NAME:
        copy_text(cfg.cfg_system_name, value, sizeof cfg.cfg_system_name);
        cfg.system_name_given = 1;
        break;
    case KW_SWAPPING_DISABLE: door.swapping_disable = 1; break;
    case KW_SWAPPING_DIR: copy_text(door.swapping_dir, value, sizeof door.swapping_dir); break;
    case KW_SWAPPING_NO_EMS: door.swapping_no_ems = 1; break;
    case KW_LOCKED_BPS: cfg.locked_bps = cfg_long(value); break;
    case KW_SERIAL_PORT: cfg.serial_port_setting = static_cast<int16_t>(cfg_number(value)); break;
    case KW_CUSTOM_FILE_NAME: open_custom_drop_file(value); break;
    case KW_CUSTOM_FILE_LINE: read_custom_line(value); break;
    case KW_INACTIVITY_TIMEOUT: {
        const int16_t seconds = static_cast<int16_t>(cfg_number(value));
        cfg.inactivity_timeout_value = seconds < 0 ? 0 : static_cast<uint16_t>(seconds);
        cfg.inactivity_timeout_given = 1;
        break;
    }
    case KW_PAGE_DURATION:
        cfg.page_duration_value = static_cast<uint8_t>(cfg_number(value));
        cfg.page_duration_given = 1;
        break;
    case KW_CHAT_USER_COLOUR: door.chat_user_colour = started::cfg_colour(value); break;
    case KW_CHAT_SYSOP_COLOUR: door.chat_sysop_colour = started::cfg_colour(value); break;
    case KW_FILE_LIST_TITLE_COLOUR: door.file_list_title_colour = started::cfg_colour(value); break;
    case KW_FILE_LIST_NAME_COLOUR: door.file_list_name_colour = started::cfg_colour(value); break;
    case KW_FILE_LIST_SIZE_COLOUR: door.file_list_size_colour = started::cfg_colour(value); break;
    case KW_FILE_LIST_DESCRIPTION_COLOUR: door.file_list_description_colour = started::cfg_colour(value); break;
    case KW_FILE_LIST_OFFLINE_COLOUR: door.file_list_offline_colour = started::cfg_colour(value); break;
    case KW_PERSONALITY: copy_text(cfg.personality_name, value, sizeof cfg.personality_name); break;
    case KW_NO_FOSSIL: door.no_fossil = 1; break;
    case KW_PORT_ADDRESS: door.port_address_setting = cfg_hex(value); break;
    case KW_PORT_IRQ: door.port_irq_setting = static_cast<uint8_t>(cfg_number(value)); break;
    case KW_RECEIVE_BUFFER: door.receive_buffer_size = static_cast<uint16_t>(cfg_number(value)); break;
    case KW_TRANSMIT_BUFFER: door.transmit_buffer_size = static_cast<uint16_t>(cfg_number(value)); break;
    case KW_PAGE_PROMPT_COLOUR: door.page_prompt_colour = started::cfg_colour(value); break;
    case KW_LOCAL_MODE: door.force_local_mode = 1; break;
    case KW_POPUP_MENU_TITLE_COLOUR: door.popup_menu_title_colour = started::cfg_colour(value); break;
    case KW_POPUP_MENU_BORDER_COLOUR: door.popup_menu_border_colour = started::cfg_colour(value); break;
    case KW_POPUP_MENU_TEXT_COLOUR: door.popup_menu_text_colour = started::cfg_colour(value); break;
    case KW_POPUP_MENU_KEY_COLOUR: door.popup_menu_key_colour = started::cfg_colour(value); break;
    case KW_POPUP_MENU_HIGHLIGHT_COLOUR: door.popup_menu_highlight_colour = started::cfg_colour(value); break;
    case KW_POPUP_MENU_HIGH_KEY_COLOUR: door.popup_menu_high_key_colour = started::cfg_colour(value); break;
    case KW_NO_FIFO: door.no_fifo = 1; break;
    case KW_FIFO_TRIGGER_SIZE: door.fifo_trigger_size = static_cast<uint8_t>(cfg_number(value)); break;
    case KW_DISABLE_DTR: copy_text(door.dtr_off_commands, value, sizeof door.dtr_off_commands); break;
    case KW_NO_DTR_DISABLE: break;  // accepted; nothing here uses it
    default: break;
    }
}

// The Linux settings of the caller's line, its character set, the sysop's
// terminal and the sysop's attach socket; they are not in the keyword table,
// so a program cannot rename them.
bool perform_linux_keyword(std::string_view keyword, const char* value) {
    if (keyword == "CALLERCHARSET") {
        // An unknown value leaves the setting as it was.
        if (!charset_parse(value, &door.caller_charset))
            note(std::string("CallerCharset ") + value + ": not CP437, UTF-8 or auto; the character set stays " +
                 (door.caller_charset == CALLER_CHARSET_UTF8   ? "UTF-8"
                  : door.caller_charset == CALLER_CHARSET_AUTO ? "auto"
                                                               : "CP437"));
    } else if (keyword == "PORTDEVICE")
        copy_text(cfg.port_device, value, sizeof cfg.port_device);
    else if (keyword == "PORTTELNET")
        cfg.port_telnet = 1;
    else if (keyword == "SYSOPTERMINAL")
        copy_text(cfg.sysop_terminal, value, sizeof cfg.sysop_terminal);
    else if (keyword == "SYSOPSOCKET")
        copy_text(cfg.sysop_socket, value, sizeof cfg.sysop_socket);
    else if (keyword == "NOSYSOPSOCKET")
        cfg.no_sysop_socket = 1;
    else if (keyword == "SYSOPSOCKETATSTART")
        cfg.sysop_socket_at_start = 1;
    else
        return false;
    return true;
}

int weekday_now() {
    const time_t now = static_cast<time_t>(plat_clock().calendar_time());
    struct tm local {};
    if (!plat_local_time(now, local)) return -1;
    return local.tm_wday;
}

// Reads the configuration file whole: the name as given, else the bare file
// name after its last '\' or ':' in the current directory. False when
// neither can be opened.
bool read_config_file(const char* name, std::string& bytes) {
    if (file_read_bounded(name, TEXT_FILE_READ_LIMIT, bytes)) return true;
    const char* bare = nullptr;
    // Ends with the text after the last separator: "C:\BBS\DOOR.CFG" leaves "DOOR.CFG". A '/' does
    // not count, so a Linux path gets no second try.
    for (const char* p = name; *p != '\0'; ++p)
        if (*p == '\\' || *p == ':') bare = p + 1;
    if (bare == nullptr) return false;
    return file_read_bounded(bare, TEXT_FILE_READ_LIMIT, bytes);
}

}  // namespace

namespace {

void (*default_door_start)() = nullptr;
void (*cfg_door_start)() = nullptr;
bool config_reading = false;
bool resume_after_config = false;

}  // namespace

const ConfigSettings& cfg_settings() { return cfg; }

void cfg_set_port_device(const char* device) { copy_text(cfg.port_device, device, sizeof cfg.port_device); }

void cfg_set_port_telnet(bool telnet) { cfg.port_telnet = telnet ? 1 : 0; }

void cfg_set_door_start(void (*start)()) { cfg_door_start = start; }

void cfg_set_default_door_start(void (*start)()) { default_door_start = cfg_door_start = start; }

bool door_config_reading() { return config_reading; }
void door_set_config_reading(bool reading) { config_reading = reading; }
bool door_resume_after_config() { return resume_after_config; }
void door_set_resume_after_config(bool resume) { resume_after_config = resume; }

void cfg_return_to_saved_directory() {
    if (cfg.saved_directory == nullptr) return;
    dir_change(cfg.saved_directory);
    // The block is taken with calloc.
    std::free(cfg.saved_directory);
    cfg.saved_directory = nullptr;
}

// Fills only entries that are empty, so names a program has set beforehand are kept. An entry left
// empty would match nothing, because the words compared with it have at least one character.
void cfg_fill_keyword_tables() {
    for (int i = 0; i < COLOUR_NAME_COUNT; ++i)
        if (door.colour_names[i][0] == '\0') copy_text(door.colour_names[i], COLOUR_NAME_DEFAULTS[i], KEYWORD_SIZE);
    for (int i = 0; i < CUSTOM_LINE_KEYWORD_COUNT; ++i)
        if (door.custom_line_keywords[i][0] == '\0')
            copy_text(door.custom_line_keywords[i], CUSTOM_LINE_KEYWORD_DEFAULTS[i], KEYWORD_SIZE);
    for (int i = 0; i < CONFIG_KEYWORD_COUNT; ++i)
        if (door.config_keywords[i][0] == '\0')
            copy_text(door.config_keywords[i], CONFIG_KEYWORD_DEFAULTS[i], KEYWORD_SIZE);
}

void cfg_handle_line(char* line) {
    line[std::strcspn(line, "\n\r;")] = '\0';
    char* start = line;
    while (is_blank(*start)) ++start;
    if (*start == '\0') return;

    char* end = start;
    while (*end != '\0' && !is_blank(*end)) ++end;
    char keyword[CFG_KEYWORD_MAX + 1];
    const size_t keyword_length = static_cast<size_t>(end - start) < CFG_KEYWORD_MAX
                                      ? static_cast<size_t>(end - start)
                                      : static_cast<size_t>(CFG_KEYWORD_MAX);
    std::memcpy(keyword, start, keyword_length);
    keyword[keyword_length] = '\0';
    const std::string written(keyword);  // as the sysop wrote it, for a note
    upper_case_bounded(keyword, sizeof keyword);

    char* value = end;
    while (is_blank(*value)) ++value;
    size_t value_length = std::strlen(value);
    while (value_length > 1 && is_blank(value[value_length - 1])) --value_length;
    value[value_length] = '\0';

    const std::string_view word(keyword, keyword_length);
    // The first letter rules out most entries before their length is taken.
    bool known = false;
    for (int i = 0; i < CONFIG_KEYWORD_COUNT; ++i)
        if (door.config_keywords[i][0] == keyword[0] && table_entry(door.config_keywords[i]) == word) {
            perform_keyword(i, value);
            check_value(i, written.c_str(), value);
            known = true;
        }
    if (perform_linux_keyword(word, value)) known = true;

    if (noted_keyword_hook != nullptr) {
        noted_keyword_hook(keyword, value);
        // Without a list of its keywords, what the tables do not know is the
        // door program's to judge.
        if (!program_keywords_given) return;
        for (const std::string& own : program_keywords)
            if (own == word) known = true;
    }
    if (!known) note("unknown keyword " + written + ", line ignored");
}

void cfg_read_bytes(std::string_view bytes, int weekday) {
    reading_weekday = weekday;
    noted_keyword_hook = door.config_other_keyword_hook;
    for (auto& entry : door.config_keywords) upper_case_bounded(entry, KEYWORD_SIZE);
    for (auto& entry : door.custom_line_keywords) upper_case_bounded(entry, KEYWORD_SIZE);

    // Each line is applied before the next is split off: a line may start
    // the door, which may read the configuration again.
    DosText text = text_lines(bytes, CFG_LINE_MAX, LongLines::SPLIT);
    TextLine next{};
    char line[CFG_LINE_MAX + 1];
    int line_number = 1;
    noted_line = 0;
    while (text_next_line(text, next)) {
        std::memcpy(line, next.text.data(), next.text.size());
        line[next.text.size()] = '\0';
        reading_line = line_number;
        cfg_handle_line(line);
        // The pieces of an over-long line are one line of the file.
        if (next.end != LineEnd::NONE) ++line_number;
    }
    reading_line = 0;
}

void cfg_read_stream(FILE* file, int weekday) {
    std::string bytes;
    file_read_stream(file, TEXT_FILE_READ_LIMIT, bytes);
    cfg_read_bytes(bytes, weekday);
}

void cfg_open_custom_bytes(std::string bytes) {
    if (cfg.custom_drop_file != nullptr) return;
    auto* file = new (std::nothrow) CustomDropFile{std::move(bytes), {}};
    // Without memory the custom file counts as not opened: the defaults are not set, and later
    // CustomFileLine lines do nothing.
    if (file == nullptr) return;
    // The lines are split from the bytes that file owns, after the move, so the text lives as long
    // as the object. Split from the parameter, they would refer to a string that has been moved
    // from.
    file->lines = text_lines(file->bytes, CUSTOM_LINE_MAX, LongLines::CUT);
    // From here cfg owns the object, and cfg_close_custom_file releases it.
    cfg.custom_drop_file = file;
    set_custom_defaults();
}

void cfg_close_custom_file() {
    // Deleting null does nothing, so this may be called when no custom file is open, or twice.
    delete cfg.custom_drop_file;
    cfg.custom_drop_file = nullptr;
}

void cfg_read() {
    door_set_config_reading(true);
    const int weekday = kWeekdayWhenNeeded;

    const bool missing_is_error = door.config_file_name != nullptr;
    const char* name = missing_is_error ? door.config_file_name : CFG_DEFAULT_FILE;
    std::string bytes;
    const bool found = read_config_file(name, bytes);
    if (!found && missing_is_error) {
        door.last_error = LAST_ERROR_CANNOT_ACCESS;
        fatal_startup_error("Unable to access configuration file.");
    }
    if (found) {
        cfg_read_bytes(bytes, weekday);
    } else if (const PlatFileProblem problem = plat_last_open_problem(); problem != PLAT_FILE_MISSING) {
        // A door.cfg that is there but cannot be read: its settings (a
        // NoSysopSocket, the LogFileName) are all missed.
        note(std::string(problem == PLAT_FILE_READABLE ? "could not be read" : plat_file_problem_text(problem)) +
             "; every setting in it is ignored");
    }
    cfg_close_custom_file();
    door_set_config_reading(false);

    door_set_resume_after_config(true);
    if (cfg_door_start != nullptr) cfg_door_start();
    door_set_resume_after_config(false);

    if (cfg.paging_hours_given) {
        door.paging_start = cfg.paging_start_given;
        door.paging_end = cfg.paging_end_given;
    }
    if (cfg.inactivity_timeout_given && cfg.inactivity_timeout_value != 0)
        door.inactivity_timeout = cfg.inactivity_timeout_value;
    if (cfg.sysop_name_given) copy_text(door.sysop_name, cfg.cfg_sysop_name, sizeof door.sysop_name);
    if (cfg.system_name_given) copy_text(door.system_name, cfg.cfg_system_name, sizeof door.system_name);
    if (cfg.page_duration_given) door.page_duration = cfg.page_duration_value;
    if (cfg.door_directory_given) dir_change(cfg.door_directory);
}

// Skips anything before the first digit, a minus sign included: "COM2" gives 2 and "-5" gives 5.
// Null or a text without digits gives 0, and callers narrow the result to their field.
uint32_t cfg_number(const char* text) {
    if (text == nullptr) return 0;
    while (*text != '\0' && !is_digit(*text)) ++text;
    return convert_decimal(text);
}

uint32_t cfg_long(const char* text) { return cfg_number(text); }

// Starts at the first hexadecimal digit, which may be a letter from A to F: "$2F8" gives 760. Null
// or a text without such digits gives 0.
uint16_t cfg_hex(const char* text) {
    if (text == nullptr) return 0;
    while (*text != '\0' && !is_hex_digit(*text)) ++text;
    // As "%x" reads it: an optional 0x prefix, then hexadecimal digits.
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X') && is_hex_digit(text[2])) text += 2;
    uint32_t value = 0;
    for (; is_hex_digit(*text); ++text) value = (value << 4) | hex_value(*text);
    // Only the last four digits count: "12345" gives 0x2345.
    return static_cast<uint16_t>(value);
}

// Reads up to three numbers and returns how many there were; the rest are 0. The position moves
// past what was read, so repeated calls take successive groups.
int cfg_times(const char** position, uint16_t numbers[3]) {
    numbers[0] = numbers[1] = numbers[2] = 0;
    if (position == nullptr || *position == nullptr) return 0;
    const char* p = skip_blanks(*position);
    int count = 0;
    // A blank ends the group because only one punctuation mark is stepped over after a number.
    // "1:30 45" therefore gives a count of 2 and leaves " 45" for the next call.
    while (count < 3 && is_digit(*p)) {
        numbers[count++] = static_cast<uint16_t>(convert_decimal(p));
        while (is_digit(*p)) ++p;
        if (*p == ':' || *p == '.' || *p == ',' || *p == ';') ++p;
    }
    *position = p;
    return count;
}

// Only the first character after any blanks decides, so "Yes", "true" and "1" are true; "No", "0",
// an empty text and null are false.
bool cfg_is_true(const char* text) {
    if (text == nullptr) return false;
    const char c = *skip_blanks(text);
    // The NUL test is needed because strchr also finds the NUL that ends its list, which would
    // make an empty text true.
    return c != '\0' && std::strchr("1GTYgty", c) != nullptr;
}

namespace started {
TextAttribute cfg_colour(const char* text) {
    unsigned attribute = 0x07;
    bool foreground_next = true;
    if (text == nullptr) return static_cast<TextAttribute>(attribute);

    const char* p = text;
    for (;;) {
        p = skip_blanks(p);
        if (*p == '\0') break;
        char word[COLOUR_WORD_MAX + 1];
        size_t length = 0;
        for (; *p != '\0' && !is_blank(*p); ++p)
            if (length < COLOUR_WORD_MAX) word[length++] = str_ascii_upper(*p);
        const std::string_view seen(word, length);

        for (int i = 0; i < COLOUR_NAME_COUNT; ++i) {
            // A name the start-up has not filled in yet is the default: the
            // parser needs no started door.
            const std::string_view name = door.colour_names[i][0] != '\0' ? table_entry(door.colour_names[i])
                                                                            : std::string_view(COLOUR_NAME_DEFAULTS[i]);
            if (name != seen) continue;
            if (i == COLOUR_BRIGHT) {
                attribute |= 0x08;
            } else if (i == COLOUR_FLASHING) {
                attribute |= 0x80;
            } else {
                const unsigned colour = i == COLOUR_BROWN ? 6u : i == COLOUR_GREY ? 7u : static_cast<unsigned>(i);
                if (foreground_next) {
                    attribute = (attribute & ~0x07u) | colour;
                    foreground_next = false;
                } else {
                    attribute = (attribute & ~0x70u) | (colour << 4);
                }
            }
            break;
        }
    }
    return static_cast<TextAttribute>(attribute);
}
}  // namespace started

void cfg_reset_state() {
    cfg_close_custom_file();
    std::free(cfg.saved_directory);
    cfg = initial_settings();
    cfg_door_start = default_door_start;
    config_reading = false;
    resume_after_config = false;
    reading_weekday = -1;
    noted_keyword_hook = nullptr;
    program_keywords.clear();
    program_keywords_given = false;
    reading_line = 0;
    noted_line = 0;
    notes_not_kept = 0;
    config_notes.clear();
}

void cfg_set_program_keywords(std::span<const std::string_view> keywords) {
    program_keywords.clear();
    for (std::string_view keyword : keywords) {
        std::string upper(keyword);
        for (char& c : upper) c = str_ascii_upper(c);
        program_keywords.push_back(std::move(upper));
    }
    program_keywords_given = true;
}

void cfg_note_value(const char* text) {
    if (text != nullptr) note(text);
}

int cfg_note_count() { return static_cast<int>(config_notes.size()) + (notes_not_kept > 0 ? 1 : 0); }

const char* cfg_note(int index) {
    if (index >= 0 && static_cast<size_t>(index) < config_notes.size())
        return config_notes[static_cast<size_t>(index)].c_str();
    if (index == static_cast<int>(config_notes.size()) && notes_not_kept > 0) {
        static std::string more;
        more = std::string(CFG_DEFAULT_FILE) + ": " + std::to_string(notes_not_kept) +
               " more lines not understood, not logged one by one";
        return more.c_str();
    }
    return "";
}
