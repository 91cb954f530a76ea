// Any bytes as each text drop file: read and written back, all in memory,
// and for one of the three written formats (which one goes by the input's
// size) read again. No step may crash or overrun a field; a file that was
// read must come back as a file that reads as the same kind, and writing
// that again changes nothing. Reading again for one format per input instead
// of all three keeps the target fast enough to try the formats' lines in
// many more ways.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "door/core/door_control.h"
#include "door/core/startup.h"
#include "door/dropfile/dropfile.h"
#include "fuzz_support.h"

namespace {

// The three that are written back first.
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
    check_text(drop_view().drop_line);
    for (char* line : door_kept_lines())
        if (std::memchr(line, '\0', KEEP_LINE_SIZE) == nullptr || std::strlen(line) > 79) std::abort();
}

// Reads the bytes as the file of a slot, as start-up does: the caller fields
// and the kept lines start empty.
uint8_t read_bytes(int slot, std::string_view bytes) {
    for (char* line : door_kept_lines()) line[0] = '\0';
    reset_door();
    door.node_number = 1;
    const bool read = drop_read_text(slot, bytes);
    check_fields();
    if (read != (door.drop_file_kind != DROP_NONE)) std::abort();
    return door.drop_file_kind;
}

// The kinds whose file the door writes back at exit.
bool written_back(uint8_t kind) {
    return kind == DROP_CHAIN_TXT || kind == DROP_SFDOORS || kind == DROP_DOOR_SYS || kind == DROP_DOOR_SYS_LONG ||
           kind == DROP_DOOR_SYS_SHORT;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    allocate_kept_lines();
    const std::string input = bytes_of(data, size);
    const char* const read_again = NAMES[size % 3];
    for (const char* name : NAMES) {
        const int slot = drop_slot_named(name);
        const uint8_t kind = read_bytes(slot, input);
        if (!written_back(kind)) {
            // Nothing read, or a kind that is never written: nothing to write.
            if (!drop_write_back_content().empty()) std::abort();
            continue;
        }
        // Half the inputs also have the door change its caller fields, one
        // text left without its NUL, before the write-back.
        if (size > 0 && (data[0] & 1) != 0) {
            std::memset(door.user_name, data[size - 1] | 0x20, sizeof door.user_name);
            door.time_left = static_cast<int16_t>(data[0] * 7);
            door.user_security = data[0];
        }
        const std::string first = drop_write_back_content();
        if (first.empty()) std::abort();
        if (name != read_again) continue;
        if (read_bytes(slot, first) != kind) std::abort();
        if (drop_write_back_content() != first) std::abort();
    }
    return 0;
}
