// The shell on a real terminal: the sysop's console on a pseudo-terminal
// named by SysopTerminal, a child that talks to the sysop there, and the
// door's picture coming back afterwards.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>

#include "door/config/config.h"
#include "door/core/door_control.h"
#include "door/core/startup.h"
#include "door/spawn/spawn.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/video.h"
#include "tests/support/config_text.h"

namespace {

constexpr const char* kKeepTerminalFlag = "--take-the-terminal-and-end";

// Started with kKeepTerminalFlag, this program is a child that behaves like a
// job-control shell ended by a signal: it makes its own process group the
// terminal's foreground group and ends without giving the terminal back.
const bool started_as_keeping_child = [] {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t first_end = line.find('\0');
    const std::string wanted = std::string(kKeepTerminalFlag) + '\0';
    if (first_end == std::string::npos || line.compare(first_end + 1, std::string::npos, wanted) != 0) return false;
    setpgid(0, 0);
    signal(SIGTTOU, SIG_IGN);
    tcsetpgrp(STDIN_FILENO, getpgrp());
    _exit(0);
}();

void put_text(int x, int y, const std::string& text) {
    uint8_t* cells = plat_video().memory();
    for (size_t i = 0; i < text.size(); ++i) {
        const size_t at = (static_cast<size_t>(y) * VIDEO_COLUMNS + static_cast<size_t>(x) + i) * 2;
        cells[at] = static_cast<uint8_t>(text[i]);
        cells[at + 1] = 0x1F;
    }
}

class SysopTerminal : public ::testing::Test {
protected:
    void SetUp() override {
        door_reset_runtime();
        const char* term = std::getenv("TERM");
        had_term = term != nullptr;
        saved_term = had_term ? term : "";
        setenv("TERM", "xterm-256color", 1);
        winsize size{};
        size.ws_row = 25;
        size.ws_col = 80;
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
        ASSERT_EQ(ttyname_r(slave, slave_name, sizeof slave_name), 0);
        plat_set_video(nullptr);
        plat_set_keyboard(nullptr);
        plat_video().set_mode(3);
        reader = std::thread([this] { read_terminal(); });
        test_support::config_line("SysopTerminal", slave_name);
        ASSERT_EQ(plat_console_open_device(slave_name), PLAT_CONSOLE_TERMINAL);
        put_text(10, 5, "Door picture before the shell");
    }
    void TearDown() override {
        door_reset_runtime();  // closes the console
        stop = true;
        reader.join();
        close(slave);
        close(master);
        if (had_term)
            setenv("TERM", saved_term.c_str(), 1);
        else
            unsetenv("TERM");
        plat_set_video(nullptr);
    }

    // Collects what the terminal shows; answers the child's prompt as the
    // sysop would, once it appears.
    void read_terminal() {
        char buffer[4096];
        bool answered = false;
        while (!stop) {
            pollfd fd{master, POLLIN, 0};
            if (poll(&fd, 1, 20) <= 0) continue;
            const ssize_t n = read(master, buffer, sizeof buffer);
            if (n <= 0) return;
            std::lock_guard<std::mutex> lock(mutex);
            output.append(buffer, static_cast<size_t>(n));
            if (!answered && output.find("name?") != std::string::npos) {
                answered = true;
                const char reply[] = "sysop\r";
                (void)!write(master, reply, sizeof reply - 1);
            }
        }
    }
    // Waits until the terminal has been quiet for a moment.
    std::string settled_output() {
        size_t seen = static_cast<size_t>(-1);
        for (int i = 0; i < 100; ++i) {
            poll(nullptr, 0, 20);
            std::lock_guard<std::mutex> lock(mutex);
            if (output.size() == seen) break;
            seen = output.size();
        }
        std::lock_guard<std::mutex> lock(mutex);
        return output;
    }
    std::string output_so_far() {
        std::lock_guard<std::mutex> lock(mutex);
        return output;
    }

    int master = -1;
    int slave = -1;
    char slave_name[256] = {};
    bool had_term = false;
    std::string saved_term;
    std::thread reader;
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::string output;
};

TEST_F(SysopTerminal, ChildTalksToTheSysopOnTheConsoleDevice) {
    setenv("SPAWN_CONSOLE_DEVICE", slave_name, 1);
    const char* arguments[] = {
        "-c",
        "[ -t 0 ] && [ \"$(readlink /proc/$$/fd/0)\" = \"$SPAWN_CONSOLE_DEVICE\" ] && "
        "[ \"$(readlink /proc/$$/fd/1)\" = \"$SPAWN_CONSOLE_DEVICE\" ] || exit 1; "
        "printf 'name? '; read answer; [ \"$answer\" = sysop ] && echo child-got-it && exit 4; exit 2",
        nullptr};
    settled_output();
    const size_t before = output_so_far().size();

    // even with the caller on the door's standard I/O, the sysop's terminal is the child's
    door.baud = 38400;
    cfg_set_port_device("");
    EXPECT_EQ(spawn_exec("/bin/sh", arguments, nullptr), 4);
    unsetenv("SPAWN_CONSOLE_DEVICE");

    const std::string shown = settled_output().substr(before);
    const size_t child_line = shown.find("child-got-it");
    ASSERT_NE(child_line, std::string::npos);
    // the door's picture is drawn again after the child
    EXPECT_NE(shown.find("Door picture before the shell", child_line), std::string::npos);
    EXPECT_EQ(plat_console_kind(), PLAT_CONSOLE_TERMINAL);
}

// Start-up refuses a SysopTerminal that is the caller's own line and keeps
// the console on the door's own terminal instead. The child must then not be
// given the device the configuration names: here the console is on the same
// terminal, but not opened by that name, and the caller is on the door's
// standard I/O, so the child gets nothing at all.
TEST_F(SysopTerminal, ADeviceTheConsoleWasNotOpenedOnIsNotTheChilds) {
    ASSERT_EQ(plat_console_open(PLAT_CONSOLE_TERMINAL, slave, slave), PLAT_CONSOLE_TERMINAL);
    EXPECT_EQ(plat_console_device_fd(), -1);
    door.baud = 38400;
    cfg_set_port_device("");
    const char* arguments[] = {"-c", "[ \"$(readlink /proc/$$/fd/0)\" = /dev/null ] && exit 4; exit 1", nullptr};
    EXPECT_EQ(spawn_exec("/bin/sh", arguments, nullptr), 4);
}

// The door runs as a session leader on its terminal, as on a sysop's console;
// a child takes the terminal's foreground and ends without handing it back.
// The door must be in the foreground again, or its next terminal mode change
// would stop it.
TEST(ShellForeground, DoorTakesTheTerminalBackFromAChildThatKeptIt) {
    ASSERT_FALSE(started_as_keeping_child);
    int master = -1;
    int slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    char name[256] = {};
    ASSERT_EQ(ttyname_r(slave, name, sizeof name), 0);

    const pid_t door_process = fork();
    ASSERT_GE(door_process, 0);
    if (door_process == 0) {
        setsid();
        const int terminal = ::open(name, O_RDWR);  // becomes the controlling terminal
        if (terminal < 0) _exit(10);
        dup2(terminal, STDIN_FILENO);
        dup2(terminal, STDOUT_FILENO);
        if (tcgetpgrp(STDIN_FILENO) != getpgrp()) _exit(11);
        plat_set_video(nullptr);
        const char* arguments[] = {kKeepTerminalFlag, nullptr};
        if (spawn_exec("/proc/self/exe", arguments, nullptr) != 0) _exit(12);
        _exit(tcgetpgrp(STDIN_FILENO) == getpgrp() ? 0 : 13);
    }
    close(slave);
    int status = 0;
    pid_t done = 0;
    for (int i = 0; i < 500 && done == 0; ++i) {
        done = waitpid(door_process, &status, WNOHANG);
        if (done == 0) poll(nullptr, 0, 20);
    }
    if (done == 0) {
        kill(door_process, SIGKILL);
        waitpid(door_process, &status, 0);
    }
    close(master);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
