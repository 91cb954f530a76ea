// Set-up the fuzz targets share: the input as bytes, the check that a text
// field kept its NUL, and the kept drop-file lines that start-up proper
// would allocate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "door/core/door_control.h"
#include "door/core/startup.h"
#include "door/dropfile/dropfile.h"

// The fuzz input as a byte string.
inline std::string bytes_of(const uint8_t* data, size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

// A text field must still hold its NUL somewhere inside its size.
template <size_t N>
void check_text(const char (&field)[N]) {
    if (std::memchr(field, '\0', N) == nullptr) std::abort();
}

// Puts the control record back as it is before start-up, from a blank copy
// made once (the record is large: a new one for every read would cost more
// than the read).
inline void reset_door() {
    static const DoorControl blank{};
    door = blank;
}

// The kept drop-file lines, allocated once for the program as start-up does.
inline void allocate_kept_lines() {
    static const bool allocated = [] {
        door_allocate_kept_lines();
        return true;
    }();
    (void)allocated;
}

// Index of a name in DROP_FILE_NAMES; the run stops when it is not there.
inline int drop_slot_named(std::string_view name) {
    for (int slot = 0; slot < DROP_FILE_NAME_COUNT; ++slot)
        if (DROP_FILE_NAMES[slot] == name) return slot;
    std::abort();
}
