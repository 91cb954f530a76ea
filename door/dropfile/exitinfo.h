// The EXITINFO.BBS record in its four sizes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

constexpr int EXITINFO_FULL_SIZE = 2363;
constexpr int EXITINFO_SHORT_SIZE = 476;
constexpr int EXITINFO_SHORT_BLOCK = 902;
constexpr int EXITINFO_EXTENSION_SIZE = 1017;
constexpr int EXITINFO_MIDDLE_WRITE_SIZE = 644;
constexpr int EXITINFO_MINIMUM_SIZE = 452;
constexpr int EXITINFO_LONG_SIZE = EXITINFO_SHORT_SIZE + EXITINFO_EXTENSION_SIZE;  // 1493

// Reads EXITINFO.BBS from dir (the directory the drop file was found in;
// empty for the current one); on success sets drop_file_kind to the variant
// and extended_info_loaded.
void exitinfo_read(std::string_view dir);
// Reads the record from the first bytes of an EXITINFO.BBS: the whole file,
// or at least its first EXITINFO_FULL_SIZE bytes (the variant goes by the
// size). On success sets drop_file_kind to the variant and
// extended_info_loaded, and keeps the record for the write-back.
void exitinfo_read_bytes(std::string_view bytes);
// Puts the fields back into the kept record and gives the new first bytes of
// the file (as many as the variant rewrites; the bytes behind them stay as
// they are); empty when no record is kept.
std::string exitinfo_write_back_head();
// Rewrites the start of EXITINFO.BBS in dir with exitinfo_write_back_head,
// keeping the rest of it byte for byte; releases the kept blocks.
void exitinfo_write(std::string_view dir);

// Minutes by which the time the BBS sees must change at exit:
// drop_file_time_left - time_left - whole minutes since door_session_start_time().
// Worked out at the first call after a read and kept, so that the minutes
// used today and the record's time limit move by the same amount even when a
// minute boundary passes during the exit.
int16_t exitinfo_settle_time();

void exitinfo_reset_state();
