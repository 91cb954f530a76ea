// Replacing a file's content as a whole, the way the drop files and
// EXITINFO.BBS are written back: the picture a BBS finds afterwards for
// every kind of file and directory it may have handed the door.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <string>
#include <vector>

#include "door/util/files.h"
#include "platform/testing/failing_file_calls.h"
#include "tests/support/killed_rewrite.h"
#include "tests/support/temp_dir.h"

namespace {

// Permissions do not bind the superuser: where the test runs as one, the
// replacement runs as an ordinary user in a child process. Returns what
// file_replace returned.
bool replace_as_user(const TempDir& dir, const std::function<bool()>& replace) {
    if (geteuid() != 0) return replace();
    std::filesystem::permissions(dir.path(), std::filesystem::perms::all, std::filesystem::perm_options::add);
    const pid_t child = fork();
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        _exit(replace() ? 1 : 0);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) > 1) {
        ADD_FAILURE() << "the replacement as an ordinary user did not run";
        return false;
    }
    return WEXITSTATUS(status) == 1;
}

ino_t inode(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

std::vector<std::string> names_in(const std::string& path) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path)) names.push_back(entry.path().filename());
    return names;
}

// Runs body in a child process; true when it returned true.
bool in_child(const std::function<bool()>& body) {
    const pid_t child = fork();
    if (child == 0) _exit(body() ? 1 : 0);
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        ADD_FAILURE() << "the child did not run to its end";
        return false;
    }
    return WEXITSTATUS(status) == 1;
}

struct stat stat_of(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info;
}

constexpr char kOld[] = "the old content, longer than the new one\r\n";
constexpr char kNew[] = "new\r\n";

TEST(FileReplace, AnOrdinaryFileIsReplacedByANewOneWithItsPermissions) {
    // Modes the umask leaves whole and modes it would cut, set-id bits too.
    const mode_t old_mask = umask(022);
    for (const mode_t mode : {0640, 0666, 0602, 02664}) {
        SCOPED_TRACE(mode);
        TempDir dir;
        dir.write("node/DOOR.SYS", kOld);
        ASSERT_EQ(chmod(dir.file("node/DOOR.SYS").c_str(), mode), 0);
        const ino_t before = inode(dir.file("node/DOOR.SYS"));
        EXPECT_TRUE(file_replace("node\\door.sys", kNew, false));  // a DOS path, any letter case
        EXPECT_EQ(dir.read("node/DOOR.SYS"), kNew);
        EXPECT_NE(inode(dir.file("node/DOOR.SYS")), before);
        struct stat after {};
        ASSERT_EQ(::stat(dir.file("node/DOOR.SYS").c_str(), &after), 0);
        EXPECT_EQ(after.st_mode & 07777, mode);
        EXPECT_EQ(names_in(dir.file("node")), std::vector<std::string>{"DOOR.SYS"});  // no stray file beside it
    }
    umask(old_mask);
}

// The start's look for leftovers and the write-back at the end make the
// calls they need and no more: one look at the file and one at the name a
// killed rewrite leaves; a new file given the old one's place.
TEST(FileReplace, TheStartsLookAndTheWriteBackMakeNoCallTheyDoNotNeed) {
    TempDir dir;
    dir.write("node/DOOR.SYS", kOld);
    ASSERT_EQ(chmod(dir.file("node/DOOR.SYS").c_str(), 0644), 0);
    const mode_t old_mask = umask(022);
    {
        FailingFileCalls calls({});
        file_clear_replace_leftovers("node/DOOR.SYS");
        EXPECT_EQ(calls.calls(FileCall::lstat), 2);
        EXPECT_EQ(calls.calls(FileCall::open) + calls.calls(FileCall::opendir) + calls.calls(FileCall::stat), 0);
    }
    FailingFileCalls calls({});
    EXPECT_TRUE(file_replace("node/DOOR.SYS", kNew, false));
    umask(old_mask);
    EXPECT_EQ(dir.read("node/DOOR.SYS"), kNew);
    const std::pair<FileCall, int> expected[] = {
        {FileCall::lstat, 1}, {FileCall::stat, 0},  {FileCall::faccessat, 1}, {FileCall::open, 1},
        {FileCall::fstat, 1}, {FileCall::fchown, 0}, {FileCall::fchmod, 0},   {FileCall::pwrite, 1},
        {FileCall::fsync, 1}, {FileCall::linkat, 1}, {FileCall::rename, 1},
    };
    for (const auto& [call, count] : expected) EXPECT_EQ(calls.calls(call), count) << static_cast<int>(call);
}

TEST(FileReplace, ThroughASymbolicLinkTheFileItNamesIsReplaced) {
    TempDir dir;
    dir.write("real/DOOR.SYS", kOld);
    std::filesystem::create_directories(dir.file("node"));
    std::filesystem::create_symlink(dir.file("real/DOOR.SYS"), dir.file("node/DOOR.SYS"));
    EXPECT_TRUE(file_replace("node/DOOR.SYS", kNew, false));
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("node/DOOR.SYS")));
    EXPECT_EQ(dir.read("real/DOOR.SYS"), kNew);
}

// Where a new file cannot take the old one's place, the old file is
// rewritten in place, and cut to the new length.
TEST(FileReplace, AFileWithASecondNameOrInADirectoryThatTakesNoNewFileIsRewrittenInPlace) {
    struct Case {
        const char* label;
        bool second_name;
        bool locked_directory;
    };
    for (const Case& c : {Case{"second name", true, false}, Case{"directory takes no new file", false, true}}) {
        TempDir dir;
        dir.write("node/DOOR.SYS", kOld);
        ASSERT_EQ(chmod(dir.file("node/DOOR.SYS").c_str(), 0666), 0);
        if (c.second_name) {
            ASSERT_EQ(link(dir.file("node/DOOR.SYS").c_str(), dir.file("node/OTHER").c_str()), 0);
        }
        const ino_t before = inode(dir.file("node/DOOR.SYS"));
        if (c.locked_directory) {
            ASSERT_EQ(chmod(dir.file("node").c_str(), 0555), 0);
        }
        const std::string path = dir.file("node/DOOR.SYS");
        const auto replace = [&] { return file_replace(path.c_str(), kNew, false); };
        EXPECT_TRUE(c.locked_directory ? replace_as_user(dir, replace) : replace()) << c.label;
        chmod(dir.file("node").c_str(), 0755);
        EXPECT_EQ(dir.read("node/DOOR.SYS"), kNew) << c.label;
        EXPECT_EQ(inode(dir.file("node/DOOR.SYS")), before) << c.label;
        if (c.second_name) {
            EXPECT_EQ(dir.read("node/OTHER"), kNew) << c.label;
        }
    }
}

TEST(FileReplace, WhatCannotBeWrittenOrIsNoOrdinaryFileIsLeftAlone) {
    TempDir dir;
    dir.write("DOOR.SYS", kOld);
    ASSERT_EQ(chmod(dir.file("DOOR.SYS").c_str(), 0444), 0);
    const std::string path = dir.file("DOOR.SYS");
    EXPECT_FALSE(replace_as_user(dir, [&] { return file_replace(path.c_str(), kNew, true); }));
    EXPECT_EQ(dir.read("DOOR.SYS"), kOld);

    std::filesystem::create_directories(dir.file("CHAIN.TXT"));
    EXPECT_FALSE(file_replace("CHAIN.TXT", kNew, true));
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("CHAIN.TXT")));
    EXPECT_EQ(names_in(dir.path()).size(), 2u);
}

TEST(FileReplace, AMissingFileIsCreatedOnlyWhenAskedFor) {
    TempDir dir;
    EXPECT_FALSE(file_replace("EXITINFO.BBS", kNew, false));
    EXPECT_FALSE(dir.exists("EXITINFO.BBS"));
    EXPECT_TRUE(file_replace("DORINFO1.DEF", kNew, true));
    EXPECT_EQ(dir.read("DORINFO1.DEF"), kNew);
    EXPECT_FALSE(file_replace("gone/DORINFO1.DEF", kNew, true));  // nor a directory for it
}

// A file that no one may write is a BBS's way of saying it wants it left
// alone; a door running as the superuser honours that too.
TEST(FileReplace, AFileWhoseModeLetsNoOneWriteItIsLeftAloneWhoeverRunsTheDoor) {
    for (const mode_t mode : {0444, 0400, 0000}) {
        TempDir dir;
        dir.write("DOOR.SYS", kOld);
        ASSERT_EQ(chmod(dir.file("DOOR.SYS").c_str(), mode), 0);
        EXPECT_FALSE(file_replace("DOOR.SYS", kNew, true)) << std::oct << mode;
        ASSERT_EQ(chmod(dir.file("DOOR.SYS").c_str(), 0644), 0);
        EXPECT_EQ(dir.read("DOOR.SYS"), kOld) << std::oct << mode;
    }
}

// A link in the drop file's place is followed only to the BBS's own
// ordinary file: not to what a link planted by someone else may name, and
// a link whose file is gone stays a link to nothing.
TEST(FileReplace, ALinkIsFollowedOnlyToAnOrdinaryFileOfTheDirectorysOwner) {
    struct Case {
        const char* label;
        std::function<std::string(const TempDir&)> make_target;  // the link's target
        bool needs_superuser;
    };
    const Case cases[] = {
        {"a file that is gone", [](const TempDir& d) { return d.file("gone/DOOR.SYS"); }, false},
        {"a directory", [](const TempDir& d) {
             std::filesystem::create_directories(d.file("adir"));
             return d.file("adir");
         }, false},
        {"a device", [](const TempDir&) { return std::string("/dev/null"); }, false},
        {"another user's file", [](const TempDir& d) {
             d.write("other/passwd", kOld);
             if (chown(d.file("other/passwd").c_str(), 65534, 65534) != 0) ADD_FAILURE() << "chown";
             return d.file("other/passwd");
         }, true},
    };
    for (const Case& c : cases) {
        if (c.needs_superuser && geteuid() != 0) continue;  // only the superuser can give a file away
        TempDir dir;
        std::filesystem::create_directories(dir.file("node"));
        const std::string target = c.make_target(dir);
        std::filesystem::create_symlink(target, dir.file("node/DOOR.SYS"));
        EXPECT_FALSE(file_replace("node/DOOR.SYS", kNew, true)) << c.label;
        EXPECT_TRUE(std::filesystem::is_symlink(dir.file("node/DOOR.SYS"))) << c.label;
        EXPECT_EQ(std::filesystem::read_symlink(dir.file("node/DOOR.SYS")), target) << c.label;
        if (std::filesystem::is_regular_file(target)) {
            EXPECT_EQ(dir.read("other/passwd"), kOld) << c.label;
        }
        if (std::string(c.label) == "a file that is gone") {
            EXPECT_FALSE(dir.exists("gone/DOOR.SYS"));
        }
    }
}

// The BBS runs as one user, the door as another in the BBS's group: the
// rewritten file must stay the BBS's, with its group, or the BBS can no
// longer read its own 0660 file.
TEST(FileReplace, TheOwnerAndGroupStayTheBbssWhenTheDoorRunsAsAnotherUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs the superuser to set up two users";
    constexpr uid_t kBbsUser = 4321;
    constexpr gid_t kBbsGroup = 4322;
    constexpr uid_t kDoorUser = 65534;
    TempDir dir;
    dir.write("node/DOOR.SYS", kOld);
    const std::string path = dir.file("node/DOOR.SYS");
    ASSERT_EQ(chown(path.c_str(), kBbsUser, kBbsGroup), 0);
    ASSERT_EQ(chmod(path.c_str(), 0660), 0);
    ASSERT_EQ(chmod(dir.file("node").c_str(), 0777), 0);  // the door could put a new file there
    std::filesystem::permissions(dir.path(), std::filesystem::perms::all, std::filesystem::perm_options::add);
    EXPECT_TRUE(in_child([&] {
        const gid_t groups[] = {kBbsGroup};
        if (setgroups(1, groups) != 0 || setgid(65534) != 0 || setuid(kDoorUser) != 0) return false;
        return file_replace(path.c_str(), kNew, false);
    }));
    const struct stat after = stat_of(path);
    EXPECT_EQ(after.st_uid, kBbsUser);
    EXPECT_EQ(after.st_gid, kBbsGroup);
    EXPECT_EQ(after.st_mode & 07777, 0660u);
    EXPECT_EQ(dir.read("node/DOOR.SYS"), kNew);

    // The superuser can give the new file the BBS's owner: it is replaced
    // as a whole and still the BBS's.
    const ino_t before = inode(path);
    EXPECT_TRUE(file_replace(path.c_str(), kOld, false));
    EXPECT_NE(inode(path), before);
    EXPECT_EQ(stat_of(path).st_uid, kBbsUser);
    EXPECT_EQ(stat_of(path).st_gid, kBbsGroup);
}

// A disk that is full, shown here by a file-size limit that the growing
// file would pass: the rewrite fails and the old content is whole, whether
// the file is replaced or rewritten in place.
TEST(FileReplace, ARewriteThatDoesNotFitLeavesTheOldContent) {
    const std::string old_content = std::string(100, 'o') + "\r\n";
    const std::string new_content = std::string(300, 'n') + "\r\n";
    for (const bool in_place : {false, true}) {
        TempDir dir;
        dir.write("DOOR.SYS", old_content);
        if (in_place) {
            ASSERT_EQ(link(dir.file("DOOR.SYS").c_str(), dir.file("OTHER").c_str()), 0);
        }
        const std::string path = dir.file("DOOR.SYS");
        EXPECT_FALSE(in_child([&] {
            signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{150, 150};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return true;
            return file_replace(path.c_str(), new_content, false);
        })) << in_place;
        EXPECT_EQ(dir.read("DOOR.SYS"), old_content) << in_place;
        EXPECT_EQ(names_in(dir.path()).size(), in_place ? 2u : 1u) << in_place;
        // Where it fits, the same rewrite grows the file.
        EXPECT_TRUE(file_replace(path.c_str(), new_content, false)) << in_place;
        EXPECT_EQ(dir.read("DOOR.SYS"), new_content) << in_place;
    }
}

// A full disk itself: a small file system of its own (mounted, where the
// test may, in a mount namespace of the child's own) filled to the last
// page. The growing rewrite needs a page more than there is.
TEST(FileReplace, ARewriteOnAFullDiskLeavesTheOldContent) {
    TempDir dir;
    std::filesystem::create_directories(dir.file("disk"));
    const std::string disk = dir.file("disk");
    const std::string old_content = std::string(4000, 'o') + "\r\n";
    const std::string new_content = std::string(9000, 'n') + "\r\n";
    const pid_t child = fork();
    if (child == 0) {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=256k") != 0)
            _exit(3);
        int failures = 0;
        for (const bool in_place : {false, true}) {
            const std::string path = disk + "/DOOR.SYS";
            {
                std::ofstream out(path, std::ios::binary | std::ios::trunc);
                out << old_content;
            }
            if (in_place && link(path.c_str(), (disk + "/OTHER").c_str()) != 0) _exit(4);
            const std::string filler = disk + "/filler";
            {
                std::ofstream out(filler, std::ios::binary);
                const std::string page(4096, 'f');
                while (out.write(page.data(), page.size()) && out.flush()) {
                }
            }
            if (file_replace(path.c_str(), new_content, false)) ++failures;
            std::ifstream in(path, std::ios::binary);
            if (std::string(std::istreambuf_iterator<char>(in), {}) != old_content) ++failures;
            std::filesystem::remove(filler);
            if (!file_replace(path.c_str(), new_content, false)) ++failures;
            std::filesystem::remove(disk + "/OTHER");
        }
        umount(disk.c_str());
        _exit(failures == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "no file system of its own can be mounted here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the full disk changed the old content or the rewrite failed with room";
}

// A door killed while it writes the file back: once the door starts again
// nothing of the killed run is left beside the drop file.
TEST(FileReplace, AKilledRewriteLeavesNothingBehindOnceTheDoorClearsUp) {
    TempDir dir;
    dir.write("node/DOOR.SYS", kOld);
    const std::string path = dir.file("node/DOOR.SYS");
    const std::string big(8 << 20, 'x');
    for (int round = 0; round < 12; ++round) {
        const pid_t child = fork();
        if (child == 0) {
            for (;;) file_replace(path.c_str(), big, false);
        }
        usleep(static_cast<useconds_t>(2000 + 1500 * round));
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    file_clear_replace_leftovers(path.c_str());
    EXPECT_EQ(names_in(dir.file("node")), std::vector<std::string>{"DOOR.SYS"});
    const std::string content = dir.read("node/DOOR.SYS");
    EXPECT_TRUE(content == kOld || content == big);
}

// In a directory of thousands of files the start does not read them all:
// what a rewrite killed between naming its new file and renaming it leaves
// (the first name every rewrite of that file tries) is still found and
// cleared, with one look.
TEST(FileReplace, ALeftoverInAHugeDirectoryIsClearedWithoutReadingIt) {
    TempDir dir;
    dir.write("node/DOOR.SYS", kOld);
    for (int i = 0; i < 6000; ++i) std::ofstream(dir.file("node/OTHER" + std::to_string(i) + ".TXT"));
    struct stat directory {};
    ASSERT_EQ(stat(dir.file("node").c_str(), &directory), 0);
    ASSERT_GT(directory.st_size, 64 * 1024);
    {
        // The rename and the clearing up after it fail: the new file stays
        // under its temporary name, as a kill at that moment leaves it.
        FailingFileCalls calls({{FileCall::rename, 1, EIO}, {FileCall::unlink, 1, EIO}});
        file_replace(dir.file("node/DOOR.SYS").c_str(), "new\n", false);
        ASSERT_TRUE(calls.all_met());
    }
    std::vector<std::string> left;
    for (const std::string& name : names_in(dir.file("node")))
        if (name.rfind(".DOOR.SYS.", 0) == 0) left.push_back(name);
    ASSERT_EQ(left.size(), 1u);
    file_clear_replace_leftovers(dir.file("node/DOOR.SYS").c_str());
    EXPECT_FALSE(dir.exists("node/" + left.front()));
    EXPECT_TRUE(dir.exists("node/DOOR.SYS"));
    EXPECT_TRUE(dir.exists("node/OTHER5999.TXT"));
}

// A system-call filter that does not know faccessat2 (a container's: EPERM
// or ENOSYS) does not keep the drop file from being written back: the open
// tells whether it may be written.
TEST(FileReplace, AFilterWithoutTheAccessCallStillLetsTheFileBeReplaced) {
    for (const int error : {EPERM, ENOSYS}) {
        SCOPED_TRACE(error);
        TempDir dir;
        dir.write("DOOR.SYS", kOld);
        FailingFileCalls calls({{FileCall::faccessat, 0, error}});
        EXPECT_TRUE(file_replace("DOOR.SYS", kNew, false));
        EXPECT_TRUE(calls.all_met());
        EXPECT_EQ(dir.read("DOOR.SYS"), kNew);
    }
}

// A rewrite that meets the name a killed rewrite left clears the door's
// leftovers of that file away and takes the name, with and without a file
// system that takes unnamed files, for a whole content and a new head.
TEST(FileReplace, ARewriteThatMeetsAKilledRewritesLeftoverClearsItAway) {
    for (const bool head : {false, true}) {
        for (const bool unnamed : {true, false}) {
            SCOPED_TRACE(std::string(head ? "a new head" : "a whole content") + (unnamed ? ", unnamed" : ", named"));
            TempDir dir;
            dir.write("node/DOOR.SYS", kOld);
            const std::string left = leave_killed_rewrite(dir.file("node/DOOR.SYS"), "half");
            ASSERT_FALSE(left.empty());
            dir.write("node/.DOOR.SYS.k1ll3d", "half");  // left by an earlier run
            std::filesystem::last_write_time(dir.file("node/.DOOR.SYS.k1ll3d"),
                                             std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
            dir.write("node/.DOOR.SYS.n0t0ne", "not a leftover: a second name");
            ASSERT_EQ(link(dir.file("node/.DOOR.SYS.n0t0ne").c_str(), dir.file("node/KEPT").c_str()), 0);
            std::vector<FileFault> faults;
            // Which open asks for the unnamed file: a new head opens the
            // old file first.
            if (!unnamed) faults.push_back({FileCall::open, head ? 2 : 1, EOPNOTSUPP});
            FailingFileCalls calls(faults);
            EXPECT_TRUE(head ? file_replace_head(dir.file("node/DOOR.SYS").c_str(), "new")
                             : file_replace(dir.file("node/DOOR.SYS").c_str(), kNew, false));
            EXPECT_EQ(dir.read("node/DOOR.SYS"), head ? "new" + std::string(kOld).substr(3) : std::string(kNew));
            std::vector<std::string> names = names_in(dir.file("node"));
            std::sort(names.begin(), names.end());
            EXPECT_EQ(names, (std::vector<std::string>{".DOOR.SYS.n0t0ne", "DOOR.SYS", "KEPT"}));
        }
    }
}

// A temporary file changed within the last minute may be another rewrite
// of the same file still being written (another node's, as the same
// user): a rewrite that meets it leaves it and takes another name.
TEST(FileReplace, ARewriteLeavesAnotherRewritesYoungFileAlone) {
    TempDir dir;
    dir.write("node/DOOR.SYS", kOld);
    const std::string other = leave_killed_rewrite(dir.file("node/DOOR.SYS"), "being written", std::chrono::seconds(0));
    ASSERT_FALSE(other.empty());
    EXPECT_TRUE(file_replace(dir.file("node/DOOR.SYS").c_str(), kNew, false));
    EXPECT_EQ(dir.read("node/DOOR.SYS"), kNew);
    EXPECT_TRUE(dir.exists("node/" + other));
    EXPECT_EQ(dir.read("node/" + other), "being written");
}

// Only the door's own leftovers of this file go: not another file's, not a
// name of another form, not another user's file, not a second name.
TEST(FileReplace, ClearingUpRemovesOnlyTheDoorsOwnLeftoversOfThatFile) {
    TempDir dir;
    dir.write("node/DOOR.SYS", kOld);
    const std::vector<std::string> kept = {".CHAIN.TXT.Ab12Cd", ".DOOR.SYS.Ab12C", ".DOOR.SYS.Ab12Cde", "DOOR.SYS.Ab12Cd",
                                           ".DOOR.SYS.Ab-2Cd"};
    for (const std::string& name : kept) dir.write("node/" + name, "x");
    dir.write("node/.DOOR.SYS.lInKed", "x");
    ASSERT_EQ(link(dir.file("node/.DOOR.SYS.lInKed").c_str(), dir.file("node/LINKED").c_str()), 0);
    dir.write("node/.DOOR.SYS.0ther1", "x");
    const bool other_user = geteuid() == 0 && chown(dir.file("node/.DOOR.SYS.0ther1").c_str(), 65534, 65534) == 0;
    dir.write("node/.DOOR.SYS.a1B2c3", "x");
    dir.write("node/.DOOR.SYS.ZZZZZZ", "x");
    const std::string first = leave_killed_rewrite(dir.file("node/DOOR.SYS"), "x");
    ASSERT_FALSE(first.empty());
    file_clear_replace_leftovers("node\\door.sys");
    EXPECT_FALSE(dir.exists("node/" + first));
    EXPECT_FALSE(dir.exists("node/.DOOR.SYS.a1B2c3"));
    EXPECT_FALSE(dir.exists("node/.DOOR.SYS.ZZZZZZ"));
    for (const std::string& name : kept) EXPECT_TRUE(dir.exists("node/" + name)) << name;
    EXPECT_TRUE(dir.exists("node/.DOOR.SYS.lInKed"));
    if (other_user) {
        EXPECT_TRUE(dir.exists("node/.DOOR.SYS.0ther1"));
    }
    EXPECT_EQ(dir.read("node/DOOR.SYS"), kOld);
}

// EXITINFO.BBS keeps the bytes behind its record: they are copied, never
// held in memory, however many there are.
TEST(FileReplace, TheHeadOfAFileIsReplacedAndTheRestCopiedAsItStands) {
    TempDir dir;
    std::string old_content(4 << 20, '\0');
    for (size_t i = 0; i < old_content.size(); ++i) old_content[i] = static_cast<char>(i * 7 % 251);
    dir.write("EXITINFO.BBS", old_content);
    for (const bool in_place : {false, true}) {
        if (in_place) {
            ASSERT_EQ(link(dir.file("EXITINFO.BBS").c_str(), dir.file("OTHER").c_str()), 0);
        }
        const std::string head(2363, static_cast<char>(in_place ? 'i' : 'r'));
        EXPECT_TRUE(file_replace_head("exitinfo.bbs", head)) << in_place;
        const std::string now = dir.read("EXITINFO.BBS");
        ASSERT_EQ(now.size(), old_content.size()) << in_place;
        EXPECT_EQ(now.substr(0, head.size()), head) << in_place;
        EXPECT_TRUE(now.compare(head.size(), std::string::npos, old_content, head.size()) == 0) << in_place;
    }
    // A head longer than the file makes it that long.
    dir.write("SHORT.BBS", std::string(452, 's'));
    EXPECT_TRUE(file_replace_head("SHORT.BBS", std::string(476, 'h')));
    EXPECT_EQ(dir.read("SHORT.BBS"), std::string(476, 'h'));
    EXPECT_FALSE(file_replace_head("MISSING.BBS", "x"));
    EXPECT_FALSE(dir.exists("MISSING.BBS"));
}

}  // namespace
