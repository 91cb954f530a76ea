// The notifier with its caller on a line named by PortDevice: a pseudo-
// terminal the test holds, driven by the operating system's serial driver
// or, with NoFossil, by the door's own UART driver over the PC model.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/support/drop_files.h"
#include "tests/support/game_files.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

// A DOOR.SYS with only what the call needs: Ann Lee at 38400 with 45 minutes left.
std::string door_sys_for(const std::string& port_line, const std::string& graphics) {
    return door_sys(
        {.port = port_line, .name = "ANN LEE", .minutes = 45, .graphics = graphics, .alias = "ANN LEE", .bare = true});
}

// DOOR32.SYS for a serial caller whose terminal takes AVATAR codes.
const std::string kDoor32Avatar = door32_sys({.comm_type = 1, .handle = 0, .speed = "38400", .bbs = "Test BBS 1.0",
                                              .record = "7", .name = "Ann Lee", .alias = "", .security = "50",
                                              .minutes = 45, .emulation = 2, .node = "1"});

// The caller's side: a pseudo-terminal whose other end the door opens by name.
class CallerLine {
public:
    CallerLine() {
        // openpty stores the path of the slave side in name_, which the test later writes into
        // door.cfg as the PortDevice.
        openpty(&master_, &slave_, name_, nullptr, nullptr);
        termios modes{};
        tcgetattr(slave_, &modes);
        // Raw mode switches off echo and output processing; otherwise the terminal layer could
        // turn a "\n" written to the slave into "\r\n", and the exact comparison of the received
        // bytes would fail.
        cfmakeraw(&modes);
        tcsetattr(slave_, TCSANOW, &modes);
        // The existing flags are kept and O_NONBLOCK added, so that drain() stops at an empty line
        // instead of blocking.
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    }
    ~CallerLine() {
        close(master_);
        close(slave_);
    }
    const char* name() const { return name_; }
    // Collects only what is already buffered and does not wait for more, so it is called after the
    // door has ended. An empty line makes read return -1, which ends the loop.
    std::string drain() {
        std::string got;
        char buffer[4096];
        ssize_t n;
        while ((n = read(master_, buffer, sizeof buffer)) > 0) got.append(buffer, static_cast<size_t>(n));
        return got;
    }

private:
    int master_ = -1;
    // Kept open for the object's whole life, so the door closing its own descriptor is not the
    // last close and does not hang up the line before drain() reads it.
    int slave_ = -1;
    char name_[128] = {};
};

struct LineCase {
    // Becomes the suffix of the test's name, so it must be unique and made of letters, digits and
    // underscores.
    const char* label;
    std::string drop_name;
    std::string drop;
    std::string extra_config;
    std::string expected;
};

class SerialLine : public ::testing::TestWithParam<LineCase> {
protected:
    void SetUp() override {
        // The index lists game 9 and the record is in game9.dat; its first player matches the name
        // in the drop files, so a notice is due.
        dir.write("data/games.dat", game_index({9}));
        dir.write("data/game9.dat", game_record("Ann Lee", "Bob", 0, 0));
    }
    TempDir dir{false};
};

TEST_P(SerialLine, TheCallerReceivesExactlyTheNotice) {
    const LineCase& c = GetParam();
    // Opened before door.cfg is written, because its device name goes into that file.
    CallerLine caller;
    dir.write("door.cfg", "PortDevice " + std::string(caller.name()) + "\n" + c.extra_config);
    dir.write(c.drop_name, c.drop);
    ProgramResult r = run_program({program_path("vorna-notify"), c.drop_name}, dir.path());
    EXPECT_EQ(r.exit_code, 0) << c.label;
    EXPECT_EQ(r.error, "") << c.label;
    EXPECT_EQ(r.output, "") << c.label << ": no console is drawn on a pipe";
    EXPECT_EQ(caller.drain(), c.expected) << c.label;
}

// The same three emulations run over both drivers, and each pair expects identical bytes: NoFossil
// changes the path, not the result.
INSTANTIATE_TEST_SUITE_P(
    Methods, SerialLine,
    ::testing::Values(
        LineCase{"driver_ansi", "DOOR.SYS", door_sys_for("COM1:", "GR"), "", kAnsiNotice},
        LineCase{"driver_plain", "DOOR.SYS", door_sys_for("COM1:", "NG"), "", kNotice},
        LineCase{"driver_avatar", "DOOR32.SYS", kDoor32Avatar, "", std::string("\x16\x01\x1f", 3) + kNotice},
        LineCase{"uart_ansi", "DOOR.SYS", door_sys_for("COM1:", "GR"), "NoFossil\n", kAnsiNotice},
        LineCase{"uart_plain", "DOOR.SYS", door_sys_for("COM1:", "NG"), "NoFossil\n", kNotice},
        LineCase{"uart_avatar", "DOOR32.SYS", kDoor32Avatar, "NoFossil\n", std::string("\x16\x01\x1f", 3) + kNotice}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(SerialLineFailures, AMissingDeviceFindsNoUart) {
    TempDir dir(false);
    dir.write("door.cfg", "PortDevice /dev/does-not-exist-here\n");
    const std::string drop = door_sys_for("COM2:", "GR");
    dir.write("DOOR.SYS", drop);
    ProgramResult r = run_program({program_path("vorna-notify"), "DOOR.SYS"}, dir.path());
    // A failed start still exits with 0, so the message on standard output is what tells it apart.
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.output, "Tessavane: No UART at specified port address, cannot continue.\r\n\r\n");
    EXPECT_EQ(dir.read("DOOR.SYS"), drop) << "a failed start writes nothing back";
}

}  // namespace
