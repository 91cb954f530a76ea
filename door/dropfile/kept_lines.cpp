#include "door/dropfile/kept_lines.h"

#include <new>

namespace {

char* kept_lines[KEEP_LINES] = {};

}  // namespace

std::span<char* const, KEEP_LINES> door_kept_lines() { return std::span<char* const, KEEP_LINES>(kept_lines); }

bool door_allocate_kept_lines() {
    for (char*& line : kept_lines) {
        if (line == nullptr) line = new (std::nothrow) char[KEEP_LINE_SIZE];
        if (line == nullptr) return false;
        line[0] = '\0';
    }
    return true;
}

void door_release_kept_lines() {
    for (char*& line : kept_lines) {
        delete[] line;
        line = nullptr;
    }
}
