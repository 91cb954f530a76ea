// A door whose caller is on its standard input and output, as BBS packages
// start doors on a pseudo-terminal, with the sysop's console on a terminal
// device of its own named by SysopTerminal: here a tmux pane whose program
// (sleep) reads none of its keys, so that only the door hears the sysop.
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/drop_files.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tmux.h"

namespace {


const std::string kGreeting = "Hello, John Smith!";
const std::string kCallerLine = "John Smith of Springfield at 38400 BPS";

// Texts that only the sysop's screen shows; none of them may reach the caller.
const char* const kSysopOnlyTexts[] = {"[F9]=Help", "Security:", "of Springfield at 38400 BPS", "[Node:",
                                       "Alt: [C]hat", "Tessavane 6.00", "Ending call...", "Program is exiting..."};

// Which of the sysop-only texts the caller received, "" when none.
std::string sysop_drawing_in(const std::string& caller_output) {
    std::string found;
    for (const char* text : kSysopOnlyTexts)
        if (caller_output.find(text) != std::string::npos) found += std::string(found.empty() ? "" : ", ") + text;
    return found;
}

// echo-door in a fresh directory with the caller on a pseudo-terminal as its
// standard input and output.
class CallerOnStandardIo : public ::testing::Test {
protected:
    void SetUp() override {
        // What a BBS may leave in the environment plays no part here.
        for (const char* name : {"TASK", "COMSPEC", "RA", "QUICK", "PCB", "BBS"}) unsetenv(name);
        dir.write("DOOR.SYS", door_sys());
    }

    // Starts echo-door with the caller on a pseudo-terminal as its standard
    // I/O, and waits for the greeting on the caller's side.
    void start_door() {
        door = std::make_unique<PtyProgram>(std::vector<std::string>{program_path("echo-door"), "DOOR.SYS"},
                                            dir.path());
        ASSERT_TRUE(door->read_until("Type anything")) << "caller received: " << door->output;
        EXPECT_NE(door->output.find(kGreeting), std::string::npos) << door->output;
    }

    // Waits until the caller's side has received `text` after `mark`.
    bool caller_receives(const std::string& text, size_t mark) { return door->read_until(text, 5, mark); }

    TempDir dir{false};
    std::unique_ptr<PtyProgram> door;
};

// The same, with an 80x25 tmux pane as the sysop's terminal: its tty is
// named by SysopTerminal, and what reaches it is logged.
class SysopPane : public CallerOnStandardIo {
protected:
    void SetUp() override {
        if (!TmuxPane::available()) GTEST_SKIP() << "tmux is not installed";
        CallerOnStandardIo::SetUp();
        ASSERT_TRUE(pane.start("exec sleep infinity")) << "the pane is not 80x25";
        const std::string tty = pane.display("#{pane_tty}");
        ASSERT_EQ(tty.rfind("/dev/", 0), 0u) << "no tty for the pane: '" << tty << "'";
        dir.write("door.cfg", "SysopTerminal " + tty + "\r\n");
        pane.log_output(dir.file("pane.log"));
    }

    // The door's screen in the pane: greeting on row 1, status line below.
    void expect_door_screen_in_pane() {
        ASSERT_TRUE(pane.wait_screen([](const TmuxScreen& s) {
            return s.row(1) == kGreeting && s.text(1, 24, static_cast<int>(kCallerLine.size())) == kCallerLine &&
                   s.text(1, 25, 9) == "Security:";
        }, screen)) << screen.dump();
    }

    TmuxPane pane{dir.path()};
    TmuxScreen screen;
};

TEST_F(SysopPane, ConsoleIsDrawnOnTheNamedTerminalAndItsAltHHangsUp) {
    ASSERT_NO_FATAL_FAILURE(start_door());
    ASSERT_NO_FATAL_FAILURE(expect_door_screen_in_pane());
    EXPECT_EQ(screen.text(70, 25, 9), "[F9]=Help") << screen.dump();

    // The caller's keys are echoed on both sides.
    size_t mark = door->output.size();
    door->send("abc");
    ASSERT_TRUE(caller_receives("abc", mark)) << door->output.substr(mark);
    ASSERT_TRUE(pane.wait_screen([](const TmuxScreen& s) { return s.row(4) == "abc"; }, screen)) << screen.dump();

    // Alt+H as the caller's terminal sends it is no sysop key: the door
    // echoes the letter and goes on.
    mark = door->output.size();
    door->send("\x1bh");
    ASSERT_TRUE(caller_receives("h", mark)) << door->output.substr(mark);
    door->send("k");
    ASSERT_TRUE(caller_receives("k", mark)) << "the door stopped echoing after the caller's ESC h";
    ASSERT_TRUE(pane.wait_screen([](const TmuxScreen& s) { return s.row(4) == "abchk"; }, screen)) << screen.dump();
    EXPECT_EQ(screen.text(1, 24, static_cast<int>(kCallerLine.size())), kCallerLine) << screen.dump();

    // The sysop's Alt+H on the named terminal ends the call.
    pane.keys("M-h");
    EXPECT_EQ(door->wait(8), 2) << "caller received: " << door->output;
    EXPECT_TRUE(wait_until([&] { return dir.read("pane.log").find("Ending call...") != std::string::npos; }, 2000))
        << "the hang-up popup never reached the sysop's terminal";
    EXPECT_EQ(sysop_drawing_in(door->output), "") << "caller received: " << door->output;

    const std::string back = dir.read("DOOR.SYS");
    EXPECT_EQ(line_of(back, 1), "COM1:");
    EXPECT_EQ(line_of(back, 10), "JOHN SMITH") << "the drop file was not written back";
    EXPECT_EQ(line_of(back, 15), "75");
    EXPECT_EQ(line_of(back, 20), "GR");
}

TEST_F(SysopPane, HelpLineOnTheNamedTerminalAndTheCallerQuits) {
    ASSERT_NO_FATAL_FAILURE(start_door());
    ASSERT_NO_FATAL_FAILURE(expect_door_screen_in_pane());

    pane.keys("F9");
    ASSERT_TRUE(pane.wait_screen([](const TmuxScreen& s) {
        return s.text(1, 24, 22) == "  Alt: [C]hat [H]angup";
    }, screen)) << screen.dump();
    EXPECT_EQ(screen.row(1), kGreeting) << screen.dump();

    // The door still serves the caller while the help line is up.
    const size_t mark = door->output.size();
    door->send("xy");
    ASSERT_TRUE(caller_receives("xy", mark)) << door->output.substr(mark);
    door->send("Q");
    EXPECT_EQ(door->wait(8), 0) << "caller received: " << door->output;
    EXPECT_NE(door->output.find("Goodbye."), std::string::npos) << door->output;
    EXPECT_EQ(sysop_drawing_in(door->output), "") << "caller received: " << door->output;
    EXPECT_EQ(line_of(dir.read("DOOR.SYS"), 10), "JOHN SMITH") << "the drop file was not written back";
}

// Without a SysopTerminal the caller's terminal has no sysop screen or keys:
// ESC h, as a terminal sends Alt+H, is two ordinary keys from the caller. A
// SysopTerminal that cannot be the sysop's console leaves the door as it is
// without one. Naming the caller's own terminal above all would put the
// sysop's screen on the caller's line and let the caller's bytes reach the
// sysop keys.
struct UnusableTerminalCase {
    const char* label;
    const char* device;
};

void PrintTo(const UnusableTerminalCase& c, std::ostream* out) { *out << c.label; }

class UnusableSysopTerminal : public CallerOnStandardIo, public ::testing::WithParamInterface<UnusableTerminalCase> {};

TEST_P(UnusableSysopTerminal, CallerIsServedWithoutASysopScreen) {
    const UnusableTerminalCase& c = GetParam();
    if (c.device != nullptr) dir.write("door.cfg", std::string("SysopTerminal ") + c.device + "\r\n");
    ASSERT_NO_FATAL_FAILURE(start_door());
    const size_t mark = door->output.size();
    door->send("\x1bh");
    ASSERT_TRUE(caller_receives("h", mark)) << c.label << ": " << door->output.substr(mark);
    door->send("z");
    ASSERT_TRUE(caller_receives("z", mark)) << c.label << ": the door stopped echoing after the caller's ESC h";

    door->send("Q");
    EXPECT_EQ(door->wait(8), 0) << c.label << ": caller received: " << door->output;
    EXPECT_EQ(sysop_drawing_in(door->output), "") << c.label << ": caller received: " << door->output;
    EXPECT_EQ(door->output.find(kGreeting), door->output.rfind(kGreeting)) << c.label << ": the greeting came twice";
    EXPECT_EQ(line_of(dir.read("DOOR.SYS"), 10), "JOHN SMITH") << c.label << ": the drop file was not written back";
}

INSTANTIATE_TEST_SUITE_P(
    Devices, UnusableSysopTerminal,
    ::testing::Values(UnusableTerminalCase{"none", nullptr},
                      UnusableTerminalCase{"callers_controlling_terminal", "/dev/tty"},
                      UnusableTerminalCase{"callers_standard_output", "/dev/stdout"},
                      UnusableTerminalCase{"missing_device", "/dev/no-such-terminal"},
                      UnusableTerminalCase{"not_a_terminal", "/dev/null"}),
    [](const auto& info) { return std::string(info.param.label); });

// PortDevice naming the caller's own terminal by another name than "stdio"
// still puts the caller on standard I/O: the door's terminal is the caller's,
// so no sysop screen is drawn there and no sysop key is read from it. The
// caller's ESC j, as a terminal sends Alt+J, would otherwise start a shell on
// the caller's line.
struct OtherNameCase {
    const char* label;
    const char* device;    // as PortDevice; nullptr: the terminal's own /dev/pts/N
    const char* redirect;  // for the door's command line
};

void PrintTo(const OtherNameCase& c, std::ostream* out) { *out << c.label; }

class CallersTerminalByAnotherName : public CallerOnStandardIo,
                                     public ::testing::WithParamInterface<OtherNameCase> {};

TEST_P(CallersTerminalByAnotherName, IsStandardIoWithoutSysopScreenOrKeys) {
    const OtherNameCase& c = GetParam();
    // The shell writes door.cfg on the terminal it was given, then becomes the door.
    const std::string device = c.device != nullptr ? shell_quote(c.device) : std::string("\"$(tty)\"");
    const std::string script = "printf 'PortDevice %s\\r\\n' " + device + " > door.cfg && exec \"$0\" DOOR.SYS " +
                               c.redirect;
    door = std::make_unique<PtyProgram>(
        std::vector<std::string>{"/bin/sh", "-c", script, program_path("echo-door")}, dir.path());
    ASSERT_TRUE(door->read_until("Type anything")) << c.label << ": caller received: " << door->output;
    ASSERT_NE(dir.read("door.cfg").find(c.device != nullptr ? c.device : "/dev/pts/"), std::string::npos)
        << dir.read("door.cfg");

    const size_t mark = door->output.size();
    door->send("\x1bj\x1bj\x1bj");
    ASSERT_TRUE(caller_receives("jjj", mark)) << c.label << ": " << door->output.substr(mark);
    door->send("z");
    ASSERT_TRUE(caller_receives("z", mark)) << c.label << ": the door stopped echoing after the caller's ESC j";
    EXPECT_EQ(door->output.find("Please wait a moment..."), std::string::npos) << c.label << ": a shell was started";

    door->send("Q");
    EXPECT_EQ(door->wait(8), 0) << c.label << ": caller received: " << door->output;
    EXPECT_EQ(sysop_drawing_in(door->output), "") << c.label << ": caller received: " << door->output;
    EXPECT_EQ(line_of(dir.read("DOOR.SYS"), 10), "JOHN SMITH") << c.label << ": the drop file was not written back";
}

INSTANTIATE_TEST_SUITE_P(
    Names, CallersTerminalByAnotherName,
    ::testing::Values(OtherNameCase{"copied_descriptor", "fd:3", "3<&0"},
                      OtherNameCase{"its_pts_device", nullptr, ""},
                      OtherNameCase{"controlling_terminal", "/dev/tty", ""},
                      OtherNameCase{"dev_stdin", "/dev/stdin", ""},
                      OtherNameCase{"proc_self_fd_0", "/proc/self/fd/0", ""}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
