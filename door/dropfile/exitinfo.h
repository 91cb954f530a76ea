// The EXITINFO.BBS record in its four sizes.
#pragma once

#include <cstdint>

constexpr int EXITINFO_FULL_SIZE = 2363;
constexpr int EXITINFO_SHORT_SIZE = 476;
constexpr int EXITINFO_SHORT_BLOCK = 902;
constexpr int EXITINFO_EXTENSION_SIZE = 1017;
constexpr int EXITINFO_MIDDLE_WRITE_SIZE = 644;
constexpr int EXITINFO_MINIMUM_SIZE = 452;
constexpr int EXITINFO_LONG_SIZE = EXITINFO_SHORT_SIZE + EXITINFO_EXTENSION_SIZE;  // 1493

// Reads EXITINFO.BBS from the drop-file directory; on success sets
// drop_file_kind to the variant and extended_info_loaded.
void exitinfo_read();
// Reads byte_count bytes (at most EXITINFO_SHORT_BLOCK) from the file being
// read into the short-record block and copies the short-record fields.
bool exitinfo_read_short(uint16_t byte_count);
// Puts the fields back into the kept record and rewrites the start of the
// file, keeping the rest of it byte for byte; releases the kept blocks.
void exitinfo_write();

// Minutes by which the time the BBS sees must change at exit:
// drop_file_time_left - time_left - whole minutes since door_start_time.
// Worked out at the first call after a read and kept, so that the minutes
// used today and the record's time limit move by the same amount even when a
// minute boundary passes during the exit.
int16_t exitinfo_settle_time();

void exitinfo_reset_state();
