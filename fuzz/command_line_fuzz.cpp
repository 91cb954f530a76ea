// Arbitrary command lines through the door's parser, and arbitrary texts
// through the log's line builder: the parser must never read or write past
// its buffers, every message must be one printable line, and a log line is
// always one whole line of printable characters.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "door/core/command_line.h"
#include "door/core/door_control.h"
#include "door/core/log.h"

namespace {

void check_printable_line(const char* text, size_t size, bool ends_in_line_feed) {
    const size_t length = strnlen(text, size);
    if (length == size) std::abort();  // not terminated
    for (size_t i = 0; i < length; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (ends_in_line_feed && i + 1 == length) {
            if (c != '\n') std::abort();
            continue;
        }
        if (c < 32 || c == 127) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The arguments are the input split at NUL bytes.
    std::vector<std::string> arguments{"door"};
    std::string current;
    for (size_t i = 0; i < size && arguments.size() < 32; ++i) {
        if (data[i] == 0) {
            arguments.push_back(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(data[i]));
        }
    }
    arguments.push_back(current);
    std::vector<const char*> argv;
    for (const auto& a : arguments) argv.push_back(a.c_str());

    door_command_line_reset();
    std::memset(door.drop_file_path, 0, sizeof door.drop_file_path);
    char message[160];
    const CmdlineResult result =
        door_parse_command_line(static_cast<int>(argv.size()), argv.data(), message, sizeof message);
    if (result > CMDLINE_ERROR) std::abort();
    check_printable_line(message, sizeof message, false);
    if (result == CMDLINE_ERROR && message[0] == '\0') std::abort();
    if (door.drop_file_path[sizeof door.drop_file_path - 1] != '\0') std::abort();
    if (door_command_line().line_given &&
        (door_command_line().line[0] == '\0' || strnlen(door_command_line().line, CMDLINE_LINE_SIZE) == CMDLINE_LINE_SIZE))
        std::abort();
    if (door_command_line().telnet < -1 || door_command_line().telnet > 1) std::abort();

    // The same bytes as a log text.
    const std::string text(reinterpret_cast<const char*>(data), size);
    char line[LOG_LINE_MAX];
    const int length = log_format_line(line, sizeof line, 1700000000, 3, text.c_str());
    if (length <= 0 || length >= LOG_LINE_MAX || line[length] != '\0') std::abort();
    check_printable_line(line, sizeof line, true);
    return 0;
}
