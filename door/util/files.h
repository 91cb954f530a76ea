// Directory search, access tests and the current directory.
#pragma once

#include <cstdint>
#include <string_view>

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

// Replaces the whole content of the ordinary file at path (a DOS path) so that
// a reader finds the old content or the new one, never a part of either: the
// new content goes to a new file in the same directory, with the old one's
// permissions and, where the door may give it, its owner, and is renamed over
// it. Through a symbolic link the file it points to is replaced. A file with
// more names than one, or in a directory that takes no new file, is rewritten
// in place instead. A file that cannot be opened for writing, or that is not
// an ordinary file, is left alone; a missing one is created only with
// create_missing. A failed write (a full disk) leaves the old content. True
// when the new content was written.
bool file_replace(const char* path, std::string_view content, bool create_missing);
