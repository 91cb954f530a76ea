// Directory search, access tests and the current directory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "door/core/shared_types.h"
#include "platform/files.h"

// The most of a text file (door.cfg, a drop file) that is ever read: far
// more than any BBS writes, and little enough that a huge file put in one's
// place cannot keep the door busy.
constexpr uint64_t TEXT_FILE_READ_LIMIT = uint64_t{1} << 20;

// Reads an ordinary file whole into content, at most limit bytes of it. It
// is opened as plat_fopen_read opens a file: a FIFO, a device or a directory
// in its place counts as a missing file. False (and content empty) when it
// cannot be opened or a read fails (an I/O error): never a part of the file.
bool file_read_bounded(const char* path, uint64_t limit, std::string& content);
// The same for a stream that is already open: what is left of it, at most
// limit bytes.
void file_read_stream(FILE* file, uint64_t limit, std::string& content);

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
// A path as a sysop finds it in the log: the Linux path the door uses for
// it, from the root ("data\\games.dat" run in /srv/vorna is
// "/srv/vorna/data/games.dat").
std::string file_shown_path(const char* path);
// mode 0 exists, 2 can be appended to, 4 can be read, other values read and write; 0 = passes.
int file_access(const char* path, int mode);

// Replaces the whole content of the ordinary file at path (a DOS path) so
// that a reader finds the old content or the new one, never a part of
// either; the platform's file service does it (plat_replace_file, where the
// ways it takes and the files it leaves alone are described). True when the
// new content was written.
bool file_replace(const char* path, std::string_view content, bool create_missing);

// The same for an existing file whose first head.size() bytes are new and
// whose bytes behind them stay as they are (plat_replace_file_head).
bool file_replace_head(const char* path, std::string_view head);

// Removes what a rewrite of path that was killed may have left beside the
// file: ".NAME.XXXXXX" files of the door's own user.
void file_clear_replace_leftovers(const char* path);
