// Lock files with flock(2): the lock belongs to the open file description,
// so two opens in one process contend as two processes do, and it goes with
// the last descriptor of it (a node that dies gives its lock back).
#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

int plat_lock_open(const char* path) {
    if (path == nullptr || path[0] == '\0') return -1;
    // A lock file is for the nodes of one BBS, its owner's and its group's
    // (as the log is): another user who could open it could hold the lock
    // for ever.
    const int fd = ::open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0660);
    if (fd < 0) return -1;
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

PlatLockResult plat_lock_try(int handle) {
    if (handle < 0) return PlatLockResult::failed;
    for (;;) {
        if (flock(handle, LOCK_EX | LOCK_NB) == 0) return PlatLockResult::locked;
        if (errno == EINTR) continue;
        return errno == EWOULDBLOCK ? PlatLockResult::busy : PlatLockResult::failed;
    }
}

void plat_lock_close(int handle) {
    if (handle < 0) return;
    flock(handle, LOCK_UN);
    ::close(handle);
}

int plat_lock_watch_open(const char* path) {
    if (path == nullptr || path[0] == '\0') return -1;
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch < 0) return -1;
    // A holder opened the file to write (O_RDWR): its close is a write close
    // (a reader's close is no news). A lock file removed or replaced ends
    // the wait too: the next try opens nothing new, but it looks.
    if (inotify_add_watch(watch, path, IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF | IN_DONT_FOLLOW) < 0) {
        ::close(watch);
        return -1;
    }
    return watch;
}

void plat_lock_watch_drain(int watch) {
    if (watch < 0) return;
    alignas(inotify_event) char events[4096];
    while (::read(watch, events, sizeof events) > 0) {
    }
}

void plat_lock_watch_close(int watch) {
    if (watch >= 0) ::close(watch);
}
