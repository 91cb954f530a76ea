// Directory search, access tests and the current directory.
#pragma once

#include <cstdint>

#include "door/core/door_control.h"
#include "platform/files.h"

struct FileInfo {
    char name[13];        // at most 12 characters
    uint16_t attributes;  // FA_ bits
    int64_t modified;     // calendar seconds
    uint32_t size;
};

struct FindHandle;

ResultCode file_find_first(const char* pattern, uint16_t attribute_mask, FindHandle** handle);
ResultCode file_find_read(FindHandle* handle, FileInfo* info);
void file_find_close(FindHandle* handle);
int64_t dos_time_to_time(uint16_t dos_date, uint16_t dos_time);
void dir_change(const char* path);
// Writes the current directory into buffer (size bytes, at least 67); 0 or an error code.
int dir_get_current(char* buffer, uint16_t size);
// mode 0 exists, 2 can be appended to, 4 can be read, other values read and write; 0 = passes.
int file_access(const char* path, int mode);
