// A door started in local mode for "Ann Lee", with a driven clock, a
// scripted keyboard, a capturing serial driver, a fake environment and a
// temporary working directory; connect_caller() puts a caller on the line.
// Video is the screen double: HeadlessVideo or one derived from it. The
// sysop link is a double too, so that no door of a test makes a socket.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>

#include "door/console/screen.h"
#include "door/core/door_control.h"
#include "door/core/startup.h"
#include "door/serial/port.h"
#include "platform/testing/capture_serial.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/fake_environment.h"
#include "platform/testing/fake_sysop_link.h"
#include "platform/testing/headless_video.h"
#include "platform/testing/scripted_keyboard.h"
#include "tests/support/temp_dir.h"

template <class Video = HeadlessVideo>
class LocalDoorTest : public ::testing::Test {
protected:
    // A fixture that needs the clock set up differently before the door
    // starts (such as fake.clock.step_ms) does so before calling this.
    void SetUp() override {
        door_reset_runtime();
        plat_set_video(&video);
        plat_set_keyboard(&keys);
        plat_set_serial_driver(&line);
        plat_set_sysop_link(&sysop_link);
        door.exit_returns = 1;
        door.force_local_mode = 1;
        std::snprintf(door.user_name, sizeof door.user_name, "Ann Lee");
        door_start();
    }
    void TearDown() override {
        door_reset_runtime();
        plat_set_video(nullptr);
        plat_set_keyboard(nullptr);
        plat_set_serial_driver(nullptr);
        plat_set_sysop_link(nullptr);
    }
    // Puts a caller on the line, as a remote session has: the door's port is
    // opened through the capturing driver at 38400, the drop file's rate too.
    void connect_caller() {
        if (door_port() == nullptr) {
            ASSERT_EQ(door_port_create(), RC_OK);
        }
        port_set_method(door_port(), PORT_METHOD_FOSSIL);
        ASSERT_EQ(port_open(door_port()), RC_OK);
        door.baud = 38400;
        door.drop_file_baud = 38400;
    }

    ScopedFakeClock fake;
    Video video;
    ScriptedKeyboard keys;
    CaptureSerial line;
    FakeSysopLink sysop_link;
    FakeEnvironment env;
    TempDir dir;
};

// The local screen's window, colour and cursor are as they were.
inline void expect_same_text_info(const ScreenTextInfo& before, const ScreenTextInfo& after) {
    EXPECT_EQ(after.window_left, before.window_left);
    EXPECT_EQ(after.window_top, before.window_top);
    EXPECT_EQ(after.window_right, before.window_right);
    EXPECT_EQ(after.window_bottom, before.window_bottom);
    EXPECT_EQ(after.attribute, before.attribute);
    EXPECT_EQ(after.cursor_column, before.cursor_column);
    EXPECT_EQ(after.cursor_row, before.cursor_row);
}
