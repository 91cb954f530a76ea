// The small types and sizes the modules of the runtime share: result codes,
// the text attribute, the drop-file kind, the exit reason, the status mode
// and the kept-line store's sizes. A module that needs only these includes
// this header, not the door control record.
#pragma once

#include <cstddef>
#include <cstdint>

// Result of the runtime's operations; 0 is success.
enum ResultCode : int16_t {
    RC_OK = 0,
    RC_NO_METHOD = 1,        // the required serial access method is not available
    RC_NO_ROOM = 2,          // allocation failed, or the input queue is full
    RC_NO_DATA = 3,          // no byte waiting
    RC_NOT_FOUND = 4,        // nothing matches, or a file cannot be accessed
    RC_NO_MORE = 5,          // a directory search is exhausted
    RC_NO_PORT_ADDRESS = 6,
    RC_NO_UART = 7,
    RC_BAD_ARGUMENT = 8,
    RC_TOO_LONG = 10,        // a joined path would not fit
    RC_TIMEOUT = 11,
};

// Room for any path Linux takes (PATH_MAX), its NUL included: every path
// setting and every path the door builds holds a path of any length.
constexpr uint16_t DOOR_PATH_SIZE = 4096;

// PC text attribute: bits 0-2 foreground (bit 0 blue, bit 1 green, bit 2 red),
// bit 3 bright, bits 4-6 background, bit 7 blink.
using TextAttribute = uint8_t;

// Which drop-file format was read.
enum DropFileKind : uint8_t {
    DROP_DORINFO = 0,
    DROP_EXITINFO_SHORT = 1,
    DROP_EXITINFO_LONG = 2,
    DROP_CHAIN_TXT = 3,
    DROP_SFDOORS = 4,
    DROP_CALLINFO = 5,
    DROP_DOOR_SYS = 6,
    DROP_DOOR_SYS_SHORT = 7,
    DROP_EXITINFO_MIDDLE = 8,
    DROP_CUSTOM = 9,
    DROP_DOOR_SYS_LONG = 10,
    DROP_EXITINFO_FULL = 11,
    DROP_DOOR32_SYS = 12,
    DROP_NONE = 100,
};

// Why the door ends; the errorlevel is reason - 1 unless custom errorlevels are on.
enum ExitReason : uint8_t {
    EXIT_REASON_FATAL = 1,
    EXIT_REASON_CARRIER_LOST = 2,
    EXIT_REASON_HANGUP = 3,
    EXIT_REASON_TIME_UP = 4,
    EXIT_REASON_INACTIVITY = 5,
    EXIT_REASON_DROP_TO_BBS = 6,
    EXIT_REASON_PROGRAM_END = 7,
};

// Status-line mode 0-8; 8 = no status line and a 25-row door area.
using StatusMode = int16_t;
constexpr StatusMode STATUS_MODE_OFF = 8;
// The main mode, the one a session starts in and comes back to.
constexpr StatusMode STATUS_MODE_MAIN = 0;

constexpr int KEEP_LINES = 25;
constexpr int KEEP_LINE_SIZE = 81;
