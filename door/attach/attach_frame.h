// The frames spoken between a running session and the sysop's attach
// program over the session's sysop socket, and the socket's path.
//
// Every frame is one message on a Unix sequenced-packet socket: a type byte,
// the payload length (16 bits, little-endian) and the payload. A frame is
// valid only when its payload has exactly the layout of its type; anything
// else is a bad frame and its sender is dropped. The decoder is a pure
// function of the bytes, so that nothing a peer sends can do more than be
// refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// Version 2 added the changes frame; a peer that says hello with version 1
// is sent whole screens only.
constexpr uint8_t ATTACH_PROTOCOL_VERSION = 2;
constexpr uint8_t ATTACH_PROTOCOL_OLDEST = 1;
constexpr size_t ATTACH_HEADER_BYTES = 3;
constexpr size_t ATTACH_SCREEN_CELL_BYTES = 4000;                 // 80 x 25 cells of character and attribute
constexpr size_t ATTACH_PAYLOAD_MAX = 4 + ATTACH_SCREEN_CELL_BYTES;  // the screen frame is the largest
constexpr size_t ATTACH_FRAME_MAX = ATTACH_HEADER_BYTES + ATTACH_PAYLOAD_MAX;
constexpr size_t ATTACH_NAME_MAX = 35;                             // the caller's name
constexpr size_t ATTACH_KEYS_MAX = 32;                             // key codes in one keys frame
constexpr size_t ATTACH_DIRECTORY_MAX = ATTACH_PAYLOAD_MAX;        // the shell's working directory
constexpr size_t ATTACH_SCREEN_CELLS = ATTACH_SCREEN_CELL_BYTES / 2;
constexpr size_t ATTACH_RUN_HEADER_BYTES = 3;                      // first cell (16 bits), cell count
constexpr size_t ATTACH_RUN_CELLS_MAX = 255;

enum AttachFrameType : uint8_t {
    ATTACH_HELLO = 'H',       // peer -> door: version, flags
    ATTACH_WELCOME = 'W',     // door -> peer: version, role, node, minutes left, caller's name
    ATTACH_SCREEN = 'S',      // door -> peer: cursor column, row, shape, the 4000 bytes of cells
    ATTACH_KEYS = 'K',        // peer -> door: 1-32 PC key codes (16 bits each, none zero)
    ATTACH_SHELL = 'R',       // door -> typing peer: run the sysop's shell, in this directory
    ATTACH_SHELL_DONE = 'D',  // typing peer -> door: the shell ended, with this return word
    ATTACH_CHANGES = 'C',     // door -> peer (version 2): cursor column, row, shape, then the runs of
                              // cells that changed since the last screen or changes frame
};

// Flags of the hello frame.
constexpr uint8_t ATTACH_WANTS_KEYS = 0x01;  // the peer wants to type (one peer at a time may)
constexpr uint8_t ATTACH_LIST_ONLY = 0x02;   // the peer wants the welcome only, then the door closes it
constexpr uint8_t ATTACH_KNOWN_FLAGS = ATTACH_WANTS_KEYS | ATTACH_LIST_ONLY;

// The role the welcome frame grants.
enum AttachRole : uint8_t {
    ATTACH_ROLE_WATCH = 0,
    ATTACH_ROLE_TYPE = 1,
    ATTACH_ROLE_LIST = 2,
};

struct AttachFrame {
    uint8_t type;
    // ATTACH_HELLO
    uint8_t version;
    uint8_t flags;
    // ATTACH_WELCOME (and version)
    uint8_t role;
    uint16_t node;
    int16_t time_left;
    char name[ATTACH_NAME_MAX + 1];
    // ATTACH_SCREEN: the cells point into the decoded bytes
    uint8_t cursor_column;
    uint8_t cursor_row;
    uint16_t cursor_shape;
    const uint8_t* cells;
    // ATTACH_CHANGES (and the cursor above): the runs, pointing into the
    // decoded bytes; each is its first cell's number (0-1999, 16 bits), its
    // count of cells (1-255) and their bytes, in order, none overlapping.
    const uint8_t* runs;
    uint16_t runs_size;
    // ATTACH_KEYS
    uint16_t keys[ATTACH_KEYS_MAX];
    uint8_t key_count;
    // ATTACH_SHELL
    char directory[ATTACH_DIRECTORY_MAX + 1];
    // ATTACH_SHELL_DONE
    int16_t result;
};

enum AttachDecodeResult {
    ATTACH_DECODE_OK = 0,
    ATTACH_DECODE_NEED_MORE = 1,  // the bytes end inside the frame
    ATTACH_DECODE_BAD = 2,        // not a frame of this protocol
};

// Decodes the frame at the start of bytes. On ATTACH_DECODE_OK the frame is
// filled and used is its size in bytes; otherwise frame and used are left
// alone or partly written and mean nothing.
AttachDecodeResult attach_frame_decode(std::span<const uint8_t> bytes, AttachFrame& frame, size_t& used);

// Encoders: each writes one frame into out and returns its size, or 0 when
// it does not fit or a value cannot be sent (a name or directory too long or
// holding a NUL, a key count of 0 or above ATTACH_KEYS_MAX, a zero key code).
size_t attach_encode_hello(std::span<uint8_t> out, uint8_t flags, uint8_t version = ATTACH_PROTOCOL_VERSION);
size_t attach_encode_welcome(std::span<uint8_t> out, uint8_t role, uint16_t node, int16_t time_left,
                             const char* name);
size_t attach_encode_screen(std::span<uint8_t> out, uint8_t cursor_column, uint8_t cursor_row, uint16_t cursor_shape,
                            std::span<const uint8_t> cells);
// The cells of `after` that differ from `before` (both 4000 bytes), as runs;
// equal cells between two changes are sent within a run where that is
// shorter than starting a new one. 0 when the frame would not fit out or be
// larger than a screen frame: the screen is sent whole then.
size_t attach_encode_changes(std::span<uint8_t> out, uint8_t cursor_column, uint8_t cursor_row,
                             uint16_t cursor_shape, std::span<const uint8_t> before,
                             std::span<const uint8_t> after);
// Puts the runs of a decoded changes frame into `cells` (4000 bytes).
void attach_apply_changes(const AttachFrame& frame, std::span<uint8_t> cells);
size_t attach_encode_keys(std::span<uint8_t> out, std::span<const uint16_t> keys);
size_t attach_encode_shell(std::span<uint8_t> out, const char* directory);
size_t attach_encode_shell_done(std::span<uint8_t> out, int16_t result);

// The socket path from a pattern: "%N" stands for the node number and "%%"
// for a percent sign; any other '%' stays as it is. False (and an empty out)
// when the result does not fit out_size bytes with its NUL.
bool attach_socket_path(char* out, size_t out_size, const char* pattern, uint16_t node);

// The pattern used when door.cfg names none: "<runtime>/tessavane/node%N.sock"
// with runtime the value of XDG_RUNTIME_DIR when it is an absolute path, else
// "/tmp/tessavane-<uid>/node%N.sock". The door and the attach program both
// use it, so that a node number is enough to find a session of one's own.
bool attach_default_pattern(char* out, size_t out_size, const char* runtime_dir, unsigned uid);
