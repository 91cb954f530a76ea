// The C++ kit's shared files: nodes (processes) that change one file at
// once lose no change; a lock held too long, a termination request, and files that are
// not what they should be end a change without harm.
#include <gtest/gtest.h>
#include <poll.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <vector>

#include "platform/file_lock.h"
#include "platform/testing/fake_clock.h"
#include "tessavane/shared_file.hpp"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using tessavane::SharedFile;
using tessavane::Update;

TEST(SharedFile, EightNodesChangingAtOnceLoseNoChange) {
    TempDir dir;
    const std::string path = dir.file("ONELINER.DAT");
    constexpr int kNodes = 8;
    constexpr int kChanges = 25;
    // Each node a process of its own, as the nodes of a BBS are.
    std::vector<pid_t> nodes;
    for (int node = 0; node < kNodes; ++node) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            SharedFile wall(path, 30s);
            int failures = 0;
            for (int i = 0; i < kChanges; ++i) {
                const Update result = wall.update([&](std::string& text) {
                    text += "node " + std::to_string(node) + " line " + std::to_string(i) + "\n";
                    return true;
                });
                if (result != Update::changed) ++failures;
            }
            _exit(failures);
        }
        nodes.push_back(child);
    }
    for (size_t node = 0; node < nodes.size(); ++node) {
        int status = -1;
        ASSERT_EQ(waitpid(nodes[node], &status, 0), nodes[node]);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "node " << node << " status " << status;
    }
    const auto content = SharedFile(path).read();
    ASSERT_TRUE(content.has_value());
    std::istringstream lines(*content);
    std::set<std::string> seen;
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) seen.insert(line);
    EXPECT_EQ(count, kNodes * kChanges);
    EXPECT_EQ(seen.size(), static_cast<size_t>(kNodes * kChanges));
}

// Whether a lock file can be watched here: a machine whose other programs
// hold every inotify instance its user may have leaves the wait to tries
// at intervals, which these tests do not count on.
bool lock_watches_available(const std::string& lock_path) {
    const int watch = plat_lock_watch_open(lock_path.c_str());
    if (watch < 0) return false;
    plat_lock_watch_close(watch);
    return true;
}

TEST(SharedFile, ALockHeldPastTheTimeOutLeavesTheFileAsItWas) {
    TempDir dir;
    dir.write("SCORES.DAT", "old");
    const int holder = plat_lock_open(dir.file("SCORES.DAT.lck").c_str());
    ASSERT_EQ(plat_lock_try(holder), PlatLockResult::locked);
    if (!lock_watches_available(dir.file("SCORES.DAT.lck"))) {
        plat_lock_close(holder);
        GTEST_SKIP() << "no inotify instance to be had";
    }
    ScopedFakeClock fake;
    bool changed = false;
    const Update result = SharedFile(dir.file("SCORES.DAT"), 5s).update([&](std::string&) { return changed = true; });
    EXPECT_EQ(result, Update::busy);
    EXPECT_FALSE(changed);
    EXPECT_EQ(dir.read("SCORES.DAT"), "old");
    EXPECT_GE(fake.clock.ms, 5000);
    EXPECT_LT(fake.clock.ms, 5100);
    // The wait blocks on the lock file's watch for the whole time left: no
    // tries between sleeps.
    EXPECT_EQ(fake.clock.sleeps, 1);
    plat_lock_close(holder);
    EXPECT_EQ(SharedFile(dir.file("SCORES.DAT"), 5s).update([](std::string& text) {
        text = "new";
        return true;
    }), Update::changed);
    EXPECT_EQ(dir.read("SCORES.DAT"), "new");
}

// What a waiter blocks on: the lock file's watch wakes it when the holder
// gives the lock back, and not before.
TEST(SharedFile, TheLockFilesWatchWakesWhenTheHolderGivesTheLockBack) {
    TempDir dir;
    const std::string path = dir.file("SCORES.DAT.lck");
    const int holder = plat_lock_open(path.c_str());
    ASSERT_EQ(plat_lock_try(holder), PlatLockResult::locked);
    const int waiter = plat_lock_open(path.c_str());
    ASSERT_EQ(plat_lock_try(waiter), PlatLockResult::busy);
    const int watch = plat_lock_watch_open(path.c_str());
    if (watch < 0) GTEST_SKIP() << "no inotify instance to be had";
    pollfd ready{watch, POLLIN, 0};
    EXPECT_EQ(poll(&ready, 1, 0), 0) << "woken while the lock is held";
    plat_lock_close(holder);
    EXPECT_EQ(poll(&ready, 1, 5000), 1) << "not woken when the lock was given back";
    EXPECT_EQ(plat_lock_try(waiter), PlatLockResult::locked);
    plat_lock_watch_drain(watch);
    EXPECT_EQ(poll(&ready, 1, 0), 0) << "still readable once drained";
    plat_lock_watch_close(watch);
    plat_lock_close(waiter);
}

TEST(SharedFile, ATerminationRequestEndsTheWaitForTheLock) {
    TempDir dir;
    const int holder = plat_lock_open(dir.file("SCORES.DAT.lck").c_str());
    ASSERT_EQ(plat_lock_try(holder), PlatLockResult::locked);
    if (!lock_watches_available(dir.file("SCORES.DAT.lck"))) {
        plat_lock_close(holder);
        GTEST_SKIP() << "no inotify instance to be had";
    }
    ScopedFakeClock fake;
    fake.clock.sleeps_interrupted = true;
    fake.clock.on_release = [&] { fake.clock.ms = 200; };  // the request came 200 ms in
    EXPECT_EQ(SharedFile(dir.file("SCORES.DAT"), 60s).update([](std::string&) { return true; }), Update::interrupted);
    EXPECT_EQ(fake.clock.ms, 200);
    EXPECT_EQ(fake.clock.sleeps, 1);
    plat_lock_close(holder);
}

TEST(SharedFile, FilesThatAreNotWhatTheyShouldBe) {
    struct Case {
        const char* what;
        std::function<void(TempDir&)> prepare;
        bool change;
        Update result;
        std::optional<std::string> after;  // the file's content afterwards; none: no ordinary file
    };
    const std::vector<Case> cases = {
        {"missing_file_is_made", [](TempDir&) {}, true, Update::changed, "added"},
        {"change_declined", [](TempDir& d) { d.write("F.DAT", "kept"); }, false, Update::unchanged, "kept"},
        {"larger_than_the_limit", [](TempDir& d) { d.write("F.DAT", std::string(2000, 'x')); }, true, Update::failed,
         std::string(2000, 'x')},
        {"lock_file_is_a_fifo", [](TempDir& d) { ASSERT_EQ(mkfifo(d.file("F.DAT.lck").c_str(), 0600), 0); }, true,
         Update::failed, std::nullopt},
        {"lock_file_is_a_link", [](TempDir& d) {
             d.write("elsewhere", "");
             ASSERT_EQ(symlink(d.file("elsewhere").c_str(), d.file("F.DAT.lck").c_str()), 0);
         }, true, Update::failed, std::nullopt},
        {"file_is_a_fifo", [](TempDir& d) { ASSERT_EQ(mkfifo(d.file("F.DAT").c_str(), 0600), 0); }, true,
         Update::failed, std::nullopt},
    };
    for (const Case& c : cases) {
        TempDir dir;
        c.prepare(dir);
        SharedFile file(dir.file("F.DAT"), 1s, 1000);
        const Update result = file.update([&](std::string& text) {
            text += "added";
            return c.change;
        });
        EXPECT_EQ(result, c.result) << c.what;
        std::optional<std::string> after;
        if (std::filesystem::is_regular_file(std::filesystem::symlink_status(dir.file("F.DAT")))) after = dir.read("F.DAT");
        EXPECT_EQ(after, c.after) << c.what;
    }
}

}  // namespace
