// What the door asks of the process service when it runs a child: the
// program, its arguments and environment and its standard I/O, the result it
// hands back, and the door's own state around the child, with a process
// service that starts nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "door/config/config.h"
#include "door/console/screen.h"
#include "door/core/door_control.h"
#include "door/kernel/input_queue.h"
#include "door/kernel/kernel.h"
#include "door/serial/port.h"
#include "door/spawn/spawn.h"
#include "door/terminal/input.h"
#include "platform/testing/fake_processes.h"
#include "tests/support/local_door.h"

namespace {

using Texts = std::vector<std::string>;

// Texts as a nullptr-ended array, as the spawn functions take them.
class TextArray {
public:
    explicit TextArray(const Texts& texts) : texts_(texts) {
        for (const std::string& text : texts_) pointers_.push_back(text.c_str());
        pointers_.push_back(nullptr);
    }
    const char* const* get() const { return pointers_.data(); }

private:
    Texts texts_;
    std::vector<const char*> pointers_;
};

class SpawnRequests : public LocalDoorTest<> {
protected:
    void SetUp() override {
        fake.clock.step_ms = 0;  // time passes only while a child "runs"
        LocalDoorTest::SetUp();
    }
    FakeProcesses processes;
};

// ---------------------------------------------------------------------------
// The sysop's shell key.

int before_shell_calls = 0;
int after_shell_calls = 0;
void count_before_shell() { ++before_shell_calls; }
void count_after_shell() { ++after_shell_calls; }

TEST_F(SpawnRequests, ShellKeyRunsTheCommandInterpreterTheEnvironmentNames) {
    struct Case {
        const char* what;
        const char* comspec;  // nullptr: not set
        const char* shell;
        const char* path;     // the program file the child is started from
        const char* argv0;
    } const cases[] = {
        {"COMSPEC first", "/opt/shells/comspec", "/opt/shells/login", "/opt/shells/comspec", "/opt/shells/comspec"},
        {"SHELL without COMSPEC", nullptr, "/opt/shells/login", "/opt/shells/login", "/opt/shells/login"},
        {"SHELL when COMSPEC is empty", "", "/opt/shells/login", "/opt/shells/login", "/opt/shells/login"},
        {"/bin/sh without either", nullptr, nullptr, "/bin/sh", "/bin/sh"},
        {"/bin/sh when both are empty", "", "", "/bin/sh", "/bin/sh"},
        {"a DOS path in COMSPEC", "C:\\DOORTOOLS\\COMMAND.COM", nullptr, "/DOORTOOLS/COMMAND.COM",
         "C:\\DOORTOOLS\\COMMAND.COM"},
    };
    door.key_dos_shell = 0x2400;
    door.hook_before_shell = count_before_shell;
    door.hook_after_shell = count_after_shell;
    kernel_poll();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        env.values.clear();
        if (c.comspec != nullptr) env.values["COMSPEC"] = c.comspec;
        if (c.shell != nullptr) env.values["SHELL"] = c.shell;
        processes.programs = {{c.path, 0}};
        processes.requests.clear();
        before_shell_calls = after_shell_calls = 0;
        int in_shell_while_running = -1;
        int hooks_while_running = -1;
        processes.while_running = [&](const FakeProcesses::Request&) {
            in_shell_while_running = kernel_view().in_dos_shell;
            hooks_while_running = before_shell_calls * 10 + after_shell_calls;
        };

        keys.keys.push_back(0x2400);
        kernel_poll();

        ASSERT_EQ(processes.requests.size(), 1u);
        const FakeProcesses::Request& child = processes.requests[0];
        EXPECT_EQ(child.path, c.path);
        EXPECT_EQ(child.argv, Texts{c.argv0});  // the interpreter alone, no arguments
        EXPECT_TRUE(child.own_environment);
        EXPECT_EQ(in_shell_while_running, 1);
        EXPECT_EQ(hooks_while_running, 10);  // the before-hook ran, the after-hook not yet
        EXPECT_EQ(kernel_view().in_dos_shell, 0);
        EXPECT_EQ(after_shell_calls, 1);
        EXPECT_EQ(kernel_view().exit_reason, 0);
    }
}

// ---------------------------------------------------------------------------
// What the child is given.

TEST_F(SpawnRequests, ArgumentsAndEnvironmentReachTheChildAsGiven) {
    Texts many;
    for (int i = 0; i < SPAWN_ARGUMENTS_MAX; ++i) many.push_back("a" + std::to_string(i));
    struct Case {
        const char* what;
        bool with_arguments;
        Texts arguments;
        bool with_environment;
        Texts environment;
    } const cases[] = {
        {"no arguments, the door's environment", false, {}, false, {}},
        {"an empty list of each", true, {}, true, {}},
        {"arguments in order, empty ones kept", true, {"-c", "two words", "", "last"}, false, {}},
        {"an environment of its own", false, {}, true, {"PROMPT=$p$g", "NODE=3"}},
        {"the most arguments a child takes", true, many, true, {"ONLY=1"}},
    };
    processes.programs = {{"tool", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        processes.requests.clear();
        const TextArray arguments(c.arguments);
        const TextArray environment(c.environment);
        EXPECT_EQ(spawn_run("tool", c.with_arguments ? arguments.get() : nullptr,
                            c.with_environment ? environment.get() : nullptr),
                  0);
        ASSERT_EQ(processes.requests.size(), 1u);
        const FakeProcesses::Request& child = processes.requests[0];
        Texts argv{"tool"};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        EXPECT_EQ(child.argv, argv);
        EXPECT_EQ(child.own_environment, !c.with_environment);
        EXPECT_EQ(child.environment, c.environment);
    }
}

TEST_F(SpawnRequests, OneArgumentTooManyStartsNothing) {
    processes.programs = {{"tool", 0}};
    const TextArray arguments(Texts(SPAWN_ARGUMENTS_MAX + 1, "x"));
    EXPECT_EQ(spawn_run("tool", arguments.get(), nullptr), -1);
    EXPECT_TRUE(processes.requests.empty());
}

// argv[0] is the file as it was found, with the PATH entry and extension
// that found it; the program file is its Linux path.
TEST_F(SpawnRequests, TheChildIsNamedAsItWasFound) {
    struct Case {
        const char* what;
        const char* program;
        const char* search;  // PATH
        std::map<std::string, int> files;
        const char* path;
        const char* argv0;
    } const cases[] = {
        {"in the current directory", "tool", "bin", {{"tool", 0}, {"bin/tool", 0}}, "tool", "tool"},
        {"along PATH with an extension", "tool", "x:bin/", {{"bin/tool.exe", 0}}, "bin/tool.exe", "bin/tool.exe"},
        {"a DOS path", "C:\\DOORTOOLS\\TOOL.EXE", "", {{"/DOORTOOLS/TOOL.EXE", 0}}, "/DOORTOOLS/TOOL.EXE",
         "C:\\DOORTOOLS\\TOOL.EXE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        env.values["PATH"] = c.search;
        processes.programs = c.files;
        processes.requests.clear();
        EXPECT_EQ(spawn_run(c.program, nullptr, nullptr), 0);
        ASSERT_EQ(processes.requests.size(), 1u);
        EXPECT_EQ(processes.requests[0].path, c.path);
        EXPECT_EQ(processes.requests[0].argv, Texts{c.argv0});
    }
}

// No byte of the caller's reaches a child: with the caller on the door's
// standard I/O the child gets none; otherwise it shares the door's.
TEST_F(SpawnRequests, StandardIoIsNeverTheCallersLine) {
    struct Case {
        const char* what;
        uint32_t baud;
        const char* device;
        PlatChildStdio expected;
    } const cases[] = {
        {"local mode", 0, "", PLAT_CHILD_STDIO_INHERIT},
        {"a caller on standard I/O", 38400, "", PLAT_CHILD_STDIO_NONE},
        {"a caller on standard input by number", 38400, "fd:0", PLAT_CHILD_STDIO_NONE},
        {"a caller on a socket", 38400, "tcp:127.0.0.1:2323", PLAT_CHILD_STDIO_INHERIT},
    };
    processes.programs = {{"tool", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        processes.requests.clear();
        door.baud = c.baud;
        cfg_set_port_device(c.device);
        EXPECT_EQ(spawn_exec("tool", nullptr, nullptr), 0);
        ASSERT_EQ(processes.requests.size(), 1u);
        EXPECT_EQ(processes.requests[0].standard_io, c.expected);
    }
}

// ---------------------------------------------------------------------------
// The result, and the door around the child.

// Whatever the child ends with, and also when it cannot be started, the
// runner hands back the service's word as it is and puts the door back:
// the caller's line reopened, the shell's time kept off the caller's, the
// input of meanwhile thrown away, the screen and its state as they were.
TEST_F(SpawnRequests, TheDoorComesBackWhateverTheChildEndsWith) {
    struct Case {
        const char* what;
        int word;
    } const cases[] = {
        {"an ordinary end", 0},
        {"an errorlevel", 3},
        {"the highest errorlevel", 255},
        {"ended by SIGTERM", PLAT_CHILD_ENDED_BY_SIGNAL | 15},
        {"ended by SIGKILL", PLAT_CHILD_ENDED_BY_SIGNAL | 9},
        {"could not be started", -1},
    };
    connect_caller();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        processes.programs = {{"tool", c.word}};
        scr_set_window(1, 1, 80, 25);
        scr_set_attribute(0x4F);
        scr_goto(1, 25);
        scr_write_string("status line text");
        scr_set_window(5, 3, 60, 20);
        scr_set_attribute(0x1E);
        scr_goto(4, 6);
        const auto cells_before = video.cells;
        ScreenTextInfo before{};
        scr_get_text_info(&before);
        const int64_t next_minute = kernel_view().next_minute;

        bool line_closed = false;
        ScreenTextInfo during{};
        processes.while_running = [&](const FakeProcesses::Request&) {
            line_closed = door_port()->is_open == 0;
            scr_get_text_info(&during);
            fake.clock.advance_seconds(450);
            for (uint8_t& cell : video.cells) cell = 'Z';  // what the child leaves on the screen
            InputEvent key{0, INPUT_SOURCE_LOCAL, 'y'};
            input_queue_put(door_input_queue(), &key);
            line.input.push_back('n');
        };

        EXPECT_EQ(spawn_run("tool", nullptr, nullptr), c.word);

        EXPECT_TRUE(line_closed);
        EXPECT_EQ(door_port()->is_open, 1);
        EXPECT_EQ(during.window_left, 1);
        EXPECT_EQ(during.window_right, 80);
        EXPECT_EQ(during.attribute, 0x07);
        EXPECT_EQ(kernel_view().next_minute, next_minute + 450);
        EXPECT_EQ(input_queue_last_activity(door_input_queue()), fake.clock.calendar_time());
        EXPECT_FALSE(input_queue_has_event(door_input_queue()));
        EXPECT_TRUE(line.input.empty());
        EXPECT_TRUE(video.cells == cells_before);
        ScreenTextInfo after{};
        scr_get_text_info(&after);
        expect_same_text_info(before, after);
        EXPECT_EQ(kernel_view().exit_reason, 0);
    }
}

// A program that is there but cannot be started ends the search: a program
// of the same name further on is not tried in its place.
TEST_F(SpawnRequests, AProgramThatCannotStartIsNotReplacedByAnother) {
    struct Case {
        const char* what;
        std::map<std::string, int> files;
        const char* tried;
    } const cases[] = {
        {"in the current directory", {{"tool", -1}, {"a/tool", 0}}, "tool"},
        {"in a PATH entry", {{"a/tool", -1}, {"b/tool", 0}}, "a/tool"},
        {"under an extension", {{"a/tool.com", -1}, {"a/tool.exe", 0}}, "a/tool.com"},
    };
    env.values["PATH"] = "a:b";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        processes.programs = c.files;
        processes.requests.clear();
        EXPECT_EQ(spawn_run("tool", nullptr, nullptr), -1);
        ASSERT_EQ(processes.requests.size(), 1u);
        EXPECT_EQ(processes.requests[0].path, c.tried);
    }
}

}  // namespace
