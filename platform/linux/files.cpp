// The Linux file layer: DOS-style paths and directory searches on a Linux
// file system.
//
// Drop files, configuration files and game files are named the DOS way
// ("data\games.dat", "C:\BBS\DOOR.SYS") and often written by a BBS in a
// different letter case from the one on disk. Paths are therefore turned
// into Linux paths here: either separator is accepted, a drive letter is
// dropped, and a component that does not exist exactly as written is looked
// up without regard to ASCII letter case.
//
// Parts, in order: names without regard to letter case, DOS wildcards,
// attributes and DOS times; resolving a DOS path; opening (a stream, an
// ordinary file, the open tests, appending to the log); the bounded read
// stream; the directory search, attributes and the working directory.
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "platform/file_calls.h"
#include "platform/local_time.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <memory>
#include <new>
#include <optional>
#include <string_view>

namespace {

// Every system call of the service goes through the table in use (a test's
// double, or the real calls).
const PlatFileCalls& sys() { return plat_file_calls(); }

constexpr bool is_separator(char c) { return c == '/' || c == '\\'; }
constexpr char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
constexpr bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }


bool has_drive(std::string_view path) { return path.size() >= 2 && is_ascii_letter(path[0]) && path[1] == ':'; }

struct DirCloser {
    void operator()(DIR* dir) const { sys().closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

DirHandle open_dir(const std::string& dir) { return DirHandle(sys().opendir(dir.empty() ? "." : dir.c_str())); }

std::string join(const std::string& dir, std::string_view name) {
    std::string path = dir;
    if (!path.empty() && path.back() != '/') path.push_back('/');
    path.append(name);
    return path;
}

bool name_exists(const std::string& path) {
    struct stat st {};
    return sys().lstat(path.c_str(), &st) == 0;
}

// The names in one directory, read once and looked up as often as needed:
// a run that looks for many names in one directory (game files written in
// another letter case than the door asks for) reads it once. The names are
// taken again when the directory has changed since (its modification time,
// or it is another directory by that path), and a directory that changed
// within the last tenth of a second (three seconds where file
// times hold whole seconds) is read each time, since a change in
// the same clock tick leaves its time as it was.
struct DirectoryNames {
    struct Entry {
        std::string upper;  // the name in capitals
        std::string name;   // as it is on disk
    };
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
    struct timespec modified {};
    bool reusable = false;       // still long enough to be taken again
    std::vector<Entry> entries;  // by upper, then by name
};

// How long a directory must have been still for its names to be taken
// again: longer than the clock tick of file times, which is a few
// milliseconds on most file systems and whole seconds on some (2 on FAT). A
// time with no part of a second is taken to be of such a file system.
constexpr int64_t kStillNs = 100'000'000;
constexpr int64_t kStillCoarseNs = 3'000'000'000;

// The last few directories read: a path's directories are looked in by
// turns (the game directory, then data\ in it, for every game file). Kept
// per thread: the session is one thread, but a door's own threads may use
// the file service too (a shared file changed by several at once).
constexpr size_t kKeptDirectories = 4;
thread_local std::array<DirectoryNames, kKeptDirectories> kept_names;
thread_local size_t next_kept = 0;

// The names kept of the directory at path whose identity is st, if any.
const DirectoryNames* kept_names_of(const std::string& path, const struct stat& st) {
    for (const DirectoryNames& kept : kept_names) {
        if (kept.reusable && kept.path == path && kept.device == st.st_dev && kept.inode == st.st_ino &&
            kept.modified.tv_sec == st.st_mtim.tv_sec && kept.modified.tv_nsec == st.st_mtim.tv_nsec)
            return &kept;
    }
    return nullptr;
}

// Reads the names of the directory at path, whose identity is st, and
// keeps them.
const DirectoryNames* read_names(const std::string& path, const struct stat& st) {
    // Read with getdents64 into a buffer of the stack: a directory stream
    // would look at the directory once more and take a buffer of the heap.
    // (The identity kept is the one just looked at: a directory put in its
    // place since is another the next look finds.)
    const int fd = sys().open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    DirectoryNames read;
    read.path = path;
    read.device = st.st_dev;
    read.inode = st.st_ino;
    read.modified = st.st_mtim;
    alignas(8) char buffer[8192];
    for (;;) {
        const ssize_t n = sys().getdents(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        for (ssize_t at = 0; at < n;) {
            const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
            at += entry->d_reclen;
            const std::string_view name(entry->d_name);
            if (name == "." || name == "..") continue;
            std::string upper(name);
            for (char& c : upper) c = ascii_upper(c);
            read.entries.push_back({std::move(upper), std::string(name)});
        }
    }
    sys().close(fd);
    std::sort(read.entries.begin(), read.entries.end(), [](const DirectoryNames::Entry& a, const DirectoryNames::Entry& b) {
        return a.upper != b.upper ? a.upper < b.upper : a.name < b.name;
    });
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    const int64_t still_ns = (static_cast<int64_t>(now.tv_sec) - st.st_mtim.tv_sec) * 1000000000 +
                             (static_cast<int64_t>(now.tv_nsec) - st.st_mtim.tv_nsec);
    read.reusable = still_ns >= (st.st_mtim.tv_nsec != 0 ? kStillNs : kStillCoarseNs);
    // An older reading of the same directory gives way; else the oldest.
    size_t slot = next_kept;
    for (size_t i = 0; i < kKeptDirectories; ++i)
        if (kept_names[i].path == path) slot = i;
    if (slot == next_kept) next_kept = (next_kept + 1) % kKeptDirectories;
    kept_names[slot] = std::move(read);
    return &kept_names[slot];
}

// A directory this large (in bytes, as the file system counts them) or
// smaller holds a few hundred names: reading it costs a call or two.
constexpr off_t kSmallDirectory = 16 * 1024;

// The entry of dir whose name equals name ignoring case; the first in byte
// order when several do, so the choice does not depend on directory order.
std::optional<std::string> find_ignoring_case(const std::string& dir, std::string_view name) {
    // DOS programs write their names in capitals, and the name in capitals
    // comes first in byte order of all its spellings: one look finds it
    // without reading a directory that may hold thousands of files.
    // (The names of a small directory, or of one read before and unchanged
    // since, are looked in at once; there the name in capitals is the first
    // spelling found too.)
    std::string upper(name);
    for (char& c : upper) c = ascii_upper(c);
    const std::string path = dir.empty() ? "." : dir;
    struct stat st {};
    if (sys().stat(path.c_str(), &st) != 0) return std::nullopt;
    const DirectoryNames* names = kept_names_of(path, st);
    if (names == nullptr) {
        if (upper != name && st.st_size > kSmallDirectory && name_exists(join(path, upper))) return upper;
        names = read_names(path, st);
    }
    if (names == nullptr) return std::nullopt;
    // The names are kept in capitals, sorted, with each one's spellings in
    // byte order: the first spelling found is the first in byte order.
    const auto at = std::lower_bound(names->entries.begin(), names->entries.end(), upper,
                                     [](const DirectoryNames::Entry& e, const std::string& key) { return e.upper < key; });
    if (at == names->entries.end() || at->upper != upper) return std::nullopt;
    return at->name;
}

// DOS wildcard match, ignoring ASCII case. '*' matches any run of
// characters (dots included, since Linux names may hold several); '?'
// matches one character, or nothing at the end of the name or before a dot,
// as DOS pads 8.3 names ("DORINFO?.DEF" also finds DORINFO.DEF); a pattern
// ending in ".*" also matches a name without a dot, so "*.*" matches all.
bool dos_match(std::string_view pattern, std::string_view name) {
    const size_t p_len = pattern.size();
    const size_t n_len = name.size();
    const size_t width = n_len + 1;
    std::vector<uint8_t> match((p_len + 1) * width, 0);
    auto at = [&](size_t i, size_t j) -> uint8_t& { return match[i * width + j]; };
    at(p_len, n_len) = 1;
    for (size_t i = p_len; i-- > 0;) {
        const char c = pattern[i];
        for (size_t j = n_len + 1; j-- > 0;) {
            bool result = false;
            if (c == '*') {
                result = at(i + 1, j) != 0 || (j < n_len && at(i, j + 1) != 0);
            } else if (c == '?') {
                result = (j < n_len && at(i + 1, j + 1) != 0) || ((j == n_len || name[j] == '.') && at(i + 1, j) != 0);
            } else {
                result = j < n_len && ascii_upper(c) == ascii_upper(name[j]) && at(i + 1, j + 1) != 0;
                if (!result && c == '.' && j == n_len && i + 2 == p_len && pattern[i + 1] == '*') result = true;
            }
            at(i, j) = result ? 1 : 0;
        }
    }
    return at(0, 0) != 0;
}

// DOS attributes for a Linux entry. Only regular files are ordinary
// (archive) files; devices, pipes and sockets are marked system so that an
// ordinary search never offers them to code that would open and read them
// (opening a pipe for reading blocks). A file is read-only when it has no
// write permission bit at all or the user cannot write it; the first test
// keeps the attribute meaningful for a door run by root.
uint16_t attributes_of(const std::string& path, const struct stat& st, std::string_view name) {
    uint16_t attributes = 0;
    if (S_ISDIR(st.st_mode)) {
        attributes |= FA_DIRECTORY;
    } else if (S_ISREG(st.st_mode)) {
        attributes |= FA_ARCHIVE;
        if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || sys().access(path.c_str(), W_OK) != 0)
            attributes |= FA_READONLY;
    } else {
        attributes |= FA_SYSTEM;
    }
    if (!name.empty() && name[0] == '.' && name != "." && name != "..") attributes |= FA_HIDDEN;
    return attributes;
}

// DOS date and time fields of a calendar time, read as local time. DOS
// dates run from 1980 to 2107; times outside are held at the nearest end.
void dos_date_time(int64_t mtime, uint16_t& dos_date, uint16_t& dos_time) {
    const time_t t = static_cast<time_t>(mtime);
    struct tm local {};
    if (!plat_local_time(t, local) || local.tm_year < 80) {
        dos_date = (1 << 5) | 1;  // 1980-01-01
        dos_time = 0;
        return;
    }
    if (local.tm_year > 80 + 127) {
        dos_date = static_cast<uint16_t>((127 << 9) | (12 << 5) | 31);
        dos_time = static_cast<uint16_t>((23 << 11) | (59 << 5) | 29);
        return;
    }
    dos_date = static_cast<uint16_t>(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
    // A leap second (tm_sec 60) is kept within the 5-bit field.
    const int half_seconds = std::min(local.tm_sec, 59) / 2;
    dos_time = static_cast<uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | half_seconds);
}

std::string_view last_component(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

namespace {

// The next component of `path` from `pos` on, past the separators before
// it (either slash), moving `pos` behind it; empty when none is left.
std::string_view next_component(std::string_view path, size_t& pos) {
    while (pos < path.size() && is_separator(path[pos])) ++pos;
    const size_t start = pos;
    while (pos < path.size() && !is_separator(path[pos])) ++pos;
    return path.substr(start, pos - start);
}

// The path as written, in the Linux form: the drive dropped, the components
// joined with '/'. Empty for "C:" alone and for an empty path.
std::string plain_path(std::string_view rest) {
    if (has_drive(rest)) rest.remove_prefix(2);
    // Each run of separators becomes one '/'.
    std::string result(rest.size(), '\0');
    size_t length = 0;
    for (const char c : rest) {
        if (!is_separator(c)) {
            result[length++] = c;
        } else if (length == 0 || result[length - 1] != '/') {
            result[length++] = '/';
        }
    }
    result.resize(length);
    return result;
}

}  // namespace

namespace {
// The components of a path (its drive dropped) that is not there as
// written, each looked up without regard to letter case.
std::string resolve_components(std::string_view rest, bool exact_missing = false);
}  // namespace

namespace {

// plat_resolve_path; with `found`, what the path names is looked at too
// (`exists` then tells whether it is there). The name as written is looked
// at in any case, so that costs nothing more there.
std::string resolve_path(const char* dos_path, struct stat* found, bool* exists) {
    struct stat ignored {};
    struct stat* look = found != nullptr ? found : &ignored;
    if (exists != nullptr) *exists = false;
    if (dos_path == nullptr) return "";
    std::string_view rest(dos_path);
    const bool drive = has_drive(rest);
    if (drive) rest.remove_prefix(2);
    // "C:" alone names the current directory of that drive.
    if (rest.empty()) {
        if (found != nullptr && drive) *exists = sys().lstat(".", found) == 0;
        return drive ? "." : "";
    }

    // A name that exists as written needs no search: one look at the whole
    // path rather than one at each of its components.
    std::string exact = plain_path(rest);
    if (!exact.empty() && sys().lstat(exact.c_str(), look) == 0) {
        if (exists != nullptr) *exists = true;
        return exact;
    }
    const bool exact_missing = !exact.empty() && (errno == ENOENT || errno == ENOTDIR);
    std::string resolved = resolve_components(rest, exact_missing);
    if (found != nullptr)
        *exists = !resolved.empty() && resolved != exact && sys().lstat(resolved.c_str(), found) == 0;
    return resolved;
}

}  // namespace

std::string plat_resolve_path(const char* dos_path) { return resolve_path(dos_path, nullptr, nullptr); }

std::string plat_resolve_path(const char* dos_path, struct stat* found, bool* exists) {
    return resolve_path(dos_path, found, exists);
}

namespace {

std::string resolve_components(std::string_view rest, bool exact_missing) {
    const bool absolute = is_separator(rest.front());
    const bool trailing = is_separator(rest.back());
    std::string result = absolute ? "/" : "";
    bool look_up = true;  // cleared once a component does not exist at all
    bool as_written = true;  // every component so far exists as written
    size_t pos = 0;
    for (std::string_view component = next_component(rest, pos); !component.empty();
         component = next_component(rest, pos)) {
        std::string candidate = join(result, component);
        size_t after = pos;
        const bool last = next_component(rest, after).empty();
        // The last component of a path whose others are all as written,
        // when the whole path was just found missing, is known missing.
        const bool known_missing = exact_missing && as_written && last;
        if (look_up && component != "." && component != ".." && (known_missing || !name_exists(candidate))) {
            as_written = false;
            if (auto found = find_ignoring_case(result, component)) {
                candidate = join(result, *found);
            } else {
                look_up = false;
            }
        }
        result = std::move(candidate);
    }
    if (trailing && !result.empty() && result.back() != '/') result.push_back('/');
    return result;
}

}  // namespace

FILE* plat_fopen(const char* dos_path, const char* mode) {
    if (dos_path == nullptr || mode == nullptr) return nullptr;
    // A file opened for reading is first opened by the name as written; only
    // a name that is not there is looked for in other letter cases. (A write
    // must find the existing file first, or it would create a second one.)
    if (mode[0] == 'r') {
        const std::string exact = plain_path(dos_path);
        if (!exact.empty()) {
            if (FILE* file = sys().fopen(exact.c_str(), mode)) return file;
            if (errno != ENOENT && errno != ENOTDIR) return nullptr;
        }
    }
    const std::string path = plat_resolve_path(dos_path);
    if (path.empty()) return nullptr;
    return sys().fopen(path.c_str(), mode);
}

namespace {

// Why the last plat_open_regular of this thread gave no descriptor.
thread_local PlatFileProblem last_open_problem = PLAT_FILE_READABLE;

PlatFileProblem problem_of_errno(int error) {
    return error == EACCES || error == EPERM ? PLAT_FILE_NO_PERMISSION : PLAT_FILE_MISSING;
}

// plat_open_regular; the descriptor keeps O_NONBLOCK, which on an ordinary
// file changes nothing. exact_missing: the name as written was just found
// missing, and is not opened again.
int open_regular(const char* dos_path, int flags, off_t* size = nullptr, bool exact_missing = false) {
    last_open_problem = PLAT_FILE_MISSING;
    if (dos_path == nullptr) return -1;
    const int open_flags = (flags & (O_ACCMODE | O_APPEND)) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    // The name as written first: only a name that is not there is looked
    // for in other letter cases.
    const std::string exact = plain_path(dos_path);
    int fd = -1;
    if (exact_missing) {
        errno = ENOENT;
    } else if (!exact.empty()) {
        fd = sys().open(exact.c_str(), open_flags, 0);
    }
    if (fd < 0 && (exact.empty() || errno == ENOENT || errno == ENOTDIR)) {
        std::string_view rest(dos_path);
        if (has_drive(rest)) rest.remove_prefix(2);
        const std::string path = rest.empty() ? std::string() : resolve_components(rest, !exact.empty());
        if (!path.empty() && path != exact) fd = sys().open(path.c_str(), open_flags, 0);
    }
    if (fd < 0) {
        last_open_problem = problem_of_errno(errno);
        return -1;
    }
    // Only an ordinary file: a FIFO or a device in its place is no file to
    // read. (An ordinary file never blocks, so O_NONBLOCK may stay.)
    struct stat st {};
    if (sys().fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        last_open_problem = S_ISDIR(st.st_mode) ? PLAT_FILE_DIRECTORY : PLAT_FILE_NOT_ORDINARY;
        sys().close(fd);
        return -1;
    }
    last_open_problem = PLAT_FILE_READABLE;
    if (size != nullptr) *size = st.st_size;
    return fd;
}

// Reads what an open descriptor gives into content, at most want bytes;
// false (content empty, the problem noted) when a read fails.
bool read_open_file(int fd, uint64_t want, off_t size, std::string& content) {
    content.resize(static_cast<size_t>(std::min<uint64_t>(want, size > 0 ? want : 65536)));
    size_t done = 0;
    bool failed = false;
    while (done < want) {
        if (done == content.size()) content.resize(static_cast<size_t>(std::min<uint64_t>(want, content.size() * 2)));
        const ssize_t n = sys().read(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        failed = n < 0;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    if (failed) {
        content.clear();
        last_open_problem = PLAT_FILE_READ_ERROR;
        return false;
    }
    content.resize(done);
    return true;
}

bool read_regular(const char* dos_path, uint64_t limit, std::string& content, bool exact_missing) {
    content.clear();
    off_t size = 0;
    const int fd = open_regular(dos_path, O_RDONLY, &size, exact_missing);
    if (fd < 0) return false;
    // The size the file had when it was opened is all that is read (no
    // read to learn that it ends there), unless it gave none (a file of
    // the kernel's): then up to the end.
    const uint64_t want = size > 0 && static_cast<uint64_t>(size) < limit ? static_cast<uint64_t>(size) : limit;
    const bool read = read_open_file(fd, want, size, content);
    sys().close(fd);
    return read;
}

void close_range_of(PlatReadRun::Range& range) {
    if (range.first < 0) return;
    if (sys().close_range(static_cast<unsigned>(range.first), static_cast<unsigned>(range.last), 0) != 0)
        for (int fd = range.first; fd <= range.last; ++fd) sys().close(fd);
    range.first = range.last = -1;
}

// Descriptors of one range at most; and the largest file read in a run (a
// run is for records, not whole texts).
constexpr int kKeptDescriptors = 64;
constexpr uint64_t kKeptReadMax = 65536;

// Adds a descriptor to the run. Each of the run's ranges holds numbers
// from first to last, every one opened here and none closed yet, so that no
// other descriptor lies among them and one close_range closes just them. A
// descriptor that follows no range begins one (descriptors of the door's
// own, a log, a line, lie between them); when all are taken, the longest
// range is closed first.
void keep_in_run(PlatReadRun& run, int fd) {
    PlatReadRun::Range* free_range = nullptr;
    PlatReadRun::Range* longest = &run.ranges[0];
    for (PlatReadRun::Range& range : run.ranges) {
        if (range.first < 0) {
            if (free_range == nullptr) free_range = &range;
            continue;
        }
        if (fd == range.last + 1 && range.last - range.first + 1 < kKeptDescriptors) {
            range.last = fd;
            return;
        }
        if (range.last - range.first > longest->last - longest->first) longest = &range;
    }
    if (free_range == nullptr) {
        close_range_of(*longest);
        free_range = longest;
    }
    free_range->first = free_range->last = fd;
}

}  // namespace

bool plat_read_regular(const char* dos_path, uint64_t limit, std::string& content) {
    return read_regular(dos_path, limit, content, false);
}

bool plat_read_regular_kept(PlatReadRun& run, const char* dos_path, uint64_t limit, std::string& content) {
    content.clear();
    last_open_problem = PLAT_FILE_MISSING;
    if (dos_path == nullptr) return false;
    const std::string exact = plain_path(dos_path);
    if (exact.empty() || limit > kKeptReadMax) return read_regular(dos_path, limit, content, false);
    // Opened beneath the working directory, on its file system, through no
    // link: what stands there is an ordinary file, a directory, a FIFO
    // (which O_NONBLOCK keeps from stalling the open and the read) or a
    // device node, which only the superuser can make; so no fstat is needed
    // before the read. Any other path (absolute, through a link, onto
    // another file system, a kernel without openat2) is opened the ordinary
    // way, which looks at what it leads to.
    constexpr int kFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW;
    // A kernel or a filter without openat2 is remembered (for the real
    // calls only: a test's double answers each call itself).
    static std::atomic<bool> no_openat2{false};
    const bool real_calls = &sys() == &plat_real_file_calls();
    const auto remember_no_openat2 = [&] {
        if (real_calls) no_openat2.store(true, std::memory_order_relaxed);
    };
    if (real_calls && no_openat2.load(std::memory_order_relaxed)) return read_regular(dos_path, limit, content, false);
    int fd = sys().open_beneath(exact.c_str(), kFlags);
    if (fd < 0 && errno == ENOSYS) remember_no_openat2();
    if (fd < 0 && errno == EMFILE) {
        // The run holds the door's last free descriptors: it ends here.
        bool held = false;
        for (const PlatReadRun::Range& range : run.ranges) held = held || range.first >= 0;
        plat_end_read_run(run);
        if (held) fd = sys().open_beneath(exact.c_str(), kFlags);
    }
    if (fd < 0) {
        // EPERM may also be a system-call filter (a container's) that does
        // not know openat2: when the ordinary open then works, openat2 is
        // not tried again.
        const int error = errno;
        const bool read = read_regular(dos_path, limit, content, error == ENOENT || error == ENOTDIR);
        if (error == EPERM && read) remember_no_openat2();
        return read;
    }
    keep_in_run(run, fd);
    // An ordinary file gives what it holds; a read that gives nothing, or
    // fails, may also be a FIFO or a directory, which an fstat tells. (A
    // FIFO whose writer gives bytes is read like a file: only someone who
    // may write in the directory can put one there, and such a one could
    // write the file itself.)
    const bool read = read_open_file(fd, limit, 0, content);
    if (read && !content.empty()) {
        last_open_problem = PLAT_FILE_READABLE;
        return true;
    }
    struct stat st {};
    if (sys().fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        content.clear();
        last_open_problem = S_ISDIR(st.st_mode) ? PLAT_FILE_DIRECTORY : PLAT_FILE_NOT_ORDINARY;
        return false;
    }
    if (read) last_open_problem = PLAT_FILE_READABLE;
    return read;
}

void plat_end_read_run(PlatReadRun& run) {
    for (PlatReadRun::Range& range : run.ranges) close_range_of(range);
}

int plat_open_regular(const char* dos_path, int flags) {
    const int fd = open_regular(dos_path, flags);
    // Whoever is handed the descriptor sees a file as it always does.
    if (fd >= 0) {
        const int status = sys().fcntl(fd, F_GETFL, 0);
        if (status >= 0) sys().fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    }
    return fd;
}

PlatFileProblem plat_last_open_problem() { return last_open_problem; }

bool plat_can_open_regular(const char* dos_path, PlatOpenTest how) {
    int flags = O_RDWR;
    if (how == PLAT_OPEN_READ) flags = O_RDONLY;
    if (how == PLAT_OPEN_APPEND) flags = O_WRONLY | O_APPEND;
    const int fd = open_regular(dos_path, flags);
    if (fd < 0) return false;
    sys().close(fd);
    return true;
}

namespace {

// The directory holding path (a path without a slash is in ".").
std::string directory_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return path.substr(0, slash == 0 ? 1 : slash);
}

// The log's descriptor once opened: an ordinary file, or -1.
int keep_if_regular(int fd, struct stat& st) {
    if (fd < 0) return -1;
    if (sys().fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        sys().close(fd);
        return -1;
    }
    return fd;
}

constexpr int kAppendFlags = O_WRONLY | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

int open_append(const char* dos_path);
// Forgets what was learnt of the room left, for a log opened anew.
void forget_room();

}  // namespace

int plat_open_append(const char* dos_path) {
    forget_room();
    const int fd = open_append(dos_path);
    return fd;
}

namespace {

int open_append(const char* dos_path) {
    if (dos_path == nullptr) return -1;
    // The name as written first; only when it is not there is it looked
    // for in other letter cases.
    std::string path = plain_path(dos_path);
    bool looked_up = path.empty();
    if (looked_up) path = plat_resolve_path(dos_path);
    if (path.empty()) return -1;
    struct stat st {};
    // A few times at most: after the look-up in other letter cases, and
    // when a file another node made between two opens is opened as it is.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int fd = sys().open(path.c_str(), kAppendFlags | O_NOFOLLOW, 0);
        if (fd >= 0) {
            const int kept = keep_if_regular(fd, st);
            return kept;
        }
        if (errno == ELOOP) {
            // A symbolic link: followed only to an ordinary file owned by
            // the owner of the link's directory, so that a link a caller's
            // account planted cannot make the door write another user's
            // file; a link to nothing is never made good by creating its
            // target.
            const std::string directory = directory_of(path);
            struct stat dir {};
            if (sys().stat(directory.c_str(), &dir) != 0) return -1;
            const int target = keep_if_regular(sys().open(path.c_str(), kAppendFlags, 0), st);
            if (target >= 0 && st.st_uid != dir.st_uid) {
                sys().close(target);
                return -1;
            }
            return target;
        }
        if (errno != ENOENT) return -1;
        if (!looked_up) {
            looked_up = true;
            if (std::string other = plat_resolve_path(dos_path); !other.empty() && other != path) {
                path = std::move(other);
                continue;
            }
        }
        // A new log is shared by every node, and under a BBS that runs each
        // caller as their own user by every such user: it is made writable
        // by its owner and its group and by no one else, whatever the umask,
        // and takes the group of its directory.
        const int created = sys().open(path.c_str(), kAppendFlags | O_CREAT | O_EXCL, 0660);
        if (created < 0) {
            if (errno == EEXIST) continue;
            return -1;
        }
        if (keep_if_regular(created, st) < 0) return -1;
        struct stat dir {};
        if (sys().stat(directory_of(path).c_str(), &dir) == 0 && dir.st_gid != st.st_gid)
            (void)sys().fchown(created, static_cast<uid_t>(-1), dir.st_gid);  // not a member: the file keeps ours
        // After the group: a change of group may clear mode bits.
        (void)sys().fchmod(created, 0660);
        return created;
    }
    return -1;
}

}  // namespace

namespace {

// Whether the file system of fd has little room left, so that a write could
// be cut short. Reserving room costs a journalled change of the file's
// blocks, which hundreds of nodes logging at once would all wait for: it
// is done only where it can matter. Looked at for a descriptor's first
// append and again every kRoomLooksEvery appends (other nodes and programs
// fill the disk too); a descriptor closed is forgotten.
constexpr uint64_t kLowRoom = 64ull << 20;
constexpr int kRoomLooksEvery = 64;
int room_checked_fd = -1;
int appends_since_look = 0;
bool room_is_low = true;

void forget_room() { room_checked_fd = -1; }

bool low_on_room(int fd) {
    if (fd != room_checked_fd || ++appends_since_look >= kRoomLooksEvery) {
        room_checked_fd = fd;
        appends_since_look = 0;
        struct statfs fs {};
        room_is_low = plat_file_calls().fstatfs(fd, &fs) != 0 ||
                      static_cast<uint64_t>(fs.f_bavail) * static_cast<uint64_t>(fs.f_bsize) < kLowRoom;
    }
    return room_is_low;
}

}  // namespace

bool plat_append(int fd, const void* data, size_t size) {
    if (size == 0) return true;
    // The room is reserved at the end first: on a full disk the text is
    // then not written at all rather than in part. The end is looked at
    // anew: other nodes append to the same file.
    if (low_on_room(fd)) {
        const off_t end = sys().lseek(fd, 0, SEEK_END);
        if (end >= 0 && sys().fallocate(fd, FALLOC_FL_KEEP_SIZE, end, static_cast<off_t>(size)) != 0 &&
            (errno == ENOSPC || errno == EDQUOT || errno == EFBIG))
            return false;
    }
    ssize_t written;
    do {
        written = sys().write(fd, data, size);
    } while (written < 0 && errno == EINTR);
    if (written >= 0 && static_cast<size_t>(written) == size) return true;
    if (written > 0) {
        // Only a part went (another writer took the room reserved, or the
        // file system reserves nothing): the part's last byte becomes the
        // text's last byte (a line end), overwriting a byte already on the
        // disk, so that the next writer's text never runs on from it.
        const off_t part_end = sys().lseek(fd, 0, SEEK_CUR);
        const int status = sys().fcntl(fd, F_GETFL, 0);
        if (part_end > 0 && status >= 0 && sys().fcntl(fd, F_SETFL, status & ~O_APPEND) == 0) {
            const char last = static_cast<const char*>(data)[size - 1];
            (void)sys().pwrite(fd, &last, 1, part_end - 1);
            sys().fcntl(fd, F_SETFL, status);
        }
    }
    return false;
}

void plat_close(int fd) {
    if (fd < 0) return;
    if (fd == room_checked_fd) forget_room();
    sys().close(fd);
}

namespace {

// The stream of plat_fopen_read: the descriptor and the bytes it may still give.
struct BoundedFile {
    int fd;
    uint64_t left;
};

ssize_t bounded_read(void* cookie, char* buffer, size_t size) {
    auto* file = static_cast<BoundedFile*>(cookie);
    if (file->left == 0) return 0;
    if (size > file->left) size = static_cast<size_t>(file->left);
    for (;;) {
        const ssize_t n = sys().read(file->fd, buffer, size);
        if (n < 0 && errno == EINTR) continue;
        if (n > 0) file->left -= static_cast<uint64_t>(n);
        return n;
    }
}

// Seeking is for learning the size and going back to a place already read;
// it does not give back the bytes the bound has used up.
int bounded_seek(void* cookie, off64_t* position, int whence) {
    auto* file = static_cast<BoundedFile*>(cookie);
    const off_t result = sys().lseek(file->fd, static_cast<off_t>(*position), whence);
    if (result < 0) return -1;
    *position = result;
    return 0;
}

int bounded_close(void* cookie) {
    auto* file = static_cast<BoundedFile*>(cookie);
    const int result = sys().close(file->fd);
    delete file;
    return result;
}

}  // namespace

FILE* plat_fopen_read(const char* dos_path, uint64_t limit) {
    const int fd = open_regular(dos_path, O_RDONLY);
    if (fd < 0) return nullptr;
    auto* cookie = new (std::nothrow) BoundedFile{fd, limit};
    if (cookie == nullptr) {
        sys().close(fd);
        return nullptr;
    }
    FILE* file = fopencookie(cookie, "rb", cookie_io_functions_t{bounded_read, nullptr, bounded_seek, bounded_close});
    if (file == nullptr) {
        sys().close(fd);
        delete cookie;
    }
    return file;
}

void plat_find(const char* dos_pattern, uint16_t attribute_mask, std::vector<PlatDirEntry>& out) {
    out.clear();
    if (dos_pattern == nullptr) return;
    const std::string_view pattern(dos_pattern);

    // Split into the directory part (kept with its separator or drive) and
    // the name pattern after it.
    size_t split = 0;
    for (size_t i = 0; i < pattern.size(); ++i)
        if (is_separator(pattern[i])) split = i + 1;
    if (split == 0 && has_drive(pattern)) split = 2;
    const std::string_view name_pattern = pattern.substr(split);
    if (name_pattern.empty()) return;

    const std::string dir_part(pattern.substr(0, split));
    const std::string dir = dir_part.empty() ? std::string() : plat_resolve_path(dir_part.c_str());

    // The entry for one name, when the mask allows it.
    const auto take = [&](std::string_view name) {
        const std::string path = dir.empty() ? std::string(name) : join(dir, name);
        struct stat st {};
        if (sys().stat(path.c_str(), &st) != 0) return;  // a dangling link
        const uint16_t attributes = attributes_of(path, st, name);
        if ((attributes & FA_DIRECTORY) != 0 && (attribute_mask & FA_DIRECTORY) == 0) return;
        if ((attributes & FA_HIDDEN) != 0 && (attribute_mask & FA_HIDDEN) == 0) return;
        if ((attributes & FA_SYSTEM) != 0 && (attribute_mask & FA_SYSTEM) == 0) return;

        PlatDirEntry found{};
        found.name = std::string(name);
        found.path = path;
        found.attributes = attributes;
        found.mtime = static_cast<int64_t>(st.st_mtime);
        dos_date_time(found.mtime, found.dos_date, found.dos_time);
        found.size = static_cast<uint64_t>(st.st_size) > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(st.st_size);
        out.push_back(std::move(found));
    };

    // A name without wildcards that is there as written, or in capitals,
    // is looked at alone: a directory of thousands of files is not read to
    // find one name. (The name in capitals is the first of its spellings in
    // byte order, as a read of the directory would give it.)
    if (name_pattern.find_first_of("*?") == std::string_view::npos && name_pattern != "." && name_pattern != "..") {
        std::string upper(name_pattern);
        for (char& c : upper) c = ascii_upper(c);
        for (const std::string_view name : {std::string_view(upper), name_pattern}) {
            if (!name_exists(dir.empty() ? std::string(name) : join(dir, name))) continue;
            take(name);
            return;
        }
        // Neither: the directory's names, read once for every name looked
        // for in it (a drop-file search looks for thirteen).
        if (const std::optional<std::string> found = find_ignoring_case(dir, name_pattern)) take(*found);
        return;
    }

    DirHandle handle = open_dir(dir);
    if (!handle) return;
    while (const dirent* entry = sys().readdir(handle.get())) {
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        if (!dos_match(name_pattern, name)) continue;
        take(name);
    }
    std::sort(out.begin(), out.end(), [](const PlatDirEntry& a, const PlatDirEntry& b) { return a.name < b.name; });
}

PlatFileProblem plat_file_problem(const char* dos_path, uint64_t limit) {
    const std::string path = plat_resolve_path(dos_path);
    if (path.empty()) return PLAT_FILE_MISSING;
    struct stat st {};
    if (sys().stat(path.c_str(), &st) != 0) return errno == EACCES ? PLAT_FILE_NO_PERMISSION : PLAT_FILE_MISSING;
    if (S_ISDIR(st.st_mode)) return PLAT_FILE_DIRECTORY;
    if (!S_ISREG(st.st_mode)) return PLAT_FILE_NOT_ORDINARY;
    const int fd = sys().open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
    if (fd < 0) return errno == EACCES || errno == EPERM ? PLAT_FILE_NO_PERMISSION : PLAT_FILE_MISSING;
    // A disk that fails gives no byte of the file at all.
    char first = 0;
    ssize_t got = 0;
    do {
        got = st.st_size > 0 ? sys().read(fd, &first, 1) : 0;
    } while (got < 0 && errno == EINTR);
    sys().close(fd);
    if (got < 0) return PLAT_FILE_READ_ERROR;
    if (static_cast<uint64_t>(st.st_size) > limit) return PLAT_FILE_TOO_LARGE;
    return PLAT_FILE_READABLE;
}

const char* plat_file_problem_text(PlatFileProblem problem) {
    switch (problem) {
        case PLAT_FILE_READABLE: return "";
        case PLAT_FILE_MISSING: return "missing";
        case PLAT_FILE_NO_PERMISSION: return "permission denied";
        case PLAT_FILE_NOT_ORDINARY: return "not an ordinary file";
        case PLAT_FILE_DIRECTORY: return "a directory";
        case PLAT_FILE_TOO_LARGE: return "too large";
        case PLAT_FILE_READ_ERROR: return "read error";
    }
    return "";
}

bool plat_get_attributes(const char* dos_path, uint16_t& attributes) {
    attributes = 0;
    if (dos_path == nullptr) return false;
    // The name as written first; only a name that is not there is looked up.
    std::string path = plain_path(dos_path);
    struct stat st {};
    if (path.empty() || sys().stat(path.c_str(), &st) != 0) {
        path = plat_resolve_path(dos_path);
        if (path.empty() || sys().stat(path.c_str(), &st) != 0) return false;
    }
    attributes = attributes_of(path, st, last_component(path));
    return true;
}

bool plat_getcwd(std::string& out) {
    std::string buffer(256, '\0');
    while (buffer.size() <= 65536) {
        if (sys().getcwd(buffer.data(), buffer.size()) != nullptr) {
            out.assign(buffer.c_str());
            return true;
        }
        if (errno != ERANGE) return false;
        buffer.resize(buffer.size() * 2);
    }
    return false;
}

bool plat_chdir(const char* dos_path) {
    const std::string path = plat_resolve_path(dos_path);
    if (path.empty()) return false;
    return sys().chdir(path.c_str()) == 0;
}
