// Replacing a file's content whole (the drop files and EXITINFO.BBS written
// back at the end of a session), the leftovers of a replacement that was
// killed, and the table of system calls the replacement makes.
//
// Parts, in order: the system-call table; the helpers (descriptor, writing,
// copying, paths, temporary names); the replacement by a new file and its
// rename; the rewrite in place; the choice between them; clearing up.
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "platform/file_calls.h"
#include "platform/files.h"
#include "platform/linux/descriptor.h"

namespace {

int real_open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int real_fcntl(int fd, int command, int argument) { return ::fcntl(fd, command, argument); }
FILE* real_fopen(const char* path, const char* mode) { return std::fopen(path, mode); }
int real_close_range(unsigned first, unsigned last, int flags) { return ::close_range(first, last, flags); }
int real_faccessat(const char* path, int mode) { return ::faccessat(AT_FDCWD, path, mode, AT_EACCESS); }
int real_open_beneath(const char* path, int flags) {
    struct open_how how {};
    how.flags = static_cast<uint64_t>(flags);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_XDEV | RESOLVE_NO_MAGICLINKS;
    return static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path, &how, sizeof how));
}

const PlatFileCalls kRealCalls = {
    real_open, ::mkostemp, ::pread,  ::pwrite,    ::copy_file_range, ::fsync,  ::fstat,
    ::fchown,  ::fchmod,   ::fallocate, ::ftruncate, ::linkat,       ::rename, ::unlink,
    ::write,   ::fstatfs,  ::read,   ::close,     ::stat,           ::lstat,   ::fstatat,
    ::unlinkat, real_fcntl, ::lseek, ::access,   ::opendir,        ::fdopendir, ::readdir,
    ::closedir, ::getcwd,  ::chdir,  ::realpath, real_fopen, real_close_range,
    real_open_beneath, real_faccessat, ::getdents64,
};

const PlatFileCalls* calls_in_use = &kRealCalls;

const PlatFileCalls& sys() { return *calls_in_use; }

bool write_all_at(int fd, const char* data, size_t size, off_t offset) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = sys().pwrite(fd, data + done, size - done, offset + static_cast<off_t>(done));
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
        const ssize_t n = sys().copy_file_range(from, &in, to, &out, step, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // not supported here, or the end of the file
        from_offset += n;
        to_offset += n;
        count -= static_cast<uint64_t>(n);
    }
    char buffer[65536];
    while (count > 0) {
        const size_t step = count > sizeof buffer ? sizeof buffer : static_cast<size_t>(count);
        const ssize_t n = sys().pread(from, buffer, step, from_offset);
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

// The first name a rewrite of `name` tries is always the same one: a run
// killed with it in place leaves a file the next run finds with one look,
// however large the directory. Only while that name is taken (by such a
// leftover, another user's, or another rewrite at the same moment) are
// other names drawn.
std::string first_temporary_name(const std::string& name) {
    uint64_t hash = 0xCBF29CE484222325ull;
    for (const char c : name) hash = (hash ^ static_cast<uint8_t>(c)) * 0x100000001B3ull;
    std::string result = "." + name + ".";
    for (size_t i = 0; i < TEMPORARY_SUFFIX; ++i) {
        result.push_back(TEMPORARY_LETTERS[hash % (sizeof TEMPORARY_LETTERS - 1)]);
        hash /= sizeof TEMPORARY_LETTERS - 1;
    }
    return result;
}

std::string temporary_name(const std::string& name, int attempt) {
    if (attempt == 0) return first_temporary_name(name);
    static uint64_t state = static_cast<uint64_t>(::getpid()) * 0x9E3779B97F4A7C15ull ^
                            static_cast<uint64_t>(std::time(nullptr));
    std::string result = "." + name + ".";
    for (size_t i = 0; i < TEMPORARY_SUFFIX; ++i) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        result.push_back(TEMPORARY_LETTERS[(state >> 33) % (sizeof TEMPORARY_LETTERS - 1)]);
    }
    return result;
}

// Removes the leftovers of killed rewrites of parts.name that are the
// door's own; with changed_before, only those last changed before then.
void clear_leftovers(const PathParts& parts, int64_t changed_before = 0);

// A rewrite that finds the first temporary name taken clears away only
// leftovers older than this: a younger one may be another rewrite of the
// same file (another node's, as the same user) still writing it.
constexpr int64_t kLeftoverAge = 60;

void clear_leftovers_of_killed_rewrites(const PathParts& parts) {
    clear_leftovers(parts, static_cast<int64_t>(std::time(nullptr)) - kLeftoverAge);
}

// A file for the new content in the directory. Where the file system allows,
// it has no name until it is complete (a run killed while writing it leaves
// nothing behind); otherwise it is named .NAME.XXXXXX, into `named`.
int new_file(const PathParts& parts, mode_t mode, std::string& named) {
    named.clear();
    const int anonymous = sys().open(parts.directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode & 0777);
    if (anonymous >= 0) return anonymous;
    // The first temporary name, as for an unnamed file, so that a run killed
    // now leaves the name the next rewrite meets; another only while it is
    // taken by someone else's.
    const std::string first = join_path(parts.directory, first_temporary_name(parts.name));
    constexpr int kNewFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
    int fd = sys().open(first.c_str(), kNewFlags, mode & 0777);
    if (fd < 0 && errno == EEXIST) {
        clear_leftovers_of_killed_rewrites(parts);
        fd = sys().open(first.c_str(), kNewFlags, mode & 0777);
    }
    if (fd >= 0) {
        named = first;
        return fd;
    }
    if (errno != EEXIST) return -1;
    std::string temporary = join_path(parts.directory, "." + parts.name + ".XXXXXX");
    fd = sys().mkostemp(temporary.data(), O_CLOEXEC);
    if (fd >= 0) named = temporary;
    return fd;
}

// Gives an unnamed file the name `target`, through a temporary name when
// target exists; false (and no name left behind) when it cannot.
bool name_new_file(int fd, const PathParts& parts, const std::string& target, bool replace_existing) {
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    if (!replace_existing) return sys().linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0;
    bool cleared = false;
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string temporary = join_path(parts.directory, temporary_name(parts.name, attempt));
        if (sys().linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, temporary.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            if (errno != EEXIST) return false;
            // The first name taken: a killed rewrite's leftover, most
            // likely, cleared away before the name is tried again.
            if (attempt == 0 && !cleared) {
                clear_leftovers_of_killed_rewrites(parts);
                cleared = true;
                --attempt;
            }
            continue;
        }
        if (sys().rename(temporary.c_str(), target.c_str()) == 0) return true;
        sys().unlink(temporary.c_str());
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
        if (!named.empty()) sys().unlink(named.c_str());
        return why;
    };
    struct stat now {};
    if (sys().fstat(fd.get(), &now) != 0) return discard(Renamed::not_placed);
    bool owner_changed = false;
    if (old != nullptr && (now.st_uid != old->st_uid || now.st_gid != old->st_gid)) {
        // The BBS must find its file as it left it: with its owner and
        // group. When the door may not give them to the new file (it runs
        // as another user), the old file is rewritten in place instead.
        if (sys().fchown(fd.get(), old->st_uid, old->st_gid) != 0) return discard(Renamed::not_placed);
        owner_changed = true;
    }
    // After the owner: a change of owner clears the set-id bits. (The new
    // file's mode is the one asked for less the umask.)
    if ((owner_changed || (now.st_mode & 07777) != mode) && sys().fchmod(fd.get(), mode) != 0)
        return discard(Renamed::not_placed);
    bool written = write_all_at(fd.get(), content.bytes.data(), content.bytes.size(), 0);
    if (written && content.keep_tail && old != nullptr && static_cast<uint64_t>(old->st_size) > content.bytes.size())
        written = copy_bytes(old_fd, static_cast<off_t>(content.bytes.size()), fd.get(),
                             static_cast<off_t>(content.bytes.size()),
                             static_cast<uint64_t>(old->st_size) - content.bytes.size());
    written = written && sys().fsync(fd.get()) == 0;
    if (!written) return discard(Renamed::write_failed);

    bool placed = false;
    if (named.empty()) {
        placed = name_new_file(fd.get(), parts, target, old != nullptr);
    } else {
        placed = sys().rename(named.c_str(), target.c_str()) == 0;
        if (!placed) sys().unlink(named.c_str());
    }
    fd.reset();
    // The directory is not synced as well: the new content is on the disk
    // before it takes the name, so after a crash the name holds the old
    // file or the new one, whole, and the BBS reads the file at once, not
    // after a power cut. That second sync would double the cost of a run.
    return placed ? Renamed::done : Renamed::not_placed;
}

// Cuts a file that grew back to its old size; the old bytes are untouched.
void cut_growth(int fd, uint64_t old_size) {
    if (sys().ftruncate(fd, static_cast<off_t>(old_size)) != 0) {
        // Only a part of the new end may stay behind the old bytes.
    }
}

// Rewrites an open file in place. Room for the final size is reserved
// first, and the part beyond the old end is written before any old byte is
// touched, so that a full disk (or a file-size limit) leaves the old
// content whole; so does a write over the old bytes that fails at once,
// after which the growth is cut off again. The old bytes are overwritten
// with one write and the file cut to the new length right after.
bool rewrite_in_place(int fd, const NewContent& content) {
    struct stat st {};
    if (sys().fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const uint64_t old_size = static_cast<uint64_t>(st.st_size);
    const uint64_t size = content.bytes.size();
    std::string_view head = content.bytes;
    if (size > old_size) {
        if (sys().fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) != 0 && errno != EOPNOTSUPP &&
            errno != ENOSYS)
            return false;
        const std::string_view beyond = content.bytes.substr(static_cast<size_t>(old_size));
        if (!write_all_at(fd, beyond.data(), beyond.size(), static_cast<off_t>(old_size))) {
            cut_growth(fd, old_size);
            return false;
        }
        head = content.bytes.substr(0, static_cast<size_t>(old_size));
    }
    if (!write_all_at(fd, head.data(), head.size(), 0)) {
        if (size > old_size) cut_growth(fd, old_size);
        return false;
    }
    if (!content.keep_tail && size < old_size && sys().ftruncate(fd, static_cast<off_t>(size)) != 0) return false;
    return sys().fsync(fd) == 0;
}

// The file a rewrite of path changes. Through a symbolic link only an
// ordinary file owned by the owner of the link's directory: a link that a
// caller's account could plant must not make the door overwrite another
// file. A link whose file is gone is left as it is.
// What the target is (lstat) goes into *found, and whether it exists.
bool rewrite_target(const char* path, std::string& target, struct stat& found, bool& exists) {
    target = plat_resolve_path(path, &found, &exists);
    if (target.empty()) return false;
    if (!exists || !S_ISLNK(found.st_mode)) return true;
    struct stat file {};
    struct stat directory {};
    if (sys().stat(target.c_str(), &file) != 0 || !S_ISREG(file.st_mode)) return false;
    if (sys().stat(split_path(target).directory.c_str(), &directory) != 0 || file.st_uid != directory.st_uid)
        return false;
    char* real = sys().realpath(target.c_str(), nullptr);
    if (real == nullptr) return false;
    target = real;
    std::free(real);
    exists = sys().lstat(target.c_str(), &found) == 0;
    return true;
}

bool replace(const char* path, const NewContent& content, bool create_missing) {
    if (path == nullptr) return false;
    std::string target;
    struct stat old {};
    bool existed = false;
    if (!rewrite_target(path, target, old, existed)) return false;
    if (existed ? !S_ISREG(old.st_mode) : !create_missing) return false;

    // An existing file is written only when it can be opened for writing
    // and its mode gives someone the right to write it: a file that no one
    // may write stays as it is even for a door running as the superuser.
    // The descriptor then serves the copy of the bytes behind a new head
    // and the rewrite in place; a whole new content needs it only for the
    // rewrite in place, and asks the right to write first.
    Descriptor in_place;
    const auto open_in_place = [&]() {
        // Reading is needed only to copy the bytes behind a new head.
        const int access = content.keep_tail ? O_RDWR : O_WRONLY;
        in_place.reset(sys().open(target.c_str(), access | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0));
        return in_place.valid() && sys().fstat(in_place.get(), &old) == 0 && S_ISREG(old.st_mode);
    };
    if (existed) {
        if ((old.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return false;
        // (A system-call filter that does not know faccessat2 answers EPERM
        // or ENOSYS: the open then tells.)
        const bool may_write = content.keep_tail || sys().faccessat(target.c_str(), W_OK) == 0 ||
                               ((errno == EPERM || errno == ENOSYS) && open_in_place());
        if (!may_write || (content.keep_tail && !open_in_place())) return false;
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
    if (existed && !in_place.valid() && !open_in_place()) return false;
    if (!existed)
        in_place.reset(
            sys().open(target.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, mode));
    if (!in_place.valid()) return false;
    return rewrite_in_place(in_place.get(), content);
}

}  // namespace

const PlatFileCalls& plat_real_file_calls() { return kRealCalls; }
const PlatFileCalls& plat_file_calls() { return *calls_in_use; }
void plat_set_file_calls(const PlatFileCalls* calls) { calls_in_use = calls != nullptr ? calls : &kRealCalls; }

bool plat_replace_file(const char* dos_path, std::string_view content, bool create_missing) {
    return replace(dos_path, NewContent{content, false}, create_missing);
}

bool plat_replace_file_head(const char* dos_path, std::string_view head) {
    return replace(dos_path, NewContent{head, true}, false);
}

namespace {

// A directory this large (in bytes, as the file system counts them: some
// thousands of entries) is not read through for leftovers at the start of
// every run; there only the first temporary name, the one a killed rewrite
// almost always leaves, is looked at.
constexpr off_t kSweptDirectoryMax = 64 * 1024;

// Removes `name` in `directory` when it is a leftover of the door's own:
// an ordinary file of its user with no other name.
// changed_before: only one last changed before then (seconds since 1970;
// 0 for any).
void remove_if_own_leftover(int directory, const char* name, uid_t self, int64_t changed_before) {
    struct stat st {};
    if (sys().fstatat(directory, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (!S_ISREG(st.st_mode) || st.st_uid != self || st.st_nlink != 1) return;
    if (changed_before != 0 && st.st_mtim.tv_sec >= changed_before) return;
    sys().unlinkat(directory, name, 0);
}

}  // namespace

void plat_clear_replace_leftovers(const char* dos_path) {
    if (dos_path == nullptr) return;
    std::string target;
    struct stat found {};
    bool exists = false;
    if (!rewrite_target(dos_path, target, found, exists)) return;
    const PathParts parts = split_path(target);
    // Every rewrite tries the first temporary name first and draws other
    // names only while it is taken: a kill between naming the new file and
    // renaming it leaves that name, save when two rewrites of one file met.
    // So the directory is read through only when that name is there;
    // otherwise this costs one look. (A rewrite that finds the name taken
    // clears up the same way before it tries the name again.)
    const std::string first = join_path(parts.directory, first_temporary_name(parts.name));
    struct stat leftover {};
    if (sys().lstat(first.c_str(), &leftover) != 0) return;
    clear_leftovers(parts);
}

namespace {

void clear_leftovers(const PathParts& parts, int64_t changed_before) {
    const uid_t self = geteuid();
    const int directory_fd = sys().open(parts.directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK, 0);
    if (directory_fd < 0) return;
    struct stat st {};
    if (sys().fstat(directory_fd, &st) != 0 || st.st_size > kSweptDirectoryMax) {
        remove_if_own_leftover(directory_fd, first_temporary_name(parts.name).c_str(), self, changed_before);
        sys().close(directory_fd);
        return;
    }
    DIR* directory = sys().fdopendir(directory_fd);
    if (directory == nullptr) {
        sys().close(directory_fd);
        return;
    }
    while (const dirent* entry = sys().readdir(directory)) {
        if (is_temporary_name(entry->d_name, parts.name))
            remove_if_own_leftover(dirfd(directory), entry->d_name, self, changed_before);
    }
    sys().closedir(directory);
}

}  // namespace
