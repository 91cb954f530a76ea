// Any bytes as an EXITINFO.BBS, in memory: read, written back, and read
// again. No step may crash or overrun; the write-back gives exactly the
// bytes the variant rewrites, the file it leaves reads as the same variant,
// and writing that again changes nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "door/core/door_control.h"
#include "door/core/startup.h"
#include "door/dropfile/exitinfo.h"
#include "fuzz_support.h"
#include "platform/testing/fake_clock.h"

namespace {

size_t rewritten_size(uint8_t kind) {
    switch (kind) {
        case DROP_EXITINFO_FULL: return EXITINFO_FULL_SIZE;
        case DROP_EXITINFO_LONG: return EXITINFO_LONG_SIZE;
        case DROP_EXITINFO_MIDDLE: return EXITINFO_MIDDLE_WRITE_SIZE;
        case DROP_EXITINFO_SHORT: return EXITINFO_SHORT_SIZE;
        default: return 0;
    }
}

// Reads the bytes as start-up does: the session starts now, with the time
// the record gives.
uint8_t read_bytes(std::string_view bytes, FakeClock& clock) {
    exitinfo_reset_state();
    reset_door();
    door.drop_file_kind = DROP_NONE;
    door_set_session_start_time(clock.calendar_time());
    exitinfo_read_bytes(bytes);
    door.drop_file_time_left = door.time_left;
    if ((door.drop_file_kind != DROP_NONE) != (door.extended_info_loaded != 0)) std::abort();
    return door.drop_file_kind;
}

// The file after the write-back: the new head, then the old bytes behind it.
std::string after_write_back(std::string_view before, uint8_t kind) {
    const std::string head = exitinfo_write_back_head();
    if (head.size() != rewritten_size(kind)) std::abort();
    return head + std::string(before.substr(head.size() < before.size() ? head.size() : before.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ScopedFakeClock fake;
    const std::string before = bytes_of(data, size);
    const uint8_t kind = read_bytes(before, fake.clock);

    // Every other input also has the session change its caller fields, texts
    // left without their NUL, before the write-back.
    if (size > 0 && (data[0] & 1) != 0) {
        std::memset(&door, data[size - 1] | 0x20, offsetof(DoorControl, drop_file_kind));
        door.time_left = static_cast<int16_t>(data[0] * 7);
    }
    const std::string first = after_write_back(before, kind);
    if (kind == DROP_NONE) {
        if (first != before) std::abort();
    } else {
        if (read_bytes(first, fake.clock) != kind) std::abort();
        if (after_write_back(first, kind) != first) std::abort();
    }
    exitinfo_reset_state();
    return 0;
}
