// Replacing a file's content as a whole, the way the drop files and
// EXITINFO.BBS are written back: the picture a BBS finds afterwards for
// every kind of file and directory it may have handed the door.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "door/util/files.h"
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

constexpr char kOld[] = "the old content, longer than the new one\r\n";
constexpr char kNew[] = "new\r\n";

TEST(FileReplace, AnOrdinaryFileIsReplacedByANewOneWithItsPermissions) {
    TempDir dir;
    dir.write("node/DOOR.SYS", kOld);
    ASSERT_EQ(chmod(dir.file("node/DOOR.SYS").c_str(), 0640), 0);
    const ino_t before = inode(dir.file("node/DOOR.SYS"));
    EXPECT_TRUE(file_replace("node\\door.sys", kNew, false));  // a DOS path, any letter case
    EXPECT_EQ(dir.read("node/DOOR.SYS"), kNew);
    EXPECT_NE(inode(dir.file("node/DOOR.SYS")), before);
    struct stat after {};
    ASSERT_EQ(::stat(dir.file("node/DOOR.SYS").c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(names_in(dir.file("node")), std::vector<std::string>{"DOOR.SYS"});  // no stray file beside it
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

}  // namespace
