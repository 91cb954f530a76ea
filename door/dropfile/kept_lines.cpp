/*
 * Manages a global array of line buffers in which null marks one not allocated.
 */
#include "door/dropfile/kept_lines.h"

#include <new>

char* kept_lines[KEEP_LINES] = {};

bool door_allocate_kept_lines() {
    for (char*& line : kept_lines) {
        if (line == nullptr) line = new (std::nothrow) char[KEEP_LINE_SIZE];
        // Buffers obtained before the failure stay allocated until door_release_kept_lines runs.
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
