// The door's log file.
#include "door/core/log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/clock.h"
#include "platform/cp437.h"
#include "platform/local_time.h"
#include "platform/files.h"

const char* const LOG_MESSAGE_DEFAULTS[LOG_MESSAGE_COUNT] = {
    "Carrier lost, exiting door",
    "System operator terminating call, exiting door",
    "User's time limit expired, exiting door",
    "User keyboard inactivity time limit exceeded, exiting door",
    "System operator returning user to BBS, exiting door",
    "Exiting door with errorlevel %d",
    "Invoking operating system shell",
    "Returning from operating system shell",
    "User paging system operator",
    "Entering sysop chat mode",
    "Terminating sysop chat mode",
    "%s entering door",
    "Reason for chat: %s",
    "Exiting door",
};

namespace {

constexpr const char* kDefaultLogName = "DOOR.LOG";

struct LogState {
    int fd = -1;
    bool failed = false;   // opening failed once: not tried again this session
};
LogState log_state;

// Opens the log for appending: never blocking (a FIFO or a device in its
// place would hold the door), never becoming the controlling terminal, and
// only when it is an ordinary file.
int open_log() {
    return plat_open_append(door.log_file_name[0] != '\0' ? door.log_file_name : kDefaultLogName);
}

void write_line(const char* text) {
    if (door.log_disabled) return;
    if (log_state.fd < 0) {
        if (log_state.failed) return;
        log_state.fd = open_log();
        if (log_state.fd < 0) {
            log_state.failed = true;
            return;
        }
    }
    char line[LOG_LINE_MAX];
    const int length = log_format_line(line, sizeof line, plat_clock().calendar_time(), door.node_number, text);
    // One write per line: with O_APPEND the kernel puts it at the end whole.
    // A short or failed write (a full disk) is not retried: a torn retry
    // could land between another node's lines.
    plat_append(log_state.fd, line, static_cast<size_t>(length));
}

const char* message_text(LogMessage message) {
    const char* text = door.log_messages[message];
    return text != nullptr ? text : LOG_MESSAGE_DEFAULTS[message];
}

}  // namespace

namespace {

// Writes `value` in `digits` decimal digits, with leading zeros.
char* put_digits(char* at, int value, int digits) {
    for (int i = digits - 1; i >= 0; --i) {
        at[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return at + digits;
}

// "YYYY-MM-DD hh:mm:ss node N: " into `head` (64 bytes), its length returned.
// Every line of the log starts so; the usual date is put together digit by
// digit (formatted output costs more than the rest of a line), and only a
// date outside the years 0 to 9999 goes through snprintf.
int format_head(char* head, const struct tm& local, uint16_t node) {
    const int year = local.tm_year + 1900;
    const bool usual = year >= 0 && year <= 9999 && local.tm_mon >= 0 && local.tm_mon <= 98 && local.tm_mday >= 0 &&
                       local.tm_mday <= 99 && local.tm_hour >= 0 && local.tm_hour <= 99 && local.tm_min >= 0 &&
                       local.tm_min <= 99 && local.tm_sec >= 0 && local.tm_sec <= 99;
    if (!usual) {
        return std::snprintf(head, 64, "%04d-%02d-%02d %02d:%02d:%02d node %u: ", year, local.tm_mon + 1,
                             local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<unsigned>(node));
    }
    char* at = put_digits(head, year, 4);
    *at++ = '-';
    at = put_digits(at, local.tm_mon + 1, 2);
    *at++ = '-';
    at = put_digits(at, local.tm_mday, 2);
    *at++ = ' ';
    at = put_digits(at, local.tm_hour, 2);
    *at++ = ':';
    at = put_digits(at, local.tm_min, 2);
    *at++ = ':';
    at = put_digits(at, local.tm_sec, 2);
    std::memcpy(at, " node ", 6);
    at += 6;
    int digits = 1;
    for (unsigned rest = node / 10u; rest != 0; rest /= 10u) ++digits;
    at = put_digits(at, node, digits);
    *at++ = ':';
    *at++ = ' ';
    return static_cast<int>(at - head);
}

}  // namespace

int log_format_line(char* out, int size, int64_t now, uint16_t node, const char* text) {
    if (size <= 1) return 0;
    const time_t seconds = static_cast<time_t>(now);
    struct tm local{};
    if (!plat_local_time(seconds, local)) local = tm{};
    char head[64];
    int length = format_head(head, local, node);
    if (length < 0) length = 0;
    if (length > size - 2) length = size - 2;
    std::memcpy(out, head, static_cast<size_t>(length));
    const char* p = text != nullptr ? text : "";
    const char* end = p + std::strlen(p);
    // A message's own line end is the log line's.
    while (end > p && (end[-1] == '\n' || end[-1] == '\r')) --end;
    for (; p < end; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        // A name from a drop file could carry terminal controls or a line
        // end; its bytes beyond ASCII are code page 437, written as their
        // UTF-8 characters, so that no byte of it reaches the sysop's
        // terminal as a control of its own (a lone 0x9B is a CSI there).
        char character[4];
        size_t bytes = 1;
        if (c < 32 || c == 127) {
            character[0] = '?';
        } else if (c < 128) {
            character[0] = static_cast<char>(c);
        } else {
            bytes = cp437_utf8_encode(cp437_to_unicode(c), character);
        }
        // A character that does not fit is left out whole.
        if (length + static_cast<int>(bytes) > size - 2) break;
        std::memcpy(out + length, character, bytes);
        length += static_cast<int>(bytes);
    }
    out[length++] = '\n';
    out[length] = '\0';
    return length;
}

void log_event(LogMessage message, const char* argument, int number) {
    if (message >= LOG_MESSAGE_COUNT) return;
    const char* format = message_text(message);
    char text[LOG_LINE_MAX];
    // Only the messages that carry a value are formatted; the others are
    // written as they stand, so a '%' a door program put in them is text.
    switch (message) {
        case LOG_EXIT_ERRORLEVEL: std::snprintf(text, sizeof text, format, number); break;
        case LOG_ENTERING:
        case LOG_CHAT_REASON: std::snprintf(text, sizeof text, format, argument != nullptr ? argument : ""); break;
        default: {
            const size_t length = strnlen(format, sizeof text - 1);
            std::memcpy(text, format, length);
            text[length] = '\0';
            break;
        }
    }
    write_line(text);
}

void log_text(const char* text) { write_line(text); }

void log_close() {
    plat_close(log_state.fd);
    log_state = LogState{};
}

void log_reset_state() { log_close(); }
