// The system calls of the file service, in one table: opening, reading and
// appending to files, replacing a file's content, looking at names and
// walking directories, the working directory. The service makes every such
// call through the table in use, which holds the real calls unless a test
// has installed one of its own: a test double makes the Nth read, write,
// fsync, rename or any other of them fail with the error it chooses, and
// shows what the service (and the door above it) does then.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <cstdio>

struct stat;
struct statfs;

struct PlatFileCalls {
    int (*open)(const char* path, int flags, mode_t mode);
    int (*mkostemp)(char* pattern, int flags);
    ssize_t (*pread)(int fd, void* buffer, size_t size, off_t offset);
    ssize_t (*pwrite)(int fd, const void* data, size_t size, off_t offset);
    ssize_t (*copy_file_range)(int from, loff_t* from_offset, int to, loff_t* to_offset, size_t size,
                               unsigned flags);
    int (*fsync)(int fd);
    int (*fstat)(int fd, struct stat* info);
    int (*fchown)(int fd, uid_t owner, gid_t group);
    int (*fchmod)(int fd, mode_t mode);
    int (*fallocate)(int fd, int mode, off_t offset, off_t length);
    int (*ftruncate)(int fd, off_t length);
    int (*linkat)(int from_directory, const char* from, int to_directory, const char* to, int flags);
    int (*rename)(const char* from, const char* to);
    int (*unlink)(const char* path);
    ssize_t (*write)(int fd, const void* data, size_t size);
    int (*fstatfs)(int fd, struct statfs* info);
    ssize_t (*read)(int fd, void* buffer, size_t size);
    int (*close)(int fd);
    int (*stat)(const char* path, struct stat* info);
    int (*lstat)(const char* path, struct stat* info);
    int (*fstatat)(int directory, const char* path, struct stat* info, int flags);
    int (*unlinkat)(int directory, const char* path, int flags);
    int (*fcntl)(int fd, int command, int argument);  // the commands that take an int or nothing
    off_t (*lseek)(int fd, off_t offset, int whence);
    int (*access)(const char* path, int mode);
    DIR* (*opendir)(const char* path);
    DIR* (*fdopendir)(int fd);
    struct dirent* (*readdir)(DIR* directory);
    int (*closedir)(DIR* directory);
    char* (*getcwd)(char* buffer, size_t size);
    int (*chdir)(const char* path);
    char* (*realpath)(const char* path, char* resolved);
    FILE* (*fopen)(const char* path, const char* mode);
    int (*close_range)(unsigned first, unsigned last, int flags);
    // openat2(2) from the working directory with RESOLVE_BENEATH,
    // RESOLVE_NO_XDEV and RESOLVE_NO_MAGICLINKS.
    int (*open_beneath)(const char* path, int flags);
    // faccessat(2) from the working directory, for the effective user.
    int (*faccessat)(const char* path, int mode);
    // getdents64(2): a directory's entries, read into a buffer.
    ssize_t (*getdents)(int fd, void* buffer, size_t size);
};

// The real system calls.
const PlatFileCalls& plat_real_file_calls();
// The table in use.
const PlatFileCalls& plat_file_calls();
// Installs a table (a test double); nullptr puts the real calls back.
void plat_set_file_calls(const PlatFileCalls* calls);
