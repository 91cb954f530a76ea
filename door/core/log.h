// The door's log: one line per event (entering the door, each way of ending,
// start-up failures, the sysop's shell, chat), appended to log_file_name
// ("DOOR.LOG" in the door's directory unless door.cfg names another file)
// unless DisableLogging is set. Each line carries the date, the time and the
// node. Many nodes may append to one log at once: each line is one write on
// a descriptor opened for appending, so lines are whole and never mixed. A
// log that cannot be written is left alone; the door goes on without it.
#pragma once

#include <cstdint>

#include "door/core/door_control.h"

// Indexes of door.log_messages.
enum LogMessage : uint8_t {
    LOG_CARRIER_LOST = 0,
    LOG_SYSOP_HANGUP = 1,
    LOG_TIME_EXPIRED = 2,
    LOG_INACTIVITY = 3,
    LOG_DROP_TO_BBS = 4,
    LOG_EXIT_ERRORLEVEL = 5,   // "%d": the errorlevel
    LOG_SHELL_START = 6,
    LOG_SHELL_END = 7,
    LOG_PAGING = 8,
    LOG_CHAT_START = 9,
    LOG_CHAT_END = 10,
    LOG_ENTERING = 11,         // "%s": the caller's name
    LOG_CHAT_REASON = 12,      // "%s": the reason given
    LOG_EXITING = 13,
};

extern const char* const LOG_MESSAGE_DEFAULTS[LOG_MESSAGE_COUNT];

// The most a log line holds, its line end included; longer text is cut.
constexpr int LOG_LINE_MAX = 1024;

// Writes one log line with the message's text (door.log_messages, or the
// default while start-up has not filled them). `argument` fills the text's
// %s, `number` its %d.
void log_event(LogMessage message, const char* argument = nullptr, int number = 0);
// Writes one log line with a text of the door's own (a start-up failure).
void log_text(const char* text);

// Builds the line log_text writes for `text` at calendar time `now`: the
// date, the time, the node and the text, control characters shown as '?'
// and the text's code page 437 characters beyond ASCII as UTF-8, ending in
// a line feed. Returns its length.
int log_format_line(char* out, int size, int64_t now, uint16_t node, const char* text);

// Closes the log; the next line opens it again.
void log_close();
void log_reset_state();
