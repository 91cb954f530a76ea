// The real program, run the way a BBS runs it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>

#include "tests/support/drop_files.h"
#include "tests/support/game_files.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

// Gives every entry below `dir`, at any depth, as "path:size", with 0 for whatever is not a
// regular file. Two snapshots taken around a run therefore compare with ==: a file that appears,
// vanishes or changes its length shows up. The contents are not compared.
std::set<std::string> listing(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
        names.insert(entry.path().string() + ":" + std::to_string(entry.is_regular_file() ? entry.file_size() : 0));
    return names;
}

// A DOOR.SYS of the common 52-line layout for `name` on node 1 at security
// 50 with an hour left, its dates with four-digit years, as BBS packages
// write it.
std::string door_sys_for(const std::string& port_line, const std::string& speed, const std::string& name,
                         const std::string& graphics) {
    // The name also serves as the alias, so a lookup by either finds the same caller. Members not
    // named here keep the defaults of door_sys.
    return door_sys({.port = port_line, .speed = speed, .node = "1", .name = name, .security = "50", .minutes = 60,
                     .graphics = graphics, .sysop = "SYSOP NAME", .alias = name, .four_digit_years = true});
}

// Each test starts from a fresh directory that holds John's turn, and runs the program with that
// directory as its working directory. Drop files and door.cfg are left to the tests, because they
// are what varies.
class Notifier : public ::testing::Test {
protected:
    void SetUp() override { write_johns_turn(dir); }
    TempDir dir{false};
};

TEST_F(Notifier, NoDropFileAndNoConfigurationPrintsTheFailureLineAndChangesNothingButTheLog) {
    const auto before = listing(dir.path());
    ProgramResult r = run_program({program_path("vorna-notify")}, dir.path());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.output, "Tessavane: Unable to read door information (drop) file.\r\n");
    EXPECT_EQ(r.error, "");
    const std::string log = dir.read("DOOR.LOG");
    EXPECT_NE(log.find(" node 1: Unable to read door information (drop) file.\n"), std::string::npos) << log;
    std::filesystem::remove(dir.file("DOOR.LOG"));
    EXPECT_EQ(listing(dir.path()), before);
}

TEST_F(Notifier, MissingDropFileNamedOnTheCommandLineCreatesNone) {
    std::filesystem::create_directories(dir.file("node1"));
    ProgramResult r = run_program({program_path("vorna-notify"), dir.file("node1/DOOR.SYS")}, dir.path());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.output, "Tessavane: Unable to read door information (drop) file.\r\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("node1/DOOR.SYS")));
}

TEST_F(Notifier, LocalModeWithoutATerminalRunsThroughAndEndsWithZero) {
    // LocalMode stands in for the drop file: none is written here, yet the run must end by itself
    // without an error.
    dir.write("door.cfg", "LocalMode\r\nSysopName John Smith\r\n");
    ProgramResult r = run_program({program_path("vorna-notify")}, dir.path());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.error, "");
    EXPECT_FALSE(r.timed_out);
}

// One row of the parameterized test. The label also becomes the end of the test's name, so it may
// hold only letters, digits and underscores.
struct StdioCase {
    const char* label;
    std::string graphics;   // DOOR.SYS line 20
    std::string expected;   // what the caller receives
};

// Notifier already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class NotifierOnStandardIo : public Notifier, public ::testing::WithParamInterface<StdioCase> {};

TEST_P(NotifierOnStandardIo, CallerOnAPseudoTerminalReceivesTheNoticeAndTheDropFileIsRewritten) {
    const StdioCase& c = GetParam();
    std::filesystem::create_directories(dir.file("node1"));
    const std::string drop = door_sys_for("COM1:", "38400", "JOHN SMITH", c.graphics);
    dir.write("node1/DOOR.SYS", drop);
    PtyProgram program({program_path("vorna-notify"), dir.file("node1/DOOR.SYS")}, dir.path());
    // The output is compared only after the program has ended, so stray bytes after the notice
    // would count as well.
    const int code = program.wait(20);
    EXPECT_EQ(code, 0) << c.label;
    EXPECT_EQ(program.output, c.expected) << c.label;  // exactly: the plain notice carries no colour
    const std::string back = dir.read("node1/DOOR.SYS");
    // Five characters of "COM1:" and the CR LF make the seven bytes compared: the first line must
    // come back complete.
    EXPECT_EQ(back.substr(0, 7), "COM1:\r\n") << c.label;
    // The line ends on both sides make this match a whole line, not a part of a longer name.
    EXPECT_NE(back.find("\r\nJOHN SMITH\r\n"), std::string::npos) << c.label;
}

INSTANTIATE_TEST_SUITE_P(Emulations, NotifierOnStandardIo,
                         ::testing::Values(StdioCase{"ansi", "GR", kAnsiNotice},
                                           StdioCase{"plain", "NG", kNotice}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(Notifier, LocalCallOnStandardIoIsServedAsARemoteCaller) {
    // Port COM0: and speed 0 are how DOOR.SYS marks a local call.
    const std::string drop = door_sys_for("COM0:", "0", "JOHN SMITH", "GR");
    dir.write("DOOR.SYS", drop);
    PtyProgram program({program_path("vorna-notify"), "DOOR.SYS"}, dir.path());
    EXPECT_EQ(program.wait(20), 0);
    // Searched for rather than compared whole, so other output may surround the notice.
    EXPECT_NE(program.output.find(kAnsiNotice), std::string::npos) << program.output;
    const std::string back = dir.read("DOOR.SYS");
    EXPECT_EQ(back.substr(0, 7), "COM0:\r\n");
}

TEST_F(Notifier, LocalCallOnStandardIoGetsItsOwnPortWrittenBack) {
    // A CHAIN.TXT for a local call (KB, port 0): the caller is served on the
    // pseudo-terminal as COM1, but the file gets back the port it gave.
    std::ifstream in(std::string(TESSAVANE_SOURCE_DIR) + "/tests/fixtures/dropfiles/chain_kb_37.txt", std::ios::binary);
    // Read through stream buffer iterators, which skip no white space, so the CR LF line ends
    // reach CHAIN.TXT unchanged.
    const std::string chain((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A fixture that cannot be opened reads as an empty string; stopping here names the real
    // cause.
    ASSERT_FALSE(chain.empty());
    dir.write("CHAIN.TXT", chain);
    // The record names Jsmith because the caller comes from the fixture. No index is written, so
    // the test relies on what SetUp left in data/.
    dir.write("data/game4.dat", game_record("Jsmith", "Opponent", 0, 0));
    PtyProgram program({program_path("vorna-notify"), "CHAIN.TXT"}, dir.path());
    EXPECT_EQ(program.wait(20), 0);
    EXPECT_NE(program.output.find(kNotice), std::string::npos) << program.output;
    const std::string back = dir.read("CHAIN.TXT");
    EXPECT_EQ(line_of(back, 20), "KB");
    EXPECT_EQ(line_of(back, 21), "0");
}

TEST_F(Notifier, NoTurnForTheCallerShowsNothing) {
    // A valid call with the same port, speed and graphics as a served one; only the name differs,
    // so the name alone must decide.
    const std::string drop = door_sys_for("COM1:", "38400", "SOMEONE ELSE", "GR");
    dir.write("DOOR.SYS", drop);
    PtyProgram program({program_path("vorna-notify"), "DOOR.SYS"}, dir.path());
    EXPECT_EQ(program.wait(20), 0);
    EXPECT_EQ(program.output.find("Vorna"), std::string::npos) << program.output;
}

// NoticeHold keeps the door, and so the notice on the caller's screen, until
// the caller presses a key: a BBS that clears the screen the moment a door
// ends, or that loses the output of a door that ends at once, leaves the
// notice readable. The hold ends on the caller's key with the drop file
// written back and exit code 0, at once on a hang-up or termination request,
// and a caller without a turn, who is shown nothing, is not held at all.
class NotifierHold : public Notifier {
protected:
    void SetUp() override {
        Notifier::SetUp();
        dir.write("door.cfg", "NoticeHold 60\r\nNoticeHoldPrompt Press a key, please\r\n");
    }
    // Starts the door for `name` and waits for the held prompt.
    void start_held(std::unique_ptr<PtyProgram>& program) {
        dir.write("DOOR.SYS", door_sys_for("COM1:", "38400", "JOHN SMITH", "GR"));
        program = std::make_unique<PtyProgram>(std::vector<std::string>{program_path("vorna-notify"), "DOOR.SYS"},
                                               dir.path());
        ASSERT_TRUE(program->read_until(kPrompt)) << program->output;
        EXPECT_NE(program->output.find(kAnsiNotice), std::string::npos) << program->output;
        EXPECT_LT(program->output.find(kAnsiNotice), program->output.find(kPrompt)) << program->output;
        EXPECT_EQ(waitpid(program->pid(), nullptr, WNOHANG), 0) << "the door did not hold";
    }
    // In the plain colour, on the line below the notice.
    const std::string kPrompt = "\x1b[0;37;40m\r\nPress a key, please";
};

TEST_F(NotifierHold, TheNoticeStaysUntilTheCallerPressesAKey) {
    std::unique_ptr<PtyProgram> program;
    start_held(program);
    program->send("x");
    EXPECT_EQ(program->wait(10), 0);
    const size_t prompt_at = program->output.find(kPrompt);
    ASSERT_NE(prompt_at, std::string::npos);
    // The prompt is blanked again once the key has come.
    EXPECT_NE(program->output.find("\r" + std::string(std::strlen("Press a key, please"), ' ') + "\r", prompt_at), std::string::npos)
        << program->output;
    EXPECT_EQ(line_of(dir.read("DOOR.SYS"), 10), "JOHN SMITH");
    EXPECT_NE(dir.read("DOOR.LOG").find("Exiting door with errorlevel 0"), std::string::npos);
}

TEST_F(NotifierHold, AHangUpOrTerminationEndsTheHoldAtOnce) {
    struct Case {
        int signal;
        int code;
    };
    for (const Case& c : {Case{SIGHUP, 1}, Case{SIGTERM, 6}}) {
        SCOPED_TRACE(c.signal);
        std::unique_ptr<PtyProgram> program;
        start_held(program);
        const auto signalled = std::chrono::steady_clock::now();
        kill(program->pid(), c.signal);
        EXPECT_EQ(program->wait(10), c.code);
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count(), 2.0);
        EXPECT_EQ(line_of(dir.read("DOOR.SYS"), 10), "JOHN SMITH");
    }
}

TEST_F(NotifierHold, ACallerWithoutATurnIsNotHeld) {
    dir.write("DOOR.SYS", door_sys_for("COM1:", "38400", "SOMEONE ELSE", "GR"));
    PtyProgram program({program_path("vorna-notify"), "DOOR.SYS"}, dir.path());
    EXPECT_EQ(program.wait(20), 0);
    EXPECT_EQ(program.output.find("Press"), std::string::npos) << program.output;
}

// A pipe, a device or a terminal where the door expects a file: the door
// neither waits for it nor reads it for ever, and goes on as if the file were
// missing.
TEST_F(Notifier, AFileThatIsNoOrdinaryFileNeitherStallsTheDoorNorIsRead) {
    // `set_up` spoils one file of an otherwise working directory. `notice` says whether what is
    // left still lets the door serve John.
    struct Case {
        const char* label;
        std::function<void(const TempDir&)> set_up;
        const char* argument;  // relative to the door's directory
        bool notice;
    };
    // mkfifo fails on an existing name, hence the removal first. Opening a FIFO for reading
    // normally blocks until a writer comes, and none ever does here.
    const auto fifo = [](const TempDir& d, const char* name) {
        std::filesystem::remove(d.file(name));
        ASSERT_EQ(mkfifo(d.file(name).c_str(), 0644), 0) << name;
    };
    const auto link_to = [](const TempDir& d, const char* name, const char* target) {
        std::filesystem::remove(d.file(name));
        std::filesystem::create_symlink(target, d.file(name));
    };
    const Case cases[] = {
        {"games.dat is a FIFO", [&](const TempDir& d) { fifo(d, "data/games.dat"); }, "node1/DOOR.SYS", false},
        {"a game file is a FIFO",
         [&](const TempDir& d) {
             // Game 5 is listed before 4, so the door meets the unusable file first and must go on
             // to John's game.
             d.write("data/games.dat", game_index({5, 4}));
             fifo(d, "data/game5.dat");
         },
         "node1/DOOR.SYS", true},
        {"a game file is the terminal",
         [&](const TempDir& d) {
             d.write("data/games.dat", game_index({5, 4}));
             link_to(d, "data/game5.dat", "/dev/tty");
         },
         "node1/DOOR.SYS", true},
        {"door.cfg is a FIFO", [&](const TempDir& d) { fifo(d, "door.cfg"); }, "node1/DOOR.SYS", true},
        {"door.cfg is /dev/zero", [&](const TempDir& d) { link_to(d, "door.cfg", "/dev/zero"); }, "node1/DOOR.SYS",
         true},
        {"a custom drop file is a FIFO",
         [&](const TempDir& d) {
             // The custom drop file is configured but unusable; the DOOR.SYS given as the argument
             // must still be served.
             d.write("door.cfg", "CustomFileName custom.dat\r\nCustomFileLine UserName\r\n");
             fifo(d, "custom.dat");
         },
         "node1/DOOR.SYS", true},
        {"the DORINFO1.DEF beside EXITINFO.BBS is a FIFO",
         [&](const TempDir& d) {
             // The argument is the directory, so the door chooses the file itself. With the
             // companion file unusable, no caller is served.
             d.write("node2/EXITINFO.BBS", std::string(2363, '\0'));
             fifo(d, "node2/DORINFO1.DEF");
         },
         "node2", false},
        {"the drop file is a FIFO", [&](const TempDir& d) { fifo(d, "node1/DOOR.SYS"); }, "node1/DOOR.SYS", false},
    };
    // A directory of its own for each case keeps one spoiled file from affecting the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir door_dir(false);
        write_johns_turn(door_dir);
        door_dir.write("node1/DOOR.SYS", door_sys_for("COM1:", "38400", "JOHN SMITH", "NG"));
        // Must come after the writes above: writing to a path that is already a FIFO would block
        // the test itself.
        c.set_up(door_dir);
        PtyProgram program({program_path("vorna-notify"), door_dir.file(c.argument)}, door_dir.path());
        // The limit turns a door stuck on a FIFO or an endless device into a failure.
        EXPECT_EQ(program.wait(15), 0);
        EXPECT_EQ(program.output.find(kNotice) != std::string::npos, c.notice) << program.output;
    }
}

// The BBS's path to this caller's drop file is used whole, however deep.
TEST_F(Notifier, ADropFilePathOfAnyLengthIsReadWholeAndWrittenBack) {
    // Each component stays below the usual limit of 255 bytes for a name, while the whole adds 200
    // + 1 + 200 + 6 = 407 characters to the temporary path.
    const std::string deep = std::string(200, 'n') + "/" + std::string(200, 'o') + "/node1";
    dir.write(deep + "/DOOR.SYS", door_sys_for("COM1:", "38400", "JOHN SMITH", "NG"));
    PtyProgram program({program_path("vorna-notify"), dir.file(deep + "/DOOR.SYS")}, dir.path());
    EXPECT_EQ(program.wait(20), 0);
    EXPECT_NE(program.output.find(kNotice), std::string::npos) << program.output;
    EXPECT_EQ(line_of(dir.read(deep + "/DOOR.SYS"), 10), "JOHN SMITH");
}

// A stale DOOR.SYS of an earlier caller lies in the door's own directory;
// the path the BBS gave holds no drop file. The door must neither show that
// caller's notice nor rewrite that caller's file.
TEST_F(Notifier, AGivenPathWithoutADropFileNeverFallsBackToTheDoorsOwnDirectory) {
    const std::string stale = door_sys_for("COM1:", "38400", "JOHN SMITH", "NG");
    dir.write("DOOR.SYS", stale);
    const std::string node = dir.file(std::string(70, 'b') + "/node1");
    std::filesystem::create_directories(node);
    for (const std::string& argument : {node + "/DOOR.SYS", node}) {
        ProgramResult r = run_program({program_path("vorna-notify"), argument}, dir.path());
        EXPECT_EQ(r.exit_code, 0) << argument;
        EXPECT_EQ(r.output, "Tessavane: Unable to read door information (drop) file.\r\n") << argument;
        EXPECT_EQ(dir.read("DOOR.SYS"), stale) << argument;
    }
}

}  // namespace
