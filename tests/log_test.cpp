// The door's log: the line's form, where it goes, when nothing is written,
// and whole lines from many nodes appending at once.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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

}  // namespace
