/*
 * Runs door_exit and door_exit_at_program_end against a fake clock, a recording screen and a
 * captured serial line, then checks what they leave in the door record, in EXITINFO.BBS, on the
 * screen and on the line. The fixture builds a started session by hand, and the tests adjust the
 * global door record before they call the exit. With exit_returns at 1 door_exit comes back to the
 * test; the death tests set it to 0, so that the process ends. An exit uses up the session, so
 * tests that loop over cases call TearDown and SetUp again for each one.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "door/config/config.h"
#include "door/console/screen.h"
#include "door/core/door_control.h"
#include "door/core/startup.h"
#include "door/dropfile/door_exit.h"
#include "door/dropfile/dropfile.h"
#include "door/dropfile/exitinfo.h"
#include "door/kernel/input_queue.h"
#include "door/serial/port.h"
#include "platform/serial.h"
#include "platform/testing/capture_serial.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/headless_video.h"
#include "tests/support/config_text.h"
#include "tests/support/temp_dir.h"

namespace {

// Keeps a copy of the screen's characters whenever the cursor shape changes,
// which the console does as a popup opens and closes.
class RecordingVideo : public HeadlessVideo {
public:
    void set_cursor_shape(uint16_t value) override {
        HeadlessVideo::set_cursor_shape(value);
        std::string text;
        // Characters and attributes alternate in cells, so a step of two picks the characters
        // alone. Rows follow one another without a line break.
        for (int i = 0; i < VIDEO_BYTES; i += 2) text.push_back(static_cast<char>(cells[i]));
        pictures.push_back(text);
    }
    bool showed(const std::string& text) const {
        // Searches the kept pictures, so it still finds a popup that has closed since;
        // screen_text() reads the cells as they stand now.
        for (const std::string& picture : pictures)
            if (picture.find(text) != std::string::npos) return true;
        return false;
    }
    std::string screen_text() const {
        std::string text;
        for (int i = 0; i < VIDEO_BYTES; i += 2) text.push_back(static_cast<char>(cells[i]));
        return text;
    }
    std::vector<std::string> pictures;
};

// The casts to uint8_t come first because a plain char may be signed: a byte of 0x80 or more would
// otherwise extend its sign over the high half. Bytes 00 4B give 0x4B00, which is 19200.
uint16_t le16(const std::string& bytes, int offset) {
    return static_cast<uint16_t>(static_cast<uint8_t>(bytes[offset]) | (static_cast<uint8_t>(bytes[offset + 1]) << 8));
}

// Low byte first, the order le16 reads: 100 is stored as 64 00. Indexing does not lengthen the
// string, so it must already reach past offset + 1.
void put16(std::string& bytes, int offset, uint16_t value) {
    bytes[offset] = static_cast<char>(value & 0xFF);
    bytes[offset + 1] = static_cast<char>(value >> 8);
}

class DoorExit : public ::testing::Test {
protected:
    // The reset comes first, so that the screen, the serial line and the session fields set below
    // are not undone by it.
    void SetUp() override {
        door_reset_runtime();
        plat_set_video(&video);
        plat_set_serial_driver(&serial);
        scr_init();
        door.exit_returns = 1;
        door.clear_screen_on_exit = 1;
        door.text_ending_call = "Ending call...";
        door.text_program_exiting = "Program is exiting...";
        // A started session as start-up leaves it.
        door_set_started(true);
        // The start time is taken from the fake clock, so the minutes a session lasted are exactly
        // those a test adds with spend_minutes().
        door_set_session_start_time(fake.clock.calendar_time());
        door_allocate_kept_lines();
        ASSERT_EQ(door_input_queue_create(128), RC_OK);
        door.drop_file_kind = DROP_NONE;
        drop_set_found_directory(dir.path().c_str());
    }
    // Runs more than once in tests that loop over cases. The members themselves are not rebuilt
    // between cases, so files in dir and the pictures in video carry over. Screen and driver are
    // detached here, before the members are destroyed.
    void TearDown() override {
        door_reset_runtime();
        plat_use_linux_serial_driver();
        plat_set_video(nullptr);
    }

    // The speed goes into both fields: door.baud makes the session a remote one, and
    // drop_file_baud is the speed the exit puts back. A failed ASSERT leaves only this helper, not
    // the test that called it.
    void open_remote_port(uint32_t bps = 19200) {
        ASSERT_EQ(door_port_create(), RC_OK);
        port_set_method(door_port(), PORT_METHOD_FOSSIL);
        ASSERT_EQ(port_open(door_port()), RC_OK);
        door.baud = bps;
        door.drop_file_baud = bps;
    }

    // An EXITINFO.BBS of the given size read as start-up reads it.
    void load_exitinfo(std::string bytes) {
        // The file lands in the directory that SetUp recorded as the drop file's, which is where
        // exitinfo_read is pointed on the next line.
        dir.write("EXITINFO.BBS", bytes);
        exitinfo_read(drop_view().drop_found_dir);
        ASSERT_EQ(door.extended_info_loaded, 1);
    }

    void spend_minutes(int minutes) { fake.clock.advance_seconds(60 * minutes); }

    ScopedFakeClock fake;
    RecordingVideo video;
    CaptureSerial serial;
    TempDir dir;
};

TEST_F(DoorExit, EndsTheSessionAndReleasesWhatStartUpAllocated) {
    door_exit(0, false);
    EXPECT_EQ(door_is_started(), 0);
    EXPECT_FALSE(door_exit_under_way());
    EXPECT_EQ(door_input_queue(), nullptr);
    for (char* line : door_kept_lines()) EXPECT_EQ(line, nullptr);
    EXPECT_TRUE(video.showed("Program is exiting..."));
    EXPECT_FALSE(video.showed("Ending call..."));
}

TEST_F(DoorExit, NestedCallReturnsAtOnce) {
    // Static, so that the hook can count without capturing anything. It is zeroed on its own line
    // because a static keeps its value if the test is repeated in one process.
    static int hook_calls;
    hook_calls = 0;
    door.before_exit_hook = [] {
        ++hook_calls;
        door_exit(2, true);  // ignored while the exit runs
        // The outer exit has not released anything yet.
        EXPECT_NE(door_kept_lines()[0], nullptr);
        EXPECT_EQ(door_is_started(), 1);
    };
    // The one settling gives 10 + 30 = 40; adding the withheld minutes a second time would give
    // 70.
    door.withheld_minutes = 30;
    door.time_left = 10;
    door_exit(0, false);
    EXPECT_EQ(hook_calls, 1);
    EXPECT_EQ(door.time_left, 40);  // the withheld minutes went back once
}

TEST_F(DoorExit, CallWhileExitIsRunningChangesNothing) {
    // Marks an exit as running without doing any of its work, so the call to door_exit below meets
    // the same state as a nested one.
    ASSERT_TRUE(door_exit_begin());
    door.withheld_minutes = 30;
    door.time_left = 10;
    door_exit(0, false);
    EXPECT_EQ(door.time_left, 10);
    EXPECT_EQ(door_is_started(), 1);
    EXPECT_NE(door_input_queue(), nullptr);
    EXPECT_NE(door_kept_lines()[0], nullptr);
    EXPECT_TRUE(door_exit_under_way());
    // The ignored call did not clear the mark set by door_exit_begin, so the test takes it away
    // itself.
    door_exit_reset_state();
}

TEST_F(DoorExit, TimeIsSettledIntoTheFullRecord) {
    struct Case {
        const char* what;
        int16_t drop_time_left;
        uint16_t withheld;
        int16_t time_left_now;  // after ten minutes in the door
        int16_t written_time_left;
        uint16_t minutes_used;  // 100 before
    };
    // The time written is time_left_now plus the withheld minutes. It is compared with the drop
    // file's time less the ten minutes spent, and the difference comes off the minutes used. Third
    // case: 60 - 10 = 50 were due and 55 are left, so five were added and 100 becomes 95. First
    // case: 50 + 30 = 80 equals 90 - 10, so 100 stays.
    const Case cases[] = {
        {"30 withheld, nothing added", 90, 30, 50, 80, 100},
        {"nothing withheld or added", 60, 0, 50, 50, 100},
        {"5 minutes added", 60, 0, 55, 55, 95},
        {"10 minutes taken", 60, 0, 40, 40, 110},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        std::string bytes(2363, '\0');
        bytes[1202] = 1;
        // Offset 721 holds the minutes used today in this record, and 1293, read back below, the
        // time left.
        put16(bytes, 721, 100);
        load_exitinfo(bytes);
        door.drop_file_time_left = c.drop_time_left;
        door.withheld_minutes = c.withheld;
        door.time_left = c.time_left_now;
        spend_minutes(10);
        door_exit(0, false);
        EXPECT_EQ(door.time_left, c.written_time_left);
        EXPECT_EQ(door.user_minutes_used_today, c.minutes_used);
        const std::string after = dir.read("EXITINFO.BBS");
        EXPECT_EQ(static_cast<int16_t>(le16(after, 1293)), c.written_time_left);
        EXPECT_EQ(le16(after, 721), c.minutes_used);
    }
}

TEST_F(DoorExit, TimeIsSettledIntoTheShortRecordLimitAndMinutesUsed) {
    struct Case {
        int16_t time_left_now;
        uint16_t limit;         // 120 before
        uint16_t minutes_used;  // 100 before
    };
    // This record takes the change in two places that move in opposite directions. After ten of 60
    // minutes 50 are due: 55 left means five more, so the limit goes from 120 to 125 and the
    // minutes used from 100 to 95; 45 left gives 115 and 105.
    const Case cases[] = {{50, 120, 100}, {55, 125, 95}, {45, 115, 105}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.time_left_now);
        TearDown();
        SetUp();
        std::string bytes(476, '\0');
        put16(bytes, 387, 100);
        put16(bytes, 435, 120);
        load_exitinfo(bytes);
        door.drop_file_time_left = 60;
        door.time_left = c.time_left_now;
        spend_minutes(10);
        door_exit(0, false);
        const std::string after = dir.read("EXITINFO.BBS");
        EXPECT_EQ(le16(after, 435), c.limit);
        EXPECT_EQ(le16(after, 387), c.minutes_used);
    }
}

TEST_F(DoorExit, DropFileSpeedIsWrittenBackWhateverTheDoorUsed) {
    // A locked speed of 0 ran the door without its port although the BBS
    // gave a speed: the exit must put that speed back and touch no port.
    std::string bytes(2363, '\0');
    bytes[1202] = 1;
    load_exitinfo(bytes);
    door.baud = 0;
    door.drop_file_baud = 19200;
    // A hang-up is asked for on purpose: with door.baud at 0 it must still not reach the line,
    // even though drop_file_baud is not 0.
    door_exit(1, true);
    EXPECT_EQ(door.baud, 19200u);
    EXPECT_EQ(le16(dir.read("EXITINFO.BBS"), 0), 19200 & 0xFFFF);
    EXPECT_TRUE(serial.dtr_calls.empty());
    EXPECT_EQ(serial.deinit_calls, 0);
}

TEST_F(DoorExit, RecordIsNotWrittenWithoutExtendedInfo) {
    // A filler other than zero makes a write to any field show up in the byte-for-byte comparison.
    std::string bytes(2363, '\x33');
    dir.write("EXITINFO.BBS", bytes);
    door.extended_info_loaded = 0;
    door_exit(0, false);
    EXPECT_EQ(dir.read("EXITINFO.BBS"), bytes);
}

TEST_F(DoorExit, ReturnsToTheSavedDirectory) {
    // Taken before the configuration line is read, as that line stores the current directory in
    // saved_directory. The test changes directory itself afterwards, and the exit has to undo that
    // and clear the saved pointer.
    const std::string home = std::filesystem::current_path().string();
    std::filesystem::create_directory(dir.file("doors"));
    test_support::config_line("DoorDir", dir.file("doors"));  // the directory current now is the one to go back to
    ASSERT_NE(cfg_settings().saved_directory, nullptr);
    EXPECT_EQ(std::string(cfg_settings().saved_directory), home);
    std::filesystem::current_path(dir.file("doors"));
    door_exit(0, false);
    EXPECT_EQ(std::filesystem::current_path().string(), home);
    EXPECT_EQ(cfg_settings().saved_directory, nullptr);
}

TEST_F(DoorExit, LocalModeMakesNoPortCallsEvenWhenHangingUp) {
    door.baud = 0;
    door.drop_file_baud = 0;
    // The "Ending call..." popup follows the hang-up argument and not the presence of a port, so
    // it appears in a local session too.
    door_exit(2, true);
    EXPECT_TRUE(serial.dtr_calls.empty());
    EXPECT_EQ(serial.deinit_calls, 0);
    EXPECT_EQ(serial.init_calls, 0);
    EXPECT_TRUE(video.showed("Ending call..."));
}

TEST_F(DoorExit, HangUpDropsDtrUntilTheCarrierGoes) {
    open_remote_port();
    // The modem drops the carrier while the door waits.
    fake.clock.on_release = [this] { serial.carrier = false; };
    door_exit(2, true);
    // DTR is lowered to hang up and then raised again, before the port is closed.
    EXPECT_EQ(serial.dtr_calls, (std::vector<bool>{false, true}));
    EXPECT_GE(fake.clock.releases, 1);
    EXPECT_LE(fake.clock.releases, 3);
    EXPECT_EQ(serial.deinit_calls, 1);
    EXPECT_EQ(door_port(), nullptr);
    EXPECT_TRUE(video.showed("Ending call..."));
}

TEST_F(DoorExit, HangUpGivesUpAfterFiveSecondsWithoutSpinning) {
    open_remote_port();
    serial.carrier = true;  // the carrier never drops
    // With steps of 100 ms, five seconds are 50 steps, which is the least number of releases
    // expected; the upper bounds of 70 and 7 seconds leave room for two seconds more.
    fake.clock.step_ms = 100;
    const int64_t start = fake.clock.calendar_time();
    door_exit(2, true);
    EXPECT_EQ(serial.dtr_calls, (std::vector<bool>{false, true}));
    const int64_t waited = fake.clock.calendar_time() - start;
    EXPECT_GE(waited, 5);
    EXPECT_LE(waited, 7);
    // Every check of the carrier gave the processor away.
    EXPECT_GE(fake.clock.releases, 50);
    EXPECT_LE(fake.clock.releases, 70);
    EXPECT_EQ(serial.deinit_calls, 1);
}

TEST_F(DoorExit, NoHangUpLeavesDtrAlone) {
    open_remote_port();
    door_exit(0, false);
    EXPECT_TRUE(serial.dtr_calls.empty());
    EXPECT_EQ(serial.deinit_calls, 1);  // the port is still closed
    EXPECT_EQ(door_port(), nullptr);
}

// A line that notes what the log held when the door first closed it: by
// lowering DTR (a hang-up, which shuts a socket) or by closing the port.
class LineClosingSerial : public CaptureSerial {
public:
    // Keeps a reference, so the directory must outlive this object.
    explicit LineClosingSerial(const TempDir& dir) : dir_(dir) {}
    void set_dtr(bool on) override {
        CaptureSerial::set_dtr(on);
        // Only lowering DTR counts as closing; the exit raises it again after a hang-up.
        if (!on) closing();
    }
    void deinit() override {
        CaptureSerial::deinit();
        closing();
    }
    bool closed = false;
    std::string log_at_close;

private:
    void closing() {
        // A hang-up lowers DTR and later closes the port. Only the first of the two may take the
        // copy, or a log line written in between would pass as early enough.
        if (closed) return;
        closed = true;
        log_at_close = dir_.exists("DOOR.LOG") ? dir_.read("DOOR.LOG") : "";
    }
    const TempDir& dir_;
};

// Some BBSes kill the door a moment after its line closes: the log line of
// the end is written while the line is still open.
TEST_F(DoorExit, TheLogLineIsWrittenBeforeTheLineCloses) {
    for (const bool hang_up : {false, true}) {
        SCOPED_TRACE(hang_up);
        TearDown();
        SetUp();
        LineClosingSerial line(dir);
        plat_set_serial_driver(&line);
        open_remote_port();
        fake.clock.on_release = [&line] { line.carrier = false; };
        // The two passes use different errorlevels, so a line left in the log by the first pass
        // cannot satisfy the second.
        door_exit(hang_up ? 2 : 0, hang_up);
        ASSERT_TRUE(line.closed);
        EXPECT_NE(line.log_at_close.find(hang_up ? "Exiting door with errorlevel 2\n" : "Exiting door with errorlevel 0\n"),
                  std::string::npos)
            << line.log_at_close;
        // line ends with this pass of the loop, so the fixture's driver is put back before the
        // next TearDown.
        plat_set_serial_driver(&serial);
    }
}

TEST_F(DoorExit, LocalScreenClearedOrKept) {
    for (const bool clear : {true, false}) {
        SCOPED_TRACE(clear);
        TearDown();
        SetUp();
        door.clear_screen_on_exit = clear ? 1 : 0;
        // A window that stops at row 23 and an attribute of 0x1F differ from what is expected
        // afterwards: rows 1 to 25, attribute 7, cursor at 1,1.
        scr_set_window(1, 1, 80, 23);
        scr_goto(5, 5);
        scr_write_string("LAST PICTURE");
        scr_set_attribute(0x1F);
        door_exit(0, false);
        // Both sides are truth values: the picture must be found exactly when the screen was not
        // to be cleared.
        EXPECT_EQ(video.screen_text().find("LAST PICTURE") != std::string::npos, !clear);
        EXPECT_EQ(video.screen_text().find("Program is exiting") , std::string::npos);  // popup closed
        ScreenTextInfo info{};
        scr_get_text_info(&info);
        EXPECT_EQ(info.window_left, 1);
        EXPECT_EQ(info.window_top, 1);
        EXPECT_EQ(info.window_right, 80);
        EXPECT_EQ(info.window_bottom, 25);
        EXPECT_EQ(info.attribute, 7);
        EXPECT_EQ(info.cursor_column, 1);
        EXPECT_EQ(info.cursor_row, 1);
    }
}

TEST_F(DoorExit, ProgramEndHandlerRunsTheExitOnlyForAStartedDoor) {
    door_set_started(false);
    door.withheld_minutes = 5;
    door.time_left = 10;
    door_exit_at_program_end(0);
    EXPECT_EQ(door.time_left, 10);

    // The first call left the five withheld minutes in place, so this one turns 10 into 15.
    door_set_started(true);
    door_exit_at_program_end(0);
    EXPECT_EQ(door.time_left, 15);
    EXPECT_EQ(door_is_started(), 0);
}

using DoorExitDeathTest = DoorExit;

// The child ends without running the fixture's clean-up: it removes its own
// working directory first.
void remove_directory_in_child(const TempDir& dir) {
    // With an error_code remove_all reports failure through it instead of throwing, and a failure
    // here is of no interest to the test.
    std::error_code ignored;
    std::filesystem::remove_all(dir.path(), ignored);
}

TEST_F(DoorExitDeathTest, EndsTheProgramWithTheErrorlevel) {
    // In this style the child starts the test program anew and runs this test up to the statement,
    // so it has a fixture and a temporary directory of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    door.exit_returns = 0;
    EXPECT_EXIT(
        {
            remove_directory_in_child(dir);
            door_exit(3, false);
        },
        ::testing::ExitedWithCode(3), "");
}

TEST_F(DoorExitDeathTest, ProgramEndHandlerReturnsInsteadOfEndingAgain) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    door.exit_returns = 0;
    // The handler must return even with exit_returns at 0. The child then ends through std::_Exit,
    // which runs no exit handlers, so nothing calls the door's exit again.
    EXPECT_EXIT(
        {
            remove_directory_in_child(dir);
            door_exit_at_program_end(42);
            std::_Exit(42);
        },
        ::testing::ExitedWithCode(42), "");
}

}  // namespace
