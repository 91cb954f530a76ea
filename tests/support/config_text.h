// Gives the door its settings the way a sysop does: as lines of door.cfg,
// read by the configuration module itself.
#pragma once

#include <string>
#include <string_view>

#include "door/config/config.h"

namespace test_support {

// Applies `lines` (door.cfg text, one setting per line) over the settings read
// so far. The keyword tables are filled first, as start-up does, so that the
// standard keywords (Node, LockedBPS, SerialPort, ...) are known.
inline void config_lines(std::string_view lines) {
    cfg_fill_keyword_tables();
    cfg_read_bytes(lines, 0);
}

// One `keyword value` line.
inline void config_line(std::string_view keyword, std::string_view value) {
    config_lines(std::string(keyword) + " " + std::string(value) + "\r\n");
}

}  // namespace test_support
