// Arbitrary bytes as door.cfg, and as the custom drop file its
// CustomFileLine lines read, all in memory: the reader must never write past
// a field, and every line it reports must have been cut and trimmed the
// documented way.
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

// Keywords arrive upper-cased and cut to 32 characters; values without a
// line end or comment and without trailing blanks (beyond the first character).
void check_line(const char* keyword, const char* value) {
    const size_t keyword_length = std::strlen(keyword);
    if (keyword_length == 0 || keyword_length > CFG_KEYWORD_MAX) std::abort();
    for (const char* p = keyword; *p != '\0'; ++p)
        if ((*p >= 'a' && *p <= 'z') || *p == ' ' || *p == '\t') std::abort();
    if (std::strpbrk(value, "\n\r;") != nullptr) std::abort();
    const size_t value_length = std::strlen(value);
    if (value_length > 1 && (value[value_length - 1] == ' ' || value[value_length - 1] == '\t')) std::abort();
    if (value[0] == ' ' || value[0] == '\t') std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input = bytes_of(data, size);

    cfg_reset_state();
    reset_door();
    door_set_started(true);  // colour values must not start the door
    cfg_fill_keyword_tables();
    door.config_other_keyword_hook = check_line;

    // The custom drop file is open from the start, so that a CustomFileName
    // line looks for no file.
    cfg_open_custom_bytes(input);
    cfg_read_bytes(input, static_cast<int>(size % 7));
    cfg_close_custom_file();

    check_text(door.drop_file_path);
    check_text(door.log_file_name);
    check_text(door.swapping_dir);
    check_text(door.dtr_off_commands);
    check_text(door.user_name);
    check_text(door.user_alias);
    check_text(door.user_location);
    check_text(door.sysop_name);
    check_text(door.system_name);
    check_text(cfg_settings().door_directory);
    check_text(cfg_settings().cfg_sysop_name);
    check_text(cfg_settings().cfg_system_name);
    check_text(cfg_settings().personality_name);
    check_text(cfg_settings().port_device);
    check_text(cfg_settings().sysop_terminal);

    cfg_reset_state();
    reset_door();
    door_set_started(false);
    return 0;
}
