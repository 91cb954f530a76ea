#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "door/config/config.h"
#include "door/core/door_control.h"
#include "door/core/startup.h"
#include "door/kernel/input_queue.h"
#include "door/kernel/kernel.h"
#include "door/serial/port.h"
#include "door/status/status.h"
#include "platform/testing/capture_serial.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/fake_environment.h"
#include "platform/serial.h"
#include "platform/testing/headless_video.h"
#include "tests/support/config_text.h"
#include "tests/support/drop_file_test.h"
#include "tests/support/drop_files.h"
#include "tests/support/temp_dir.h"

namespace {

class StartUp : public ::testing::Test {
protected:
    void SetUp() override {
        door_reset_runtime();
        plat_set_video(&video);
        door.exit_returns = 1;
    }
    void TearDown() override {
        door_reset_runtime();
        plat_set_video(nullptr);
    }
    void start_local() {
        door.force_local_mode = 1;
        door_start();
    }
    HeadlessVideo video;
    FakeEnvironment env;
    ScopedFakeClock fake;
    TempDir dir;
};

TEST_F(StartUp, LocalModeSetsTheLocalCallerAndAsksForAName) {
    start_local();
    EXPECT_TRUE(door_is_started());
    EXPECT_EQ(door.drop_file_kind, DROP_NONE);
    EXPECT_EQ(door.baud, 0u);
    EXPECT_EQ(door.time_left, 60);
    EXPECT_EQ(door.user_ansi, 1);
    EXPECT_STREQ(door.user_location, "Unknown Location");
    // Without a local keyboard the prompt takes the sysop name as shown.
    EXPECT_STREQ(door.user_name, "Sysop");
    EXPECT_STREQ(door.sysop_name, "Sysop");
    EXPECT_STREQ(door.program_name, "Tessavane");
    EXPECT_EQ(door.node_number, 1);
    EXPECT_EQ(door.user_keyboard_on, 1);
}

TEST_F(StartUp, DefaultsTextsAndKeywordTablesAreFilled) {
    std::strcpy(door.config_keywords[3], "MYLOGNAME");  // a program may rename a keyword
    door.text_chat_end = "replaced";                   // texts always get their defaults
    std::strcpy(door.program_name, "Mydoor");          // the program name is kept
    start_local();
    EXPECT_STREQ(door.config_keywords[3], "MYLOGNAME");
    EXPECT_STREQ(door.config_keywords[48], "NoDTRDisable");
    EXPECT_STREQ(door.custom_line_keywords[24], "RIP");
    EXPECT_STREQ(door.colour_names[11], "FLASHING");
    EXPECT_STREQ(door.text_chat_end, "\n\rChat mode ended.\n\r\n\r");
    EXPECT_STREQ(door.program_name, "Mydoor");
    EXPECT_EQ(door.chat_sysop_colour, 0x0C);
    EXPECT_EQ(door.chat_user_colour, 0x0F);
    EXPECT_EQ(door.popup_menu_title_colour, 0x74);
    EXPECT_EQ(door.inactivity_timeout, 200);
    EXPECT_EQ(door.inactivity_warning, 10);
    EXPECT_EQ(door.paging_start, 480);
    EXPECT_EQ(door.paging_end, 1320);
    EXPECT_EQ(door.current_colour, -1);
    EXPECT_STREQ(door.dtr_off_commands, "~+++~  AT&D0|  ATO|");
    EXPECT_STREQ(door.log_file_name, "DOOR.LOG");
    EXPECT_STREQ(door.log_messages[13], "Exiting door");
    ASSERT_NE(door.status_text_banner, nullptr);
    EXPECT_EQ(std::string(door.status_text_banner).substr(0, 16), "  Tessavane 6.00");
    EXPECT_EQ(std::strlen(door.status_text_banner), 79u);
    EXPECT_EQ(door.key_hangup, 0x2300);
    EXPECT_EQ(door.status_line_enabled, 1);
}

TEST_F(StartUp, NodeNumberComesFromTaskFirstThenTheNodeSetting) {
    struct Case {
        const char* task;
        int16_t node_setting;  // door.cfg's Node, -1 when not given
        uint16_t expected;
    } cases[] = {{"3", -1, 3}, {"  12abc", -1, 12}, {"abc", -1, 0}, {nullptr, -1, 1}, {"3", 7, 3}, {nullptr, 7, 7}};
    for (const Case& c : cases) {
        door_reset_runtime();
        door.exit_returns = 1;
        env.values.clear();
        if (c.task != nullptr) env.values["TASK"] = c.task;
        if (c.node_setting != -1) test_support::config_line("Node", std::to_string(c.node_setting));
        start_local();
        EXPECT_EQ(door.node_number, c.expected) << (c.task ? c.task : "(unset)") << ", Node " << c.node_setting;
    }
}

// A custom drop file may leave the time and the port out: the caller gets an
// hour, and no port means a local call. Its own emulation settings stay.
TEST_F(StartUp, ACustomDropFilesMissingTimeAndPortMeanAnHourAndALocalCall) {
    door.drop_file_kind = DROP_CUSTOM;
    door.time_left = 0;
    door.port = -1;
    door.baud = 38400;
    door.user_avatar = 1;
    door_start();  // not in local mode: the custom file's fields decide
    EXPECT_EQ(door.time_left, 60);
    EXPECT_EQ(door.baud, 0u);
    EXPECT_EQ(door.user_avatar, 1);
}

// Whether the caller is on the door's own standard I/O decides who may have
// the door's terminal: every way a line spec can name descriptors 0 to 2.
TEST_F(StartUp, TheCallerIsOnStandardIoForEverySpecOfDescriptorsZeroToTwo) {
    struct Case {
        const char* spec;
        bool on_standard_io;
    } cases[] = {{"", true},       {"stdio", true},  {"fd:0", true},         {"fd:00", true},
                 {"fd:2", true},   {"fd:3", false},  {"/dev/ttyS0", false},  {"tcp:127.0.0.1:23", false},
                 {"fd:x", false},  {"unix:/tmp/s", false}};
    for (const Case& c : cases) {
        cfg_set_port_device(c.spec);
        door.baud = 38400;
        EXPECT_EQ(door_caller_on_standard_io(), c.on_standard_io) << c.spec;
        door.baud = 0;  // a local call has no caller anywhere
        EXPECT_FALSE(door_caller_on_standard_io()) << c.spec;
    }
}

TEST_F(StartUp, MaximumDoorTimeWithholdsMinutes) {
    struct Case {
        uint16_t maximum;
        int16_t granted;
        int16_t left;
        uint16_t withheld;
    } cases[] = {{30, 45, 30, 15}, {2000, 45, 45, 0}, {0, 45, 45, 0}, {60, 45, 45, 0}, {1440, 1500, 1440, 60}};
    for (const Case& c : cases) {
        door_reset_runtime();
        door.maximum_door_minutes = c.maximum;
        door.time_left = c.granted;
        door_set_started(true);  // the last stage alone, as start-up proper runs it
        door_finish_start();
        EXPECT_EQ(door.time_left, c.left) << c.maximum;
        EXPECT_EQ(door.withheld_minutes, c.withheld) << c.maximum;
        EXPECT_EQ(door.drop_file_time_left, c.granted) << c.maximum;
    }
}

TEST_F(StartUp, SecondStartDoesNothing) {
    start_local();
    std::strcpy(door.user_name, "Changed");
    door.time_left = 5;
    door_start();
    EXPECT_STREQ(door.user_name, "Changed");
    EXPECT_EQ(door.time_left, 5);
}

TEST_F(StartUp, TheConfigurationHookRunsStartUpProperItself) {
    static int calls;
    calls = 0;
    door.config_reader_hook = [] {
        ++calls;
        EXPECT_FALSE(door.user_ansi);  // start-up proper has not run yet
        door_set_config_reading(true);
        door_start();  // returns at once while the file is read
        door_set_config_reading(false);
        EXPECT_FALSE(door.user_ansi);
        door.force_local_mode = 1;
        door_set_resume_after_config(true);
        door_start();
        door_set_resume_after_config(false);
    };
    door_start();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(door.user_ansi, 1);
    EXPECT_EQ(door.time_left, 60);
}

TEST_F(StartUp, StatusLineIsDrawnOnRows24And25) {
    std::strcpy(door.user_name, "Ann Lee");
    start_local();
    EXPECT_EQ(status_mode(), 0);
    EXPECT_EQ(video.char_at(0, 23), 'A');
    EXPECT_EQ(video.attr_at(0, 23), 0x70);
    // No prompt: the caller's name was known.
    EXPECT_STREQ(door.user_name, "Ann Lee");
}

// Only DOOR.SYS gives a connect speed; with every other drop file the status
// line shows the line's speed, from its very first drawing on (a redraw
// must not be needed to replace "at 0 BPS").
TEST_F(StartUp, TheFirstStatusLineShowsTheLineSpeed) {
    struct Case {
        const char* label;
        void (*arrange)(TempDir& dir);
        const char* speed_text;
    } cases[] = {
        {"dorinfo", [](TempDir& dir) {
             dir.write("DORINFO1.DEF", drop_fixture("dorinfo_com2.def"));  // 19200 BAUD on COM2
             std::snprintf(door.drop_file_path, sizeof door.drop_file_path, "%s", dir.path().c_str());
         }, " at 19200 BPS"},
        {"custom", [](TempDir&) {
             door.drop_file_kind = DROP_CUSTOM;  // as the configuration reader leaves a custom file
             door.baud = 2400;
             door.port = 0;
             door.time_left = 30;
             std::snprintf(door.user_name, sizeof door.user_name, "Ann Lee");
             std::snprintf(door.user_location, sizeof door.user_location, "Springfield");
         }, "Ann Lee of Springfield at 2400 BPS"},
    };
    CaptureSerial line;
    for (const Case& c : cases) {
        door_reset_runtime();
        door.exit_returns = 1;
        plat_set_serial_driver(&line);
        c.arrange(dir);
        door_start();
        EXPECT_NE(video.text(0, 23, 80).find(c.speed_text), std::string::npos)
            << c.label << ": row 24 reads \"" << video.text(0, 23, 80) << "\"";
        door_reset_runtime();
        plat_use_linux_serial_driver();
    }
}

TEST_F(StartUp, NoDropFileWithoutLocalModeIsFatal) {
    EXPECT_EXIT(door_start(), ::testing::ExitedWithCode(0), "");
}

TEST_F(StartUp, TheNoDropFileHookMayTurnToLocalMode) {
    door.no_drop_file_hook = [] { door.force_local_mode = 1; };
    door_start();
    EXPECT_EQ(door.drop_file_kind, DROP_NONE);
    EXPECT_EQ(door.time_left, 60);
}

// Signals during start-up. The handlers are in place before anything else, so
// a hang-up or termination request that comes while the door is still being
// set up waits for the kernel, which ends the door in order (exit code 1 or
// 6), and never leaves the caller's terminal raw or its shared descriptor
// non-blocking; a signal that ends the program at once puts them back first.

// The signal of the case, raised at the start-up stage of the case.
int startup_signal = 0;

// Screen set-up is the first step after the caller's line has been opened
// and made raw: the signal comes there.
class SignalOnceTheLineIsRaw : public HeadlessVideo {
public:
    uint8_t mode() override {
        if (startup_signal != 0 && door_port() != nullptr && door_port()->is_open) {
            const int sig = startup_signal;
            startup_signal = 0;
            raise(sig);
        }
        return HeadlessVideo::mode();
    }
};

struct StartUpSignalCase {
    const char* label;
    bool while_config_is_read;  // else once the line is raw
    int signal_number;
    int exit_code;     // the door's exit code, or -1 ...
    int killed_by;     // ... when the signal ends it at once
};

TEST(StartUpSignals, EndTheDoorInOrderAndLeaveTheCallersTerminalAsItWas) {
    const StartUpSignalCase cases[] = {
        {"hang_up_while_door_cfg_is_read", true, SIGHUP, 1, 0},
        {"terminate_while_door_cfg_is_read", true, SIGTERM, 6, 0},
        {"hang_up_once_the_line_is_raw", false, SIGHUP, 1, 0},
        {"terminate_once_the_line_is_raw", false, SIGTERM, 6, 0},
        {"abort_once_the_line_is_raw", false, SIGABRT, -1, SIGABRT},
    };
    TempDir dir(false);
    dir.write("DOOR.SYS", door_sys());
    for (const StartUpSignalCase& c : cases) {
        SCOPED_TRACE(c.label);
        // The caller's terminal, cooked and blocking as a BBS leaves it; the
        // door shares its open file, so flags it sets are seen here.
        int master = -1;
        int slave = -1;
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        termios before{};
        ASSERT_EQ(tcgetattr(slave, &before), 0);
        const int flags_before = fcntl(slave, F_GETFL);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            dup2(slave, STDIN_FILENO);
            dup2(slave, STDOUT_FILENO);
            SignalOnceTheLineIsRaw video;
            door_reset_runtime();
            plat_set_video(&video);
            plat_use_linux_serial_driver();
            std::snprintf(door.drop_file_path, sizeof door.drop_file_path, "%s", dir.file("DOOR.SYS").c_str());
            startup_signal = c.signal_number;
            if (c.while_config_is_read) {
                door.config_reader_hook = [] {
                    const int sig = startup_signal;
                    startup_signal = 0;
                    raise(sig);
                    cfg_read();
                };
            }
            door_start();
            kernel_poll();  // the door's first poll ends it
            _exit(99);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        if (c.killed_by != 0) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.killed_by) << "status " << status;
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.exit_code)
                << "exit code " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1) << ", ended by signal "
                << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        }
        termios after{};
        ASSERT_EQ(tcgetattr(slave, &after), 0);
        EXPECT_EQ(after.c_lflag, before.c_lflag) << "the terminal was left raw";
        EXPECT_EQ(after.c_iflag, before.c_iflag);
        EXPECT_EQ(after.c_oflag, before.c_oflag);
        EXPECT_EQ(fcntl(slave, F_GETFL), flags_before) << "the shared descriptor's flags were left changed";
        close(slave);
        close(master);
    }
}

}  // namespace
