// Any bytes as a DOOR32.SYS, read in memory: reading never crashes or
// overruns a field, a local line has no port and no speed, a remote one
// both, and the file is never written back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "door/core/door_control.h"
#include "door/core/startup.h"
#include "door/dropfile/dropfile.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    allocate_kept_lines();
    static const int slot = drop_slot_named("DOOR32.SYS");
    drop_reset_state();
    reset_door();
    drop_read_text(slot, bytes_of(data, size));
    check_text(door.system_name);
    check_text(door.user_name);
    check_text(door.user_alias);
    check_text(drop_view().drop_line);
    if (door.drop_file_kind == DROP_DOOR32_SYS) {
        if ((door.baud == 0) != (door.port == -1)) std::abort();
        if (door.port != -1 && door.port != 0) std::abort();
        if (door.user_rip && !door.user_ansi) std::abort();
        if (door.user_avatar && !door.user_ansi) std::abort();
    } else if (door.drop_file_kind != DROP_NONE) {
        std::abort();
    }
    if (!drop_write_back_content().empty()) std::abort();
    return 0;
}
