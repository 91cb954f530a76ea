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

    std::string config;
    for (size_t i = 0; i < types; ++i)
        config += std::string("CustomFileLine ") + CUSTOM_LINE_KEYWORD_DEFAULTS[data[i] % CUSTOM_LINE_KEYWORD_COUNT] + "\n";
    // Every type once more, so that each one reads a line of the file.
    for (int i = 0; i < CUSTOM_LINE_KEYWORD_COUNT; ++i)
        config += std::string("CustomFileLine ") + CUSTOM_LINE_KEYWORD_DEFAULTS[i] + "\n";

    cfg_reset_state();
    reset_door();
    door_started = 1;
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

    cfg_reset_state();
    reset_door();
    door_started = 0;
    return 0;
}
