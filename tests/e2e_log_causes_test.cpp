// A door set up wrong tells the sysop why in DOOR.LOG: the real program is
// run with the mistake, the caller's text stays as it is, and the log holds
// the cause on a line of its own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/drop_files.h"
#include "tests/support/game_files.h"
#include "tests/support/log_lines.h"
#include "tests/support/run_program.h"
#include "tests/support/sockets.h"
#include "tests/support/temp_dir.h"

namespace {

// Compared for equality with the whole output, so a cause that leaked onto the caller's screen, or
// a second line end, would fail the test as surely as a wrong text.
const std::string kNoDropFile = "Tessavane: Unable to read door information (drop) file.\r\n";

// Each test gets a fixture of its own, with its own directory. The program runs with that
// directory as its working directory, and door.cfg, DOOR.LOG and the game files are written and
// read there, so a test shapes a run by what it puts there first and then reads the log back
// through logged().
class LogCause : public ::testing::Test {
protected:
    // Written before every test, so that a turn for John Smith is there. A run that gets as far as
    // the turn scan then adds no line about it to a log that is compared whole.
    void SetUp() override { write_johns_turn(dir); }
    // The node's log lines, each as written after "node N: ".
    std::vector<std::string> logged(int node = 1) const { return log_of_node(dir.read("DOOR.LOG"), node); }
    // The program's path goes in front as argv[0]. A test that must start the program through
    // another command builds its own argv and calls run_program itself.
    ProgramResult run(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) const {
        std::vector<std::string> argv = {program_path("vorna-notify")};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_program(argv, dir.path(), env);
    }
    TempDir dir{false};
};

// ---------------------------------------------------------------------------
// The drop file: every path tried, and what was wrong with it

TEST_F(LogCause, AnUnreadableDropFileLogsThePathsTriedAndWhyEachFailed) {
    // One mistake and the cause it must log. The args, env and cause may hold {dir}, which is
    // filled in when the case runs; set_up is handed the directory itself.
    struct Case {
        const char* label;
        std::function<void(const TempDir&)> set_up;
        std::vector<std::string> args;
        std::vector<std::string> env;
        std::string cause;  // {dir} is the game directory
    };
    // Several paths tried give one cause, joined by "; " in the order tried: the argument, then
    // RA, then BBS. The file that is too large is 2u << 20 = 2097152 bytes, twice the 1 MiB that
    // is read. EXITINFO.BBS alone is reported by the name of the file it lacks, not by its own.
    const Case cases[] = {
        {"missing directory", [](const TempDir&) {}, {"{dir}/node1"}, {}, "{dir}/node1: missing"},
        {"directory with none", [](const TempDir& d) { std::filesystem::create_directories(d.file("node1")); },
         {"{dir}/node1"}, {}, "{dir}/node1: no drop file in it"},
        {"no path, none here", [](const TempDir&) {}, {}, {}, "{dir}: no drop file in it"},
        {"no drop file's name", [](const TempDir& d) { d.write("node1/NOTES.TXT", "hello\n"); },
         {"{dir}/node1/NOTES.TXT"}, {}, "{dir}/node1/NOTES.TXT: not a drop file's name"},
        {"garbled", [](const TempDir& d) { d.write("node1/DOOR.SYS", "COM1:\r\n38400\r\n"); },
         {"{dir}/node1/DOOR.SYS"}, {}, "{dir}/node1/DOOR.SYS: not a drop file of any known layout"},
        {"too large", [](const TempDir& d) { d.write("node1/DOOR.SYS", std::string(2u << 20, 'x')); },
         {"{dir}/node1"}, {}, "{dir}/node1/DOOR.SYS: too large (only its first 1 MiB is read)"},
        {"a FIFO in its place",
         [](const TempDir& d) {
             std::filesystem::create_directories(d.file("node1"));
             // Nothing ever writes to this FIFO, so a plain blocking open for reading would hang
             // the run instead of giving a cause. A failed ASSERT in here leaves only the lambda;
             // the case itself still runs.
             ASSERT_EQ(mkfifo(d.file("node1/DOOR.SYS").c_str(), 0600), 0);
         },
         {"{dir}/node1"}, {}, "{dir}/node1/DOOR.SYS: not an ordinary file"},
        {"a directory in its place",
         [](const TempDir& d) { std::filesystem::create_directories(d.file("node1/door32.sys")); },
         {"{dir}/node1"}, {}, "{dir}/node1/door32.sys: a directory"},
        {"EXITINFO.BBS alone", [](const TempDir& d) { d.write("node1/EXITINFO.BBS", std::string(1000, '\0')); },
         {"{dir}/node1"}, {}, "{dir}/node1/DORINFO1.DEF: missing (EXITINFO.BBS is read with it)"},
        {"environment directories too", [](const TempDir&) {}, {"{dir}/node1"}, {"RA={dir}/ra", "BBS={dir}"},
         "{dir}/node1: missing; {dir}/ra: missing; {dir}: no drop file in it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Takes away the last case's node1 and its DOOR.LOG, so the log compared below is of this
        // run alone. The data directory stays because SetUp writes it only once for the whole
        // test.
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            if (entry.path().filename() != "data") std::filesystem::remove_all(entry.path());
        c.set_up(dir);
        // Replaces one {dir} per pass, 5 being its length, until none is left: the cause with
        // three directories takes three passes. The text is taken by value, so the table keeps its
        // placeholders.
        auto fill = [&](std::string text) {
            for (size_t at; (at = text.find("{dir}")) != std::string::npos;) text.replace(at, 5, dir.path());
            return text;
        };
        std::vector<std::string> args;
        for (const auto& a : c.args) args.push_back(fill(a));
        std::vector<std::string> env;
        for (const auto& e : c.env) env.push_back(fill(e));
        const ProgramResult r = run(args, env);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.output, kNoDropFile);
        EXPECT_EQ(r.error, "");
        // The whole log in its order, not just the cause. No drop file was read to give a node
        // number, and the lines are expected under node 1, the default of logged().
        EXPECT_EQ(logged(), (std::vector<std::string>{"Drop file not read: " + fill(c.cause),
                                                      "Unable to read door information (drop) file.",
                                                      "Exiting door with errorlevel 0"}));
    }
}

// A door run as another user than the BBS's (MBSE runs it as the caller)
// may not read the file the BBS left.
TEST_F(LogCause, ADropFileTheDoorMayNotReadIsLoggedAsSuch) {
    // Root reads a file whatever its mode, and only a privileged process may change to another
    // user, so the refusal can be brought about only by starting as root and dropping to another
    // user.
    if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs root and setpriv";
    dir.write("node1/DOOR.SYS", door_sys());
    // With 0600 only the owner, here root, may read the drop file. The directory is opened to
    // everyone next, since the other user has to create DOOR.LOG in it.
    ASSERT_EQ(chmod(dir.file("node1/DOOR.SYS").c_str(), 0600), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    // The command setpriv changes the ids and then runs the program in its own place. Clearing the
    // supplementary groups keeps root's groups from granting any access.
    const ProgramResult r =
        run_program({"/usr/bin/setpriv", "--reuid=4247", "--regid=4247", "--clear-groups", program_path("vorna-notify"),
                     dir.file("node1/DOOR.SYS")},
                    dir.path());
    EXPECT_EQ(r.output, kNoDropFile);
    EXPECT_EQ(logged().front(), "Drop file not read: " + dir.file("node1/DOOR.SYS") + ": permission denied");
}

// ---------------------------------------------------------------------------
// door.cfg: each line not understood, once, with what was done instead

TEST_F(LogCause, EachLineOfDoorCfgNotUnderstoodIsLoggedOnceWithItsNumber) {
    // The node has to be 1, because logged() is called below without a node and picks that node's
    // lines.
    dir.write("node1/DOOR.SYS", door_sys({.node = "1", .alias = ""}));
    dir.write("door.cfg",
              "; Vorna on node 1\r\n"
              "CallerCharst UTF-8\r\n"
              "CallerCharset latin1\r\n"
              "\r\n"
              "InactivityTimeout abc\r\n"
              "MaximumDoorTime 99999\r\n"
              "PageDuration 300\r\n"
              "MaximumDoorTime 0\r\n"
              "Node 1\r\n"
              "SysopName  The Sysop ; a comment\r\n"
              "NoSysopSocket\r\n"
              "NoticeHold 0\r\n"
              "NoticeHoldPrompt Press a key\r\n"
              "NoticeHold soon\r\n"
              "NoticeHolds 5\r\n");
    const ProgramResult r = run({"--line", "stdio", dir.file("node1/DOOR.SYS")});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.error, "");
    // The complaints come in the order of the file and before the caller's entry. Comparing the
    // whole list also proves that no line is reported twice and that the valid ones stay silent.
    EXPECT_EQ(logged(), (std::vector<std::string>{
                            "door.cfg line 2: unknown keyword CallerCharst, line ignored",
                            "door.cfg line 3: CallerCharset latin1: not CP437, UTF-8 or auto; the character set stays CP437",
                            "door.cfg line 5: InactivityTimeout abc: not a number; the default of 200 seconds stays",
                            "door.cfg line 6: MaximumDoorTime 99999: out of range (0-1440); the door keeps no time limit "
                            "of its own",
                            "door.cfg line 7: PageDuration 300: out of range (0-255); taken as 44",
                            // The notifier's own keywords are its to judge; a misspelling of one is still unknown.
                            "door.cfg line 14: NoticeHold soon: not a number; the notice is not held",
                            "door.cfg line 15: unknown keyword NoticeHolds, line ignored",
                            "John Smith entering door",
                            "Exiting door with errorlevel 0",
                        }));
}

// A door.cfg that is there but cannot be read loses every setting in it,
// NoSysopSocket and LogFileName among them: that is said, though the door
// runs on as before.
TEST_F(LogCause, ADoorCfgThatCannotBeReadIsLogged) {
    dir.write("node1/DOOR.SYS", door_sys({.node = "1"}));
    // Needed by the mode 000 case alone, as root would read the file in spite of its mode. Where
    // the user cannot be changed, that case is passed over and the others still run.
    const bool can_switch_user = geteuid() == 0 && access("/usr/bin/setpriv", X_OK) == 0;
    struct Case {
        const char* label;
        std::function<void(const TempDir&)> set_up;
        bool as_other_user;
        std::string logged;
    };
    const Case cases[] = {
        {"a directory", [](const TempDir& d) { std::filesystem::create_directories(d.file("door.cfg")); }, false,
         "door.cfg: a directory; every setting in it is ignored"},
        {"a FIFO", [](const TempDir& d) { ASSERT_EQ(mkfifo(d.file("door.cfg").c_str(), 0600), 0); }, false,
         "door.cfg: not an ordinary file; every setting in it is ignored"},
        {"mode 000",
         [](const TempDir& d) {
             d.write("door.cfg", "NoSysopSocket\r\n");
             ASSERT_EQ(chmod(d.file("door.cfg").c_str(), 0), 0);
         },
         true, "door.cfg: permission denied; every setting in it is ignored"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.as_other_user && !can_switch_user) continue;
        // The last case may have left a directory or a FIFO under this name, and mkfifo fails when
        // the name is taken. remove_all copes with either, and with nothing there at all.
        std::filesystem::remove_all(dir.file("door.cfg"));
        // Without this the first line checked below would be that of an earlier run. It also lets
        // the other user create a log of its own instead of meeting one that belongs to root.
        std::filesystem::remove(dir.file("DOOR.LOG"));
        c.set_up(dir);
        std::vector<std::string> argv = {program_path("vorna-notify"), "--line", "stdio", dir.file("node1/DOOR.SYS")};
        if (c.as_other_user) {
            ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
            // The drop file must be readable to the other user, so that door.cfg is the only thing
            // refused and the run gets past the drop file.
            ASSERT_EQ(chmod(dir.file("node1/DOOR.SYS").c_str(), 0666), 0);
            argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=4247", "--regid=4247", "--clear-groups"});
        }
        // Pointing XDG_RUNTIME_DIR at the test's directory keeps whatever the run puts there out
        // of the real one; the setting NoSysopSocket is lost along with the rest of door.cfg.
        const ProgramResult r = run_program(argv, dir.path(), {"XDG_RUNTIME_DIR=" + dir.path()});
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.error, "");
        const std::vector<std::string> lines = logged();
        // Calling front() on an empty vector is undefined, so an empty log ends the test here and
        // shows the raw file.
        ASSERT_FALSE(lines.empty()) << dir.read("DOOR.LOG");
        EXPECT_EQ(lines.front(), c.logged);
    }
}

// ---------------------------------------------------------------------------
// The caller's line: one text for every line that does not open, and the
// line as named with the system's reason in the log

TEST_F(LogCause, ALineThatDoesNotOpenIsLoggedAsNamedWithTheSystemsReason) {
    dir.write("node1/DOOR.SYS", door_sys({.node = "1"}));
    // Declared outside the block because the number is needed after the listener is gone: the
    // block's end destroys the Fd, and a connection to that port is then refused.
    uint16_t closed_port = 0;
    {
        Fd listener = tcp_listener(&closed_port);  // taken, then let go: nobody listens there
    }
    const std::string refused = "tcp:127.0.0.1:" + std::to_string(closed_port);
    const std::string gone = "unix:" + dir.file("gone.sock");
    ASSERT_EQ(mkfifo(dir.file("line.fifo").c_str(), 0600), 0);
    struct Case {
        std::string line;
        std::string why;
    };
    // The first four reasons are the system's own error texts; the last two are the program's, for
    // a name without a port and for a path that exists but is the wrong kind of thing.
    const Case cases[] = {
        {refused, "Connection refused"},
        {gone, "No such file or directory"},
        {"/dev/nonexist", "No such file or directory"},
        {"fd:9", "Bad file descriptor"},
        {"tcp:localhost", "not HOST:PORT"},
        {dir.file("line.fifo"), "not a terminal or socket"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::filesystem::remove(dir.file("DOOR.LOG"));
        const ProgramResult r = run({"--line", c.line, dir.file("node1/DOOR.SYS")});
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.output, "Tessavane: No UART at specified port address, cannot continue.\r\n\r\n");
        EXPECT_EQ(r.error, "");
        // There is no "entering door" line here: the run ends before the caller is logged in,
        // though the drop file is a good one.
        EXPECT_EQ(logged(), (std::vector<std::string>{"Caller's line " + c.line + " not opened: " + c.why,
                                                      "No UART at specified port address, cannot continue.",
                                                      "Exiting door with errorlevel 0"}));
    }
}

// ---------------------------------------------------------------------------
// The turn scan: game files that are not there, and the name looked for

TEST_F(LogCause, NoTurnSaysWhereTheGameFilesWereLookedForAndWhichNameWasCompared) {
    struct Case {
        const char* label;
        std::function<void(const TempDir&)> set_up;
        std::string name, alias;
        std::string logged;  // "" when a turn is found: nothing more is logged
    };
    // In an index a 0 is a slot without a game and any other number n stands for the file
    // gamen.dat. So {0, 0, 0} names no game, while {3, 0, 7} names game3.dat and game7.dat,
    // neither of which is there. With the alias Johnny the turn is missed although the name John
    // Smith would match.
    const Case cases[] = {
        {"no data directory", [](const TempDir& d) { std::filesystem::remove_all(d.file("data")); }, "John Smith",
         "", "Game files not found: {dir}/data: missing"},
        {"no game index", [](const TempDir& d) { std::filesystem::remove(d.file("data/games.dat")); }, "John Smith", "",
         "Game files not found: {dir}/data/games.dat: missing"},
        {"an index of no game", [](const TempDir& d) { d.write("data/games.dat", game_index({0, 0, 0})); },
         "John Smith", "", "Game files not found: {dir}/data/games.dat names no game"},
        {"no game file", [](const TempDir& d) {
             d.write("data/games.dat", game_index({3, 0, 7}));
         }, "John Smith", "", "Game files not found: none of the games {dir}/data/games.dat names is there (game3.dat, game7.dat)"},
        {"the alias is compared", [](const TempDir&) {}, "John Smith", "Johnny",
         "No turn for Johnny (the alias; the name John Smith is not compared when there is an alias) in 1 game"},
        {"the name without an alias", [](const TempDir&) {}, "Ann Lee", "",
         "No turn for Ann Lee (the name; there is no alias) in 1 game"},
        {"a turn", [](const TempDir&) {}, "John Smith", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Earlier cases delete or overwrite game files, so the data directory is built anew each
        // time. The case's own change must come after that, or it would be undone.
        std::filesystem::remove_all(dir.file("data"));
        std::filesystem::remove(dir.file("DOOR.LOG"));
        write_johns_turn(dir);
        c.set_up(dir);
        dir.write("node1/DOOR.SYS", door_sys({.node = "1", .name = c.name, .alias = c.alias}));
        const ProgramResult r = run({"--line", "stdio", dir.file("node1/DOOR.SYS")});
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.error, "");
        // The entry line carries the name even when the alias is what the turn scan compares.
        std::vector<std::string> expected = {c.name + " entering door"};
        std::string line = c.logged;
        for (size_t at; (at = line.find("{dir}")) != std::string::npos;) line.replace(at, 5, dir.path());
        if (!line.empty()) expected.push_back(line);
        expected.push_back("Exiting door with errorlevel 0");
        EXPECT_EQ(logged(), expected);
        // Both sides are truth values: the notice must appear when the case expects no extra log
        // line, and must be absent when it expects one.
        EXPECT_EQ(r.output.find(kNotice) != std::string::npos, c.logged.empty());
    }
}

}  // namespace
