// Locks that the door's processes on one machine share: an exclusive lock on
// a lock file, which every node that changes a shared file takes first.
#pragma once

enum class PlatLockResult {
    locked,  // the lock is this handle's
    busy,    // another holder has it
    failed,  // the lock file cannot be opened or locked
};

// Opens the lock file at `path` (a Linux path), creating it (mode 0666 less
// the umask) if it is missing. It is opened without following a symbolic
// link and without waiting; anything but an ordinary file there (a FIFO, a
// device, a directory) is refused. A handle, or -1.
int plat_lock_open(const char* path);
// Takes the exclusive lock without waiting.
PlatLockResult plat_lock_try(int handle);
// Gives the lock back (if held) and closes the handle.
void plat_lock_close(int handle);

// A descriptor that becomes readable when any process closes the lock file
// at `path`: a holder gives its lock back by closing its handle (and a node
// that dies closes it too), so a waiter blocks on this until the lock may be
// free, instead of trying again and again. Take the lock once more after
// making it, as it may have been given back just before. -1 when none can
// be made (the system's limit of watches).
int plat_lock_watch_open(const char* path);
// Takes what made the watch readable, so that it blocks again.
void plat_lock_watch_drain(int watch);
void plat_lock_watch_close(int watch);
