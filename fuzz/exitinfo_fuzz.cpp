// Any bytes as an EXITINFO.BBS: read, then written back. Neither may crash or
// overrun, and the bytes behind the part that is rewritten must stay as they
// were.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "door/core/door_control.h"
#include "door/core/startup.h"
#include "door/dropfile/dropfile.h"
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ScopedFakeClock fake;
    const std::string& directory = work_directory("exitinfo_fuzz");
    const std::string path = directory + "/EXITINFO.BBS";
    const std::string before = bytes_of(data, size);
    write_all(path, before);

    exitinfo_reset_state();
    door = DoorControl{};
    std::snprintf(drop_state.drop_found_dir, sizeof drop_state.drop_found_dir, "%s", directory.c_str());
    door.drop_file_kind = DROP_NONE;
    door_start_time = fake.clock.calendar_time();
    exitinfo_read();
    const uint8_t kind = door.drop_file_kind;

    // Every other input also has the session change its caller fields, texts
    // left without their NUL, before the write-back.
    if (size > 0 && (data[0] & 1) != 0) {
        std::memset(&door, data[size - 1] | 0x20, offsetof(DoorControl, drop_file_kind));
        door.time_left = static_cast<int16_t>(data[0] * 7);
    }
    exitinfo_write();

    const std::string after = read_all(path);
    const size_t rewritten = rewritten_size(kind);
    if (rewritten == 0) {
        if (after != before) std::abort();
    } else {
        if (after.size() != std::max(before.size(), rewritten)) std::abort();
        if (before.size() > rewritten && after.compare(rewritten, std::string::npos, before, rewritten) != 0)
            std::abort();
    }
    std::remove(path.c_str());
    return 0;
}
