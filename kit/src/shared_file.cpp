// The kit's shared files: the lock, a whole read and a replacement.
#include "tessavane/shared_file.hpp"

#include <algorithm>

#include "door/util/files.h"
#include "platform/clock.h"
#include "platform/file_lock.h"
#include "platform/signals.h"

namespace tessavane {

namespace {

// The longest pause between two tries for a lock someone holds, where the
// system gives no watch of the lock file to block on: a change of a shared
// file takes a few milliseconds, so the wait is short either way.
constexpr std::int64_t kLongestPauseMs = 50;

// The lock file's handle for a scope.
class HeldLock {
public:
    explicit HeldLock(int handle) : handle_(handle) {}
    ~HeldLock() { plat_lock_close(handle_); }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;
    int get() const { return handle_; }

private:
    int handle_;
};

// The watch of the lock file for a scope.
class LockWatch {
public:
    ~LockWatch() { plat_lock_watch_close(watch_); }
    // Made the first time it is needed; -1 where the system gives none.
    int get(const std::string& path) {
        if (!tried_) watch_ = plat_lock_watch_open(path.c_str());
        tried_ = true;
        return watch_;
    }

private:
    int watch_ = -1;
    bool tried_ = false;
};

}  // namespace

SharedFile::SharedFile(std::filesystem::path path, std::chrono::milliseconds lock_timeout, std::size_t limit)
    : path_(std::move(path)), lock_timeout_(lock_timeout), limit_(limit) {}

std::optional<std::string> SharedFile::read() const {
    std::string content;
    if (!file_read_bounded(path_.c_str(), static_cast<uint64_t>(limit_) + 1, content)) return std::nullopt;
    if (content.size() > limit_) return std::nullopt;
    return content;
}

Update SharedFile::update(const std::function<bool(std::string& content)>& change) {
    const std::string lock_path = path_.string() + ".lck";
    HeldLock lock(plat_lock_open(lock_path.c_str()));
    if (lock.get() < 0) return Update::failed;
    const std::int64_t deadline = plat_clock().tick_ms() + lock_timeout_.count();
    LockWatch watch;
    std::int64_t pause = 1;
    for (;;) {
        const PlatLockResult result = plat_lock_try(lock.get());
        if (result == PlatLockResult::locked) break;
        if (result == PlatLockResult::failed) return Update::failed;
        if (plat_signal_pending()) return Update::interrupted;
        const std::int64_t left = deadline - plat_clock().tick_ms();
        if (left <= 0) return Update::busy;
        const int watched = watch.get(lock_path);
        if (watched >= 0) {
            // Blocks until some holder closes the lock file, the time is up
            // or a termination request comes; the watch was made before this
            // look, so a lock given back since the last try is seen.
            if (plat_lock_try(lock.get()) == PlatLockResult::locked) break;
            if (plat_clock().sleep_watching(watched, left)) return Update::interrupted;
            plat_lock_watch_drain(watched);
            continue;
        }
        // The sleep ends early for a termination request.
        if (plat_clock().sleep(std::min({pause, left, kLongestPauseMs}))) return Update::interrupted;
        pause = std::min(pause * 2, kLongestPauseMs);
    }

    std::string content;
    std::error_code error;
    const bool present = std::filesystem::exists(std::filesystem::symlink_status(path_, error));
    if (present) {
        // A file that is there but cannot be read whole is not replaced: its
        // content would be lost.
        if (!file_read_bounded(path_.c_str(), static_cast<uint64_t>(limit_) + 1, content) || content.size() > limit_)
            return Update::failed;
    }
    const std::string before = content;
    if (!change(content) || (present && content == before)) return Update::unchanged;
    return file_replace(path_.c_str(), content, /*create_missing=*/true) ? Update::changed : Update::failed;
}

}  // namespace tessavane
