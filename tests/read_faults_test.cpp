// A disk that fails while the door reads and logs: the file service's reads
// made to fail with an I/O error as the drop file or a game file is read,
// and its log appends with a full disk. A file the disk does not give is
// never taken for an empty or a short one (which would be read as garbled
// or as a game without the caller's move, and a drop file so read would be
// written back cut short); the log says which file failed, and a full disk
// costs the line, never the log.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "door/core/door_control.h"
#include "door/core/log.h"
#include "door/core/startup.h"
#include "door/dropfile/dropfile.h"
#include "notifier/turn_scan.h"
#include "platform/testing/failing_file_calls.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/fake_environment.h"
#include "tests/support/drop_files.h"
#include "tests/support/game_files.h"
#include "tests/support/log_lines.h"
#include "tests/support/temp_dir.h"

namespace {

class ReadFaults : public ::testing::Test {
protected:
    void SetUp() override {
        door_reset_runtime();
        turn_reset_state();
        door_allocate_kept_lines();
        door.node_number = 1;
    }
    void TearDown() override { door_reset_runtime(); }

    std::vector<std::string> log() { return log_of_node(dir.exists("DOOR.LOG") ? dir.read("DOOR.LOG") : "", 1); }
    static bool has(const std::vector<std::string>& lines, const std::string& text) {
        for (const std::string& line : lines)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }

    ScopedFakeClock fake;
    TempDir dir;
    FakeEnvironment env;
};

TEST_F(ReadFaults, ADropFileTheDiskDoesNotGiveIsNotReadAndTheCauseSaysSo) {
    struct Case {
        const char* what;
        const char* drop_file_path;
    };
    const Case cases[] = {
        {"the path names the file", "DOOR.SYS"},
        {"the file is found in the directory named", "./"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        const std::string content = door_sys({});
        dir.write("DOOR.SYS", content);
        std::snprintf(door.drop_file_path, sizeof door.drop_file_path, "%s", c.drop_file_path);
        {
            FailingFileCalls calls({{FileCall::read, 0, EIO}});
            drop_read();
            EXPECT_TRUE(calls.all_met());
        }
        EXPECT_EQ(door.drop_file_kind, DROP_NONE);
        EXPECT_NE(std::string(drop_failure_cause()).find("DOOR.SYS: read error"), std::string::npos)
            << drop_failure_cause();
        EXPECT_EQ(dir.read("DOOR.SYS"), content);
        // The same file read without the fault is a drop file.
        SetUp();
        std::snprintf(door.drop_file_path, sizeof door.drop_file_path, "%s", c.drop_file_path);
        drop_read();
        EXPECT_EQ(door.drop_file_kind, DROP_DOOR_SYS_LONG);
    }
}

// The games index is the first file read, the game files come after it.
TEST_F(ReadFaults, AGameFileTheDiskDoesNotGiveIsLoggedAndTheScanGoesOn) {
    struct Case {
        const char* what;
        std::vector<FileFault> faults;
        bool second_game;  // John Smith's move also in game 5, after game 4
        bool found;
        std::vector<std::string> logged;
    };
    const Case cases[] = {
        {"the one game file fails", {{FileCall::read, 2, EIO}}, false, false,
         {"Game file not read: " + dir.path() + "/data/game4.dat: read error",
          "Game files not found: none of the games " + dir.path() + "/data/games.dat names is there (game4.dat)"}},
        {"the first game file fails, the next has the turn", {{FileCall::read, 2, EIO}}, true, true,
         {"Game file not read: " + dir.path() + "/data/game4.dat: read error"}},
        {"the index fails", {{FileCall::read, 0, EIO}}, false, false,
         {"Game files not found: " + dir.path() + "/data/games.dat: read error"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        dir.write("DOOR.LOG", "");
        write_johns_turn(dir);
        if (c.second_game) {
            dir.write("data/games.dat", game_index({0, 0, 4, 5}));
            dir.write("data/game5.dat", game_record("John Smith", "Opponent", 0, 0));
        }
        std::snprintf(door.user_name, sizeof door.user_name, "John Smith");
        {
            FailingFileCalls calls(c.faults);
            turn_scan_games();
            EXPECT_TRUE(calls.all_met());
        }
        log_close();
        EXPECT_EQ(turn_found != 0, c.found);
        EXPECT_EQ(log(), c.logged);
    }
}

// Every node appends to the one log; a full disk loses the line it meets
// and nothing else: no part of it is left for the next line to run on from,
// and the door goes on. (A reservation that finds no room is the log's own
// test; these are the writes that fail whether or not room was reserved.)
TEST_F(ReadFaults, ALogAppendOnAFullDiskLeavesNoPartOfTheLine) {
    struct Case {
        const char* what;
        bool log_there;
        std::vector<FileFault> faults;
        const char* left;  // the log after the line that meets the full disk
    };
    const Case cases[] = {
        {"the write finds the disk full", true, {{FileCall::write, 1, ENOSPC}}, "an older line\n"},
        {"the write finds the user over quota", true, {{FileCall::write, 1, EDQUOT}}, "an older line\n"},
        // The log's first open finds no file, the second opens the
        // directory to look for it in another letter case, the third
        // creates it.
        {"no room for a new log", false, {{FileCall::open, 3, ENOSPC}}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        std::remove(dir.file("DOOR.LOG").c_str());
        if (c.log_there) dir.write("DOOR.LOG", "an older line\n");
        {
            FailingFileCalls calls(c.faults);
            log_text("Bob Stone entering door");
            EXPECT_TRUE(calls.all_met());
        }
        if (c.left == nullptr) {
            EXPECT_FALSE(dir.exists("DOOR.LOG"));
        } else {
            EXPECT_EQ(dir.read("DOOR.LOG"), c.left);
            // Room again: the next line is a line of its own.
            log_text("Exiting door with errorlevel 0");
            const std::string after = dir.read("DOOR.LOG");
            ASSERT_EQ(after.rfind(c.left, 0), 0u) << after;
            EXPECT_EQ(log_of_node(after.substr(std::string(c.left).size()), 1),
                      std::vector<std::string>{"Exiting door with errorlevel 0"});
        }
        log_close();
    }
}

}  // namespace
