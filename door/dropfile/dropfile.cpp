// The BBS drop file: finding it, reading each text format into the door
// control record, and writing the rewritable formats back at the end of the
// session.
//
// Text drop files are read as DOS text mode reads them: a CR before the line
// feed and a Ctrl-Z (with anything after it) belong to no line. Each line
// that is read is remembered together with its own line end, so that the
// rewrite gives every line back the end it had, and a value the door did not
// change goes back exactly as the BBS wrote it.
//
// The formats that are written back (CHAIN.TXT, SFDOORS.DAT and the three
// DOOR.SYS layouts) are each described by one table with a row per line;
// the reader and the rewrite both walk it.
#include "door/dropfile/dropfile.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "door/core/door_control.h"
#include "door/dropfile/exitinfo.h"
#include "door/dropfile/kept_lines.h"
#include "door/util/files.h"
#include "door/util/strings.h"
#include "door/util/text_lines.h"
#include "platform/environment.h"
#include "platform/files.h"

namespace {

constexpr char DEFAULT_DORINFO_NAME[] = "DORINFO1.DEF";

DropState drop_state{
    .drop_found_path = {},
    .drop_found_dir = {},
    .drop_line = {},
    .doorsys_line5_form = 0,
    .chain_line_12 = 0,
    .chain_line_13 = 0,
    .dorinfo_node_name = "DORINFO1.DEF",
    .door32_comm_type = 0,
    .door32_handle = 0,
    .dorinfo_other_name = {},
};

}  // namespace

const DropState& drop_view() { return drop_state; }

void drop_set_found_path(const char* path) { str_copy_bounded(drop_state.drop_found_path, path, sizeof drop_state.drop_found_path); }

void drop_set_found_directory(const char* directory) {
    str_copy_bounded(drop_state.drop_found_dir, directory, sizeof drop_state.drop_found_dir);
}

const char* drop_found_directory() { return drop_state.drop_found_dir; }
uint8_t drop_door32_comm_type() { return drop_state.door32_comm_type; }
int32_t drop_door32_handle() { return drop_state.door32_handle; }

const char* const DROP_FILE_NAMES[DROP_FILE_NAME_COUNT] = {
    "EXITINFO.BBS", drop_state.dorinfo_node_name, DEFAULT_DORINFO_NAME, "CHAIN.TXT",
    "SFDOORS.DAT",  "DOOR.SYS",                   "CALLINFO.BBS",       "SFMAIN.DAT",
    "SFFILE.DAT",   "SFMESS.DAT",                 "SFSYSOP.DAT",        "DOOR32.SYS",
    drop_state.dorinfo_other_name,
};

namespace {

// ---------------------------------------------------------------------------
// Search

constexpr uint16_t CANDIDATE_PATH_SIZE = DOOR_PATH_SIZE;
constexpr uint16_t FOUND_SIZE = DOOR_PATH_SIZE;
// A later candidate replaces the best one only when it is more than this
// many seconds newer, so files a BBS writes together count as one set.
constexpr int64_t NEWER_BY_SECONDS = 10;

constexpr const char* ENVIRONMENT_DIRECTORIES[] = {"RA", "QUICK", "PCB", "BBS"};

enum Slot : int {
    SLOT_EXITINFO = 0,
    SLOT_DORINFO_NODE = 1,
    SLOT_DORINFO1 = 2,
    SLOT_CHAIN = 3,
    SLOT_SFDOORS = 4,
    SLOT_DOOR_SYS = 5,
    SLOT_CALLINFO = 6,
    SLOT_SFMAIN = 7,
    SLOT_SFFILE = 8,
    SLOT_SFMESS = 9,
    SLOT_SFSYSOP = 10,
    SLOT_DOOR32 = 11,
    SLOT_DORINFO_OTHER = 12,
};

// Modification time of an ordinary file, found by a directory search.
bool candidate_time(const char* path, int64_t& modified) {
    FindHandle* search = nullptr;
    if (file_find_first(path, FA_ARCHIVE, &search) != RC_OK) return false;
    FileInfo info{};
    const bool found = file_find_read(search, &info) == RC_OK;
    file_find_close(search);
    if (!found || (info.attributes & FA_DIRECTORY) != 0) return false;
    modified = info.modified;
    return true;
}

constexpr bool is_separator(char c) { return c == '\\' || c == '/'; }
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// ---------------------------------------------------------------------------
// Reading text lines

// Longest part of a line that is remembered for the rewrite; the rest of a
// longer line is dropped.
constexpr size_t LINE_TEXT_MAX = 4096;
// A kept slot holds at most this many characters of a line, then its "\n".
constexpr size_t KEPT_TEXT_MAX = KEEP_LINE_SIZE - 3;
// Lines a table can name: DOOR.SYS has the most.
constexpr int TABLE_LINES = 52;

constexpr char CTRL_Z = TEXT_CTRL_Z;

// One line of the table as it was read.
struct SourceLine {
    bool read = false;
    std::string text;     // without its line end
    LineEnd end = LineEnd::NONE;
    std::string as_read;  // the line's written-back form when the reading ended
};

// What the rewrite needs of the file that was read.
struct ReadRecord {
    std::array<SourceLine, TABLE_LINES + 1> lines;  // by table line, from 1
    int lines_used = 0;   // lines beyond this one hold nothing
    LineEnd first_end = LineEnd::NONE;
    bool any_line = false;
    bool ctrl_z = false;
    bool snapshot_taken = false;
};
ReadRecord record;

// Empties the record in place, keeping the room its texts took.
void clear_record() {
    for (int n = 0; n <= record.lines_used; ++n) {
        SourceLine& line = record.lines[static_cast<size_t>(n)];
        line.read = false;
        line.text.clear();
        line.end = LineEnd::NONE;
        line.as_read.clear();
    }
    record.first_end = LineEnd::NONE;
    record.any_line = false;
    record.ctrl_z = false;
    record.snapshot_taken = false;
    record.lines_used = 0;
}

// Reads the lines of one file's bytes, remembering each under its table line.
class LineSource {
public:
    LineSource(std::string_view bytes, bool remember)
        : text_(text_lines(bytes, LINE_TEXT_MAX, LongLines::CUT)), remember_(remember) {
        // A file that ends with a Ctrl-Z gets it back from the rewrite.
        if (remember_) record.ctrl_z = text_.ctrl_z;
    }
    // The last line read stays in drop_line.
    ~LineSource() {
        if (any_line_) str_copy_bounded(drop_state.drop_line, line_->c_str(), sizeof drop_state.drop_line - 1);
    }
    LineSource(const LineSource&) = delete;
    LineSource& operator=(const LineSource&) = delete;

    // Reads the next line of the file as table line n; false at the end.
    bool line(int n) {
        TextLine next{};
        if (!text_next_line(text_, next)) return false;
        const bool remembered = remember_ && n >= 1 && n <= TABLE_LINES;
        // A remembered line is kept in the record and read from there.
        std::string& text = remembered ? record.lines[static_cast<size_t>(n)].text : spare_;
        text.assign(next.text);
        line_ = &text;
        any_line_ = true;
        if (remembered) {
            if (!record.any_line) {
                record.any_line = true;
                record.first_end = next.end;
            }
            SourceLine& source = record.lines[static_cast<size_t>(n)];
            record.lines_used = std::max(record.lines_used, n);
            source.read = true;
            source.end = next.end;
        }
        return true;
    }
    const std::string& text() const { return *line_; }
    const char* c_str() const { return line_->c_str(); }
    char first() const { return line_->empty() ? '\0' : (*line_)[0]; }

private:
    DosText text_;
    bool remember_;
    std::string spare_;                 // a line that is not remembered
    const std::string* line_ = &spare_;  // the line read last
    bool any_line_ = false;
};

// ---------------------------------------------------------------------------
// Field conversions

// The number at the start of a line, read as a 32-bit long integer is read:
// leading blanks and a sign allowed, no number gives 0, out-of-range values
// stop at the limits.
int32_t line_number(const char* text) {
    const long value = std::strtol(text, nullptr, 10);
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

uint16_t number16(const char* text) { return static_cast<uint16_t>(static_cast<uint32_t>(line_number(text))); }
int16_t signed16(const char* text) { return static_cast<int16_t>(number16(text)); }
uint8_t number8(const char* text) { return static_cast<uint8_t>(static_cast<uint32_t>(line_number(text))); }
uint32_t number32(const char* text) { return static_cast<uint32_t>(line_number(text)); }

// The first `limit` characters of a line into a text field of `size` bytes.
void store_text(char* field, size_t size, const char* text, size_t limit, bool proper) {
    const size_t length = strnlen(text, limit < size - 1 ? limit : size - 1);
    std::memcpy(field, text, length);
    std::memset(field + length, 0, size - length);
    if (proper) str_proper_case(field);
}
template <size_t N>
void store_text(char (&field)[N], const char* text, size_t limit, bool proper) {
    store_text(field, N, text, limit, proper);
}

// The first `limit` characters of a line, proper-cased, appended after a
// blank when the line is not empty.
template <size_t N>
void append_name(char (&field)[N], const char* text, size_t limit) {
    char part[N] = {};
    store_text(part, text, limit, true);
    if (part[0] == '\0') return;
    const size_t length = std::strlen(field);
    if (length + 1 >= N) return;
    field[length] = ' ';
    const size_t room = N - length - 2;
    const size_t take = std::min(std::strlen(part), room);
    std::memcpy(field + length + 1, part, take);
    field[length + 1 + take] = '\0';
}

// Serial port from a port line: the digit gives the 0-based port, so COM1 is
// 0 and COM0 -1. A line without a digit there names no port.
int16_t port_from(char digit) { return is_digit(digit) ? static_cast<int16_t>(digit - '1') : int16_t{-1}; }
char char_at(const std::string& text, size_t index) { return index < text.size() ? text[index] : '\0'; }

// The speed of a speed line; a call without a port is local.
uint32_t speed_of(const char* text) { return door.port == -1 ? 0 : number32(text); }

bool t_test(char c) { return c == 't' || c == 'T'; }
bool y_test(char c) { return c == 'y' || c == 'Y'; }

void keep(int slot, const std::string& text) {
    char* line = door_kept_lines()[slot];
    if (line == nullptr) return;
    const size_t length = strnlen(text.c_str(), KEPT_TEXT_MAX);
    std::memcpy(line, text.data(), length);
    line[length] = '\n';
    line[length + 1] = '\0';
}

// A kept slot's text without its line end.
std::string kept_text(int slot) {
    const char* line = door_kept_lines()[slot];
    if (line == nullptr) return {};
    std::string text(line, strnlen(line, KEEP_LINE_SIZE));
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// ---------------------------------------------------------------------------
// The readers

bool read_dorinfo(std::string_view bytes) {
    LineSource in(bytes, false);
    for (int n = 1; n <= 12; ++n) {
        if (!in.line(n)) return false;
        const char* text = in.c_str();
        switch (n) {
            case 1: store_text(door.system_name, text, 39, false); break;
            case 2: store_text(door.sysop_name, text, 19, true); break;
            case 3: append_name(door.sysop_name, text, 19); break;
            case 4: door.port = port_from(char_at(in.text(), 3)); break;
            case 5:
                keep(0, in.text());
                door.baud = speed_of(text);
                break;
            case 6: keep(1, in.text()); break;
            case 7: store_text(door.user_name, text, 17, true); break;
            case 8: append_name(door.user_name, text, 17); break;
            case 9: store_text(door.user_location, text, 25, true); break;
            case 10: door.user_ansi = in.first() == '0' ? 0 : 1; break;
            case 11: door.user_security = number16(text); break;
            case 12: door.time_left = signed16(text); break;
            default: break;
        }
    }
    return true;
}

// The full DOOR.SYS layout begins with the port: COM and its digit, with
// or without the colon (COM1:, COM0, com2).
bool is_port_line(const std::string& text) {
    return text.size() >= 4 && str_ascii_upper(text[0]) == 'C' && str_ascii_upper(text[1]) == 'O' &&
           str_ascii_upper(text[2]) == 'M' && is_digit(text[3]);
}

// The lines 2 to 5 of the 5-line DOOR.SYS: the port digit (or -1, which
// the rewrite writes for a local call), the speed, the minutes left, and G
// or M. Any other file of five lines or more is no drop file, and so is
// never rewritten as one.
bool is_number_line(const std::string& text, bool sign, bool alone) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (sign && i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    if (i >= text.size() || !is_digit(text[i])) return false;
    while (i < text.size() && is_digit(text[i])) ++i;
    if (!alone) return true;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    return i == text.size();
}

bool looks_like_short_line(int n, const std::string& text) {
    switch (n) {
        case 2: return is_number_line(text, true, true) && text.find_first_of("0123456789") == text.find_last_of("0123456789");
        case 3: return is_number_line(text, false, false);
        case 4: return is_number_line(text, true, true);
        case 5: {
            const char c = str_ascii_upper(char_at(text, 0));
            return (c == 'G' || c == 'M') && text.find_first_not_of(" \t", 1) == std::string::npos;
        }
        default: return true;
    }
}

bool read_callinfo(std::string_view bytes) {
    LineSource in(bytes, false);
    for (int n = 1; n <= 31; ++n) {
        if (!in.line(n)) return false;
        const char* text = in.c_str();
        switch (n) {
            case 1: store_text(door.user_name, text, 35, true); break;
            case 3: store_text(door.user_location, text, 25, true); break;
            case 4: door.user_security = number16(text); break;
            case 5: door.time_left = signed16(text); break;
            case 6: door.user_ansi = in.first() == 'M' ? 0 : 1; break;
            case 7: store_text(door.user_password, text, 15, true); break;
            case 17: store_text(door.user_voice_phone, text, 12, true); break;
            case 23: door.user_screen_lines = number16(text); break;
            case 29: door.port = port_from(char_at(in.text(), 3)); break;
            case 31: door.baud = number32(text); break;
            default: break;
        }
    }
    return true;
}

// Speed used for a remote DOOR32.SYS line whose speed line says 0.
constexpr uint32_t DOOR32_DEFAULT_BAUD = 38400;

bool read_door32(std::string_view bytes) {
    LineSource in(bytes, false);
    uint8_t comm_type = 0;
    uint32_t speed = 0;
    for (int n = 1; n <= 11; ++n) {
        if (!in.line(n)) return false;
        const char* text = in.c_str();
        switch (n) {
            case 1: comm_type = number8(text); break;
            case 2: drop_state.door32_handle = line_number(text); break;
            case 3: speed = number32(text); break;
            case 4: store_text(door.system_name, text, 39, false); break;
            case 5: door.user_record_number = number16(text); break;
            case 6: store_text(door.user_name, text, 35, true); break;
            case 7: store_text(door.user_alias, text, 35, true); break;
            case 8: door.user_security = number16(text); break;
            case 9: door.time_left = signed16(text); break;
            case 10: {
                const int32_t emulation = line_number(text);
                door.user_ansi = emulation >= 1 && emulation <= 4 ? 1 : 0;
                door.user_avatar = emulation == 2 ? 1 : 0;
                door.user_rip = emulation == 3 ? 1 : 0;
                break;
            }
            case 11: door.node_number = number16(text); break;
            default: break;
        }
    }
    drop_state.door32_comm_type = comm_type;
    // Serial and telnet lines are remote whatever the speed line says; any
    // other kind of line is local, and so is an unknown kind with speed 0.
    const bool remote = comm_type == 1 || comm_type == 2 || (comm_type != 0 && speed != 0);
    if (remote) {
        door.port = 0;
        door.baud = speed != 0 ? speed : DOOR32_DEFAULT_BAUD;
    } else {
        door.port = -1;
        door.baud = 0;
    }
    door.drop_file_kind = DROP_DOOR32_SYS;
    return true;
}

// ---------------------------------------------------------------------------
// The lines written back

// How a line is written back: as the value of a field, which goes back as
// the BBS wrote it while the field is unchanged; by a rule that always
// rewrites it (a flag word, an upper-cased name, a computed time); or as a
// kept line.
enum class Form : uint8_t { FIELD, RULE, KEPT };

struct OutLine {
    int line;
    Form form;
    std::string text;
};

// A number in decimal, as a drop file writes it.
std::string decimal(long long value) {
    char buffer[24];
    return std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}
std::string u(uint32_t value) { return decimal(static_cast<long long>(value)); }
std::string d(int32_t value) { return decimal(static_cast<long long>(value)); }
// A text field as it stands, even one a program left without its NUL.
template <size_t N>
std::string text_of(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}
template <size_t N>
std::string upper_copy(const char (&field)[N]) {
    std::string result = text_of(field);
    for (char& c : result) c = str_ascii_upper(c);
    return result;
}
std::string true_false(uint8_t flag) { return flag ? "TRUE" : "FALSE"; }

// Seconds left for the lines that give the time in seconds; never negative.
uint32_t seconds_left() { return door.time_left > 0 ? static_cast<uint32_t>(door.time_left) * 60u : 0u; }

std::vector<OutLine> out_lines() {
    std::vector<OutLine> out;
    out.reserve(TABLE_LINES);
    return out;
}

// ---------------------------------------------------------------------------
// The line tables of the rewritten formats
//
// Each text format that is written back is one table with a row per line:
// the field the line is read into and how, the kept slot that holds the line
// as it was read, and how the line is written back. The reader and the
// writer both walk the table, so that the two can never disagree about which
// line holds what.

// How a line is read into the row's field.
enum class In : uint8_t {
    NONE,           // not interpreted
    TEXT,           // the first `limit` characters, case kept
    PROPER,         // the first `limit` characters, proper-cased
    NUMBER,         // the number at the start of the line, into a field of the row's type
    T_FLAG,         // 1 when the first character is T, in either case
    Y_FLAG,         // 1 when the first character is Y, in either case
    G_FLAG,         // 1 when the first character is G
    FIRST_CHAR,     // the first character
    PORT_NUMBER,    // a 1-based port number: the 0-based port is one less
    PORT_DIGIT,     // the port digit at character `limit`, counted from 0: COM1 gives 0, COM0 -1
    SPEED,          // the speed, or 0 for a local call (port -1)
    SECONDS,        // seconds left, into whole minutes
    LOGIN_MINUTES,  // minutes after midnight, into HH:MM
    SPEED_FORM,     // N (the speed of line 2), Y (19200) or the speed itself; 0 for a local call
    GRAPHICS,       // RIP (RIP and ANSI), G... (ANSI) or anything else (neither)
};

// How a line is written back.
enum class Out : uint8_t {
    FIELD,           // the row's field as its type prints
    SIGNED,          // the row's number field printed as a signed 32-bit value
    KEPT,            // the row's kept slot: the line as it was read
    UPPER,           // the row's text field in capitals
    TRUE_FALSE,      // TRUE or FALSE by the row's flag
    YES_NO,          // Y or N by the row's flag
    G_OR_M,          // G or M by the row's flag
    PORT_NUMBER,     // the 1-based number of the port
    PORT_OR_LOCAL,   // the 1-based number of the port, or -1 for a local call
    COM_PORT,        // COM and the 1-based number of the port with a colon, or COM0: for a local call
    SPEED_OR_KB,     // the speed, or KB for a local call
    ONLINE,          // 1 for a remote call, 0 for a local one
    SECONDS,         // the minutes of the row's field in seconds
    SECONDS_DOTTED,  // the same, after four blanks and followed by .00
    SPEED_FORM,      // as line 5 was read: N, Y, or the speed
    GRAPHICS,        // RIP, GR or NG by user_rip and user_ansi
};

// What the row's field is.
enum class Type : uint8_t { NONE, U8, U16, U32, S8, S16, CHAR, TEXT };

constexpr int8_t NO_SLOT = -1;

struct LineRow {
    uint8_t line;
    In in;
    Out out;
    Type type;
    void* field;      // read into and written from; null when the line has no field
    uint8_t size;     // Type::TEXT: the size of the field
    uint8_t limit;    // TEXT, PROPER: characters taken; PORT_DIGIT: where the digit is
    int8_t slot;      // the kept slot that holds the line as read, or NO_SLOT
    uint8_t after;    // the value is stored once this later line has been read; 0: at once
    bool comma_free;  // lines holding a comma are read and dropped until one without comes
};

struct LineTable {
    std::span<const LineRow> rows;
    int required;  // lines 1 to this one must be there; the first later line missing ends the file
};

// Row makers: the field's type comes from the field itself.
constexpr LineRow row(uint8_t line, In in, Out out, Type type, void* field) {
    return {line, in, out, type, field, 0, 0, NO_SLOT, 0, false};
}
constexpr LineRow number_row(uint8_t line, uint8_t& f, Out out = Out::FIELD) { return row(line, In::NUMBER, out, Type::U8, &f); }
constexpr LineRow number_row(uint8_t line, uint16_t& f, Out out = Out::FIELD) { return row(line, In::NUMBER, out, Type::U16, &f); }
constexpr LineRow number_row(uint8_t line, uint32_t& f, Out out = Out::FIELD) { return row(line, In::NUMBER, out, Type::U32, &f); }
constexpr LineRow number_row(uint8_t line, int8_t& f, Out out = Out::FIELD) { return row(line, In::NUMBER, out, Type::S8, &f); }
constexpr LineRow number_row(uint8_t line, int16_t& f, Out out = Out::FIELD) { return row(line, In::NUMBER, out, Type::S16, &f); }
constexpr LineRow flag_row(uint8_t line, In in, uint8_t& f, Out out) { return row(line, in, out, Type::U8, &f); }
constexpr LineRow time_row(uint8_t line, In in, int16_t& f, Out out) { return row(line, in, out, Type::S16, &f); }
constexpr LineRow speed_row(uint8_t line, In in, Out out) { return row(line, in, out, Type::U32, &door.baud); }
constexpr LineRow port_row(uint8_t line, In in, Out out, uint8_t at = 0) {
    LineRow r = row(line, in, out, Type::S16, &door.port);
    r.limit = at;
    return r;
}
template <size_t N>
constexpr LineRow text_row(uint8_t line, char (&f)[N], uint8_t limit, Out out = Out::FIELD, In in = In::TEXT) {
    static_assert(N <= UINT8_MAX, "a text field's size must fit its row");
    LineRow r = row(line, in, out, Type::TEXT, f);
    r.size = static_cast<uint8_t>(N);
    r.limit = limit;
    return r;
}
template <size_t N>
constexpr LineRow proper_row(uint8_t line, char (&f)[N], uint8_t limit, Out out = Out::FIELD) {
    return text_row(line, f, limit, out, In::PROPER);
}
constexpr LineRow kept_row(uint8_t line, int8_t slot) {
    LineRow r = row(line, In::NONE, Out::KEPT, Type::NONE, nullptr);
    r.slot = slot;
    return r;
}
// A row that also keeps its line in a slot.
constexpr LineRow keeping(LineRow r, int8_t slot) {
    r.slot = slot;
    return r;
}
// A row whose value is stored only once a later line has been read.
constexpr LineRow stored_after(LineRow r, uint8_t line) {
    r.after = line;
    return r;
}
constexpr LineRow comma_free(LineRow r) {
    r.comma_free = true;
    return r;
}

// Kept slots that the rewrite looks at beyond the row that fills them.
constexpr int8_t SFDOORS_SLOT_OPTIONAL = 15;  // line 33, the first of the optional lines

constexpr LineRow CHAIN_ROWS[] = {
    number_row(1, door.user_record_number),
    proper_row(2, door.user_alias, 34),
    proper_row(3, door.user_name, 34),
    proper_row(4, door.chain_line_4, 11),
    kept_row(5, 0),
    row(6, In::FIRST_CHAR, Out::FIELD, Type::CHAR, &door.user_sex),
    kept_row(7, 1),
    text_row(8, door.user_last_call_date, 8),
    number_row(9, door.user_screen_width),
    number_row(10, door.user_screen_lines),
    number_row(11, door.user_security),
    number_row(12, drop_state.chain_line_12),
    number_row(13, drop_state.chain_line_13),
    number_row(14, door.user_ansi),
    speed_row(15, In::NONE, Out::ONLINE),
    time_row(16, In::SECONDS, door.time_left, Out::SECONDS_DOTTED),
    kept_row(17, 3),
    kept_row(18, 4),
    kept_row(19, 5),
    speed_row(20, In::NUMBER, Out::SPEED_OR_KB),  // "KB", a local call, reads as 0
    port_row(21, In::PORT_NUMBER, Out::PORT_NUMBER),
    kept_row(22, 6),
    proper_row(23, door.user_password, 14),
    kept_row(24, 2),
    kept_row(25, 7),
    kept_row(26, 8),
    kept_row(27, 9),
    kept_row(28, 10),
    kept_row(29, 11),
    kept_row(30, 12),
};
constexpr LineTable CHAIN_TABLE{CHAIN_ROWS, 30};

constexpr LineRow SFDOORS_ROWS[] = {
    number_row(1, door.user_record_number),
    proper_row(2, door.user_name, 35),
    proper_row(3, door.user_password, 15),
    kept_row(4, 0),
    number_row(5, door.baud),
    port_row(6, In::PORT_NUMBER, Out::PORT_NUMBER),
    number_row(7, door.time_left),
    kept_row(8, 13),
    kept_row(9, 14),
    flag_row(10, In::T_FLAG, door.user_ansi, Out::TRUE_FALSE),
    number_row(11, door.user_security),
    number_row(12, door.user_uploads),
    number_row(13, door.user_downloads),
    kept_row(14, 1),
    keeping(text_row(15, door.login_time, 5, Out::KEPT, In::LOGIN_MINUTES), 2),
    kept_row(16, 3),
    flag_row(17, In::T_FLAG, door.sysop_next, Out::TRUE_FALSE),
    kept_row(18, 4),
    kept_row(19, 5),
    kept_row(20, 6),
    flag_row(21, In::T_FLAG, door.error_free_connect, Out::TRUE_FALSE),
    number_row(22, door.user_msg_area),
    number_row(23, door.user_file_area),
    number_row(24, door.node_number),
    kept_row(25, 10),
    kept_row(26, 11),
    kept_row(27, 12),
    number_row(28, door.user_today_kbytes),
    number_row(29, door.user_upload_kbytes),
    number_row(30, door.user_download_kbytes),
    proper_row(31, door.user_voice_phone, 12),
    proper_row(32, door.user_location, 25),
    // Lines 33 to 39 are optional.
    kept_row(33, SFDOORS_SLOT_OPTIONAL),
    flag_row(34, In::T_FLAG, door.user_rip, Out::TRUE_FALSE),
    flag_row(35, In::T_FLAG, door.wants_chat, Out::TRUE_FALSE),
    kept_row(36, 17),
    number_row(37, door.port_irq_setting),
    number_row(38, door.port_address_setting),
    kept_row(39, 18),
};
constexpr LineTable SFDOORS_TABLE{SFDOORS_ROWS, 32};
constexpr uint8_t SFDOORS_FIRST_OPTIONAL = 33;

// The full DOOR.SYS: 31 lines, or 52 in the long layout. Lines 32, 35 and
// 36 are kept again by lines 39, 40 and 41, whose slots they share.
constexpr uint8_t DOOR_SYS_SPEED_LINE = 2;   // the speed that line 5's N stands for
constexpr uint8_t DOOR_SYS_ALIAS_LINE = 36;
constexpr LineRow DOOR_SYS_ROWS[] = {
    port_row(1, In::PORT_DIGIT, Out::COM_PORT, 3),
    keeping(number_row(DOOR_SYS_SPEED_LINE, door.connect_speed, Out::KEPT), 0),
    kept_row(3, 1),
    number_row(4, door.node_number),
    speed_row(5, In::SPEED_FORM, Out::SPEED_FORM),
    kept_row(6, 3),
    kept_row(7, 4),
    kept_row(8, 5),
    kept_row(9, 22),
    proper_row(10, door.user_name, 35, Out::UPPER),
    text_row(11, door.user_location, 25),
    proper_row(12, door.user_voice_phone, 12),
    proper_row(13, door.user_data_phone, 12),
    text_row(14, door.user_password, 15),
    number_row(15, door.user_security),
    number_row(16, door.user_times_called, Out::SIGNED),
    proper_row(17, door.user_last_call_date, 8),
    time_row(18, In::NONE, door.time_left, Out::SECONDS),
    number_row(19, door.time_left),
    flag_row(20, In::GRAPHICS, door.user_ansi, Out::GRAPHICS),
    number_row(21, door.user_screen_lines),
    kept_row(22, 8),
    kept_row(23, 9),
    comma_free(kept_row(24, 10)),
    proper_row(25, door.user_subscription_date, 8),
    number_row(26, door.user_record_number),
    kept_row(27, 6),
    number_row(28, door.user_uploads),
    number_row(29, door.user_downloads),
    number_row(30, door.user_today_kbytes),
    kept_row(31, 21),
    // The long layout.
    keeping(stored_after(text_row(32, door.user_birth_date, 8), DOOR_SYS_ALIAS_LINE), 7),
    kept_row(33, 11),
    kept_row(34, 12),
    keeping(stored_after(proper_row(35, door.sysop_name, 39), DOOR_SYS_ALIAS_LINE), 13),
    keeping(proper_row(DOOR_SYS_ALIAS_LINE, door.user_alias, 35, Out::UPPER), 14),
    text_row(37, door.event_start_time, 5),
    flag_row(38, In::Y_FLAG, door.error_free_connect, Out::YES_NO),
    kept_row(39, 7),
    kept_row(40, 13),
    kept_row(41, 14),
    kept_row(42, 15),
    kept_row(43, 16),
    text_row(44, door.login_time, 5),
    text_row(45, door.user_last_call_time, 5),
    kept_row(46, 18),
    kept_row(47, 19),
    number_row(48, door.user_upload_kbytes),
    number_row(49, door.user_download_kbytes),
    text_row(50, door.user_comment, 79),
    kept_row(51, 20),
    number_row(52, door.user_messages_posted),
};
constexpr LineTable DOOR_SYS_TABLE{DOOR_SYS_ROWS, 31};
constexpr uint8_t DOOR_SYS_LAST_LINE = 31;       // the last line the 31-line layout writes
constexpr uint8_t DOOR_SYS_LONG_LAST_LINE = 52;  // read: the file is the long layout

constexpr LineRow DOOR_SYS_SHORT_ROWS[] = {
    proper_row(1, door.user_name, 35),
    port_row(2, In::PORT_DIGIT, Out::PORT_OR_LOCAL),
    speed_row(3, In::SPEED, Out::FIELD),
    number_row(4, door.time_left),
    flag_row(5, In::G_FLAG, door.user_ansi, Out::G_OR_M),
};
constexpr LineTable DOOR_SYS_SHORT_TABLE{DOOR_SYS_SHORT_ROWS, 5};

// A table is well formed when its lines run from 1 upwards without a gap
// or a repeat and fit the record; every row that is written has what it
// is written from (its field, or a kept slot that no later row fills
// again); every value read has a field of a type it can go into; and a
// value stored late names a later line of the table. A row has a field
// when it has a type: the row makers set the two together.
constexpr bool is_number_type(Type type) {
    return type == Type::U8 || type == Type::U16 || type == Type::U32 || type == Type::S8 || type == Type::S16;
}
constexpr bool row_reads_well(const LineRow& r) {
    switch (r.in) {
        case In::NONE: return true;
        case In::TEXT:
        case In::PROPER:
        case In::LOGIN_MINUTES: return r.type == Type::TEXT && r.size > 0;
        case In::NUMBER: return is_number_type(r.type);
        case In::T_FLAG:
        case In::Y_FLAG:
        case In::G_FLAG:
        case In::GRAPHICS: return r.type == Type::U8;
        case In::FIRST_CHAR: return r.type == Type::CHAR;
        case In::PORT_NUMBER:
        case In::PORT_DIGIT: return r.field == &door.port;
        case In::SPEED:
        case In::SPEED_FORM: return r.field == &door.baud;
        case In::SECONDS: return r.type == Type::S16;
    }
    return false;
}
constexpr bool row_writes_well(const LineRow& r) {
    switch (r.out) {
        case Out::KEPT: return r.slot >= 0 && r.slot < KEEP_LINES;
        case Out::FIELD: return r.type != Type::NONE;
        case Out::SIGNED: return is_number_type(r.type);
        case Out::UPPER: return r.type == Type::TEXT;
        case Out::TRUE_FALSE:
        case Out::YES_NO:
        case Out::G_OR_M: return r.type == Type::U8;
        case Out::PORT_NUMBER:
        case Out::PORT_OR_LOCAL:
        case Out::COM_PORT: return r.field == &door.port;
        case Out::SPEED_OR_KB:
        case Out::ONLINE:
        case Out::SPEED_FORM: return r.field == &door.baud;
        case Out::SECONDS:
        case Out::SECONDS_DOTTED: return r.field == &door.time_left;
        case Out::GRAPHICS: return r.field == &door.user_ansi;
    }
    return false;
}
constexpr bool table_well_formed(const LineTable& table) {
    if (table.rows.empty() || table.required < 1 || table.required > static_cast<int>(table.rows.size())) return false;
    for (size_t i = 0; i < table.rows.size(); ++i) {
        const LineRow& r = table.rows[i];
        if (r.line != static_cast<int>(i) + 1 || r.line > TABLE_LINES) return false;
        if (r.slot != NO_SLOT && (r.slot < 0 || r.slot >= KEEP_LINES)) return false;
        if (!row_reads_well(r) || !row_writes_well(r)) return false;
        if (r.after != 0 && (r.after <= r.line || r.after > static_cast<int>(table.rows.size()) || r.in == In::NONE)) return false;
        if (r.out == Out::KEPT)
            for (size_t j = i + 1; j < table.rows.size(); ++j)
                if (table.rows[j].slot == r.slot) return false;
    }
    return true;
}
static_assert(table_well_formed(CHAIN_TABLE));
static_assert(table_well_formed(SFDOORS_TABLE));
static_assert(table_well_formed(DOOR_SYS_TABLE));
static_assert(table_well_formed(DOOR_SYS_SHORT_TABLE));
static_assert(SFDOORS_ROWS[SFDOORS_FIRST_OPTIONAL - 1].slot == SFDOORS_SLOT_OPTIONAL);
static_assert(SFDOORS_TABLE.required == SFDOORS_FIRST_OPTIONAL - 1);
static_assert(DOOR_SYS_TABLE.required == DOOR_SYS_LAST_LINE);
static_assert(std::size(DOOR_SYS_ROWS) == size_t{DOOR_SYS_LONG_LAST_LINE});

// Stores a number into the row's number field, narrowed to its type.
void store_number(const LineRow& r, int32_t value) {
    switch (r.type) {
        case Type::U8: *static_cast<uint8_t*>(r.field) = static_cast<uint8_t>(static_cast<uint32_t>(value)); break;
        case Type::U16: *static_cast<uint16_t*>(r.field) = static_cast<uint16_t>(static_cast<uint32_t>(value)); break;
        case Type::U32: *static_cast<uint32_t*>(r.field) = static_cast<uint32_t>(value); break;
        case Type::S8:
            *static_cast<int8_t*>(r.field) = static_cast<int8_t>(static_cast<uint8_t>(static_cast<uint32_t>(value)));
            break;
        case Type::S16:
            *static_cast<int16_t*>(r.field) = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(value)));
            break;
        case Type::NONE:
        case Type::CHAR:
        case Type::TEXT: break;
    }
}

std::string upper_of(std::string text) {
    for (char& c : text) c = str_ascii_upper(c);
    return text;
}

// Reads one line's value into the row's field.
void read_row(const LineRow& r, const std::string& line) {
    const char* text = line.c_str();
    const char first = char_at(line, 0);
    switch (r.in) {
        case In::NONE: break;
        case In::TEXT:
        case In::PROPER: store_text(static_cast<char*>(r.field), r.size, text, r.limit, r.in == In::PROPER); break;
        case In::NUMBER: store_number(r, line_number(text)); break;
        case In::T_FLAG: store_number(r, t_test(first) ? 1 : 0); break;
        case In::Y_FLAG: store_number(r, y_test(first) ? 1 : 0); break;
        case In::G_FLAG: store_number(r, first == 'G' ? 1 : 0); break;
        case In::FIRST_CHAR: *static_cast<char*>(r.field) = first; break;
        case In::PORT_NUMBER: door.port = static_cast<int16_t>(number16(text) - 1); break;
        case In::PORT_DIGIT: door.port = port_from(char_at(line, r.limit)); break;
        case In::SPEED: door.baud = speed_of(text); break;
        case In::SECONDS: {
            // Whole minutes, worked out before the value is narrowed, so
            // that a long session is not read as negative.
            const int32_t minutes = line_number(text) / 60;
            store_number(r, minutes > INT16_MAX ? INT16_MAX : minutes < INT16_MIN ? INT16_MIN : minutes);
            break;
        }
        case In::LOGIN_MINUTES: {
            const int16_t minutes = signed16(text);
            char time[16];
            std::snprintf(time, sizeof time, "%.2d:%.2d", minutes / 60, minutes % 60);
            store_text(static_cast<char*>(r.field), r.size, time, r.limit, false);
            break;
        }
        case In::SPEED_FORM: {
            const std::string upper = upper_of(line);
            if (upper.find('N') != std::string::npos) {
                drop_state.doorsys_line5_form = 1;
                door.baud = number32(record.lines[DOOR_SYS_SPEED_LINE].text.c_str());
            } else if (upper.find('Y') != std::string::npos) {
                drop_state.doorsys_line5_form = 2;
                door.baud = 19200;
            } else {
                drop_state.doorsys_line5_form = 0;
                door.baud = number32(upper.c_str());
            }
            if (door.port == -1) door.baud = 0;
            break;
        }
        case In::GRAPHICS: {
            const std::string upper = upper_of(line);
            door.user_rip = upper == "RIP" ? 1 : 0;
            door.user_ansi = door.user_rip || char_at(upper, 0) == 'G' ? 1 : 0;
            break;
        }
    }
}

// Reads the lines of a table, line 1 already read when `first_read` is
// set. `accept`, when given, refuses a line that does not fit the layout.
// Gives the last table line read, or 0 when the file is not of the layout.
int read_table(LineSource& in, const LineTable& table, bool first_read,
               bool (*accept)(int line, const std::string& text) = nullptr) {
    int last = 0;
    for (const LineRow& r : table.rows) {
        const bool have = r.line == 1 && first_read;
        if (!have && !in.line(r.line)) return r.line > table.required ? last : 0;
        if (accept != nullptr && !accept(r.line, in.text())) return 0;
        if (r.comma_free)
            while (in.text().find(',') != std::string::npos)
                if (!in.line(r.line)) return r.line > table.required ? last : 0;
        last = r.line;
        if (r.slot != NO_SLOT) keep(r.slot, in.text());
        if (r.after == 0) read_row(r, in.text());
        for (const LineRow& later : table.rows)
            if (later.after == r.line && record.lines[later.line].read) read_row(later, record.lines[later.line].text);
    }
    return last;
}

// The value of the row's number field.
int64_t number_of(const LineRow& r) {
    switch (r.type) {
        case Type::U8: return *static_cast<const uint8_t*>(r.field);
        case Type::U16: return *static_cast<const uint16_t*>(r.field);
        case Type::U32: return *static_cast<const uint32_t*>(r.field);
        case Type::S8: return *static_cast<const int8_t*>(r.field);
        case Type::S16: return *static_cast<const int16_t*>(r.field);
        case Type::NONE:
        case Type::CHAR:
        case Type::TEXT: break;
    }
    return 0;
}

std::string field_text(const LineRow& r) {
    switch (r.type) {
        case Type::U8:
        case Type::U16:
        case Type::U32:
        case Type::S8:
        case Type::S16: return decimal(static_cast<long long>(number_of(r)));
        case Type::CHAR: {
            const char c = *static_cast<const char*>(r.field);
            return c != '\0' ? std::string(1, c) : std::string();
        }
        case Type::TEXT: {
            const char* field = static_cast<const char*>(r.field);
            return std::string(field, strnlen(field, r.size));
        }
        case Type::NONE: break;
    }
    return {};
}

uint8_t flag_of(const LineRow& r) { return *static_cast<const uint8_t*>(r.field); }

// The row's line as it is written back.
OutLine write_row(const LineRow& r) {
    const auto field = [&](std::string text) { return OutLine{r.line, Form::FIELD, std::move(text)}; };
    const auto rule = [&](std::string text) { return OutLine{r.line, Form::RULE, std::move(text)}; };
    switch (r.out) {
        case Out::FIELD: return field(field_text(r));
        case Out::SIGNED: return field(d(static_cast<int32_t>(static_cast<uint32_t>(number_of(r)))));
        case Out::KEPT: return {r.line, Form::KEPT, kept_text(r.slot)};
        case Out::UPPER: return rule(upper_of(field_text(r)));
        case Out::TRUE_FALSE: return rule(true_false(flag_of(r)));
        case Out::YES_NO: return rule(flag_of(r) ? "Y" : "N");
        case Out::G_OR_M: return rule(flag_of(r) ? "G" : "M");
        case Out::PORT_NUMBER: return field(d(door.port + 1));
        case Out::PORT_OR_LOCAL: return rule(door.baud == 0 ? std::string("-1") : d(door.port + 1));
        case Out::COM_PORT: return rule(door.baud == 0 ? std::string("COM0:") : "COM" + d(door.port + 1) + ":");
        case Out::SPEED_OR_KB: return field(door.baud == 0 ? std::string("KB") : u(door.baud));
        case Out::ONLINE: return rule(door.baud != 0 ? "1" : "0");
        case Out::SECONDS: return rule(u(seconds_left()));
        case Out::SECONDS_DOTTED: return rule("    " + u(seconds_left()) + ".00");
        case Out::SPEED_FORM:
            switch (drop_state.doorsys_line5_form) {
                case 1: return rule("N");
                case 2: return rule("Y");
                default: return field(u(door.baud));
            }
        case Out::GRAPHICS: return rule(door.user_rip ? "RIP" : door.user_ansi ? "GR" : "NG");
    }
    return rule({});
}

// The lines 1 to `last_line` of a table as they are written back.
std::vector<OutLine> table_lines(const LineTable& table, int last_line) {
    std::vector<OutLine> out = out_lines();
    for (const LineRow& r : table.rows)
        if (r.line <= last_line) out.push_back(write_row(r));
    return out;
}

// ---------------------------------------------------------------------------
// The readers of the rewritten formats

bool read_chain(std::string_view bytes) {
    LineSource in(bytes, true);
    return read_table(in, CHAIN_TABLE, false) != 0;
}

bool read_sfdoors(std::string_view bytes) {
    LineSource in(bytes, true);
    return read_table(in, SFDOORS_TABLE, false) != 0;
}

bool read_door_sys(std::string_view bytes) {
    LineSource in(bytes, true);
    if (!in.line(1)) return false;
    if (!is_port_line(in.text())) {
        door.drop_file_kind = DROP_DOOR_SYS_SHORT;
        return read_table(in, DOOR_SYS_SHORT_TABLE, true, looks_like_short_line) != 0;
    }
    door.drop_file_kind = DROP_DOOR_SYS;
    const int last = read_table(in, DOOR_SYS_TABLE, true);
    if (last == DOOR_SYS_LONG_LAST_LINE) door.drop_file_kind = DROP_DOOR_SYS_LONG;
    return last != 0;
}

// The optional lines of SFDOORS.DAT go back when the BBS wrote them.
std::vector<OutLine> sfdoors_lines() {
    const char* optional_line = door_kept_lines()[SFDOORS_SLOT_OPTIONAL];
    const bool optional = record.any_line ? record.lines[SFDOORS_FIRST_OPTIONAL].read
                                          : optional_line != nullptr && optional_line[0] != '\0';
    return table_lines(SFDOORS_TABLE, optional ? static_cast<int>(std::size(SFDOORS_ROWS)) : SFDOORS_TABLE.required);
}

bool rewritten_kind(uint8_t kind) {
    return kind == DROP_CHAIN_TXT || kind == DROP_SFDOORS || kind == DROP_DOOR_SYS || kind == DROP_DOOR_SYS_LONG ||
           kind == DROP_DOOR_SYS_SHORT;
}

std::vector<OutLine> lines_for(uint8_t kind) {
    switch (kind) {
        case DROP_CHAIN_TXT: return table_lines(CHAIN_TABLE, CHAIN_TABLE.required);
        case DROP_SFDOORS: return sfdoors_lines();
        case DROP_DOOR_SYS: return table_lines(DOOR_SYS_TABLE, DOOR_SYS_LAST_LINE);
        case DROP_DOOR_SYS_LONG: return table_lines(DOOR_SYS_TABLE, DOOR_SYS_LONG_LAST_LINE);
        case DROP_DOOR_SYS_SHORT: return table_lines(DOOR_SYS_SHORT_TABLE, DOOR_SYS_SHORT_TABLE.required);
        default: return {};
    }
}

// Remembers each line's written-back form as the reading left it; the
// rewrite compares against it to see what the door changed.
void take_snapshot() {
    for (OutLine& line : lines_for(door.drop_file_kind)) {
        record.lines[line.line].as_read = std::move(line.text);
        record.lines_used = std::max(record.lines_used, line.line);
    }
    record.snapshot_taken = true;
}

// A text the door put into a field ends at its first line break or Ctrl-Z,
// so that it stays one line of the file.
std::string_view one_line(const std::string& text) {
    const size_t end = text.find_first_of(std::string_view("\r\n\x1a", 3));
    return std::string_view(text).substr(0, end);
}

std::string build_file(const std::vector<OutLine>& lines) {
    // A line the door writes anew ends as the file's first line did.
    const LineEnd usual =
        record.first_end == LineEnd::LF || record.first_end == LineEnd::CRLF ? record.first_end : LineEnd::CRLF;
    std::string content;
    content.reserve(lines.size() * 32);
    for (size_t i = 0; i < lines.size(); ++i) {
        const OutLine& line = lines[i];
        const SourceLine& source = record.lines[line.line];
        const bool unchanged = source.read && record.snapshot_taken && line.form != Form::RULE &&
                               line.text == source.as_read;
        if (unchanged)
            content += source.text;
        else
            content += one_line(line.text);
        LineEnd end = source.read ? source.end : usual;
        // A last line read without a proper line end keeps it so only while
        // it stays the last one.
        if ((end == LineEnd::NONE || end == LineEnd::CR) && i + 1 < lines.size()) end = usual;
        content += text_line_end(end);
    }
    if (record.ctrl_z) content.push_back(CTRL_Z);
    return content;
}

// ---------------------------------------------------------------------------
// Choosing the file

void build_dorinfo_name() {
    const unsigned node = door.node_number;
    if (node <= 9)
        std::snprintf(drop_state.dorinfo_node_name, sizeof drop_state.dorinfo_node_name, "DORINFO%u.DEF", node);
    else if (node <= 35)
        std::snprintf(drop_state.dorinfo_node_name, sizeof drop_state.dorinfo_node_name, "DORINFO%c.DEF",
                      static_cast<char>('A' + (node - 10)));
    else if (node == 36)
        // Only the other way of counting (below) has a name of node 36's
        // own; it comes before the plain DORINFO1.DEF as every node's does.
        str_copy_bounded(drop_state.dorinfo_node_name, "DORINFOz.DEF", sizeof drop_state.dorinfo_node_name);
    else
        str_copy_bounded(drop_state.dorinfo_node_name, DEFAULT_DORINFO_NAME, sizeof drop_state.dorinfo_node_name);
    // Some BBSes count on past 9 another way: node 10 writes DORINFO0.DEF,
    // node 11 DORINFOa.DEF, node 12 DORINFOb.DEF and so on to z.
    drop_state.dorinfo_other_name[0] = '\0';
    if (node == 10)
        str_copy_bounded(drop_state.dorinfo_other_name, "DORINFO0.DEF", sizeof drop_state.dorinfo_other_name);
    else if (node >= 11 && node <= 35)
        std::snprintf(drop_state.dorinfo_other_name, sizeof drop_state.dorinfo_other_name, "DORINFO%c.DEF",
                      static_cast<char>('a' + (node - 11)));
}

// The slot a drop-file path names by its own name, or -1.
int slot_by_name(const char* path) {
    const size_t length = std::strlen(path);
    // Any DORINFOx.DEF, whatever its node letter or digit.
    if (str_ends_with(path, ".DEF") && length >= 12 && str_ends_with(std::string(path, length - 5).c_str(), "DORINFO"))
        return SLOT_DORINFO_NODE;
    for (int slot = 0; slot < DROP_FILE_NAME_COUNT; ++slot)
        if (DROP_FILE_NAMES[slot][0] != '\0' && str_ends_with(path, DROP_FILE_NAMES[slot])) return slot;
    return -1;
}

// The directory part of a path: what comes before its last separator;
// empty (the current directory) when it has none, the root for /NAME.
void directory_of(char* directory, const char* path) {
    const size_t length = std::strlen(path);
    size_t cut = length;
    while (cut > 0 && !is_separator(path[cut - 1])) --cut;
    if (cut == 0) {
        directory[0] = '\0';
        return;
    }
    size_t keep_length = cut - 1;
    if (keep_length == 0) keep_length = 1;  // the root directory itself
    if (keep_length >= FOUND_SIZE) keep_length = FOUND_SIZE - 1;
    std::memcpy(directory, path, keep_length);
    directory[keep_length] = '\0';
}

// Whether a path's last name is a dot-file's, which no search finds.
bool is_hidden_name(const char* path) {
    const char* name = path;
    for (const char* p = path; *p != '\0'; ++p)
        if (is_separator(*p)) name = p + 1;
    return name[0] == '.';
}

// Reads a text drop file whole; false when it cannot be opened.
bool read_text_file(const char* path, std::string& bytes) {
    return file_read_bounded(path, TEXT_FILE_READ_LIMIT, bytes);
}

bool read_exitinfo_set() {
    door.drop_file_kind = DROP_NONE;
    exitinfo_read(drop_state.drop_found_dir);
    if (door.drop_file_kind == DROP_NONE) return false;
    char path[FOUND_SIZE];
    std::string bytes;
    // DORINFO1.DEF is read second and wins for every field it holds.
    if (path_join(path, drop_state.drop_found_dir, DEFAULT_DORINFO_NAME, FOUND_SIZE) == RC_OK &&
        read_text_file(path, bytes) && read_dorinfo(bytes))
        return true;
    // Without its DORINFO1.DEF the set is not read, and the record must
    // not be written back either.
    door.extended_info_loaded = 0;
    return false;
}

// Reads the bytes of the text file of a slot, setting the kind it names.
bool read_text_slot(int slot, std::string_view bytes) {
    switch (slot) {
        case SLOT_DORINFO_NODE:
        case SLOT_DORINFO1:
        case SLOT_DORINFO_OTHER:
            door.drop_file_kind = DROP_DORINFO;
            return read_dorinfo(bytes);
        case SLOT_CHAIN:
            door.drop_file_kind = DROP_CHAIN_TXT;
            return read_chain(bytes);
        case SLOT_SFDOORS:
        case SLOT_SFMAIN:
        case SLOT_SFFILE:
        case SLOT_SFMESS:
        case SLOT_SFSYSOP:
            door.drop_file_kind = DROP_SFDOORS;
            return read_sfdoors(bytes);
        case SLOT_DOOR_SYS: return read_door_sys(bytes);
        case SLOT_CALLINFO:
            door.drop_file_kind = DROP_CALLINFO;
            return read_callinfo(bytes);
        case SLOT_DOOR32: return read_door32(bytes);
        default: return false;
    }
}

bool read_slot(int slot) {
    if (slot == SLOT_EXITINFO) return read_exitinfo_set();
    std::string bytes;
    if (!read_text_file(drop_state.drop_found_path, bytes)) return false;
    return drop_read_text(slot, bytes);
}

}  // namespace

int drop_pick_newest(const char* const* names, int count, char* found_path, const char* directory) {
    if (names == nullptr || found_path == nullptr) return -1;
    int best = -1;
    int64_t best_time = 0;
    char best_path[CANDIDATE_PATH_SIZE] = {};
    for (int slot = 0; slot < count; ++slot) {
        // Slot 2 is the plain DORINFO1.DEF, which the node's own DORINFO
        // name in slot 1 takes precedence over.
        if (slot == SLOT_DORINFO1 && best == SLOT_DORINFO_NODE) continue;
        // The other name of the node's DORINFO file is only a second
        // choice: letter case aside, node 11's DORINFOa.DEF is node 10's
        // DORINFOA.DEF.
        if (slot == SLOT_DORINFO_OTHER && best == SLOT_DORINFO_NODE) continue;
        const char* name = names[slot];
        if (name == nullptr || name[0] == '\0') continue;
        char candidate[CANDIDATE_PATH_SIZE];
        if (path_join(candidate, directory, name, CANDIDATE_PATH_SIZE) != RC_OK) continue;
        int64_t modified = 0;
        if (!candidate_time(candidate, modified)) continue;
        if (best != -1 && modified - best_time <= NEWER_BY_SECONDS) continue;
        if (file_access(candidate, 4) != 0) continue;
        best = slot;
        best_time = modified;
        std::memcpy(best_path, candidate, sizeof best_path);
    }
    if (best != -1) str_copy_bounded(found_path, best_path, FOUND_SIZE);
    return best;
}

namespace {

constexpr int kSearchDirectoriesMax = 1 + static_cast<int>(std::size(ENVIRONMENT_DIRECTORIES));

// The directories a search looks in, in order; their count.
int search_directories(const char* (&directories)[kSearchDirectoriesMax]) {
    int directory_count = 0;
    // A path that was given is where the BBS put this caller's file: when it
    // holds none, a file left in the door's own directory (another caller's,
    // from an earlier session) must not be taken for it.
    if (door.drop_file_path[0] != '\0')
        directories[directory_count++] = door.drop_file_path;
    else
        directories[directory_count++] = ".\\";
    for (const char* variable : ENVIRONMENT_DIRECTORIES)
        if (const char* value = plat_env().get(variable); value != nullptr) directories[directory_count++] = value;
    return directory_count;
}

// Why the last drop_read found nothing it could read, for the log.
std::string failure_cause;

void add_cause(std::string& cause, const char* path, std::string_view why) {
    if (!cause.empty()) cause += "; ";
    cause += file_shown_path(path);
    cause += ": ";
    cause.append(why);
}

// Says what each directory of the search held under the drop files' names
// (only what was there but could not be read: an unreadable file, a FIFO
// or directory in a file's place), or that it held none, or is missing.
void describe_search(std::string& cause) {
    const char* directories[kSearchDirectoriesMax] = {};
    const int directory_count = search_directories(directories);
    for (int i = 0; i < directory_count; ++i) {
        const PlatFileProblem directory = plat_file_problem(directories[i], UINT64_MAX);
        if (directory != PLAT_FILE_DIRECTORY) {
            // A file's path that was given names no directory to look in;
            // its own problem has been said already.
            if (i == 0 && door.drop_file_path[0] != '\0' && directory != PLAT_FILE_MISSING) continue;
            add_cause(cause, directories[i], plat_file_problem_text(directory));
            continue;
        }
        bool any = false;
        for (int slot = 0; slot < DROP_FILE_NAME_COUNT; ++slot) {
            const char* name = DROP_FILE_NAMES[slot];
            if (name[0] == '\0') continue;
            char candidate[CANDIDATE_PATH_SIZE];
            if (path_join(candidate, directories[i], name, CANDIDATE_PATH_SIZE) != RC_OK) continue;
            const PlatFileProblem problem = plat_file_problem(candidate, UINT64_MAX);
            if (problem == PLAT_FILE_MISSING || problem == PLAT_FILE_READABLE) continue;
            add_cause(cause, candidate, plat_file_problem_text(problem));
            any = true;
        }
        if (!any) add_cause(cause, directories[i], "no drop file in it");
    }
}

// Says why reading failed: the chosen file's fault, or what the search met.
void describe_failure(int slot) {
    failure_cause.clear();
    const char* given = door.drop_file_path;
    if (given[0] != '\0' && slot < 0) {
        // A path to something that is no directory: why it was not taken.
        const PlatFileProblem problem = plat_file_problem(given, TEXT_FILE_READ_LIMIT);
        if (problem == PLAT_FILE_READABLE || problem == PLAT_FILE_TOO_LARGE)
            add_cause(failure_cause, given, "not a drop file's name");
        else if (problem != PLAT_FILE_DIRECTORY && problem != PLAT_FILE_MISSING)
            add_cause(failure_cause, given, plat_file_problem_text(problem));
    }
    if (slot >= 0) {
        const char* found = drop_state.drop_found_path;
        const PlatFileProblem problem = plat_file_problem(found, TEXT_FILE_READ_LIMIT);
        if (slot == SLOT_EXITINFO) {
            // The record is read with the DORINFO1.DEF beside it.
            char beside[FOUND_SIZE];
            const PlatFileProblem dorinfo =
                path_join(beside, drop_state.drop_found_dir, DEFAULT_DORINFO_NAME, FOUND_SIZE) == RC_OK
                    ? plat_file_problem(beside, TEXT_FILE_READ_LIMIT)
                    : PLAT_FILE_MISSING;
            if (problem == PLAT_FILE_READABLE && dorinfo != PLAT_FILE_READABLE && dorinfo != PLAT_FILE_TOO_LARGE)
                add_cause(failure_cause, beside,
                          std::string(plat_file_problem_text(dorinfo)) + " (EXITINFO.BBS is read with it)");
            else
                add_cause(failure_cause, found, "not a drop file of any known layout");
        } else if (problem == PLAT_FILE_TOO_LARGE) {
            add_cause(failure_cause, found, "too large (only its first 1 MiB is read)");
        } else if (problem != PLAT_FILE_READABLE) {
            add_cause(failure_cause, found, plat_file_problem_text(problem));
        } else {
            add_cause(failure_cause, found, "not a drop file of any known layout");
        }
        return;
    }
    describe_search(failure_cause);
}

}  // namespace

const char* drop_failure_cause() { return failure_cause.c_str(); }

int drop_find_file(const char* const* names, int count, char* found_path, char* found_dir) {
    const char* directories[kSearchDirectoriesMax] = {};
    const int directory_count = search_directories(directories);

    // The first directory holding any candidate ends the search, even when
    // a later one holds a newer file.
    for (int i = 0; i < directory_count; ++i) {
        const int slot = drop_pick_newest(names, count, found_path, directories[i]);
        if (slot < 0) continue;
        if (found_dir != nullptr) str_copy_bounded(found_dir, directories[i], FOUND_SIZE);
        return slot;
    }
    return -1;
}

void drop_read() {
    if (door.drop_file_kind == DROP_CUSTOM) return;
    clear_record();
    build_dorinfo_name();
    drop_state.drop_found_path[0] = '\0';
    drop_state.drop_found_dir[0] = '\0';

    failure_cause.clear();
    int slot = -1;
    // A path that names a drop file is read at once: a text drop file is
    // opened once, and its bytes are what is read.
    std::string bytes;
    bool read_already = false;
    if (door.drop_file_path[0] != '\0') {
        const int named = slot_by_name(door.drop_file_path);
        if (named == SLOT_EXITINFO) {
            if (file_access(door.drop_file_path, 4) == 0) slot = named;
        } else if (named >= 0 && !is_hidden_name(door.drop_file_path) && read_text_file(door.drop_file_path, bytes)) {
            slot = named;
            read_already = true;
        }
        if (slot >= 0) {
            str_copy_bounded(drop_state.drop_found_path, door.drop_file_path, FOUND_SIZE);
            directory_of(drop_state.drop_found_dir, door.drop_file_path);
        }
    }
    if (slot < 0)
        slot = drop_find_file(DROP_FILE_NAMES, DROP_FILE_NAME_COUNT, drop_state.drop_found_path,
                              drop_state.drop_found_dir);

    if (slot < 0 || !(read_already ? drop_read_text(slot, bytes) : read_slot(slot))) {
        describe_failure(slot);
        door.drop_file_kind = DROP_NONE;
        clear_record();
        return;
    }
    // What a run killed while it wrote this file back left beside it, its
    // new file under a temporary name, is cleared away by this run's write-back.
}

bool drop_read_text(int slot, std::string_view bytes) {
    clear_record();
    if (!read_text_slot(slot, bytes)) {
        door.drop_file_kind = DROP_NONE;
        clear_record();
        return false;
    }
    if (rewritten_kind(door.drop_file_kind)) take_snapshot();
    return true;
}

bool drop_read_sfdoors() {
    std::string bytes;
    return read_text_file(drop_state.drop_found_path, bytes) && read_sfdoors(bytes);
}

std::string drop_write_back_content() {
    const uint8_t kind = door.drop_file_kind;
    if (!rewritten_kind(kind)) return {};
    // DOOR.SYS gives the names back in capitals; the fields themselves are
    // converted.
    if (kind == DROP_DOOR_SYS || kind == DROP_DOOR_SYS_LONG) {
        str_copy_bounded(door.user_name, upper_copy(door.user_name).c_str(), sizeof door.user_name);
        if (kind == DROP_DOOR_SYS_LONG)
            str_copy_bounded(door.user_alias, upper_copy(door.user_alias).c_str(), sizeof door.user_alias);
    }
    return build_file(lines_for(kind));
}

void drop_write_back() {
    if (!rewritten_kind(door.drop_file_kind) || drop_state.drop_found_path[0] == '\0') return;
    file_replace(drop_state.drop_found_path, drop_write_back_content(), true);
}

void drop_reset_state() {
    drop_state = DropState{};
    failure_cause.clear();
    str_copy_bounded(drop_state.dorinfo_node_name, DEFAULT_DORINFO_NAME, sizeof drop_state.dorinfo_node_name);
    drop_state.dorinfo_other_name[0] = '\0';
    clear_record();
}
