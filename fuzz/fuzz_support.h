// Set-up the fuzz targets share: a work directory of the program's own for
// the files they hand the readers, whole-file reads and writes, the check
// that a text field kept its NUL, and the kept drop-file lines that start-up
// proper would allocate.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "door/core/door_control.h"
#include "door/core/startup.h"

// The program's directory under /tmp, named after the target and made on the
// first call (later calls give the same one); it goes, with everything in
// it, when the program exits.
inline const std::string& work_directory(const char* target) {
    struct Directory {
        std::string path;
        explicit Directory(const char* name) : path(std::string("/tmp/") + name + "_XXXXXX") {
            if (mkdtemp(path.data()) == nullptr) std::abort();
        }
        ~Directory() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    };
    static const Directory directory(target);
    return directory.path;
}

// Makes the work directory the working directory, once, so that the relative
// names a target hands the reader land in it.
inline void enter_work_directory(const char* target) {
    static const bool entered = chdir(work_directory(target).c_str()) == 0;
    if (!entered) std::abort();
}

// The fuzz input as a byte string.
inline std::string bytes_of(const uint8_t* data, size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

inline std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A file that cannot be written stops the run: the reader would otherwise be
// handed a stale or missing file.
inline void write_all(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) std::abort();
}

// A text field must still hold its NUL somewhere inside its size.
template <size_t N>
void check_text(const char (&field)[N]) {
    if (std::memchr(field, '\0', N) == nullptr) std::abort();
}

// The kept drop-file lines, allocated once for the program as start-up does.
inline void allocate_kept_lines() {
    static const bool allocated = [] {
        for (char*& line : kept_lines) line = new char[KEEP_LINE_SIZE]{};
        return true;
    }();
    (void)allocated;
}
