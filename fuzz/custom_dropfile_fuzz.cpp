// Arbitrary bytes as a custom drop file, in memory: door.cfg describes its
// lines with CustomFileLine types taken from the first bytes of the input
// (every type can come up, in any order); the rest is the file. Reading it
// must never write past a field, whatever the lines hold.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "door/config/config.h"
#include "door/core/door_control.h"
#include "door/core/startup.h"
#include "fuzz_support.h"

namespace {

constexpr size_t kTypeBytes = 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const size_t types = size < kTypeBytes ? size : kTypeBytes;

    // Every type once more after those of the input, so that each one reads
    // a line of the file.
    static const std::string every_type = [] {
        std::string lines;
        for (int i = 0; i < CUSTOM_LINE_KEYWORD_COUNT; ++i)
            lines += std::string("CustomFileLine ") + CUSTOM_LINE_KEYWORD_DEFAULTS[i] + "\n";
        return lines;
    }();
    std::string config;
    config.reserve(kTypeBytes * 40 + every_type.size());
    for (size_t i = 0; i < types; ++i) {
        config += "CustomFileLine ";
        config += CUSTOM_LINE_KEYWORD_DEFAULTS[data[i] % CUSTOM_LINE_KEYWORD_COUNT];
        config += '\n';
    }
    config += every_type;

    cfg_reset_state();
    reset_door();
    door_set_started(true);
    cfg_fill_keyword_tables();
    cfg_open_custom_bytes(bytes_of(data + types, size - types));
    cfg_read_bytes(config, 0);
    cfg_close_custom_file();

    check_text(door.user_name);
    check_text(door.user_alias);
    check_text(door.user_location);
    check_text(door.sysop_name);
    check_text(door.system_name);
    if (std::strlen(door.user_name) > 35 || std::strlen(door.sysop_name) > 39) std::abort();
    return 0;
}
