// The door's log: the line's form, where it goes, when nothing is written,
// and whole lines from many nodes appending at once.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "door/core/door_control.h"
#include "door/core/log.h"
#include "door/core/startup.h"
#include "platform/testing/failing_file_calls.h"
#include "platform/testing/fake_clock.h"
#include "tests/support/log_lines.h"
#include "tests/support/temp_dir.h"

namespace {

// 2026-12-24 22:31:05 in the local time zone.
int64_t local_time_stamp() {
    struct tm when{};
    when.tm_year = 126;
    when.tm_mon = 11;
    when.tm_mday = 24;
    when.tm_hour = 22;
    when.tm_min = 31;
    when.tm_sec = 5;
    when.tm_isdst = -1;
    return static_cast<int64_t>(mktime(&when));
}

TEST(LogLine, CarriesDateTimeNodeAndTheTextMadeHarmless) {
    struct Case {
        const char* text;
        uint16_t node;
        const char* line;
    };
    const Case cases[] = {
        {"John Smith entering door", 1, "2026-12-24 22:31:05 node 1: John Smith entering door\n"},
        {"Exiting door with errorlevel 0", 65535, "2026-12-24 22:31:05 node 65535: Exiting door with errorlevel 0\n"},
        // A message's own line end is not doubled.
        {"No UART at specified port address, cannot continue.\n", 3,
         "2026-12-24 22:31:05 node 3: No UART at specified port address, cannot continue.\n"},
        // A name from a drop file cannot end the line early or reach the
        // sysop's terminal as a control sequence.
        {"Evil\nName\x1b[2J\r\x7f entering door", 2, "2026-12-24 22:31:05 node 2: Evil?Name?[2J?? entering door\n"},
        {"", 4, "2026-12-24 22:31:05 node 4: \n"},
        // A name's bytes are code page 437: they reach the log as UTF-8, so
        // 0x9B (a cent sign there) can never be a terminal's CSI.
        {"J\x81rgen \x9B\x9B\xE1 entering door", 5,
         "2026-12-24 22:31:05 node 5: J\xC3\xBCrgen \xC2\xA2\xC2\xA2\xC3\x9F entering door\n"},
        {"\xB0\xC9\xCD\xBB\xFF", 6, "2026-12-24 22:31:05 node 6: \xE2\x96\x91\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97\xC2\xA0\n"},
    };
    for (const Case& c : cases) {
        char line[LOG_LINE_MAX];
        const int length = log_format_line(line, sizeof line, local_time_stamp(), c.node, c.text);
        EXPECT_EQ(std::string(line, static_cast<size_t>(length)), c.line);
    }
    // A text longer than a line is cut, and the line still ends.
    const std::string long_text(1000, 'x');
    char line[LOG_LINE_MAX];
    const int length = log_format_line(line, sizeof line, local_time_stamp(), 1, long_text.c_str());
    EXPECT_EQ(length, LOG_LINE_MAX - 1);
    EXPECT_EQ(line[length - 1], '\n');
    // A character that does not fit whole is left out: no sequence is cut.
    const std::string wide_text(500, '\xC9');
    const int wide = log_format_line(line, sizeof line, local_time_stamp(), 1, wide_text.c_str());
    const std::string prefix = "2026-12-24 22:31:05 node 1: ";
    ASSERT_EQ((wide - 1 - static_cast<int>(prefix.size())) % 3, 0) << wide;
    EXPECT_GT(wide, LOG_LINE_MAX - 5);
    EXPECT_EQ(line[wide - 1], '\n');
}

// The line's head at the edges of its fields: the first and last second of
// a day, years of fewer and more than four digits, node 0, and a buffer too
// small for the head, which is cut and still ends the line.
TEST(LogLine, HeadKeepsItsFormAtTheEdges) {
    struct Case {
        int year, month, day, hour, minute, second;
        uint16_t node;
        int size;
        const char* line;
    };
    const Case cases[] = {
        {2027, 1, 1, 0, 0, 0, 0, LOG_LINE_MAX, "2027-01-01 00:00:00 node 0: x\n"},
        {1999, 12, 31, 23, 59, 59, 10, LOG_LINE_MAX, "1999-12-31 23:59:59 node 10: x\n"},
        {987, 6, 5, 4, 3, 2, 99, LOG_LINE_MAX, "0987-06-05 04:03:02 node 99: x\n"},
        {12026, 12, 24, 22, 31, 5, 7, LOG_LINE_MAX, "12026-12-24 22:31:05 node 7: x\n"},
        {2026, 12, 24, 22, 31, 5, 7, 12, "2026-12-24\n"},
        {2026, 12, 24, 22, 31, 5, 12345, 34, "2026-12-24 22:31:05 node 12345: \n"},
    };
    for (const Case& c : cases) {
        struct tm when{};
        when.tm_year = c.year - 1900;
        when.tm_mon = c.month - 1;
        when.tm_mday = c.day;
        when.tm_hour = c.hour;
        when.tm_min = c.minute;
        when.tm_sec = c.second;
        when.tm_isdst = -1;
        const auto stamp = static_cast<int64_t>(mktime(&when));
        char line[LOG_LINE_MAX];
        const int length = log_format_line(line, c.size, stamp, c.node, "x");
        EXPECT_EQ(std::string(line, static_cast<size_t>(length)), c.line) << c.year << " " << c.size;
        EXPECT_EQ(line[length], '\0');
    }
}

class DoorLog : public ::testing::Test {
protected:
    void SetUp() override {
        door_reset_runtime();
        fake.clock.epoch = local_time_stamp();
    }
    void TearDown() override { door_reset_runtime(); }
    ScopedFakeClock fake;
    TempDir dir;
};

TEST_F(DoorLog, EventsAppendToDoorLogWithTheirTexts) {
    dir.write("DOOR.LOG", "an older line\n");
    door.node_number = 3;
    log_event(LOG_ENTERING, "Ann Lee");
    log_event(LOG_SHELL_START);
    log_event(LOG_EXIT_ERRORLEVEL, nullptr, 4);
    door.log_messages[LOG_CHAT_START] = "100% chat";  // a door's own text, not a format
    log_event(LOG_CHAT_START);
    EXPECT_EQ(dir.read("DOOR.LOG"),
              "an older line\n"
              "2026-12-24 22:31:05 node 3: Ann Lee entering door\n"
              "2026-12-24 22:31:05 node 3: Invoking operating system shell\n"
              "2026-12-24 22:31:05 node 3: Exiting door with errorlevel 4\n"
              "2026-12-24 22:31:05 node 3: 100% chat\n");
}

TEST_F(DoorLog, LogFileNameAndDisableLoggingAreHonoured) {
    std::snprintf(door.log_file_name, sizeof door.log_file_name, "logs\\vorna.log");
    std::filesystem::create_directories(dir.file("logs"));
    log_event(LOG_EXITING);
    EXPECT_EQ(dir.read("logs/vorna.log"), "2026-12-24 22:31:05 node 0: Exiting door\n");
    EXPECT_FALSE(dir.exists("DOOR.LOG"));

    log_close();
    door.log_disabled = 1;
    log_event(LOG_EXITING);
    EXPECT_EQ(dir.read("logs/vorna.log"), "2026-12-24 22:31:05 node 0: Exiting door\n");
}

TEST_F(DoorLog, AnExistingLogInAnotherLetterCaseIsAppendedTo) {
    dir.write("door.log", "an older line\n");
    std::filesystem::create_directories(dir.file("Logs"));
    log_event(LOG_EXITING);
    log_close();
    std::snprintf(door.log_file_name, sizeof door.log_file_name, "LOGS\\vorna.log");
    log_event(LOG_EXITING);
    EXPECT_EQ(dir.read("door.log"), "an older line\n2026-12-24 22:31:05 node 0: Exiting door\n");
    EXPECT_FALSE(dir.exists("DOOR.LOG"));
    EXPECT_EQ(dir.read("Logs/vorna.log"), "2026-12-24 22:31:05 node 0: Exiting door\n");
}

TEST_F(DoorLog, WhatIsNoOrdinaryFileIsLeftAloneAndTheDoorGoesOn) {
    // A FIFO nobody reads would block an ordinary open; a directory or a
    // missing directory cannot be written. None of them stops the door.
    ASSERT_EQ(mkfifo(dir.file("fifo.log").c_str(), 0600), 0);
    std::filesystem::create_directories(dir.file("dir.log"));
    for (const char* name : {"fifo.log", "dir.log", "missing/door.log"}) {
        door_reset_runtime();
        std::snprintf(door.log_file_name, sizeof door.log_file_name, "%s", name);
        const auto start = std::chrono::steady_clock::now();
        log_event(LOG_EXITING);
        log_event(LOG_EXITING);
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 1.0) << name;
    }
    // A FIFO with a reader is still no log file: nothing is written to it.
    const int reader = open(dir.file("fifo.log").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    door_reset_runtime();
    std::snprintf(door.log_file_name, sizeof door.log_file_name, "fifo.log");
    log_event(LOG_EXITING);
    char byte = 0;
    EXPECT_EQ(read(reader, &byte, 1), 0);
    close(reader);
}

TEST_F(DoorLog, ManyNodesAppendingAtOnceGiveWholeLines) {
    constexpr int kNodes = 8;
    constexpr int kLinesEach = 300;
    const std::string filler(150, 'x');
    std::vector<pid_t> children;
    for (int node = 1; node <= kNodes; ++node) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            door.node_number = static_cast<uint16_t>(node);
            for (int i = 0; i < kLinesEach; ++i) log_text((std::to_string(i) + " " + filler).c_str());
            _exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
    }
    const std::vector<std::string> lines = lines_of(dir.read("DOOR.LOG"));
    ASSERT_EQ(lines.size(), static_cast<size_t>(kNodes * kLinesEach));
    const std::regex form("2026-12-24 22:31:05 node ([0-9]+): ([0-9]+) " + filler);
    std::set<std::pair<int, int>> seen;
    for (const std::string& line : lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, form)) << line;
        seen.insert({std::stoi(m[1]), std::stoi(m[2])});
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(kNodes * kLinesEach));
}


TEST_F(DoorLog, AFullDiskNeverGluesTheNextNodesLineToATornOne) {
    dir.write("DOOR.LOG", "an older line\n");
    const auto old_size = static_cast<rlim_t>(dir.read("DOOR.LOG").size());
    // No room to reserve (the file system's free room unknown, so room is
    // reserved): the line is not written at all.
    {
        FailingFileCalls calls({{FileCall::fstatfs, 1, EIO}, {FileCall::fallocate, 1, ENOSPC}});
        door.node_number = 3;
        log_text("Bob Stone entering door");
        EXPECT_TRUE(calls.all_met());
        EXPECT_EQ(calls.calls(FileCall::write), 0);
    }
    log_close();
    // Room for only a part of the line (the file size limit stands for a
    // disk that fills up during the write): node 4 leaves a part, and node
    // 5's line after it is still a line of its own.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{old_size + 20, old_size + 20};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
        door.node_number = 4;
        log_text("Carol White entering door");
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    door.node_number = 5;
    log_text("Carol White entering door");
    EXPECT_EQ(dir.read("DOOR.LOG"),
              "an older line\n"
              "2026-12-24 22:31:05\n"
              "2026-12-24 22:31:05 node 5: Carol White entering door\n");
}

TEST_F(DoorLog, ANewLogIsWritableByOwnerAndGroupOnlyWhateverTheUmask) {
    for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}}) {
        log_close();
        std::filesystem::remove(dir.file("DOOR.LOG"));
        const mode_t previous = umask(mask);
        log_event(LOG_EXITING);
        umask(previous);
        struct stat st{};
        ASSERT_EQ(stat(dir.file("DOOR.LOG").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0660u) << "umask " << std::oct << mask;
    }
    // An existing log keeps its mode.
    log_close();
    ASSERT_EQ(chmod(dir.file("DOOR.LOG").c_str(), 0640), 0);
    log_event(LOG_EXITING);
    struct stat st{};
    ASSERT_EQ(stat(dir.file("DOOR.LOG").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(lines_of(dir.read("DOOR.LOG")).size(), 2u);
}

TEST_F(DoorLog, ANewLogTakesTheGroupOfItsDirectory) {
    if (geteuid() != 0) GTEST_SKIP() << "giving a directory another group needs root";
    constexpr gid_t kGroup = 4242;
    std::filesystem::create_directories(dir.file("game"));
    ASSERT_EQ(chown(dir.file("game").c_str(), static_cast<uid_t>(-1), kGroup), 0);
    std::snprintf(door.log_file_name, sizeof door.log_file_name, "game/DOOR.LOG");
    log_event(LOG_EXITING);
    struct stat st{};
    ASSERT_EQ(stat(dir.file("game/DOOR.LOG").c_str(), &st), 0);
    EXPECT_EQ(st.st_gid, kGroup);
    EXPECT_EQ(st.st_mode & 07777, 0660u);
}

// Under a BBS that runs each caller's door as the caller's own user, the
// first caller's door makes the log and every other caller's door of the
// BBS's group appends to it, whatever umask the first one had.
TEST_F(DoorLog, CallersRunAsTheirOwnUsersShareTheLogTheFirstOneMade) {
    if (geteuid() != 0) GTEST_SKIP() << "running as other users needs root";
    constexpr gid_t kBbsGroup = 4244;
    ASSERT_EQ(chown(dir.path().c_str(), 0, kBbsGroup), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), 0775), 0);
    for (const uid_t caller : {uid_t{4245}, uid_t{4246}}) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const gid_t groups[] = {kBbsGroup};
            if (setgroups(1, groups) != 0 || setgid(caller) != 0 || setuid(caller) != 0) _exit(2);
            umask(022);
            door.node_number = static_cast<uint16_t>(caller - 4244);
            log_text("entering door");
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(log_of_node(dir.read("DOOR.LOG"), 1), std::vector<std::string>{"entering door"});
    EXPECT_EQ(log_of_node(dir.read("DOOR.LOG"), 2), std::vector<std::string>{"entering door"});
}

TEST_F(DoorLog, ALinkIsFollowedOnlyToAnOrdinaryFileOfTheDirectorysOwner) {
    const bool root = geteuid() == 0;
    constexpr uid_t kOtherUser = 4243;
    dir.write("mine.txt", "");
    dir.write("theirs.txt", "");
    if (root) {
        ASSERT_EQ(chown(dir.file("theirs.txt").c_str(), kOtherUser, static_cast<gid_t>(-1)), 0);
    }
    std::filesystem::create_directories(dir.file("a directory"));
    struct Case {
        const char* target;
        bool written;      // the line reaches the target
        bool needs_root;
    };
    const Case cases[] = {
        {"mine.txt", true, false},
        {"theirs.txt", false, true},     // another user's file through our directory's link
        {"gone.txt", false, false},      // dangling: its target is never created
        {"a directory", false, false},
    };
    for (const Case& c : cases) {
        if (c.needs_root && !root) continue;
        log_close();
        std::filesystem::remove(dir.file("DOOR.LOG"));
        std::filesystem::create_symlink(c.target, dir.file("DOOR.LOG"));
        log_event(LOG_EXITING);
        const bool is_file = std::filesystem::is_regular_file(dir.file(c.target));
        EXPECT_EQ(is_file && !dir.read(c.target).empty(), c.written) << c.target;
        if (std::string(c.target) == "gone.txt") {
            EXPECT_FALSE(dir.exists("gone.txt"));
        }
    }
}

}  // namespace
