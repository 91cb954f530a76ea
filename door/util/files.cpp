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

#include <dirent.h>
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

// A descriptor closed when it goes.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

bool write_all_at(int fd, const char* data, size_t size, off_t offset) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(fd, data + done, size - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Copies count bytes of one file into another without holding them all in
// memory.
bool copy_bytes(int from, off_t from_offset, int to, off_t to_offset, uint64_t count) {
    while (count > 0) {
        loff_t in = from_offset;
        loff_t out = to_offset;
        const size_t step = count > (size_t{1} << 30) ? (size_t{1} << 30) : static_cast<size_t>(count);
        const ssize_t n = ::copy_file_range(from, &in, to, &out, step, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // not supported here, or the end of the file
        from_offset += n;
        to_offset += n;
        count -= static_cast<uint64_t>(n);
    }
    char buffer[65536];
    while (count > 0) {
        const size_t step = count > sizeof buffer ? sizeof buffer : static_cast<size_t>(count);
        const ssize_t n = ::pread(from, buffer, step, from_offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        if (!write_all_at(to, buffer, static_cast<size_t>(n), to_offset)) return false;
        from_offset += n;
        to_offset += n;
        count -= static_cast<uint64_t>(n);
    }
    return true;
}

// What is written: the new bytes, and with keep_tail the old file's bytes
// behind them.
struct NewContent {
    std::string_view bytes;
    bool keep_tail;
};

// The directory and the name of a path.
struct PathParts {
    std::string directory;
    std::string name;
};

PathParts split_path(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {".", path};
    return {path.substr(0, slash == 0 ? 1 : slash), path.substr(slash + 1)};
}

std::string join_path(const std::string& directory, const std::string& name) {
    return directory + (directory == "/" ? "" : "/") + name;
}

// A new file of a rewrite stands for a moment as ".NAME.XXXXXX" beside the
// file it replaces.
constexpr size_t TEMPORARY_SUFFIX = 6;
constexpr char TEMPORARY_LETTERS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

bool is_temporary_name(std::string_view entry, std::string_view name) {
    if (entry.size() != name.size() + 2 + TEMPORARY_SUFFIX) return false;
    if (entry[0] != '.' || entry.substr(1, name.size()) != name || entry[name.size() + 1] != '.') return false;
    for (const char c : entry.substr(name.size() + 2))
        if (std::strchr(TEMPORARY_LETTERS, c) == nullptr || c == '\0') return false;
    return true;
}

std::string temporary_name(const std::string& name) {
    static uint64_t state = static_cast<uint64_t>(::getpid()) * 0x9E3779B97F4A7C15ull ^
                            static_cast<uint64_t>(std::time(nullptr));
    std::string result = "." + name + ".";
    for (size_t i = 0; i < TEMPORARY_SUFFIX; ++i) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        result.push_back(TEMPORARY_LETTERS[(state >> 33) % (sizeof TEMPORARY_LETTERS - 1)]);
    }
    return result;
}

// A file for the new content in the directory. Where the file system allows,
// it has no name until it is complete (a run killed while writing it leaves
// nothing behind); otherwise it is named .NAME.XXXXXX, into `named`.
int new_file(const PathParts& parts, mode_t mode, std::string& named) {
    named.clear();
    const int anonymous = ::open(parts.directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode & 0777);
    if (anonymous >= 0) return anonymous;
    std::string temporary = join_path(parts.directory, "." + parts.name + ".XXXXXX");
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd >= 0) named = temporary;
    return fd;
}

// Gives an unnamed file the name `target`, through a temporary name when
// target exists; false (and no name left behind) when it cannot.
bool name_new_file(int fd, const PathParts& parts, const std::string& target, bool replace_existing) {
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    if (!replace_existing) return ::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0;
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string temporary = join_path(parts.directory, temporary_name(parts.name));
        if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, temporary.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            if (errno == EEXIST) continue;
            return false;
        }
        if (::rename(temporary.c_str(), target.c_str()) == 0) return true;
        ::unlink(temporary.c_str());
        return false;
    }
    return false;
}

enum class Renamed { done, write_failed, not_placed };

// Writes the new content to a new file beside target and puts it in
// target's place. not_placed: the directory took no new file, refused the
// name, or the old file's owner and group could not be given to the new one.
Renamed replace_by_rename(const std::string& target, const NewContent& content, mode_t mode, int old_fd,
                          const struct stat* old) {
    const PathParts parts = split_path(target);
    std::string named;
    Descriptor fd(new_file(parts, mode, named));
    if (!fd.valid()) return Renamed::not_placed;
    const auto discard = [&](Renamed why) {
        if (!named.empty()) ::unlink(named.c_str());
        return why;
    };
    if (old != nullptr) {
        // The BBS must find its file as it left it: with its owner and
        // group. When the door may not give them to the new file (it runs
        // as another user), the old file is rewritten in place instead.
        if (fchown(fd.get(), old->st_uid, old->st_gid) != 0) {
            // Checked below.
        }
        struct stat now {};
        if (fstat(fd.get(), &now) != 0 || now.st_uid != old->st_uid || now.st_gid != old->st_gid)
            return discard(Renamed::not_placed);
    }
    // After the owner: a change of owner clears the set-id bits.
    if (fchmod(fd.get(), mode) != 0) return discard(Renamed::not_placed);
    bool written = write_all_at(fd.get(), content.bytes.data(), content.bytes.size(), 0);
    if (written && content.keep_tail && old != nullptr && static_cast<uint64_t>(old->st_size) > content.bytes.size())
        written = copy_bytes(old_fd, static_cast<off_t>(content.bytes.size()), fd.get(),
                             static_cast<off_t>(content.bytes.size()),
                             static_cast<uint64_t>(old->st_size) - content.bytes.size());
    written = written && fsync(fd.get()) == 0;
    if (!written) return discard(Renamed::write_failed);

    bool placed = false;
    if (named.empty()) {
        placed = name_new_file(fd.get(), parts, target, old != nullptr);
    } else {
        placed = ::rename(named.c_str(), target.c_str()) == 0;
        if (!placed) ::unlink(named.c_str());
    }
    fd.reset();
    if (!placed) return Renamed::not_placed;
    Descriptor directory(::open(parts.directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.valid()) fsync(directory.get());
    return Renamed::done;
}

// Rewrites an open file in place. Room for the final size is reserved
// first, and the part beyond the old end is written before any old byte is
// touched, so that a full disk (or a file-size limit) leaves the old
// content whole. The old bytes are then overwritten with one write and the
// file cut to the new length right after.
bool rewrite_in_place(int fd, const NewContent& content) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const uint64_t old_size = static_cast<uint64_t>(st.st_size);
    const uint64_t size = content.bytes.size();
    std::string_view head = content.bytes;
    if (size > old_size) {
        if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) != 0 && errno != EOPNOTSUPP &&
            errno != ENOSYS)
            return false;
        const std::string_view beyond = content.bytes.substr(static_cast<size_t>(old_size));
        if (!write_all_at(fd, beyond.data(), beyond.size(), static_cast<off_t>(old_size))) {
            if (ftruncate(fd, static_cast<off_t>(old_size)) != 0) {
                // The old bytes are untouched; only a part of the new end
                // may stay behind them.
            }
            return false;
        }
        head = content.bytes.substr(0, static_cast<size_t>(old_size));
    }
    if (!write_all_at(fd, head.data(), head.size(), 0)) return false;
    if (!content.keep_tail && size < old_size && ftruncate(fd, static_cast<off_t>(size)) != 0) return false;
    return fsync(fd) == 0;
}

// The file a rewrite of path changes. Through a symbolic link only an
// ordinary file owned by the owner of the link's directory: a link that a
// caller's account could plant must not make the door overwrite another
// file. A link whose file is gone is left as it is.
bool rewrite_target(const char* path, std::string& target) {
    target = plat_resolve_path(path);
    if (target.empty()) return false;
    struct stat link {};
    if (::lstat(target.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return true;
    struct stat file {};
    struct stat directory {};
    if (::stat(target.c_str(), &file) != 0 || !S_ISREG(file.st_mode)) return false;
    if (::stat(split_path(target).directory.c_str(), &directory) != 0 || file.st_uid != directory.st_uid) return false;
    char* real = realpath(target.c_str(), nullptr);
    if (real == nullptr) return false;
    target = real;
    std::free(real);
    return true;
}

bool replace(const char* path, const NewContent& content, bool create_missing) {
    if (path == nullptr) return false;
    std::string target;
    if (!rewrite_target(path, target)) return false;
    struct stat old {};
    const bool existed = ::lstat(target.c_str(), &old) == 0;
    if (existed ? !S_ISREG(old.st_mode) : !create_missing) return false;

    // An existing file is written only when it can be opened for writing
    // and its mode gives someone the right to write it: a file that no one
    // may write stays as it is even for a door running as the superuser.
    // The descriptor then serves the rewrite in place.
    Descriptor in_place;
    if (existed) {
        if ((old.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return false;
        // Reading is needed only to copy the bytes behind a new head.
        const int access = content.keep_tail ? O_RDWR : O_WRONLY;
        in_place.reset(::open(target.c_str(), access | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
        if (!in_place.valid() || fstat(in_place.get(), &old) != 0 || !S_ISREG(old.st_mode)) return false;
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
        const Renamed renamed = replace_by_rename(target, content, mode, in_place.get(), existed ? &old : nullptr);
        // Done, or the new content could not be written (a full disk) and
        // the old file stays as it was.
        if (renamed != Renamed::not_placed) return renamed == Renamed::done;
    }
    if (!existed)
        in_place.reset(::open(target.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, mode));
    if (!in_place.valid()) return false;
    return rewrite_in_place(in_place.get(), content);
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
    FILE* file = plat_fopen_read(path, limit);
    if (file == nullptr) return false;
    file_read_stream(file, limit, content);
    std::fclose(file);
    return true;
}

bool file_replace(const char* path, std::string_view content, bool create_missing) {
    return replace(path, NewContent{content, false}, create_missing);
}

bool file_replace_head(const char* path, std::string_view head) {
    return replace(path, NewContent{head, true}, false);
}

void file_clear_replace_leftovers(const char* path) {
    if (path == nullptr) return;
    std::string target;
    if (!rewrite_target(path, target)) return;
    const PathParts parts = split_path(target);
    DIR* directory = ::opendir(parts.directory.c_str());
    if (directory == nullptr) return;
    const uid_t self = geteuid();
    while (const dirent* entry = ::readdir(directory)) {
        if (!is_temporary_name(entry->d_name, parts.name)) continue;
        // Only what a run of the door itself left: an ordinary file of the
        // door's own user with no other name.
        struct stat st {};
        if (::fstatat(dirfd(directory), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode) || st.st_uid != self || st.st_nlink != 1) continue;
        ::unlinkat(dirfd(directory), entry->d_name, 0);
    }
    ::closedir(directory);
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
    const int fd = plat_open_regular(path, flags);
    if (fd < 0) return 1;
    close(fd);
    return 0;
}
