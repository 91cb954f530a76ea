// Directory search, access tests and the current directory, on top of the
// platform file layer (which accepts DOS paths and matches names without
// regard to letter case).
#include "door/util/files.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include "door/util/strings.h"

// A search in progress: every match, listed when the search starts, and the
// one the next read returns.
struct FindHandle {
    std::vector<PlatDirEntry> matches;
    size_t next = 0;
};

namespace {

constexpr uint16_t ACCESS_SEARCH_MASK = FA_READONLY | FA_DIRECTORY | FA_ARCHIVE;  // 0x31

constexpr bool is_separator(char c) { return c == '\\' || c == '/'; }
constexpr bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// "X:\" or a lone separator: the root, which a directory search cannot find.
bool is_root(const char* path) {
    const size_t length = std::strlen(path);
    if (length == 1) return is_separator(path[0]);
    return length == 3 && is_ascii_letter(path[0]) && path[1] == ':' && is_separator(path[2]);
}

}  // namespace

void file_read_stream(FILE* file, uint64_t limit, std::string& content) {
    content.clear();
    if (file == nullptr) return;
    char buffer[65536];
    while (content.size() < limit) {
        const uint64_t room = limit - content.size();
        const size_t step = room < sizeof buffer ? static_cast<size_t>(room) : sizeof buffer;
        const size_t n = std::fread(buffer, 1, step, file);
        content.append(buffer, n);
        if (n < step) break;
    }
}

bool file_read_bounded(const char* path, uint64_t limit, std::string& content) {
    content.clear();
    if (path == nullptr || path[0] == '\0') return false;
    return plat_read_regular(path, limit, content);
}

bool file_replace(const char* path, std::string_view content, bool create_missing) {
    return plat_replace_file(path, content, create_missing);
}

bool file_replace_head(const char* path, std::string_view head) { return plat_replace_file_head(path, head); }

void file_clear_replace_leftovers(const char* path) { plat_clear_replace_leftovers(path); }

ResultCode file_find_first(const char* pattern, uint16_t attribute_mask, FindHandle** handle) {
    if (handle == nullptr) return RC_BAD_ARGUMENT;
    if (pattern == nullptr) return RC_NOT_FOUND;
    auto* search = new (std::nothrow) FindHandle;
    if (search == nullptr) return RC_NO_ROOM;
    plat_find(pattern, attribute_mask, search->matches);
    if (search->matches.empty()) {
        delete search;
        return RC_NOT_FOUND;
    }
    *handle = search;
    return RC_OK;
}

ResultCode file_find_read(FindHandle* handle, FileInfo* info) {
    if (handle == nullptr || info == nullptr) return RC_BAD_ARGUMENT;
    if (handle->next >= handle->matches.size()) return RC_NO_MORE;
    const PlatDirEntry& match = handle->matches[handle->next++];
    // Names longer than 12 characters are cut; FileInfo holds DOS-sized names.
    str_copy_bounded(info->name, match.name.c_str(), sizeof info->name);
    info->attributes = match.attributes;
    info->modified = dos_time_to_time(match.dos_date, match.dos_time);
    info->size = match.size;
    return RC_OK;
}

void file_find_close(FindHandle* handle) { delete handle; }

int64_t dos_time_to_time(uint16_t dos_date, uint16_t dos_time) {
    struct tm fields {};
    fields.tm_sec = (dos_time & 0x1F) * 2;
    fields.tm_min = (dos_time >> 5) & 0x3F;
    fields.tm_hour = (dos_time >> 11) & 0x1F;
    fields.tm_mday = dos_date & 0x1F;
    fields.tm_mon = ((dos_date >> 5) & 0x0F) - 1;
    fields.tm_year = ((dos_date >> 9) & 0x7F) + 80;
    fields.tm_isdst = -1;  // let the library settle daylight saving
    return static_cast<int64_t>(std::mktime(&fields));
}

void dir_change(const char* path) {
    if (path == nullptr) return;
    // A drive letter has no counterpart here: it is accepted and ignored.
    if (path[0] != '\0' && path[1] == ':') path += 2;
    if (path[0] == '\0') return;
    plat_chdir(path);
}

int dir_get_current(char* buffer, uint16_t size) {
    if (buffer == nullptr || size == 0) return EINVAL;
    buffer[0] = '\0';
    std::string current;
    if (!plat_getcwd(current)) return errno != 0 ? errno : EIO;
    if (current.size() + 1 > size) return ERANGE;
    std::memcpy(buffer, current.c_str(), current.size() + 1);
    return 0;
}

int file_access(const char* path, int mode) {
    if (path == nullptr || path[0] == '\0') return 1;
    if (is_root(path)) {
        uint16_t attributes = 0;
        return (mode == 0 && plat_get_attributes(path, attributes)) ? 0 : 1;
    }

    // The entry the open will reach: an ordinary file or a directory, as a
    // search with ACCESS_SEARCH_MASK finds it (hidden and system entries,
    // devices and pipes among them, are not found).
    uint16_t attributes = 0;
    if (!plat_get_attributes(path, attributes)) return 1;
    if ((attributes & ~ACCESS_SEARCH_MASK) != 0) return 1;
    if (mode == 0) return 0;

    // A directory is not a file that can be opened (Linux would open one
    // for reading); devices and pipes are not files either. A read-only file
    // cannot be opened for writing, even by a door running with the rights
    // to override that.
    if ((attributes & (FA_DIRECTORY | FA_SYSTEM | FA_HIDDEN)) != 0) return 1;
    if (mode != 4 && (attributes & FA_READONLY) != 0) return 1;

    // The same tests as opening with "r" (mode 4), "a" (mode 2) or "r+",
    // but with an open that can never create the file, cannot block on a
    // pipe put in its place meanwhile, and only passes for a regular file.
    PlatOpenTest how = PLAT_OPEN_READ_WRITE;
    if (mode == 4) how = PLAT_OPEN_READ;
    if (mode == 2) how = PLAT_OPEN_APPEND;
    return plat_can_open_regular(path, how) ? 0 : 1;
}

std::string file_shown_path(const char* path) {
    std::string linux_path = plat_resolve_path(path);
    while (linux_path.size() > 1 && linux_path.back() == '/') linux_path.pop_back();
    if (!linux_path.empty() && linux_path.front() == '/') return linux_path;
    std::string here;
    if (!plat_getcwd(here)) return linux_path;
    if (linux_path == "." || linux_path.empty()) return here;
    if (linux_path.rfind("./", 0) == 0) linux_path.erase(0, 2);
    return here + (here == "/" ? "" : "/") + linux_path;
}
