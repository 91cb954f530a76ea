// The EXITINFO.BBS record in its four sizes.
#pragma once

#include <cstdint>

constexpr int EXITINFO_FULL_SIZE = 2363;
constexpr int EXITINFO_SHORT_SIZE = 476;
constexpr int EXITINFO_SHORT_BLOCK = 902;
constexpr int EXITINFO_EXTENSION_SIZE = 1017;

void exitinfo_read();
bool exitinfo_read_short(uint16_t byte_count);
void exitinfo_write();
bool exitinfo_write_short(uint16_t byte_count);
void exitinfo_reset_state();
