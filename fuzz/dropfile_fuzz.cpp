// Any bytes as each text drop file: read, written back, and read again. No
// step may crash or overrun a field; a file that was read must come back as
// a file that reads as the same kind, and writing that again changes nothing.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "door/core/door_control.h"
#include "door/core/startup.h"
#include "door/dropfile/dropfile.h"
#include "fuzz_support.h"

namespace {

constexpr const char* NAMES[] = {"DOOR.SYS", "CHAIN.TXT", "SFDOORS.DAT", "DORINFO1.DEF", "CALLINFO.BBS"};

void check_fields() {
    check_text(door.system_name);
    check_text(door.sysop_name);
    check_text(door.user_name);
    check_text(door.user_location);
    check_text(door.user_alias);
    check_text(door.user_password);
    check_text(door.user_data_phone);
    check_text(door.user_voice_phone);
    check_text(door.user_last_call_time);
    check_text(door.user_last_call_date);
    check_text(door.user_birth_date);
    check_text(door.user_subscription_date);
    check_text(door.user_comment);
    check_text(door.login_time);
    check_text(door.event_start_time);
    check_text(door.chain_line_4);
    check_text(drop_state.drop_line);
    for (char* line : kept_lines)
        if (std::memchr(line, '\0', KEEP_LINE_SIZE) == nullptr || std::strlen(line) > 79) std::abort();
}

uint8_t read_file(const std::string& path) {
    for (char* line : kept_lines) line[0] = '\0';
    door = DoorControl{};
    door.node_number = 1;
    std::snprintf(door.drop_file_path, sizeof door.drop_file_path, "%s", path.c_str());
    drop_read();
    check_fields();
    return door.drop_file_kind;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    allocate_kept_lines();
    const std::string input = bytes_of(data, size);
    for (const char* name : NAMES) {
        const std::string path = work_directory("dropfile_fuzz") + "/" + name;
        write_all(path, input);
        const uint8_t kind = read_file(path);
        if (kind == DROP_NONE) {
            // Nothing read, nothing written.
            drop_write_back();
            if (read_all(path) != input) std::abort();
            continue;
        }
        // Half the inputs also have the door change its caller fields, one
        // text left without its NUL, before the write-back.
        if (size > 0 && (data[0] & 1) != 0) {
            std::memset(door.user_name, data[size - 1] | 0x20, sizeof door.user_name);
            door.time_left = static_cast<int16_t>(data[0] * 7);
            door.user_security = data[0];
        }
        drop_write_back();
        const std::string first = read_all(path);
        if (read_file(path) != kind) std::abort();
        drop_write_back();
        if (read_all(path) != first) std::abort();
    }
    return 0;
}
