/*
 * Runs real child processes, mostly small shell scripts written to a temporary directory, through
 * the three layers of the spawn code: the program lookup, the bare executor and the full runner.
 * Each script ends with a code of its own, so the returned number shows both that a child ran and
 * which file was chosen. The headless screen's suspend call is the tests' window into the
 * hand-over: a callback placed there inspects or disturbs the door at that moment. The lookup and
 * executor tests share a fixture that only resets the door's runtime, while the runner tests start
 * a whole door with a fake clock, keyboard and line.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "door/config/config.h"
#include "door/console/boxes.h"
#include "door/console/screen.h"
#include "door/core/door_control.h"
#include "door/core/startup.h"
#include "door/kernel/input_queue.h"
#include "door/kernel/kernel.h"
#include "door/serial/port.h"
#include "door/spawn/spawn.h"
#include "door/terminal/input.h"
#include "platform/serial.h"
#include "platform/signals.h"
#include "platform/testing/capture_serial.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/fake_environment.h"
#include "platform/testing/headless_video.h"
#include "platform/testing/scripted_keyboard.h"
#include "tests/support/local_door.h"
#include "tests/support/temp_dir.h"

namespace {

// A headless screen that notes when the terminal is handed to a child and
// lets a test act while the child "runs".
class ShellVideo : public HeadlessVideo {
public:
    // The callback runs synchronously in the door's own process, inside the hand-over call, so
    // whatever it changes (clock, input queue, screen cells, directory) is in place before the
    // spawn code goes on. An empty callback is skipped and the call is only counted.
    void suspend() override {
        ++suspends;
        if (while_child_runs) while_child_runs();
    }
    void resume() override { ++resumes; }
    int suspends = 0;
    int resumes = 0;
    std::function<void()> while_child_runs;
};

// Kinds of file a lookup case lays out.
constexpr int kNotExecutable = -2;  // a plain file without execute permission
constexpr int kBroken = -3;         // executable, but not a program the system can start
constexpr int kDirectory = -4;      // a directory of that name

// A kind of zero or more is the exit code of a generated script. The special kinds are negative
// and start at -2, which keeps them apart from exit codes and from the -1 the tests expect for
// failure.
void make_file(const TempDir& dir, const std::string& name, int kind) {
    const std::string path = dir.file(name);
    if (kind == kDirectory) {
        std::filesystem::create_directories(path);
        return;
    }
    // With neither a #! line nor an ELF header the system refuses to execute this file, although
    // its permissions allow it. A fallback that hands such a file to a shell, as execvp has, would
    // show up as a result other than -1.
    if (kind == kBroken)
        dir.write(name, std::string("\x7f\x01\x02 not a program\n"));
    else if (kind == kNotExecutable)
        dir.write(name, "#!/bin/sh\nexit 99\n");
    else
        dir.write(name, "#!/bin/sh\nexit " + std::to_string(kind) + "\n");
    // Permissions are set explicitly so that they do not depend on the umask. Should a file
    // without execute permission be run after all, its exit code 99 would give it away.
    chmod(path.c_str(), kind == kNotExecutable ? 0644 : 0755);
}

// When a case lays out several candidates they carry different codes, so the expected value names
// the winner: with a/prog ending in 5 and b/prog in 6, a result of 5 means that a was searched
// first.
struct LookupCase {
    const char* what;
    std::vector<std::pair<std::string, int>> files;  // name -> exit code it ends with, or a kind above
    // A borrowed pointer: the text must stay alive as long as the case is used.
    const char* path;                                // PATH, nullptr = not set
    std::string program;
    int expected;
};

const std::string kEntry66(66, 'e');   // a PATH entry of the longest length searched
const std::string kEntry67(67, 'f');   // one character longer
const std::string kName21(21, 'n');    // with kEntry66 and the separator: 88 characters, one too many
const std::string kName20(20, 'm');    // 87 characters: fits

// File names and PATH entries are relative, so the cases hold only while the temporary directory
// is the current one.
std::vector<LookupCase> lookup_cases() {
    const std::string long_first = kEntry67 + ":b";
    const std::string long_last = "b:" + kEntry67;
    const std::string exact = kEntry66;
    const std::string too_long_join = kEntry66 + ":b";
    // The table stores c_str() pointers into these strings, which a plain local would destroy on
    // return. Another call reassigns the strings, so a table from an earlier call must not be used
    // after it.
    static std::vector<std::string> keep;  // PATH texts must outlive the table
    // The cases pick their PATH by index: 0 is the over-long entry first, 1 the over-long entry
    // last, 2 the longest entry alone, 3 that entry followed by b. Reordering this list silently
    // changes what they test.
    keep = {long_first, long_last, exact, too_long_join};
    return {
        {"bare name in the current directory", {{"prog", 3}}, nullptr, "prog", 3},
        {"bare name through PATH", {{"b/prog", 4}}, "a:b", "prog", 4},
        {"first PATH entry wins", {{"a/prog", 5}, {"b/prog", 6}}, "a:b", "prog", 5},
        {"current directory before PATH", {{"prog", 7}, {"a/prog", 8}}, "a", "prog", 7},
        {".com before .exe", {{"a/prog.com", 9}, {"a/prog.exe", 10}}, "a", "prog", 9},
        {".exe when there is no .com", {{"a/prog.exe", 10}}, "a", "prog", 10},
        {"bare name before .com", {{"a/prog", 11}, {"a/prog.com", 9}}, "a", "prog", 11},
        {"entry order before extension order", {{"a/prog.exe", 10}, {"b/prog", 12}}, "a:b", "prog", 10},
        {"a name with an extension is taken exactly", {{"a/prog.sh", 13}, {"a/prog.sh.com", 14}}, "a", "prog.sh", 13},
        {"no extension is added to an extension", {{"a/prog.sh.com", 14}}, "a", "prog.sh", -1},
        {"a dotted directory does not count as an extension", {{"d.x/prog.com", 15}}, nullptr, "d.x/prog", 15},
        {"a relative path is not searched in PATH", {{"a/sub/prog", 16}}, "a", "sub/prog", -1},
        {"a ./ path is not searched in PATH", {{"a/prog", 16}}, "a", "./prog", -1},
        {"a drive prefix is not searched in PATH", {{"a/C:prog", 16}}, "a", "C:prog", -1},
        {"a DOS path is resolved without regard to case", {{"a/prog", 17}}, nullptr, "C:A\\PROG", 17},
        {"an over-long entry is passed over", {{kEntry67 + "/prog", 18}, {"b/prog", 19}}, keep[0].c_str(), "prog", 19},
        {"the last entry over-long ends the search", {{kEntry67 + "/prog", 18}}, keep[1].c_str(), "prog", -1},
        {"an entry of the longest length is searched", {{kEntry66 + "/prog", 20}}, keep[2].c_str(), "prog", 20},
        {"a joined name that just fits", {{kEntry66 + "/" + kName20, 21}}, keep[2].c_str(), kName20, 21},
        {"a joined name too long for the buffer is passed over",
         {{kEntry66 + "/" + kName21, 22}, {"b/" + kName21, 23}}, keep[3].c_str(), kName21, 23},
        {"empty entries do not end the search or mean the root", {{"b/prog", 24}}, "::b", "prog", 24},
        {"an entry with a trailing slash", {{"b/prog", 25}}, "b/", "prog", 25},
        {"a file that may not be run is passed over", {{"a/prog", kNotExecutable}, {"b/prog", 26}}, "a:b", "prog", 26},
        {"a file that may not be run is not run", {{"prog", kNotExecutable}}, nullptr, "prog", -1},
        {"a directory is passed over", {{"a/prog", kDirectory}, {"b/prog", 27}}, "a:b", "prog", 27},
        {"a program that cannot start ends the search", {{"a/prog", kBroken}, {"b/prog", 28}}, "a:b", "prog", -1},
        {"nothing anywhere", {{"a/other", 29}}, "a:b", "prog", -1},
        {"no PATH", {{"a/prog", 30}}, nullptr, "prog", -1},
        {"empty program name", {{"prog", 31}}, "a", "", -1},
    };
}

// Two environments are in play: the door looks up PATH in the fake one held here, while a child
// that is given no environment inherits the real one of the test process, which setenv changes.
class SpawnLookup : public ::testing::Test {
protected:
    void SetUp() override {
        door_reset_runtime();
        plat_set_video(&video);
    }
    // The screen is a member of the fixture, so the platform must let go of it before it is
    // destroyed. The runtime is reset first, while the screen is still there to be used.
    void TearDown() override {
        door_reset_runtime();
        plat_set_video(nullptr);
    }
    ShellVideo video;
    FakeEnvironment env;
};

TEST_F(SpawnLookup, FindsTheProgramAsDosWouldWithLinuxPathRules) {
    for (const LookupCase& c : lookup_cases()) {
        SCOPED_TRACE(c.what);
        // A new directory for each case, so that a file left by an earlier case cannot be found by
        // a later one.
        TempDir dir;
        for (const auto& [name, kind] : c.files) make_file(dir, name, kind);
        // Clearing first makes a null path mean that PATH is not set at all, rather than left over
        // from the case before.
        env.values.clear();
        if (c.path != nullptr) env.values["PATH"] = c.path;
        EXPECT_EQ(spawn_search_path(c.program.c_str(), nullptr, nullptr), c.expected);
    }
}

TEST_F(SpawnLookup, NoProgramNameRunsNothing) {
    TempDir dir;
    make_file(dir, "a/.com", 5);  // what an empty name joined to a PATH entry would find
    env.values["PATH"] = "a";
    // A result of 5 would mean that the empty name had been joined to the entry a and then given
    // the extension .com.
    EXPECT_EQ(spawn_search_path(nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(spawn_search_path("", nullptr, nullptr), -1);
}

TEST_F(SpawnLookup, ExtensionRulesAloneNeverSearchPath) {
    TempDir dir;
    make_file(dir, "a/prog", 3);
    env.values["PATH"] = "a";
    // PATH leads to a/prog, yet the bare name fails because only the current directory is tried.
    // Naming the same file with its directory gives its code 3.
    EXPECT_EQ(spawn_try_extensions("prog", nullptr, nullptr), -1);
    EXPECT_EQ(spawn_try_extensions("a/prog", nullptr, nullptr), 3);
}

TEST_F(SpawnLookup, SwapSettingsAreHandedOverAtEverySearch) {
    TempDir dir;
    make_file(dir, "prog", 0);
    std::snprintf(door.swapping_dir, sizeof door.swapping_dir, "D:\\TEMP;C:\\");
    door.swapping_no_ems = 1;
    door.swapping_disable = 1;
    EXPECT_EQ(spawn_search_path("prog", nullptr, nullptr), 0);
    EXPECT_STREQ(spawn_swap_settings().swap_directories, "D:\\TEMP;C:\\");
    EXPECT_EQ(spawn_swap_settings().no_ems, 1);
    EXPECT_EQ(spawn_swap_settings().no_swapping, 1);

    // The second search must replace what the first one handed over. An empty directory text
    // becomes a null pointer, not an empty string.
    door.swapping_dir[0] = '\0';
    door.swapping_no_ems = 0;
    EXPECT_EQ(spawn_search_path("prog", nullptr, nullptr), 0);
    EXPECT_EQ(spawn_swap_settings().swap_directories, nullptr);
    EXPECT_EQ(spawn_swap_settings().no_ems, 0);
}

// The executor on its own: the DOS return word and what the child gets.
class SpawnExec : public SpawnLookup {};

// The list holds only what follows the program name; the executor supplies argv[0] itself. The
// local array is enough because the call returns only once the child has ended and its result is
// known.
int run_sh(const char* script, const char* const* environment = nullptr) {
    const char* arguments[] = {"-c", script, nullptr};
    return spawn_exec("/bin/sh", arguments, environment);
}

TEST_F(SpawnExec, ReturnWordCarriesExitCodeOrSignal) {
    // Exit codes fill 0 to 255 and a signal adds 0x100, so the two cannot be confused: SIGTERM,
    // 15, gives 0x10F or 271, while a plain exit 15 would give 15.
    const struct {
        const char* script;
        int expected;
    } cases[] = {
        {"exit 0", 0},
        {"exit 7", 7},
        {"exit 127", 127},  // a program's own 127 is not a failure to start
        {"exit 255", 255},
        {"kill -TERM $$", 0x100 | SIGTERM},
        {"kill -KILL $$", 0x100 | SIGKILL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        EXPECT_EQ(run_sh(c.script), c.expected);
    }
    EXPECT_EQ(spawn_exec("/bin/true", nullptr, nullptr), 0);
    EXPECT_EQ(spawn_exec("/bin/false", nullptr, nullptr), 1);
}

TEST_F(SpawnExec, ProgramThatCannotStartGivesMinusOne) {
    TempDir dir;
    make_file(dir, "broken", kBroken);
    make_file(dir, "folder", kDirectory);
    // The executor is given each name directly, without the lookup in front of it, so it has to
    // report the unrunnable file, the directory and the empty name itself.
    for (const char* program : {"/nonexistent/program", "broken", "folder", ""}) {
        SCOPED_TRACE(program);
        EXPECT_EQ(spawn_exec(program, nullptr, nullptr), -1);
    }
    EXPECT_EQ(spawn_exec(nullptr, nullptr, nullptr), -1);
}

TEST_F(SpawnExec, ArgumentsArePassedInOrderAfterTheProgram) {
    // For sh -c the first word after the script becomes $0 and is not counted. That leaves 'two
    // words' as $1 and the empty text as $2, so $# is 2 only if the empty argument is kept.
    const char* arguments[] = {"-c", "[ $# = 2 ] && [ \"$1\" = 'two words' ] && [ \"$2\" = '' ]", "name", "two words",
                               "", nullptr};
    EXPECT_EQ(spawn_exec("/bin/sh", arguments, nullptr), 0);
    // The counter-check: one word remains after $0, $# is 1 and the script ends with 1, which
    // shows that the test in the script can fail.
    const char* wrong[] = {"-c", "[ $# = 2 ]", "name", "only", nullptr};
    EXPECT_EQ(spawn_exec("/bin/sh", wrong, nullptr), 1);
}

TEST_F(SpawnExec, TooManyArgumentsAreRefused) {
    std::vector<const char*> arguments(SPAWN_ARGUMENTS_MAX + 1, "x");
    arguments.push_back(nullptr);
    EXPECT_EQ(spawn_exec("/bin/true", arguments.data(), nullptr), -1);
    // Moving the terminator one place forward leaves exactly SPAWN_ARGUMENTS_MAX arguments. The
    // limit counts neither the program name nor the terminating null.
    arguments[SPAWN_ARGUMENTS_MAX] = nullptr;
    EXPECT_EQ(spawn_exec("/bin/true", arguments.data(), nullptr), 0);
}

TEST_F(SpawnExec, ChildGetsTheGivenEnvironmentOrTheDoorsOwn) {
    const char* environment[] = {"SPAWN_GIVEN=yes", nullptr};
    EXPECT_EQ(run_sh("[ \"$SPAWN_GIVEN\" = yes ] && [ -z \"$SPAWN_OWN\" ]", environment), 0);

    // Set in the real process environment, because that is what a child inherits when the
    // environment argument is null.
    setenv("SPAWN_OWN", "door", 1);
    EXPECT_EQ(run_sh("[ \"$SPAWN_OWN\" = door ] && [ -z \"$SPAWN_GIVEN\" ]"), 0);
    unsetenv("SPAWN_OWN");
}

TEST_F(SpawnExec, ChildInheritsNoDescriptorBeyondStandardIo) {
    const int open_fd = ::open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
    ASSERT_GE(open_fd, 3);
    // dup2 gives a descriptor without close-on-exec as well. The number 200 lies far above those
    // normally in use, so closing just the first few descriptors would not be enough.
    const int high_fd = dup2(open_fd, 200);
    ASSERT_EQ(high_fd, 200);
    // The check that descriptor 2 exists proves that the /proc entries can be read, so a missing
    // entry really means a closed descriptor.
    const std::string script = "[ -e /proc/$$/fd/2 ] && [ ! -e /proc/$$/fd/" + std::to_string(open_fd) +
                               " ] && [ ! -e /proc/$$/fd/200 ]";
    EXPECT_EQ(run_sh(script.c_str()), 0);
    ::close(open_fd);
    ::close(high_fd);
}

TEST_F(SpawnExec, TerminalIsHandedOverAroundEachChild) {
    // The value -1 stands for a callback that did not run. Starting from 0 would let the last
    // check pass without any hand-over.
    int resumes_while_child_runs = -1;
    video.while_child_runs = [&] { resumes_while_child_runs = video.resumes; };
    EXPECT_EQ(spawn_exec("/bin/true", nullptr, nullptr), 0);
    EXPECT_EQ(video.suspends, 1);
    EXPECT_EQ(video.resumes, 1);
    EXPECT_EQ(resumes_while_child_runs, 0);  // handed over before, taken back after
}

// A signal handler is a plain function and can capture nothing, so the count has to be a global,
// cleared by the test before use.
int interrupts_seen = 0;
void count_interrupt(int) { ++interrupts_seen; }

// The keyboard's Ctrl-C and Ctrl-\ during the shell belong to the child;
// the door waiting behind it must not take them as a request to end.
TEST_F(SpawnExec, InterruptDuringTheChildIsNotTheDoors) {
    // The counting handler takes the place of SIGINT's default action, which would end the test
    // program. It also lets the test tell whether the door's handler was called during the child
    // and works again afterwards.
    struct sigaction counting {}, previous {};
    counting.sa_handler = count_interrupt;
    sigemptyset(&counting.sa_mask);
    sigaction(SIGINT, &counting, &previous);
    interrupts_seen = 0;

    // $PPID is the waiting door. SIGQUIT has no handler here, so if the door did not shield itself
    // from it, the whole test program would end.
    EXPECT_EQ(run_sh("kill -INT $PPID; kill -QUIT $PPID; exit 3"), 3);
    // Checked after the executor has returned, so a signal that was merely held back and delivered
    // on return would be counted too.
    EXPECT_EQ(interrupts_seen, 0);
    // and the child itself still gets the default effect
    EXPECT_EQ(run_sh("kill -INT $$; exit 0"), 0x100 | SIGINT);

    // raise returns only after the handler has run, so the count can be checked at once.
    raise(SIGINT);  // the door's own handler is back
    EXPECT_EQ(interrupts_seen, 1);
    sigaction(SIGINT, &previous, nullptr);
}

TEST_F(SpawnExec, ChildStartsWithTheDispositionsTheDoorStartedWith) {
    // An ignored signal stays ignored across exec, unlike one with a handler. Unless SIGPIPE is
    // put back for the child, the kill in the script does nothing and the script goes on to exit
    // 0.
    plat_signals_install();  // the door ignores SIGPIPE
    EXPECT_EQ(run_sh("kill -PIPE $$; exit 0"), 0x100 | SIGPIPE);
    plat_signals_reset();
}

TEST_F(SpawnExec, CallerOnStandardIoNeverReachesTheChild) {
    door.baud = 38400;  // a caller, on the door's standard input and output
    cfg_set_port_device("");
    // Inside $(...) the shell's $$ is still the process number of the main shell. The links read
    // are therefore the child's own standard I/O and not the pipe of the command substitution.
    const char* script =
        "[ \"$(readlink /proc/$$/fd/0)\" = /dev/null ] && [ \"$(readlink /proc/$$/fd/1)\" = /dev/null ] && "
        "[ \"$(readlink /proc/$$/fd/2)\" = /dev/null ]";
    EXPECT_EQ(run_sh(script), 0);
}

TEST_F(SpawnExec, ChildSharesTheDoorsStandardIoOtherwise) {
    // The door's standard input is a pipe for this test; the child must see the same one.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const int saved_stdin = dup(STDIN_FILENO);
    ASSERT_GE(saved_stdin, 0);
    dup2(fds[0], STDIN_FILENO);
    // readlink does not terminate its result, hence the zeroed buffer and the size less one. The
    // link text of a pipe contains its inode number, so equal texts mean the same pipe.
    char own[64] = {};
    ASSERT_GT(readlink("/proc/self/fd/0", own, sizeof own - 1), 0);
    setenv("SPAWN_EXPECTED_STDIN", own, 1);

    for (const char* device : {"", "tcp:127.0.0.1:2323"}) {
        SCOPED_TRACE(device);
        door.baud = device[0] == '\0' ? 0 : 38400;  // local mode, then a caller elsewhere
        cfg_set_port_device(device);
        EXPECT_EQ(run_sh("[ \"$(readlink /proc/$$/fd/0)\" = \"$SPAWN_EXPECTED_STDIN\" ]"), 0);
    }

    // Standard input belongs to the whole test program and must be restored for the tests that
    // follow. This also drops the copy of the pipe's read end held at descriptor 0.
    dup2(saved_stdin, STDIN_FILENO);
    ::close(saved_stdin);
    ::close(fds[0]);
    ::close(fds[1]);
    unsetenv("SPAWN_EXPECTED_STDIN");
}

// The runner in a started door: screen, window, line, time, input and
// directory around the child.
class SpawnRun : public LocalDoorTest<ShellVideo> {
protected:
    void SetUp() override {
        // The clock stands still unless a test advances it, so the time differences checked are
        // exact. It is stopped before the door starts.
        fake.clock.step_ms = 0;
        LocalDoorTest::SetUp();
        make_file(dir, "shell", 0);
        make_file(dir, "seven", 7);
    }
    // A door screen with a window, colour, text and cursor of its own.
    void draw_door_screen() {
        // The window is opened to the full screen first because row 25 lies outside the smaller
        // one. Inside that window positions are relative: 1,1 is screen column 5, row 3. The
        // cursor is finally moved away from the end of the text, so that its restored position is
        // distinctive.
        scr_set_window(1, 1, 80, 25);
        scr_set_attribute(0x4F);
        scr_goto(1, 25);
        scr_write_string("status line text");
        scr_set_window(5, 3, 60, 20);
        scr_set_attribute(0x1E);
        scr_goto(1, 1);
        scr_write_string("Door text in a window");
        scr_goto(4, 6);
    }
};

TEST_F(SpawnRun, ReturnsTheChildsResultFoundAlongPath) {
    make_file(dir, "bin/prog.exe", 9);
    env.values["PATH"] = dir.file("bin");
    EXPECT_EQ(spawn_run("prog", nullptr, nullptr), 9);
    // This file is in the current directory and not in PATH's only entry, so both ways of finding
    // a program are covered.
    EXPECT_EQ(spawn_run("seven", nullptr, nullptr), 7);
}

TEST_F(SpawnRun, ShellTimeIsNotTheCallersTime) {
    const int64_t next_minute = kernel_view().next_minute;
    const int16_t time_left = door.time_left;
    video.while_child_runs = [&] { fake.clock.advance_seconds(450); };  // a shell of 7 minutes 30 seconds
    EXPECT_EQ(spawn_run("shell", nullptr, nullptr), 0);
    // The deadline is moved by the length of the shell instead of being set anew, so the part of
    // the minute already used still counts: with 20 seconds to go before the shell, 20 remain
    // after it.
    EXPECT_EQ(kernel_view().next_minute, next_minute + 450);
    EXPECT_EQ(door.time_left, time_left);
    // the inactivity clock starts afresh when the shell ends
    EXPECT_EQ(input_queue_last_activity(door_input_queue()), fake.clock.calendar_time());
}

TEST_F(SpawnRun, ScreenAndConsoleStateComeBackExactly) {
    // The setting decides only what the child finds on the screen; the door's picture has to come
    // back in both cases.
    for (uint8_t clear : {0, 1}) {
        SCOPED_TRACE(clear);
        door.clear_screen_on_exit = clear;
        draw_door_screen();
        const auto cells_before = video.cells;
        ScreenTextInfo before{};
        scr_get_text_info(&before);

        bool screen_blank = false;
        bool door_text_kept = false;
        ScreenTextInfo during{};
        video.while_child_runs = [&] {
            scr_get_text_info(&during);
            // Cells are counted from zero: 4,2 holds the D of the window text and 0,24 the first
            // letter of the status line. Together they cover the inside and the outside of the
            // door's window.
            screen_blank = video.char_at(4, 2) == ' ' && video.char_at(0, 24) == ' ';
            door_text_kept = video.char_at(4, 2) == 'D';
            // what the child leaves on the screen is written over
            for (int i = 0; i < VIDEO_BYTES; ++i) video.cells[i] = 'Z';
        };
        EXPECT_EQ(spawn_run("shell", nullptr, nullptr), 0);

        // the child starts on the whole screen, plain colour, at the top left
        EXPECT_EQ(during.window_left, 1);
        EXPECT_EQ(during.window_top, 1);
        EXPECT_EQ(during.window_right, 80);
        EXPECT_EQ(during.window_bottom, 25);
        EXPECT_EQ(during.attribute, 0x07);
        EXPECT_EQ(during.cursor_column, 1);
        EXPECT_EQ(during.cursor_row, 1);
        EXPECT_EQ(screen_blank, clear == 1);
        EXPECT_EQ(door_text_kept, clear == 0);

        // The callback overwrote the whole screen, so equality here requires the picture to have
        // been saved beforehand and written back.
        EXPECT_TRUE(video.cells == cells_before);
        ScreenTextInfo after{};
        scr_get_text_info(&after);
        expect_same_text_info(before, after);
    }
}

TEST_F(SpawnRun, WorkingDirectoryComesBack) {
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::create_directories(dir.file("elsewhere"));
    // A child process cannot change its parent's directory, so the callback changes the door's own
    // to give the runner something to restore.
    video.while_child_runs = [&] { std::filesystem::current_path(dir.file("elsewhere")); };
    // Named by its full path, so that finding the program does not depend on the current
    // directory.
    EXPECT_EQ(spawn_run(dir.file("shell").c_str(), nullptr, nullptr), 0);
    EXPECT_EQ(std::filesystem::current_path(), before);
}

TEST_F(SpawnRun, CallersLineIsClosedForTheChildAndReopenedAfter) {
    connect_caller();
    // Connecting the caller may already have used the line, so the later checks compare against
    // these counts instead of fixed numbers.
    const int inits = line.init_calls;
    const int deinits = line.deinit_calls;
    bool closed_while_child_runs = false;
    video.while_child_runs = [&] {
        closed_while_child_runs = line.deinit_calls == deinits + 1 && line.init_calls == inits && !door_port()->is_open;
    };
    EXPECT_EQ(spawn_run("shell", nullptr, nullptr), 0);
    EXPECT_TRUE(closed_while_child_runs);
    EXPECT_EQ(line.init_calls, inits + 1);
    EXPECT_EQ(door_port()->is_open, 1);

    // a line that will not reopen stays closed and the door carries on
    line.present = false;
    EXPECT_EQ(spawn_run("seven", nullptr, nullptr), 7);
    // One more attempt than before: the failed reopening is tried once, not repeated, and the
    // child's 7 is still returned.
    EXPECT_EQ(line.init_calls, inits + 2);
    EXPECT_EQ(kernel_view().exit_reason, 0);
}

TEST_F(SpawnRun, LocalModeLeavesThePortAlone) {
    EXPECT_EQ(spawn_run("shell", nullptr, nullptr), 0);
    EXPECT_EQ(line.init_calls, 0);
    EXPECT_EQ(line.deinit_calls, 0);
}

TEST_F(SpawnRun, InputThatArrivedDuringTheShellIsThrownAway) {
    connect_caller();
    video.while_child_runs = [&] {
        // keys queued before the shell returns, and bytes waiting on the line
        InputEvent key{0, INPUT_SOURCE_LOCAL, 'y'};
        // Both places where input can wait are filled. Emptying the queue alone would let the
        // bytes on the line turn up at the next read.
        input_queue_put(door_input_queue(), &key);
        line.input.push_back('n');
        line.input.push_back('\r');
    };
    EXPECT_EQ(spawn_run("shell", nullptr, nullptr), 0);
    EXPECT_FALSE(input_queue_has_event(door_input_queue()));
    EXPECT_TRUE(line.input.empty());
    EXPECT_EQ(term_get_key(0), 0);
}

// The sysop's shell key, as the kernel carries it out.
TEST_F(SpawnRun, ShellKeyRunsTheCommandInterpreter) {
    // The key path hands no result back to the test, so the script leaves an empty file named ran
    // in its current directory as proof that it was executed.
    dir.write("marker-shell", "#!/bin/sh\n: > ran\nexit 0\n");
    chmod(dir.file("marker-shell").c_str(), 0755);
    env.values["COMSPEC"] = dir.file("marker-shell");
    door.key_dos_shell = 0x2400;
    kernel_poll();
    keys.keys.push_back(0x2400);
    kernel_poll();
    EXPECT_TRUE(dir.exists("ran"));
    EXPECT_EQ(video.suspends, 1);
    EXPECT_EQ(kernel_view().in_dos_shell, 0);
    EXPECT_EQ(kernel_view().exit_reason, 0);
}

TEST_F(SpawnRun, MissingCommandInterpreterFailsAndTheDoorCarriesOn) {
    connect_caller();
    draw_door_screen();
    const auto cells_before = video.cells;
    env.values["COMSPEC"] = "C:\\NOWHERE\\COMMAND.COM";
    env.values["PATH"] = dir.path();  // holds no COMMAND.COM; must not be searched anyway
    make_file(dir, "COMMAND.COM", 5);
    // A result of 5 would mean that the directory part was dropped and COMMAND.COM found through
    // PATH.
    EXPECT_EQ(spawn_run(env.values["COMSPEC"].c_str(), nullptr, nullptr), -1);
    EXPECT_EQ(video.suspends, 0);  // no child, no hand-over
    EXPECT_TRUE(video.cells == cells_before);
    EXPECT_EQ(door_port()->is_open, 1);

    // The same failure again, now by way of the key: the kernel must leave its shell state and
    // must not take the failed start as a reason to end the door.
    door.key_dos_shell = 0x2400;
    keys.keys.push_back(0x2400);
    kernel_poll();
    EXPECT_EQ(kernel_view().exit_reason, 0);
    EXPECT_EQ(kernel_view().in_dos_shell, 0);
}

}  // namespace
