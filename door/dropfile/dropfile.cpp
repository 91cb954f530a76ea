// The BBS drop file: finding it, reading each text format into the door
// control record, and writing the rewritable formats back at the end of the
// session.
//
// Text drop files are read as DOS text mode reads them: a CR before the line
// feed and a Ctrl-Z (with anything after it) belong to no line. Each line
// that is read is remembered together with its own line end, so that the
// rewrite gives every line back the end it had, and a value the door did not
// change goes back exactly as the BBS wrote it.
#include "door/dropfile/dropfile.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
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
}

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

const char* DROP_FILE_NAMES[DROP_FILE_NAME_COUNT] = {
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
template <size_t N>
void store_text(char (&field)[N], const char* text, size_t limit, bool proper) {
    const size_t length = strnlen(text, limit < N - 1 ? limit : N - 1);
    std::memcpy(field, text, length);
    std::memset(field + length, 0, N - length);
    if (proper) str_proper_case(field);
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

bool t_test(char c) { return c == 't' || c == 'T'; }
bool y_test(char c) { return c == 'y' || c == 'Y'; }

void keep(int slot, const std::string& text) {
    char* line = kept_lines[slot];
    if (line == nullptr) return;
    const size_t length = strnlen(text.c_str(), KEPT_TEXT_MAX);
    std::memcpy(line, text.data(), length);
    line[length] = '\n';
    line[length + 1] = '\0';
}

// A kept slot's text without its line end.
std::string kept_text(int slot) {
    const char* line = kept_lines[slot];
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
                door.baud = door.port == -1 ? 0 : number32(text);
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

bool read_chain(std::string_view bytes) {
    LineSource in(bytes, true);
    for (int n = 1; n <= 30; ++n) {
        if (!in.line(n)) return false;
        const char* text = in.c_str();
        switch (n) {
            case 1: door.user_record_number = number16(text); break;
            case 2: store_text(door.user_alias, text, 34, true); break;
            case 3: store_text(door.user_name, text, 34, true); break;
            case 4: store_text(door.chain_line_4, text, 11, true); break;
            case 5: keep(0, in.text()); break;
            case 6: door.user_sex = in.first(); break;
            case 7: keep(1, in.text()); break;
            case 8: store_text(door.user_last_call_date, text, 8, false); break;
            case 9: door.user_screen_width = number8(text); break;
            case 10: door.user_screen_lines = number16(text); break;
            case 11: door.user_security = number16(text); break;
            case 12: drop_state.chain_line_12 = static_cast<int8_t>(number8(text)); break;
            case 13: drop_state.chain_line_13 = static_cast<int8_t>(number8(text)); break;
            case 14: door.user_ansi = number8(text); break;
            case 16: {
                // Seconds left; whole minutes, worked out before the value is
                // narrowed, so that a long session is not read as negative.
                const int32_t minutes = line_number(text) / 60;
                door.time_left = static_cast<int16_t>(minutes > INT16_MAX   ? INT16_MAX
                                                      : minutes < INT16_MIN ? INT16_MIN
                                                                            : minutes);
                break;
            }
            case 17: case 18: case 19: keep(n - 14, in.text()); break;
            case 20: door.baud = number32(text); break;  // "KB", a local call, reads as 0
            case 21: door.port = static_cast<int16_t>(number16(text) - 1); break;
            case 22: keep(6, in.text()); break;
            case 23: store_text(door.user_password, text, 14, true); break;
            case 24: keep(2, in.text()); break;
            default:
                if (n >= 25) keep(n - 18, in.text());
                break;
        }
    }
    return true;
}

bool read_sfdoors(std::string_view bytes) {
    LineSource in(bytes, true);
    for (int n = 1; n <= 39; ++n) {
        if (!in.line(n)) return n > 32;  // lines 33 to 39 are optional
        const char* text = in.c_str();
        switch (n) {
            case 1: door.user_record_number = number16(text); break;
            case 2: store_text(door.user_name, text, 35, true); break;
            case 3: store_text(door.user_password, text, 15, true); break;
            case 4: keep(0, in.text()); break;
            case 5: door.baud = number32(text); break;
            case 6: door.port = static_cast<int16_t>(number16(text) - 1); break;
            case 7: door.time_left = signed16(text); break;
            case 8: case 9: keep(n + 5, in.text()); break;
            case 10: door.user_ansi = t_test(in.first()); break;
            case 11: door.user_security = number16(text); break;
            case 12: door.user_uploads = number32(text); break;
            case 13: door.user_downloads = number32(text); break;
            case 14: keep(1, in.text()); break;
            case 15: {
                keep(2, in.text());
                const int16_t minutes = signed16(text);
                char time[16];
                std::snprintf(time, sizeof time, "%.2d:%.2d", minutes / 60, minutes % 60);
                store_text(door.login_time, time, 5, false);
                break;
            }
            case 16: keep(3, in.text()); break;
            case 17: door.sysop_next = t_test(in.first()); break;
            case 18: case 19: case 20: keep(n - 14, in.text()); break;
            case 21: door.error_free_connect = t_test(in.first()); break;
            case 22: door.user_msg_area = number16(text); break;
            case 23: door.user_file_area = number16(text); break;
            case 24: door.node_number = number16(text); break;
            case 25: case 26: case 27: keep(n - 15, in.text()); break;
            case 28: door.user_today_kbytes = number32(text); break;
            case 29: door.user_upload_kbytes = number32(text); break;
            case 30: door.user_download_kbytes = number32(text); break;
            case 31: store_text(door.user_voice_phone, text, 12, true); break;
            case 32: store_text(door.user_location, text, 25, true); break;
            case 33: keep(15, in.text()); break;
            case 34: door.user_rip = t_test(in.first()); break;
            case 35: door.wants_chat = t_test(in.first()); break;
            case 36: keep(17, in.text()); break;
            case 37: door.port_irq_setting = number8(text); break;
            case 38: door.port_address_setting = number16(text); break;
            case 39: keep(18, in.text()); break;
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

bool read_door_sys_short(LineSource& in) {
    door.drop_file_kind = DROP_DOOR_SYS_SHORT;
    store_text(door.user_name, in.c_str(), 35, true);
    for (int n = 2; n <= 5; ++n) {
        if (!in.line(n) || !looks_like_short_line(n, in.text())) return false;
        const char* text = in.c_str();
        switch (n) {
            case 2: door.port = port_from(in.first()); break;
            case 3: door.baud = door.port == -1 ? 0 : number32(text); break;
            case 4: door.time_left = signed16(text); break;
            case 5: door.user_ansi = in.first() == 'G' ? 1 : 0; break;
            default: break;
        }
    }
    return true;
}

bool read_door_sys(std::string_view bytes) {
    LineSource in(bytes, true);
    if (!in.line(1)) return false;
    if (!is_port_line(in.text())) return read_door_sys_short(in);

    door.drop_file_kind = DROP_DOOR_SYS;
    door.port = port_from(in.text()[3]);
    std::string line2;
    for (int n = 2; n <= TABLE_LINES; ++n) {
        if (!in.line(n)) {
            // Lines 32 to 35 need not be there; from line 36 on the first
            // missing line ends the file.
            if (n <= 31) return false;
            if (n <= 35) continue;
            return true;
        }
        const char* text = in.c_str();
        switch (n) {
            case 2:
                keep(0, in.text());
                line2 = in.text();
                door.connect_speed = number32(text);
                break;
            case 3: keep(1, in.text()); break;
            case 4: door.node_number = number16(text); break;
            case 5: {
                std::string upper = in.text();
                for (char& c : upper) c = str_ascii_upper(c);
                if (upper.find('N') != std::string::npos) {
                    drop_state.doorsys_line5_form = 1;
                    door.baud = number32(line2.c_str());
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
            case 6: case 7: case 8: keep(n - 3, in.text()); break;
            case 9: keep(22, in.text()); break;
            case 10: store_text(door.user_name, text, 35, true); break;
            case 11: store_text(door.user_location, text, 25, false); break;
            case 12: store_text(door.user_voice_phone, text, 12, true); break;
            case 13: store_text(door.user_data_phone, text, 12, true); break;
            case 14: store_text(door.user_password, text, 15, false); break;
            case 15: door.user_security = number16(text); break;
            case 16: door.user_times_called = number32(text); break;
            case 17: store_text(door.user_last_call_date, text, 8, true); break;
            case 19: door.time_left = signed16(text); break;
            case 20: {
                std::string upper = in.text();
                for (char& c : upper) c = str_ascii_upper(c);
                door.user_rip = upper == "RIP" ? 1 : 0;
                door.user_ansi = door.user_rip || char_at(upper, 0) == 'G' ? 1 : 0;
                break;
            }
            case 21: door.user_screen_lines = number16(text); break;
            case 22: keep(8, in.text()); break;
            case 23: keep(9, in.text()); break;
            case 24:
                // Lines holding a comma here are read and dropped; the first
                // line without one is kept.
                while (in.text().find(',') != std::string::npos)
                    if (!in.line(24)) return false;
                keep(10, in.text());
                break;
            case 25: store_text(door.user_subscription_date, text, 8, true); break;
            case 26: door.user_record_number = number16(text); break;
            case 27: keep(6, in.text()); break;
            case 28: door.user_uploads = number32(text); break;
            case 29: door.user_downloads = number32(text); break;
            case 30: door.user_today_kbytes = number32(text); break;
            case 31: keep(21, in.text()); break;
            case 32: keep(7, in.text()); break;
            case 33: case 34: keep(n - 22, in.text()); break;
            case 35: keep(13, in.text()); break;
            case 36:
                keep(14, in.text());
                store_text(door.user_alias, text, 35, true);
                if (record.lines[32].read) store_text(door.user_birth_date, record.lines[32].text.c_str(), 8, false);
                if (record.lines[35].read) store_text(door.sysop_name, record.lines[35].text.c_str(), 39, true);
                break;
            case 37: store_text(door.event_start_time, text, 5, false); break;
            case 38: door.error_free_connect = y_test(in.first()); break;
            case 39: keep(7, in.text()); break;
            case 40: keep(13, in.text()); break;
            case 41: keep(14, in.text()); break;
            case 42: case 43: keep(n - 27, in.text()); break;
            case 44: store_text(door.login_time, text, 5, false); break;
            case 45: store_text(door.user_last_call_time, text, 5, false); break;
            case 46: case 47: keep(n - 28, in.text()); break;
            case 48: door.user_upload_kbytes = number32(text); break;
            case 49: door.user_download_kbytes = number32(text); break;
            case 50: store_text(door.user_comment, text, 79, false); break;
            case 51: keep(20, in.text()); break;
            case 52:
                door.user_messages_posted = number16(text);
                door.drop_file_kind = DROP_DOOR_SYS_LONG;
                break;
            default: break;
        }
    }
    return true;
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

std::string format(const char* pattern, long long value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, pattern, value);
    return buffer;
}
std::string u(uint32_t value) { return format("%lld", static_cast<long long>(value)); }
std::string d(int32_t value) { return format("%lld", static_cast<long long>(value)); }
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

void field(std::vector<OutLine>& out, int line, std::string text) { out.push_back({line, Form::FIELD, std::move(text)}); }
void rule(std::vector<OutLine>& out, int line, std::string text) { out.push_back({line, Form::RULE, std::move(text)}); }
void kept(std::vector<OutLine>& out, int line, int slot) { out.push_back({line, Form::KEPT, kept_text(slot)}); }

std::vector<OutLine> chain_lines() {
    std::vector<OutLine> out = out_lines();
    field(out, 1, u(door.user_record_number));
    field(out, 2, text_of(door.user_alias));
    field(out, 3, text_of(door.user_name));
    field(out, 4, text_of(door.chain_line_4));
    kept(out, 5, 0);
    field(out, 6, door.user_sex != '\0' ? std::string(1, door.user_sex) : std::string());
    kept(out, 7, 1);
    field(out, 8, text_of(door.user_last_call_date));
    field(out, 9, u(door.user_screen_width));
    field(out, 10, u(door.user_screen_lines));
    field(out, 11, u(door.user_security));
    field(out, 12, d(drop_state.chain_line_12));
    field(out, 13, d(drop_state.chain_line_13));
    field(out, 14, u(door.user_ansi));
    rule(out, 15, door.baud != 0 ? "1" : "0");
    rule(out, 16, "    " + u(seconds_left()) + ".00");
    for (int n = 17; n <= 19; ++n) kept(out, n, n - 14);
    field(out, 20, door.baud == 0 ? std::string("KB") : u(door.baud));
    field(out, 21, d(door.port + 1));
    kept(out, 22, 6);
    field(out, 23, text_of(door.user_password));
    kept(out, 24, 2);
    for (int n = 25; n <= 30; ++n) kept(out, n, n - 18);
    return out;
}

std::vector<OutLine> sfdoors_lines() {
    std::vector<OutLine> out = out_lines();
    field(out, 1, u(door.user_record_number));
    field(out, 2, text_of(door.user_name));
    field(out, 3, text_of(door.user_password));
    kept(out, 4, 0);
    field(out, 5, u(door.baud));
    field(out, 6, d(door.port + 1));
    field(out, 7, d(door.time_left));
    kept(out, 8, 13);
    kept(out, 9, 14);
    rule(out, 10, true_false(door.user_ansi));
    field(out, 11, u(door.user_security));
    field(out, 12, u(door.user_uploads));
    field(out, 13, u(door.user_downloads));
    kept(out, 14, 1);
    kept(out, 15, 2);
    kept(out, 16, 3);
    rule(out, 17, true_false(door.sysop_next));
    for (int n = 18; n <= 20; ++n) kept(out, n, n - 14);
    rule(out, 21, true_false(door.error_free_connect));
    field(out, 22, u(door.user_msg_area));
    field(out, 23, u(door.user_file_area));
    field(out, 24, u(door.node_number));
    for (int n = 25; n <= 27; ++n) kept(out, n, n - 15);
    field(out, 28, u(door.user_today_kbytes));
    field(out, 29, u(door.user_upload_kbytes));
    field(out, 30, u(door.user_download_kbytes));
    field(out, 31, text_of(door.user_voice_phone));
    field(out, 32, text_of(door.user_location));
    // The optional lines go back when the BBS wrote them.
    const bool optional = record.any_line ? record.lines[33].read : kept_lines[15] != nullptr && kept_lines[15][0] != '\0';
    if (optional) {
        kept(out, 33, 15);
        rule(out, 34, true_false(door.user_rip));
        rule(out, 35, true_false(door.wants_chat));
        kept(out, 36, 17);
        field(out, 37, u(door.port_irq_setting));
        field(out, 38, u(door.port_address_setting));
        kept(out, 39, 18);
    }
    return out;
}

std::vector<OutLine> door_sys_lines(bool all_lines) {
    std::vector<OutLine> out = out_lines();
    rule(out, 1, door.baud == 0 ? std::string("COM0:") : "COM" + d(door.port + 1) + ":");
    kept(out, 2, 0);
    kept(out, 3, 1);
    field(out, 4, u(door.node_number));
    switch (drop_state.doorsys_line5_form) {
        case 1: rule(out, 5, "N"); break;
        case 2: rule(out, 5, "Y"); break;
        default: field(out, 5, u(door.baud)); break;
    }
    for (int n = 6; n <= 8; ++n) kept(out, n, n - 3);
    kept(out, 9, 22);
    rule(out, 10, upper_copy(door.user_name));
    field(out, 11, text_of(door.user_location));
    field(out, 12, text_of(door.user_voice_phone));
    field(out, 13, text_of(door.user_data_phone));
    field(out, 14, text_of(door.user_password));
    field(out, 15, u(door.user_security));
    field(out, 16, d(static_cast<int32_t>(door.user_times_called)));
    field(out, 17, text_of(door.user_last_call_date));
    rule(out, 18, u(seconds_left()));
    field(out, 19, d(door.time_left));
    rule(out, 20, door.user_rip ? "RIP" : door.user_ansi ? "GR" : "NG");
    field(out, 21, u(door.user_screen_lines));
    kept(out, 22, 8);
    kept(out, 23, 9);
    kept(out, 24, 10);
    field(out, 25, text_of(door.user_subscription_date));
    field(out, 26, u(door.user_record_number));
    kept(out, 27, 6);
    field(out, 28, u(door.user_uploads));
    field(out, 29, u(door.user_downloads));
    field(out, 30, u(door.user_today_kbytes));
    kept(out, 31, 21);
    if (!all_lines) return out;
    field(out, 32, text_of(door.user_birth_date));
    kept(out, 33, 11);
    kept(out, 34, 12);
    field(out, 35, text_of(door.sysop_name));
    rule(out, 36, upper_copy(door.user_alias));
    field(out, 37, text_of(door.event_start_time));
    rule(out, 38, door.error_free_connect ? "Y" : "N");
    kept(out, 39, 7);
    kept(out, 40, 13);
    kept(out, 41, 14);
    kept(out, 42, 15);
    kept(out, 43, 16);
    field(out, 44, text_of(door.login_time));
    field(out, 45, text_of(door.user_last_call_time));
    kept(out, 46, 18);
    kept(out, 47, 19);
    field(out, 48, u(door.user_upload_kbytes));
    field(out, 49, u(door.user_download_kbytes));
    field(out, 50, text_of(door.user_comment));
    kept(out, 51, 20);
    field(out, 52, u(door.user_messages_posted));
    return out;
}

std::vector<OutLine> door_sys_short_lines() {
    std::vector<OutLine> out = out_lines();
    field(out, 1, text_of(door.user_name));
    rule(out, 2, door.baud == 0 ? std::string("-1") : d(door.port + 1));
    field(out, 3, u(door.baud));
    field(out, 4, d(door.time_left));
    rule(out, 5, door.user_ansi ? "G" : "M");
    return out;
}

bool rewritten_kind(uint8_t kind) {
    return kind == DROP_CHAIN_TXT || kind == DROP_SFDOORS || kind == DROP_DOOR_SYS || kind == DROP_DOOR_SYS_LONG ||
           kind == DROP_DOOR_SYS_SHORT;
}

std::vector<OutLine> lines_for(uint8_t kind) {
    switch (kind) {
        case DROP_CHAIN_TXT: return chain_lines();
        case DROP_SFDOORS: return sfdoors_lines();
        case DROP_DOOR_SYS: return door_sys_lines(false);
        case DROP_DOOR_SYS_LONG: return door_sys_lines(true);
        case DROP_DOOR_SYS_SHORT: return door_sys_short_lines();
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
    else
        str_copy_bounded(drop_state.dorinfo_node_name, DEFAULT_DORINFO_NAME, sizeof drop_state.dorinfo_node_name);
    // Some BBSes count on past 9 another way: node 10 writes DORINFO0.DEF,
    // node 11 DORINFOa.DEF, node 12 DORINFOb.DEF and so on to z.
    drop_state.dorinfo_other_name[0] = '\0';
    if (node == 10)
        str_copy_bounded(drop_state.dorinfo_other_name, "DORINFO0.DEF", sizeof drop_state.dorinfo_other_name);
    else if (node >= 11 && node <= 36)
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

// Reads a text drop file whole; false when it cannot be opened.
bool read_text_file(const char* path, std::string& bytes) {
    return file_read_bounded(path, TEXT_FILE_READ_LIMIT, bytes);
}

bool read_exitinfo_set() {
    door.drop_file_kind = DROP_NONE;
    exitinfo_read();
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

int drop_find_file(const char* const* names, int count, char* found_path, char* found_dir) {
    const char* directories[2 + std::size(ENVIRONMENT_DIRECTORIES)] = {};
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

    int slot = -1;
    if (door.drop_file_path[0] != '\0' && file_access(door.drop_file_path, 4) == 0) {
        slot = slot_by_name(door.drop_file_path);
        if (slot >= 0) {
            str_copy_bounded(drop_state.drop_found_path, door.drop_file_path, FOUND_SIZE);
            directory_of(drop_state.drop_found_dir, door.drop_file_path);
        }
    }
    if (slot < 0)
        slot = drop_find_file(DROP_FILE_NAMES, DROP_FILE_NAME_COUNT, drop_state.drop_found_path,
                              drop_state.drop_found_dir);

    if (slot < 0 || !read_slot(slot)) {
        door.drop_file_kind = DROP_NONE;
        clear_record();
        return;
    }
    // A run killed while it wrote this file back may have left its new file
    // beside it.
    if (rewritten_kind(door.drop_file_kind)) file_clear_replace_leftovers(drop_state.drop_found_path);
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
    str_copy_bounded(drop_state.dorinfo_node_name, DEFAULT_DORINFO_NAME, sizeof drop_state.dorinfo_node_name);
    drop_state.dorinfo_other_name[0] = '\0';
    clear_record();
}
