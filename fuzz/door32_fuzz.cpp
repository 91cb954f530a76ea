// Any bytes as a DOOR32.SYS: reading never crashes or overruns a field, a
// local line has no port and no speed, a remote one both, and the file is
// never written.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "door/core/door_control.h"
#include "door/core/startup.h"
#include "door/dropfile/dropfile.h"

namespace {

char work_dir[] = "/tmp/door32_fuzz_XXXXXX";

void remove_work_dir() {
    std::remove((std::string(work_dir) + "/DOOR32.SYS").c_str());
    rmdir(work_dir);
}

const std::string& work_directory() {
    static const std::string path = [] {
        if (mkdtemp(work_dir) == nullptr) std::abort();
        std::atexit(remove_work_dir);
        return std::string(work_dir);
    }();
    return path;
}

template <size_t N>
void check_text(const char (&field)[N]) {
    if (std::memchr(field, '\0', N) == nullptr) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool allocated = [] {
        for (char*& line : kept_lines) line = new char[KEEP_LINE_SIZE]{};
        return true;
    }();
    (void)allocated;
    const std::string path = work_directory() + "/DOOR32.SYS";
    const std::string input(reinterpret_cast<const char*>(data), size);
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(input.data(), static_cast<std::streamsize>(input.size()));
    }
    door = DoorControl{};
    std::snprintf(door.drop_file_path, sizeof door.drop_file_path, "%s", path.c_str());
    drop_read();
    check_text(door.system_name);
    check_text(door.user_name);
    check_text(door.user_alias);
    check_text(drop_state.drop_line);
    if (door.drop_file_kind == DROP_DOOR32_SYS) {
        if ((door.baud == 0) != (door.port == -1)) std::abort();
        if (door.port != -1 && door.port != 0) std::abort();
        if (door.user_rip && !door.user_ansi) std::abort();
        if (door.user_avatar && !door.user_ansi) std::abort();
    } else if (door.drop_file_kind != DROP_NONE) {
        std::abort();
    }
    drop_write_back();
    std::ifstream in(path, std::ios::binary);
    if (std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()) != input) std::abort();
    return 0;
}
