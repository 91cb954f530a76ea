// A table of the file service's system calls that makes chosen calls fail:
// the Nth call of a kind (counted from 1 while the object lives), or every
// one of them (a disk that has gone bad), gives -1
// (or a null pointer) with the error named, without doing anything; every
// other call is the real one. A close or closedir that fails has still
// closed what it was given, as close(2) does on Linux. Installed while the object lives.
#pragma once

#include <cerrno>
#include <cstddef>
#include <vector>

#include "platform/file_calls.h"

// Puts a layer of planned failures between the file service and the system's calls. The
// FailingFileCalls constructor stores the faults and installs `table`, whose entries each ask
// fails() with their own kind and then either report the failure or pass the call on to the real
// table. The counts, the faults and the marks of those met lie in one State shared by the whole
// program, so only one FailingFileCalls may live at a time: a second would wipe the first one's
// plan, and the end of either uninstalls the table. `count` must stay the last enumerator, as it
// sizes the counter array.
enum class FileCall {
    open, mkostemp, pread, pwrite, copy_file_range, fsync, fstat, fchown, fchmod,
    fallocate, ftruncate, linkat, rename, unlink, write, fstatfs,
    read, close, stat, lstat, fstatat, unlinkat, fcntl, lseek, access,
    opendir, fdopendir, readdir, closedir, getcwd, chdir, realpath, fopen, close_range, open_beneath, faccessat, getdents, count
};

// One planned failure. {FileCall::write, 2, ENOSPC} lets the first write through, makes the second
// give -1 with ENOSPC, and lets the third through again; several entries may name the same kind.
struct FileFault {
    FileCall call;
    int nth;    // the first call of that kind is 1; 0 is every call of it
    int error;  // errno, such as ENOSPC or EIO
};

namespace failing_file_calls_detail {

// `hit` runs parallel to `faults`: hit[i] tells whether faults[i] has fired, so both must have the
// same length before a call comes in. `counts` is indexed by the enumerator's value.
struct State {
    std::vector<FileFault> faults;
    std::vector<bool> hit;
    int counts[static_cast<size_t>(FileCall::count)] = {};
};

// The table's entries are plain functions with no object to reach, so their state has to be
// global. Being inline, the function gives every source file that includes this header the same
// State.
inline State& state() {
    static State s;
    return s;
}

// Counts the call; true (errno set) when it is to fail.
inline bool fails(FileCall call) {
    State& s = state();
    // Counted before the faults are looked at, so the first call is number 1 and a call that is
    // made to fail still uses up its number.
    const int n = ++s.counts[static_cast<size_t>(call)];
    for (size_t i = 0; i < s.faults.size(); ++i) {
        // Skips a fault of another kind, or one with a number that is neither 0 nor this call's.
        if (s.faults[i].call != call || (s.faults[i].nth != 0 && s.faults[i].nth != n)) continue;
        // The first match in list order wins and is the only one marked. With {read, 0, EIO}
        // listed before {read, 2, EINTR}, the second entry is never reached and all_met() stays
        // false.
        s.hit[i] = true;
        errno = s.faults[i].error;
        return true;
    }
    return false;
}

// Asks for the real table by name rather than the installed one, which is this very table while a
// FailingFileCalls lives; going through that would count the call again and never reach the
// system.
inline const PlatFileCalls& real() { return plat_real_file_calls(); }

// The entries are matched to the members of PlatFileCalls by position, so their order must follow
// that struct's. Each must pass the enumerator of its own call, or the wrong counter moves and the
// wrong fault fires.
inline const PlatFileCalls table = {
    [](const char* path, int flags, mode_t mode) { return fails(FileCall::open) ? -1 : real().open(path, flags, mode); },
    [](char* pattern, int flags) { return fails(FileCall::mkostemp) ? -1 : real().mkostemp(pattern, flags); },
    [](int fd, void* buffer, size_t size, off_t offset) -> ssize_t {
        return fails(FileCall::pread) ? -1 : real().pread(fd, buffer, size, offset);
    },
    [](int fd, const void* data, size_t size, off_t offset) -> ssize_t {
        return fails(FileCall::pwrite) ? -1 : real().pwrite(fd, data, size, offset);
    },
    [](int from, loff_t* from_offset, int to, loff_t* to_offset, size_t size, unsigned flags) -> ssize_t {
        // The offsets are handed on only to the real call, so a planned failure leaves both where
        // they were.
        return fails(FileCall::copy_file_range) ? -1
                                                : real().copy_file_range(from, from_offset, to, to_offset, size, flags);
    },
    [](int fd) { return fails(FileCall::fsync) ? -1 : real().fsync(fd); },
    [](int fd, struct stat* info) { return fails(FileCall::fstat) ? -1 : real().fstat(fd, info); },
    [](int fd, uid_t owner, gid_t group) { return fails(FileCall::fchown) ? -1 : real().fchown(fd, owner, group); },
    [](int fd, mode_t mode) { return fails(FileCall::fchmod) ? -1 : real().fchmod(fd, mode); },
    [](int fd, int mode, off_t offset, off_t length) {
        return fails(FileCall::fallocate) ? -1 : real().fallocate(fd, mode, offset, length);
    },
    [](int fd, off_t length) { return fails(FileCall::ftruncate) ? -1 : real().ftruncate(fd, length); },
    [](int from_directory, const char* from, int to_directory, const char* to, int flags) {
        return fails(FileCall::linkat) ? -1 : real().linkat(from_directory, from, to_directory, to, flags);
    },
    [](const char* from, const char* to) { return fails(FileCall::rename) ? -1 : real().rename(from, to); },
    [](const char* path) { return fails(FileCall::unlink) ? -1 : real().unlink(path); },
    [](int fd, const void* data, size_t size) -> ssize_t {
        // A transfer is passed on with its full size or fails outright; the table never makes a
        // short write of its own.
        return fails(FileCall::write) ? -1 : real().write(fd, data, size);
    },
    [](int fd, struct statfs* info) { return fails(FileCall::fstatfs) ? -1 : real().fstatfs(fd, info); },
    [](int fd, void* buffer, size_t size) -> ssize_t {
        return fails(FileCall::read) ? -1 : real().read(fd, buffer, size);
    },
    [](int fd) {
        // The descriptor is really closed on both paths. Without that, each planned close failure
        // would leak one, since a caller must not close it again.
        if (!fails(FileCall::close)) return real().close(fd);
        // The real close may set errno itself, so the planned error is kept across it.
        const int error = errno;
        real().close(fd);
        errno = error;
        return -1;
    },
    [](const char* path, struct stat* info) { return fails(FileCall::stat) ? -1 : real().stat(path, info); },
    [](const char* path, struct stat* info) { return fails(FileCall::lstat) ? -1 : real().lstat(path, info); },
    [](int directory, const char* path, struct stat* info, int flags) {
        return fails(FileCall::fstatat) ? -1 : real().fstatat(directory, path, info, flags);
    },
    [](int directory, const char* path, int flags) {
        return fails(FileCall::unlinkat) ? -1 : real().unlinkat(directory, path, flags);
    },
    [](int fd, int command, int argument) {
        return fails(FileCall::fcntl) ? -1 : real().fcntl(fd, command, argument);
    },
    [](int fd, off_t offset, int whence) -> off_t {
        return fails(FileCall::lseek) ? -1 : real().lseek(fd, offset, whence);
    },
    [](const char* path, int mode) { return fails(FileCall::access) ? -1 : real().access(path, mode); },
    [](const char* path) -> DIR* { return fails(FileCall::opendir) ? nullptr : real().opendir(path); },
    [](int fd) -> DIR* { return fails(FileCall::fdopendir) ? nullptr : real().fdopendir(fd); },
    [](DIR* directory) -> struct dirent* { return fails(FileCall::readdir) ? nullptr : real().readdir(directory); },
    [](DIR* directory) {
        // As with close: the stream and its descriptor are released even when the failure is
        // reported, and the planned errno is put back afterwards.
        if (!fails(FileCall::closedir)) return real().closedir(directory);
        const int error = errno;
        real().closedir(directory);
        errno = error;
        return -1;
    },
    [](char* buffer, size_t size) -> char* { return fails(FileCall::getcwd) ? nullptr : real().getcwd(buffer, size); },
    [](const char* path) { return fails(FileCall::chdir) ? -1 : real().chdir(path); },
    [](const char* path, char* resolved) -> char* {
        return fails(FileCall::realpath) ? nullptr : real().realpath(path, resolved);
    },
    [](const char* path, const char* mode) -> FILE* { return fails(FileCall::fopen) ? nullptr : real().fopen(path, mode); },
    [](unsigned first, unsigned last, int flags) {
        // Unlike close, a planned failure here leaves the whole range open.
        return fails(FileCall::close_range) ? -1 : real().close_range(first, last, flags);
    },
    [](const char* path, int flags) { return fails(FileCall::open_beneath) ? -1 : real().open_beneath(path, flags); },
    [](const char* path, int mode) { return fails(FileCall::faccessat) ? -1 : real().faccessat(path, mode); },
    [](int fd, void* buffer, size_t size) -> ssize_t {
        // The failure is -1, which a caller can tell from the 0 that marks the end of a directory.
        return fails(FileCall::getdents) ? -1 : real().getdents(fd, buffer, size);
    },
};

}  // namespace failing_file_calls_detail

class FailingFileCalls {
public:
    explicit FailingFileCalls(std::vector<FileFault> faults) {
        auto& s = failing_file_calls_detail::state();
        // Clears the counts, so numbering starts at 1 again for each object. The plan is complete
        // before the table is installed below, so no call meets half of it.
        s = {};
        // Must come before the move in the next line, which may leave `faults` empty and `hit` too
        // short for fails() to index.
        s.hit.assign(faults.size(), false);
        s.faults = std::move(faults);
        plat_set_file_calls(&failing_file_calls_detail::table);
    }
    // Takes the table out before clearing the plan. The counts go with it, so calls() and
    // all_met() have to be asked while the object lives.
    ~FailingFileCalls() {
        plat_set_file_calls(nullptr);
        failing_file_calls_detail::state() = {};
    }
    // A copy's destructor would uninstall the table and wipe the plan under the original.
    FailingFileCalls(const FailingFileCalls&) = delete;
    FailingFileCalls& operator=(const FailingFileCalls&) = delete;

    // How many calls of a kind were made.
    int calls(FileCall call) const { return failing_file_calls_detail::state().counts[static_cast<size_t>(call)]; }
    // Whether every fault was met: a fault whose call never came tests nothing.
    bool all_met() const {
        // An empty plan counts as met, and a fault with nth 0 is met by its first call.
        for (bool hit : failing_file_calls_detail::state().hit)
            if (!hit) return false;
        return true;
    }
};
