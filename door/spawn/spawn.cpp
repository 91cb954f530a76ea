// The child-program runner behind the sysop's shell key, the program lookup
// with its extension rules, and the executor, which hands the child to the
// platform's process service.
//
// A child runs beside the door here, so nothing of the door has to leave
// memory: the process service starts the program, waits for it and reports
// its result, and looks after who owns what meanwhile (the sysop's terminal
// belongs to the child; no descriptor of the door but standard input, output
// and error reaches it). What is settled here is where the child's standard
// I/O goes: never to the caller's line.
#include "door/spawn/spawn.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "door/config/config.h"
#include "door/console/boxes.h"
#include "door/console/screen.h"
#include "door/core/door_control.h"
#include "door/kernel/input_queue.h"
#include "door/kernel/kernel_link.h"
#include "door/serial/port.h"
#include "door/terminal/input.h"
#include "door/terminal/output.h"
#include "door/util/files.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/video.h"

namespace {

SpawnSwapSettings swap_settings{};

}  // namespace

const SpawnSwapSettings& spawn_swap_settings() { return swap_settings; }

namespace {

constexpr int kScreenCopyBytes = VIDEO_BYTES;  // 80 x 25 cells of two bytes
constexpr int kDirectoryBytes = 256;
constexpr uint32_t kDrainTimeoutMs = 10000;

bool is_separator(char c) { return c == '/' || c == '\\'; }

// A path with a directory part (a separator anywhere, or a drive prefix)
// names one file and is never looked for along PATH.
bool has_directory_part(std::string_view path) {
    if (path.size() >= 2 && path[1] == ':') return true;
    for (char c : path)
        if (is_separator(c)) return true;
    return false;
}

// The name part after the last separator.
std::string_view name_part(std::string_view path) {
    for (size_t i = path.size(); i > 0; --i)
        if (is_separator(path[i - 1])) return path.substr(i);
    return path;
}

// A program file counts only when it is a regular file that may be run.
bool runnable(const char* dos_path) {
    const std::string path = plat_resolve_path(dos_path);
    return !path.empty() && plat_processes().runnable(path.c_str());
}

// Copies parts into the candidate buffer; false when they do not fit.
bool build_candidate(char (&buffer)[SPAWN_CANDIDATE_SIZE], std::string_view first, std::string_view second = {},
                     std::string_view third = {}) {
    const size_t length = first.size() + second.size() + third.size();
    if (length + 1 > sizeof buffer) return false;
    char* out = buffer;
    for (std::string_view part : {first, second, third}) {
        if (part.empty()) continue;
        std::memcpy(out, part.data(), part.size());
        out += part.size();
    }
    *out = '\0';
    return true;
}

// The extension rules for one candidate. not_found tells a program that is
// not there (or does not fit the buffer) from one that failed to start.
int try_extensions(const char* program, const char* const* arguments, const char* const* environment,
                   bool& not_found) {
    not_found = true;
    if (program == nullptr || program[0] == '\0') return -1;
    const std::string_view path(program);
    char candidate[SPAWN_CANDIDATE_SIZE];

    if (name_part(path).find('.') != std::string_view::npos) {
        if (!build_candidate(candidate, path) || !runnable(candidate)) return -1;
        not_found = false;
        return spawn_exec(candidate, arguments, environment);
    }
    // Programs here rarely carry an extension, so the bare name comes first;
    // then ".com" and ".exe" as on DOS. No other extension is tried.
    for (std::string_view extension : {std::string_view{}, std::string_view{".com"}, std::string_view{".exe"}}) {
        if (!build_candidate(candidate, path, extension) || !runnable(candidate)) continue;
        not_found = false;
        return spawn_exec(candidate, arguments, environment);
    }
    return -1;
}

// What the child's standard I/O is when the console is on no terminal
// device of its own (the SysopTerminal device, which start-up refuses when
// it is the caller's own line): nothing at all (/dev/null) when standard
// I/O is the caller's line, since no caller byte may reach a child;
// otherwise the door's own standard I/O, which then is the sysop's terminal
// (or whatever the door was started with).
PlatChildStdio child_standard_io() {
    return door_caller_on_standard_io() ? PLAT_CHILD_STDIO_NONE : PLAT_CHILD_STDIO_INHERIT;
}

}  // namespace

int spawn_exec(const char* program, const char* const* arguments, const char* const* environment) {
    if (program == nullptr || program[0] == '\0') return -1;
    const std::string path = plat_resolve_path(program);
    if (path.empty()) return -1;

    // argv[0] is the program as it was asked for, then the arguments.
    const char* argv[SPAWN_ARGUMENTS_MAX + 2];
    int count = 0;
    argv[count++] = program;
    if (arguments != nullptr) {
        for (const char* const* argument = arguments; *argument != nullptr; ++argument) {
            if (count > SPAWN_ARGUMENTS_MAX) return -1;
            argv[count++] = *argument;
        }
    }
    argv[count] = nullptr;
    return plat_processes().run(PlatChild{path.c_str(), argv, environment, child_standard_io()});
}

int spawn_try_extensions(const char* program, const char* const* arguments, const char* const* environment) {
    bool not_found = false;
    return try_extensions(program, arguments, environment, not_found);
}

int spawn_search_path(const char* program, const char* const* arguments, const char* const* environment) {
    swap_settings.swap_directories = door.swapping_dir[0] != '\0' ? door.swapping_dir : nullptr;
    swap_settings.no_ems = door.swapping_no_ems;
    swap_settings.no_swapping = door.swapping_disable;

    if (program == nullptr || program[0] == '\0') return -1;  // nothing to look for
    bool not_found = false;
    int result = try_extensions(program, arguments, environment, not_found);
    if (result != -1 || !not_found || has_directory_part(program)) return result;

    const char* search = plat_env().get("PATH");
    if (search == nullptr) return result;
    std::string_view rest(search);
    while (true) {
        const size_t end = rest.find(':');
        const std::string_view entry = rest.substr(0, end);
        // Over-long entries are passed over; so is one whose joined name does
        // not fit the candidate buffer. An empty entry is the current directory.
        if (entry.size() <= static_cast<size_t>(SPAWN_PATH_ENTRY_MAX)) {
            const bool needs_separator = !entry.empty() && !is_separator(entry.back());
            char candidate[SPAWN_CANDIDATE_SIZE];
            if (build_candidate(candidate, entry, needs_separator ? "/" : "", program)) {
                result = try_extensions(candidate, arguments, environment, not_found);
                if (result != -1 || !not_found) return result;
            }
        }
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return -1;
}

namespace started {
int spawn_run(const char* program, const char* const* arguments, const char* const* environment) {
    return spawn_run_with(spawn_search_path, program, arguments, environment);
}
}  // namespace started

namespace started {
int spawn_run_with(SpawnExecutor executor, const char* program, const char* const* arguments,
                   const char* const* environment) {
    if (executor == nullptr) executor = spawn_search_path;

    std::unique_ptr<uint8_t[]> screen(new (std::nothrow) uint8_t[kScreenCopyBytes]);
    std::unique_ptr<char[]> directory(new (std::nothrow) char[kDirectoryBytes]);
    if (!screen || !directory) {
        door.last_error = LAST_ERROR_NO_MEMORY;
        return -1;
    }

    ScreenTextInfo state{};
    scr_get_text_info(&state);
    scr_set_window(1, 1, VIDEO_COLUMNS, VIDEO_ROWS);
    scr_save_area(1, 1, VIDEO_COLUMNS, VIDEO_ROWS, screen.get());
    scr_set_attribute(0x07);
    if (door.clear_screen_on_exit)
        scr_clear();
    else
        scr_goto(1, 1);

    // A directory that cannot be noted (one longer than the buffer) is left
    // as it is; the child cannot change the door's own directory anyway.
    if (dir_get_current(directory.get(), kDirectoryBytes) != 0) directory[0] = '\0';

    const int64_t start = plat_clock().calendar_time();
    term_wait_output_drained(kDrainTimeoutMs);
    const bool line_in_use = door.baud != 0 && door_port() != nullptr;
    if (line_in_use) port_close(door_port());

    const int result = executor(program, arguments, environment);

    if (line_in_use) port_open(door_port());
    kernel_link_time_stood_still(plat_clock().calendar_time() - start);
    if (door_input_queue() != nullptr) input_queue_touch(door_input_queue());
    started::term_clear_input();

    scr_set_window(1, 1, VIDEO_COLUMNS, VIDEO_ROWS);
    scr_restore_area(1, 1, VIDEO_COLUMNS, VIDEO_ROWS, screen.get());
    scr_set_window(state.window_left, state.window_top, state.window_right, state.window_bottom);
    scr_set_attribute(state.attribute);
    scr_goto(state.cursor_column, state.cursor_row);

    if (directory[0] != '\0') dir_change(directory.get());
    return result;
}
}  // namespace started

void spawn_reset_state() { swap_settings = SpawnSwapSettings{}; }
