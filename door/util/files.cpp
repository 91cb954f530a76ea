// Placeholder until this module is written.
#include "door/util/files.h"
#include <cstdlib>

ResultCode file_find_first(const char* /*pattern*/, uint16_t /*attribute_mask*/, FindHandle** /*handle*/) { return {}; }
ResultCode file_find_read(FindHandle* /*handle*/, FileInfo* /*info*/) { return {}; }
void file_find_close(FindHandle* /*handle*/) {}
int64_t dos_time_to_time(uint16_t /*dos_date*/, uint16_t /*dos_time*/) { return {}; }
void dir_change(const char* /*path*/) {}
int dir_get_current(char* /*buffer*/, uint16_t /*size*/) { return {}; }
int file_access(const char* /*path*/, int /*mode*/) { return {}; }
