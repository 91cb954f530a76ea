// File service: DOS-style paths on the Linux file system.
//
// A path may use '\' or '/' as its separator and may start with a drive
// letter ("C:"), which has no counterpart on Linux and is dropped. Where an
// exact name does not exist, each path component is looked up without regard
// to letter case, so DOOR.SYS, door.sys and Door.Sys name the same file.
#pragma once

#include <cstdint>
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

// DOS attribute bits.
constexpr uint16_t FA_READONLY = 0x01;
constexpr uint16_t FA_HIDDEN = 0x02;   // a dot-file counts as hidden
constexpr uint16_t FA_SYSTEM = 0x04;
constexpr uint16_t FA_LABEL = 0x08;
constexpr uint16_t FA_DIRECTORY = 0x10;
constexpr uint16_t FA_ARCHIVE = 0x20;  // every ordinary file

struct PlatDirEntry {
    std::string name;      // the entry's own name as it is on disk
    std::string path;      // full Linux path of the entry
    uint16_t attributes;   // FA_ bits
    uint16_t dos_date;     // modification date in DOS form (local time)
    uint16_t dos_time;     // modification time in DOS form (local time)
    int64_t mtime;         // modification time, calendar seconds
    uint32_t size;         // size in bytes (clamped to 32 bits)
};

// Turns a DOS or Linux path into the Linux path to use: separators become
// '/', a leading drive letter is dropped, and every component that does not
// exist as written is matched case-insensitively against the directory's
// entries. Components that do not exist at all are kept as written (so a new
// file can be created). Never fails; an empty path stays empty.
std::string plat_resolve_path(const char* dos_path);
// The same, and what the resolved path names (lstat: a link is not
// followed) into *found; false when nothing is there.
struct stat;
std::string plat_resolve_path(const char* dos_path, struct stat* found, bool* exists);

// fopen on the resolved path.
FILE* plat_fopen(const char* dos_path, const char* mode);

// Opens an existing ordinary file: without waiting (a FIFO or a device put
// in a file's place never stalls the open) and without making a terminal the
// door's controlling terminal. flags are open(2)'s access flags (O_RDONLY,
// O_WRONLY, O_RDWR, O_APPEND); nothing is ever created. A directory, device,
// FIFO or socket is refused. The descriptor, or -1.
int plat_open_regular(const char* dos_path, int flags);

// Opens an existing ordinary file for reading as above, as a stream that
// ends after at most `limit` bytes, so that no reader can be kept busy for
// ever by a huge file. Null when it cannot be opened or is no ordinary file.
FILE* plat_fopen_read(const char* dos_path, uint64_t limit);

// Reads an existing ordinary file, opened as plat_open_regular opens it,
// whole into content: at most `limit` bytes, and no more than the size it
// had when it was opened. False (content empty) when it cannot be opened,
// and when a read fails (an I/O error of the disk): a part of a file is
// never handed on as if it were all of it.
bool plat_read_regular(const char* dos_path, uint64_t limit, std::string& content);

// A run of small files read one after the other (the game files of a
// scan): each is read as plat_read_regular reads it, into content, at most
// `limit` bytes, but its descriptor stays open until plat_end_read_run,
// which closes them all with one call. A name beneath the working
// directory, on its file system and through no link, is opened so that no
// fstat is needed first: its type is looked at only when it gives nothing
// or a read fails (a FIFO or a directory then counts as missing, as
// above), so a FIFO whose writer keeps it filled is read like a file (only
// a user who may write in that directory can put one there). Any other
// path, a link among them, is opened and looked at as plat_read_regular
// does. plat_last_open_problem tells why a file gave no content.
struct PlatReadRun {
    // The run's descriptors: ranges of numbers, each from first to last,
    // none of them another's.
    struct Range {
        int first = -1;
        int last = -1;
    };
    Range ranges[8];
};
bool plat_read_regular_kept(PlatReadRun& run, const char* dos_path, uint64_t limit, std::string& content);
void plat_end_read_run(PlatReadRun& run);

// Whether an existing ordinary file opens as plat_open_regular opens it,
// for reading, for appending or for reading and writing; the file is
// closed again at once and nothing is created.
enum PlatOpenTest { PLAT_OPEN_READ, PLAT_OPEN_APPEND, PLAT_OPEN_READ_WRITE };
bool plat_can_open_regular(const char* dos_path, PlatOpenTest how);

// Opens a file for appending (the log): without waiting and without making
// a terminal the controlling terminal, and only when it is an ordinary
// file. Through a symbolic link only an ordinary file owned by the owner of
// the link's directory is opened; a link to nothing is left alone. A
// missing file is created writable by its owner and group only (0660,
// whatever the umask), in its directory's group where the user may give it
// that group. The descriptor, or -1.
int plat_open_append(const char* dos_path);
// Appends size bytes to a file opened by plat_open_append in one write, so
// that they land there whole beside other writers: where the file system
// is low on room (under 64 MiB free, or unknown) room is reserved first,
// and on a full disk nothing is written. Where only a part could be written
// all the same, the part's last byte is overwritten with the text's last
// byte (a line's line end), so that the next text never runs on from the
// part. True when all of them were written.
bool plat_append(int fd, const void* data, size_t size);
// Closes a descriptor of this service.
void plat_close(int fd);

// Replaces the whole content of the ordinary file at dos_path so that a
// reader finds the old content or the new one, never a part of either. The
// new content goes to a new file in the same directory (unnamed until it is
// complete where the file system allows, else ".NAME.XXXXXX"), with the
// old one's permissions, owner and group, and takes the old one's place. A
// file with more names than one, in a directory that takes no new file, or
// whose owner or group cannot be given to a new file, is rewritten in place
// instead; room for the new size is reserved first, so that a full disk
// leaves the old content. Through a symbolic link only an ordinary file
// owned by the owner of the link's directory is rewritten; a link to
// nothing is left alone. A file that cannot be opened for writing, whose
// mode lets no one write it, or that is not an ordinary file, is left
// alone; a missing one is created only with create_missing. True when the
// new content was written. Its system calls go through the table of
// platform/file_calls.h.
bool plat_replace_file(const char* dos_path, std::string_view content, bool create_missing);
// The same for an existing file whose first head.size() bytes are new and
// whose bytes behind them stay as they are (copied, never read whole).
bool plat_replace_file_head(const char* dos_path, std::string_view head);
// Removes what a replacement of dos_path that was killed may have left
// beside the file: ".NAME.XXXXXX" files of the program's own user.
void plat_clear_replace_leftovers(const char* dos_path);

// Lists the entries matching a DOS pattern: the directory part is resolved as
// above, the last component may hold '*' and '?' (DOS rules, letter case
// ignored; "*.*" matches every name). Entries are kept when their attributes
// are allowed by the mask as DOS does it: ordinary files always, directories
// only with FA_DIRECTORY, hidden and system entries only with their bits.
// "." and ".." are never returned. Sorted by name.
void plat_find(const char* dos_pattern, uint16_t attribute_mask, std::vector<PlatDirEntry>& out);

// Why a file could not be read, as a sysop is told it: nothing by that
// name, no permission to read it, something that is no ordinary file in its
// place, a file larger than `limit` bytes, or one whose first byte the disk
// does not give. Looked up only when reading failed, so that the log can
// say why.
enum PlatFileProblem {
    PLAT_FILE_READABLE,
    PLAT_FILE_MISSING,
    PLAT_FILE_NO_PERMISSION,
    PLAT_FILE_NOT_ORDINARY,
    PLAT_FILE_DIRECTORY,
    PLAT_FILE_TOO_LARGE,
    PLAT_FILE_READ_ERROR,
};
PlatFileProblem plat_file_problem(const char* dos_path, uint64_t limit);
// The words for a problem: "missing", "permission denied", ..., "read
// error"; empty for PLAT_FILE_READABLE.
const char* plat_file_problem_text(PlatFileProblem problem);
// Why the last plat_open_regular (and so the last plat_fopen_read) gave no
// descriptor, or the last plat_read_regular no content, found without
// looking again; PLAT_FILE_READABLE after one that opened and read.
PlatFileProblem plat_last_open_problem();

// Attributes of an existing path; false when it does not exist.
bool plat_get_attributes(const char* dos_path, uint16_t& attributes);

// Working directory.
bool plat_getcwd(std::string& out);
bool plat_chdir(const char* dos_path);
