// The attach protocol's frames: pure decoding and encoding of bytes.
#include "door/attach/attach_frame.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// The low byte comes first, so the bytes A0 0F read as 0x0FA0, which is 4000. Bytes are joined one
// by one, so the result does not depend on the machine's byte order or on alignment.
uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

void put16(uint8_t* p, uint16_t value) {
    p[0] = static_cast<uint8_t>(value & 0xFF);
    p[1] = static_cast<uint8_t>(value >> 8);
}

// Writes the header and returns the payload's place, or nullptr when the
// frame does not fit.
uint8_t* begin_frame(std::span<uint8_t> out, uint8_t type, size_t payload) {
    // Both bounds are checked before the first write, so a refused frame leaves `out` untouched.
    // The payload bound also keeps the length within the header's 16 bits.
    if (payload > ATTACH_PAYLOAD_MAX || out.size() < ATTACH_HEADER_BYTES + payload) return nullptr;
    out[0] = type;
    put16(out.data() + 1, static_cast<uint16_t>(payload));
    return out.data() + ATTACH_HEADER_BYTES;
}

// A text of a frame: no NUL inside, at most `limit` bytes.
bool copy_text(char* to, std::span<const uint8_t> from, size_t limit) {
    // The limit leaves out the closing NUL, so `to` must have room for limit + 1 bytes, as the
    // name and directory arrays of AttachFrame do.
    if (from.size() > limit) return false;
    if (std::memchr(from.data(), 0, from.size()) != nullptr) return false;
    std::memcpy(to, from.data(), from.size());
    to[from.size()] = '\0';
    return true;
}

// Fills only the fields that belong to the type; the others keep whatever the caller's frame held
// before, so read them only after looking at frame.type.
AttachDecodeResult decode_payload(uint8_t type, std::span<const uint8_t> p, AttachFrame& frame) {
    frame.type = type;
    switch (type) {
    case ATTACH_HELLO:
        // An unknown flag bit makes the whole frame bad, while any version number passes and is
        // left for the caller to judge.
        if (p.size() != 2 || (p[1] & ~ATTACH_KNOWN_FLAGS) != 0) return ATTACH_DECODE_BAD;
        frame.version = p[0];
        frame.flags = p[1];
        return ATTACH_DECODE_OK;
    case ATTACH_WELCOME:
        // The size test must come first, since p[6] exists only from 7 bytes on. That byte must
        // account for the rest exactly: a name of 5 bytes needs a payload of 12.
        if (p.size() < 7 || p.size() != 7u + p[6] || p[1] > ATTACH_ROLE_LIST) return ATTACH_DECODE_BAD;
        frame.version = p[0];
        frame.role = p[1];
        frame.node = get16(&p[2]);
        frame.time_left = static_cast<int16_t>(get16(&p[4]));
        return copy_text(frame.name, p.subspan(7), ATTACH_NAME_MAX) ? ATTACH_DECODE_OK : ATTACH_DECODE_BAD;
    case ATTACH_SCREEN:
        // Column 80 and row 25 are let through, one past the last cell each way, and the encoders
        // accept the same range.
        if (p.size() != 4 + ATTACH_SCREEN_CELL_BYTES || p[0] >= 80 + 1 || p[1] >= 25 + 1) return ATTACH_DECODE_BAD;
        frame.cursor_column = p[0];
        frame.cursor_row = p[1];
        frame.cursor_shape = get16(&p[2]);
        // Not a copy: the cells stay readable only as long as the buffer given to the decoder is
        // alive and unchanged. The same holds for frame.runs.
        frame.cells = p.data() + 4;
        return ATTACH_DECODE_OK;
    case ATTACH_CHANGES: {
        if (p.size() < 4 || p[0] >= 80 + 1 || p[1] >= 25 + 1) return ATTACH_DECODE_BAD;
        frame.cursor_column = p[0];
        frame.cursor_row = p[1];
        frame.cursor_shape = get16(&p[2]);
        const std::span<const uint8_t> runs = p.subspan(4);
        // Keeps the runs in rising order without overlap: after a run of 3 cells at 10 this is 13,
        // so a next run at 12 is refused and one at 13 accepted.
        size_t next_free = 0;  // the first cell a run may start at
        for (size_t at = 0; at < runs.size();) {
            if (runs.size() - at < ATTACH_RUN_HEADER_BYTES) return ATTACH_DECODE_BAD;
            const size_t first = get16(&runs[at]);
            const size_t count = runs[at + 2];
            // A count of 0 is refused, so each accepted run moves `at` on by at least 5 bytes. The
            // subtraction cannot wrap, because the header's 3 bytes were checked just above.
            if (count == 0 || first < next_free || first + count > ATTACH_SCREEN_CELLS ||
                runs.size() - at - ATTACH_RUN_HEADER_BYTES < count * 2)
                return ATTACH_DECODE_BAD;
            next_free = first + count;
            at += ATTACH_RUN_HEADER_BYTES + count * 2;
        }
        // From here on the runs are known to lie within the screen and the buffer, which
        // attach_apply_changes relies on. No runs at all is valid too: then only the cursor has
        // changed.
        frame.runs = runs.data();
        frame.runs_size = static_cast<uint16_t>(runs.size());
        return ATTACH_DECODE_OK;
    }
    case ATTACH_KEYS:
        // Bounding the count here is what keeps the loop below inside frame.keys.
        if (p.empty() || p.size() % 2 != 0 || p.size() / 2 > ATTACH_KEYS_MAX) return ATTACH_DECODE_BAD;
        frame.key_count = static_cast<uint8_t>(p.size() / 2);
        for (size_t i = 0; i < frame.key_count; ++i) {
            frame.keys[i] = get16(&p[i * 2]);
            if (frame.keys[i] == 0) return ATTACH_DECODE_BAD;
        }
        return ATTACH_DECODE_OK;
    case ATTACH_SHELL:
        return copy_text(frame.directory, p, ATTACH_DIRECTORY_MAX) ? ATTACH_DECODE_OK : ATTACH_DECODE_BAD;
    case ATTACH_SHELL_DONE:
        if (p.size() != 2) return ATTACH_DECODE_BAD;
        frame.result = static_cast<int16_t>(get16(p.data()));
        return ATTACH_DECODE_OK;
    default:
        return ATTACH_DECODE_BAD;
    }
}

}  // namespace

// Bytes after the first frame are not an error: a hello followed by more bytes decodes with `used`
// at 5, and the caller decides what to do with the rest.
AttachDecodeResult attach_frame_decode(std::span<const uint8_t> bytes, AttachFrame& frame, size_t& used) {
    if (bytes.size() < 1) return ATTACH_DECODE_NEED_MORE;
    // A new frame type has to be added here as well as in decode_payload, or it is refused before
    // its own case is reached.
    switch (bytes[0]) {
    case ATTACH_HELLO:
    case ATTACH_WELCOME:
    case ATTACH_SCREEN:
    case ATTACH_KEYS:
    case ATTACH_SHELL:
    case ATTACH_SHELL_DONE:
    case ATTACH_CHANGES:
        break;
    default:
        return ATTACH_DECODE_BAD;  // known at the first byte: no need to wait for more
    }
    if (bytes.size() < ATTACH_HEADER_BYTES) return ATTACH_DECODE_NEED_MORE;
    const size_t length = get16(bytes.data() + 1);
    // Tested before the wait for more bytes, so that an impossible length is refused at once
    // instead of asking for bytes that could never make a valid frame.
    if (length > ATTACH_PAYLOAD_MAX) return ATTACH_DECODE_BAD;
    if (bytes.size() < ATTACH_HEADER_BYTES + length) return ATTACH_DECODE_NEED_MORE;
    const AttachDecodeResult result = decode_payload(bytes[0], bytes.subspan(ATTACH_HEADER_BYTES, length), frame);
    if (result == ATTACH_DECODE_OK) used = ATTACH_HEADER_BYTES + length;
    return result;
}

size_t attach_encode_hello(std::span<uint8_t> out, uint8_t flags, uint8_t version) {
    if ((flags & ~ATTACH_KNOWN_FLAGS) != 0) return 0;
    uint8_t* p = begin_frame(out, ATTACH_HELLO, 2);
    if (p == nullptr) return 0;
    p[0] = version;
    p[1] = flags;
    return ATTACH_HEADER_BYTES + 2;
}

size_t attach_encode_welcome(std::span<uint8_t> out, uint8_t role, uint16_t node, int16_t time_left,
                             const char* name) {
    // A null name is sent as an empty one.
    const size_t length = name != nullptr ? std::strlen(name) : 0;
    if (length > ATTACH_NAME_MAX || role > ATTACH_ROLE_LIST) return 0;
    uint8_t* p = begin_frame(out, ATTACH_WELCOME, 7 + length);
    if (p == nullptr) return 0;
    p[0] = ATTACH_PROTOCOL_VERSION;
    p[1] = role;
    put16(p + 2, node);
    put16(p + 4, static_cast<uint16_t>(time_left));
    p[6] = static_cast<uint8_t>(length);
    if (length != 0) std::memcpy(p + 7, name, length);
    return ATTACH_HEADER_BYTES + 7 + length;
}

size_t attach_encode_screen(std::span<uint8_t> out, uint8_t cursor_column, uint8_t cursor_row, uint16_t cursor_shape,
                            std::span<const uint8_t> cells) {
    // The cells must be the full 4000 bytes, so `out` needs ATTACH_FRAME_MAX bytes, 4007, for this
    // frame.
    if (cells.size() != ATTACH_SCREEN_CELL_BYTES || cursor_column > 80 || cursor_row > 25) return 0;
    uint8_t* p = begin_frame(out, ATTACH_SCREEN, 4 + cells.size());
    if (p == nullptr) return 0;
    p[0] = cursor_column;
    p[1] = cursor_row;
    put16(p + 2, cursor_shape);
    std::memcpy(p + 4, cells.data(), cells.size());
    return ATTACH_HEADER_BYTES + 4 + cells.size();
}

size_t attach_encode_changes(std::span<uint8_t> out, uint8_t cursor_column, uint8_t cursor_row,
                             uint16_t cursor_shape, std::span<const uint8_t> before,
                             std::span<const uint8_t> after) {
    if (before.size() != ATTACH_SCREEN_CELL_BYTES || after.size() != ATTACH_SCREEN_CELL_BYTES ||
        cursor_column > 80 || cursor_row > 25)
        return 0;
    // The frame's end can be no further than the screen frame's, nor than out.
    const size_t limit = std::min(out.size(), ATTACH_HEADER_BYTES + 4 + ATTACH_SCREEN_CELL_BYTES);
    if (limit < ATTACH_HEADER_BYTES + 4) return 0;
    auto same = [&](size_t cell) {
        return before[cell * 2] == after[cell * 2] && before[cell * 2 + 1] == after[cell * 2 + 1];
    };
    // The runs are written first, behind 7 bytes kept free for header and cursor, because the
    // payload length is known only once the last run is placed. A return of 0 can therefore leave
    // `out` partly written.
    size_t at = ATTACH_HEADER_BYTES + 4;
    size_t cell = 0;
    while (cell < ATTACH_SCREEN_CELLS) {
        if (same(cell)) {
            ++cell;
            continue;
        }
        // A run from this cell to the last changed one before a gap of two
        // equal cells or more (an equal cell inside costs 2 bytes, a new run 3).
        size_t end = cell + 1;
        // The count has to fit its single byte, so a longer stretch of changes is split and the
        // next run starts right where this one ends.
        while (end < ATTACH_SCREEN_CELLS && end - cell < ATTACH_RUN_CELLS_MAX) {
            if (!same(end)) {
                ++end;
            } else if (end + 1 < ATTACH_SCREEN_CELLS && end + 1 - cell < ATTACH_RUN_CELLS_MAX && !same(end + 1)) {
                // Steps over the equal cell and the changed one behind it. With 10 and 12 changed
                // and 11 equal, `end` goes from 11 to 13: one run of 3 cells takes 9 bytes, where
                // two runs would take 10.
                end += 2;
            } else {
                break;
            }
        }
        const size_t count = end - cell;
        // With all 2000 cells changed, 8 runs would need 4024 bytes against the 4000 of plain
        // cells, so this gives up and returns 0.
        if (at + ATTACH_RUN_HEADER_BYTES + count * 2 > limit) return 0;
        put16(out.data() + at, static_cast<uint16_t>(cell));
        out[at + 2] = static_cast<uint8_t>(count);
        std::memcpy(out.data() + at + ATTACH_RUN_HEADER_BYTES, after.data() + cell * 2, count * 2);
        at += ATTACH_RUN_HEADER_BYTES + count * 2;
        cell = end;
    }
    // When no cell differs, `at` is still 7 and the frame carries the cursor alone.
    uint8_t* p = begin_frame(out, ATTACH_CHANGES, at - ATTACH_HEADER_BYTES);
    if (p == nullptr) return 0;
    p[0] = cursor_column;
    p[1] = cursor_row;
    put16(p + 2, cursor_shape);
    return at;
}

// The frame must come from a successful decode, with its buffer still alive: the runs' cell
// numbers and counts are used here without another check. `cells` must hold the picture the
// changes were made against, since cells outside the runs are left as they are.
void attach_apply_changes(const AttachFrame& frame, std::span<uint8_t> cells) {
    if (frame.type != ATTACH_CHANGES || cells.size() != ATTACH_SCREEN_CELL_BYTES) return;
    for (size_t at = 0; at + ATTACH_RUN_HEADER_BYTES <= frame.runs_size;) {
        const size_t first = get16(frame.runs + at);
        const size_t count = frame.runs[at + 2];
        std::memcpy(cells.data() + first * 2, frame.runs + at + ATTACH_RUN_HEADER_BYTES, count * 2);
        at += ATTACH_RUN_HEADER_BYTES + count * 2;
    }
}

size_t attach_encode_keys(std::span<uint8_t> out, std::span<const uint16_t> keys) {
    if (keys.empty() || keys.size() > ATTACH_KEYS_MAX) return 0;
    // The decoder refuses a whole keys frame for a single zero code, so such a frame is not built.
    for (uint16_t key : keys)
        if (key == 0) return 0;
    uint8_t* p = begin_frame(out, ATTACH_KEYS, keys.size() * 2);
    if (p == nullptr) return 0;
    for (size_t i = 0; i < keys.size(); ++i) put16(p + i * 2, keys[i]);
    return ATTACH_HEADER_BYTES + keys.size() * 2;
}

size_t attach_encode_shell(std::span<uint8_t> out, const char* directory) {
    // A null directory gives an empty payload, which the decoder accepts as an empty text. The
    // closing NUL is not sent; the header's length marks the end.
    const size_t length = directory != nullptr ? std::strlen(directory) : 0;
    if (length > ATTACH_DIRECTORY_MAX) return 0;
    uint8_t* p = begin_frame(out, ATTACH_SHELL, length);
    if (p == nullptr) return 0;
    if (length != 0) std::memcpy(p, directory, length);
    return ATTACH_HEADER_BYTES + length;
}

size_t attach_encode_shell_done(std::span<uint8_t> out, int16_t result) {
    uint8_t* p = begin_frame(out, ATTACH_SHELL_DONE, 2);
    if (p == nullptr) return 0;
    // The sign survives the trip: -1 goes out as FF FF and the decoder's cast to int16_t makes it
    // -1 again.
    put16(p, static_cast<uint16_t>(result));
    return ATTACH_HEADER_BYTES + 2;
}

bool attach_socket_path(char* out, size_t out_size, const char* pattern, uint16_t node) {
    if (out == nullptr || out_size == 0) return false;
    out[0] = '\0';
    if (pattern == nullptr || pattern[0] == '\0') return false;
    size_t length = 0;
    auto append = [&](const char* text, size_t count) {
        // The extra 1 keeps a place for the closing NUL, so the write after the loop is always
        // within `out`.
        if (length + count + 1 > out_size) return false;
        std::memcpy(out + length, text, count);
        length += count;
        return true;
    };
    char number[8];
    const int digits = std::snprintf(number, sizeof number, "%u", static_cast<unsigned>(node));
    for (const char* p = pattern; *p != '\0'; ++p) {
        bool fits;
        // Looking at p[1] is fine even on the last character, where it is the NUL. For node 7,
        // "/run/n%N%%" becomes "/run/n7%".
        if (p[0] == '%' && p[1] == 'N') {
            fits = append(number, static_cast<size_t>(digits));
            ++p;
        } else if (p[0] == '%' && p[1] == '%') {
            fits = append("%", 1);
            ++p;
        } else {
            fits = append(p, 1);
        }
        if (!fits) {
            // Drops what was already written, so that a caller never sees a shortened path that
            // names some other file.
            out[0] = '\0';
            return false;
        }
    }
    out[length] = '\0';
    return true;
}

// A runtime directory that is null, empty or relative leads to the path under /tmp, where the uid
// keeps the users' directories apart.
bool attach_default_pattern(char* out, size_t out_size, const char* runtime_dir, unsigned uid) {
    if (out == nullptr || out_size == 0) return false;
    int n;
    // Percent signs in the directory's name are doubled: the result is a pattern.
    if (runtime_dir != nullptr && runtime_dir[0] == '/') {
        char escaped[512];
        size_t k = 0;
        for (const char* p = runtime_dir; *p != '\0'; ++p) {
            // One turn can add two bytes, and the NUL needs a third.
            if (k + 3 > sizeof escaped) {
                out[0] = '\0';
                return false;
            }
            // "/a%b" is stored as "/a%%b", which attach_socket_path turns back into "/a%b". Left
            // single, a "%N" in the directory's name would be replaced by the node number.
            if (*p == '%') escaped[k++] = '%';
            escaped[k++] = *p;
        }
        escaped[k] = '\0';
        // The doubled percent sign is for snprintf, which prints it as one, so the result holds a
        // literal "%N" for attach_socket_path to fill in.
        n = std::snprintf(out, out_size, "%s/tessavane/node%%N.sock", escaped);
    } else {
        n = std::snprintf(out, out_size, "/tmp/tessavane-%u/node%%N.sock", uid);
    }
    // snprintf returns the length it wanted to write, without the NUL, so a value equal to
    // out_size already means that the text was cut.
    if (n < 0 || static_cast<size_t>(n) >= out_size) {
        out[0] = '\0';
        return false;
    }
    return true;
}
