// Directory search, access tests and the current directory, on top of the
// platform file layer (which accepts DOS paths and matches names without
// regard to letter case).
#include "door/util/files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

bool write_all(int fd, std::string_view content) {
    size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

enum class Renamed { done, write_failed, not_placed };

// Writes content to a new file beside target and renames it over target.
// not_placed: the directory took no new file, or refused the rename.
Renamed replace_by_rename(const std::string& target, std::string_view content, mode_t mode, const struct stat* old) {
    const size_t slash = target.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : target.substr(0, slash == 0 ? 1 : slash);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string temporary = directory + (directory == "/" ? "" : "/") + "." + name + ".XXXXXX";
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return Renamed::not_placed;
    bool written = fchmod(fd, mode) == 0;
    if (old != nullptr && fchown(fd, old->st_uid, old->st_gid) != 0) {
        // Another owner cannot be given away; the file stays the door's.
    }
    written = written && write_all(fd, content) && fsync(fd) == 0;
    written = ::close(fd) == 0 && written;
    if (written && ::rename(temporary.c_str(), target.c_str()) == 0) {
        const int directory_fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (directory_fd >= 0) {
            fsync(directory_fd);
            ::close(directory_fd);
        }
        return Renamed::done;
    }
    ::unlink(temporary.c_str());
    return written ? Renamed::not_placed : Renamed::write_failed;
}

}  // namespace

bool file_replace(const char* path, std::string_view content, bool create_missing) {
    if (path == nullptr) return false;
    std::string target = plat_resolve_path(path);
    if (target.empty()) return false;
    if (char* real = realpath(target.c_str(), nullptr); real != nullptr) {
        target = real;
        std::free(real);
    }
    struct stat old {};
    const bool existed = ::stat(target.c_str(), &old) == 0;
    if (existed ? !S_ISREG(old.st_mode) : !create_missing) return false;

    // An existing file is written only when it can be opened for writing;
    // the descriptor then serves the rewrite in place.
    int in_place = -1;
    if (existed) {
        in_place = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (in_place < 0) return false;
    }
    mode_t mode = 0;
    if (existed) {
        mode = old.st_mode & 07777;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    // A rename would leave the file's other names with the old content.
    if (!existed || old.st_nlink <= 1) {
        const Renamed renamed = replace_by_rename(target, content, mode, existed ? &old : nullptr);
        if (renamed != Renamed::not_placed) {
            // Done, or the new content could not be written (a full disk)
            // and the old file stays as it was.
            if (in_place >= 0) ::close(in_place);
            return renamed == Renamed::done;
        }
    }
    if (in_place < 0)
        in_place = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, mode);
    if (in_place < 0) return false;
    struct stat now {};
    const bool ok = fstat(in_place, &now) == 0 && S_ISREG(now.st_mode) && write_all(in_place, content) &&
                    ftruncate(in_place, static_cast<off_t>(content.size())) == 0;
    ::close(in_place);
    return ok;
}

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

    FindHandle* search = nullptr;
    if (file_find_first(path, ACCESS_SEARCH_MASK, &search) != RC_OK) return 1;
    file_find_close(search);
    if (mode == 0) return 0;

    // The checks below look at the entry that the open will reach (the
    // search may have matched a name in another letter case as well).
    uint16_t attributes = 0;
    if (!plat_get_attributes(path, attributes)) return 1;
    // A directory is not a file that can be opened (Linux would open one
    // for reading); devices and pipes are not files either. A read-only file
    // cannot be opened for writing, even by a door running with the rights
    // to override that.
    if ((attributes & (FA_DIRECTORY | FA_SYSTEM | FA_HIDDEN)) != 0) return 1;
    if (mode != 4 && (attributes & FA_READONLY) != 0) return 1;

    // The same tests as opening with "r" (mode 4), "a" (mode 2) or "r+",
    // but with an open that can never create the file, cannot block on a
    // pipe put in its place meanwhile, and only passes for a regular file.
    int flags = O_RDWR;
    if (mode == 4) flags = O_RDONLY;
    if (mode == 2) flags = O_WRONLY | O_APPEND;
    const std::string resolved = plat_resolve_path(path);
    const int fd = open(resolved.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return 1;
    struct stat st {};
    const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    close(fd);
    return regular ? 0 : 1;
}
