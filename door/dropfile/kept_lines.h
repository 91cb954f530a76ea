// The kept-line store: lines of a text drop file that the door does not
// interpret, kept from the reading to the writing back so that they go back
// as the BBS wrote them. Start-up allocates the buffers and door_exit
// releases them.
#pragma once

#include <span>

#include "door/core/shared_types.h"

// KEEP_LINES buffers of KEEP_LINE_SIZE bytes, or null before start-up.
std::span<char* const, KEEP_LINES> door_kept_lines();
// Allocates the buffers that are missing and empties them all; false when
// one cannot be had.
bool door_allocate_kept_lines();
// Frees the kept drop-file lines.
void door_release_kept_lines();
