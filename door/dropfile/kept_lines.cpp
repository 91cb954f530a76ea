#include "door/dropfile/kept_lines.h"

#include <new>

namespace {

// The buffers are the rows of one block: one allocation at start-up and one
// release at exit instead of one of each per line.
char* kept_lines[KEEP_LINES] = {};

}  // namespace

std::span<char* const, KEEP_LINES> door_kept_lines() { return std::span<char* const, KEEP_LINES>(kept_lines); }

bool door_allocate_kept_lines() {
    if (kept_lines[0] == nullptr) {
        char* block = new (std::nothrow) char[static_cast<size_t>(KEEP_LINES) * KEEP_LINE_SIZE];
        if (block == nullptr) return false;
        for (int i = 0; i < KEEP_LINES; ++i) kept_lines[i] = block + static_cast<size_t>(i) * KEEP_LINE_SIZE;
    }
    for (char* line : kept_lines) line[0] = '\0';
    return true;
}

void door_release_kept_lines() {
    delete[] kept_lines[0];
    for (char*& line : kept_lines) line = nullptr;
}
