// The installed tree (`make install DESTDIR=...`, done once by the CTest
// fixture InstallTree.MakeInstallWithDestdir) run the way each Linux BBS
// package starts a native door, as the README's recipes set it up: the
// launch script linked into the game directory, the package's drop file in
// the package's place, the caller on a cooked or raw pseudo-terminal, on a
// socket handed over in DOOR32.SYS or by number on the command line, or on a
// connection the door makes back; the log those runs leave; the launch
// script's own rules; and the runtime for door programmers.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <termios.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "door/config/config.h"
#include "tests/support/drop_files.h"
#include "tests/support/game_files.h"
#include "tests/support/log_lines.h"
#include "tests/support/pty.h"
#include "tests/support/run_program.h"
#include "tests/support/sockets.h"
#include "tests/support/spawn_with_fds.h"
#include "tests/support/telnet_bytes.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr double kRunTimeout = 10;

std::string installed(const std::string& relative) {
    return std::string(TESSAVANE_INSTALL_ROOT) + TESSAVANE_INSTALL_PREFIX + "/" + relative;
}
const std::string kScript = installed("bin/vorna-door.sh");
const std::string kTalismanWrapper = installed("share/doc/vorna-notify/examples/talisman-door.sh");

std::string shell_quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

const std::vector<std::string> kEnteredAndLeft = {"John Smith entering door", "Exiting door with errorlevel 0"};

std::string with_lf(std::string text) {
    for (size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos;) text.erase(at, 1);
    return text;
}

// The game directory as the README's install steps leave it: the game
// files, and the installed launch script linked into it.
class Installed : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists(kScript)) << "the install fixture did not run";
        write_johns_turn(dir);
        std::filesystem::create_symlink(kScript, dir.file("vorna-door.sh"));
        std::filesystem::copy_file(kTalismanWrapper, dir.file("talisman-door.sh"));
    }

    // Writes a file below the game directory, making its directories.
    std::string put(const std::string& relative, const std::string& content) {
        std::filesystem::create_directories(std::filesystem::path(dir.file(relative)).parent_path());
        dir.write(relative, content);
        return dir.file(relative);
    }

    pid_t start(std::vector<std::string> argv, int in, int out, std::vector<int> inherited = {},
                bool controlling = false, std::vector<std::string> env = {}, std::string cwd = "") {
        SpawnRequest request;
        request.argv = std::move(argv);
        // A BBS starts the door in a directory of its own; the script
        // changes to the game directory.
        request.cwd = cwd.empty() ? "/" : cwd;
        request.env = std::move(env);
        request.stdin_fd = in;
        request.stdout_fd = out;
        request.stderr_fd = error_pipe.write.fd;
        request.inherited = std::move(inherited);
        request.controlling_terminal = controlling;
        const pid_t pid = spawn_with_fds(request);
        error_pipe.write.reset();
        return pid;
    }

    std::string standard_error() {
        std::string text;
        read_to_end(error_pipe.read.fd, text, 5);
        return text;
    }
    std::string log() { return dir.exists("DOOR.LOG") ? dir.read("DOOR.LOG") : ""; }

    TempDir dir{false};
    Pipe error_pipe;
};

// ---------------------------------------------------------------------------
// Standard I/O on a pseudo-terminal: every package's way

struct StdioLaunch {
    const char* label;
    std::string drop_path;            // below the game directory
    std::string drop_file;
    std::vector<std::string> args;    // {drop} stands for the drop file's path, {dir} for the game directory
    bool through_shell;               // the package runs the line with sh -c / bash -c
    bool raw;                         // the package hands over a raw terminal
    int node;
    std::vector<std::string> env;
    friend void PrintTo(const StdioLaunch& c, std::ostream* os) { *os << c.label; }
};

std::string fill(std::string text, const std::string& drop, const std::string& dir) {
    for (const auto& [key, value] : {std::pair{std::string("{drop}"), drop}, std::pair{std::string("{dir}"), dir}})
        for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
    return text;
}

// A DORINFOx.DEF for John Smith on a local line (COM0), with ANSI.
std::string dorinfo_local() {
    return "Test BBS\r\nSYSOP\r\nNAME\r\nCOM0\r\n0 BAUD,N,8,1\r\n0\r\nJOHN\r\nSMITH\r\nSpringfield\r\n1\r\n50\r\n60\r\n";
}

class PackageOnTerminal : public Installed, public ::testing::WithParamInterface<StdioLaunch> {};

TEST_P(PackageOnTerminal, TheCallerGetsTheNoticeTheTerminalComesBackAndTheLogSaysSo) {
    const StdioLaunch& c = GetParam();
    const std::string drop = put(c.drop_path, c.drop_file);
    Pty pty;
    termios modes{};
    ASSERT_EQ(tcgetattr(pty.slave.fd, &modes), 0);
    if (c.raw) {
        cfmakeraw(&modes);
        ASSERT_EQ(tcsetattr(pty.slave.fd, TCSANOW, &modes), 0);
    }
    termios before{};
    ASSERT_EQ(tcgetattr(pty.slave.fd, &before), 0);

    std::vector<std::string> argv;
    std::vector<std::string> env = c.env;
    for (auto& e : env) e = fill(e, drop, dir.path());
    if (c.through_shell) {
        std::string line;
        for (const auto& a : c.args) line += " " + fill(a, drop, dir.path());
        argv = {"/bin/sh", "-c", line.substr(1)};
    } else {
        for (const auto& a : c.args) argv.push_back(fill(a, drop, dir.path()));
    }
    ChildProcess door(start(argv, pty.slave.fd, pty.slave.fd, {}, true, env));
    std::string received;
    read_until_text(pty.master.fd, received, kNotice, kRunTimeout);
    EXPECT_EQ(door.wait(kRunTimeout), 0);
    read_available(pty.master.fd, received);
    EXPECT_EQ(hex(received), hex(kAnsiNotice));

    termios after{};
    ASSERT_EQ(tcgetattr(pty.slave.fd, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag) << "the terminal's modes were not put back";
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(standard_error(), "");
    EXPECT_EQ(dir.read(c.drop_path), c.drop_file) << "the drop file is given back as the BBS wrote it";
    EXPECT_EQ(log_of_node(log(), c.node), kEnteredAndLeft) << log();
}

INSTANTIATE_TEST_SUITE_P(
    Packages, PackageOnTerminal,
    ::testing::Values(
        // Command Line: {dir}/vorna-door.sh %f %#, I/O Standard, DOOR32.SYS in the node directory.
        StdioLaunch{"synchronet_standard", "node1/DOOR32.SYS", with_lf(door32_sys({.comm_type = 0, .handle = -1})),
                    {"{dir}/vorna-door.sh", "{drop}", "1"}, false, false, 1, {"SBBSNODE={dir}/node1/", "SBBSNNUM=1"}},
        StdioLaunch{"synchronet_untranslated", "node2/DOOR32.SYS",
                    with_lf(door32_sys({.comm_type = 0, .handle = -1, .node = "2"})),
                    {"{dir}/vorna-door.sh", "{drop}", "2"}, false, true, 2, {}},
        // Menu command D3, data: {dir}/vorna-door.sh %Pdoor32.sys %3
        StdioLaunch{"mystic", "temp4/door32.sys", with_lf(door32_sys({.comm_type = 2, .handle = 0, .node = "4"})),
                    {"{dir}/vorna-door.sh", "{dir}/temp4/door32.sys", "4"}, true, false, 4, {}},
        // abracadabra: cmd {dir}/vorna-door.sh, args ["{dropFilePath}", "{node}"], io stdio.
        StdioLaunch{"enigma_stdio", "drop/node1/door32.sys", door32_sys({.comm_type = 2, .handle = -1}),
                    {"{dir}/vorna-door.sh", "{drop}", "1"}, false, false, 1, {}},
        // The same with dropFileType DORINFO on node 10 and {dropFileDir}.
        StdioLaunch{"enigma_dorinfo_node_10", "drop/node10/DORINFO0.DEF", dorinfo_local(),
                    {"{dir}/vorna-door.sh", "{dir}/drop/node10", "10"}, false, false, 10, {}},
        // rundoor, data: {dir}/talisman-door.sh (the node number alone as argument).
        StdioLaunch{"talisman", "temp/3/door32.sys", door32_sys({.comm_type = 0, .handle = 9, .node = "3"}),
                    {"{dir}/talisman-door.sh", "3"}, false, true, 3, {"TALISMAN_TEMP={dir}/temp"}},
        // ChainEdit, Exec Mode STDIO: {dir}/vorna-door.sh %E %N
        StdioLaunch{"wwiv_stdio", "e/5/temp/door32.sys",
                    with_lf(door32_sys({.comm_type = 0, .handle = 0, .minutes = 3600, .node = "5"})),
                    {"{dir}/vorna-door.sh", "{dir}/e/5/temp/door32.sys", "5"}, true, false, 5, {"WWIV_INSTANCE=5"}},
        // Menu type 7, Optional Data: {dir}/vorna-door.sh /U/door32.sys /N
        StdioLaunch{"mbse", "users/john/door32.sys", door32_sys({.comm_type = 0, .handle = 0, .node = "6"}) + "\x1a",
                    {"{dir}/vorna-door.sh", "{dir}/users/john/door32.sys", "6"}, true, false, 6, {}}),
    [](const auto& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------
// The caller on a socket

enum class Reach { handed_over, tcp_back, unix_back };

struct SocketLaunch {
    const char* label;
    Reach reach;
    int comm_type;             // DOOR32.SYS line 1 as the package writes it
    bool handle_in_drop_file;  // DOOR32.SYS line 2 holds the socket's number (else -1 or 0)
    bool line_on_command_line;
    bool telnet;               // the socket carries raw telnet: --telnet
    bool terminal_as_stdio;    // the package leaves an unused terminal on standard I/O
    friend void PrintTo(const SocketLaunch& c, std::ostream* os) { *os << c.label; }
};

class PackageOnSocket : public Installed, public ::testing::WithParamInterface<SocketLaunch> {};

TEST_P(PackageOnSocket, TheNoticeArrivesOnTheSocketAndNowhereElse) {
    const SocketLaunch& c = GetParam();
    SocketPair handed;
    Fd listener;
    std::string line;
    if (c.reach == Reach::handed_over) {
        handed = tcp_connection();
        ASSERT_GE(handed.door.fd, 3);
        line = "fd:" + std::to_string(handed.door.fd);
    } else if (c.reach == Reach::tcp_back) {
        uint16_t port = 0;
        listener = tcp_listener(&port);
        line = "tcp:127.0.0.1:" + std::to_string(port);
    } else {
        listener = unix_listener(dir.file("wwivexec.sock"));
        line = "unix:" + dir.file("wwivexec.sock");
    }
    const int handle = c.handle_in_drop_file ? handed.door.fd : -1;
    const std::string drop = put("node1/door32.sys", with_lf(door32_sys({.comm_type = c.comm_type, .handle = handle})));
    std::vector<std::string> argv = {dir.file("vorna-door.sh"), drop, "1"};
    if (c.line_on_command_line) argv.insert(argv.end(), {"--line", line});
    if (c.telnet) argv.push_back("--telnet");

    Pty pty;
    Pipe out;
    const int stdio = c.terminal_as_stdio ? pty.slave.fd : -1;
    std::vector<int> inherited;
    if (c.reach == Reach::handed_over) inherited.push_back(handed.door.fd);
    ChildProcess door(start(argv, stdio, c.terminal_as_stdio ? stdio : out.write.fd, inherited, c.terminal_as_stdio));
    out.write.reset();
    handed.door.reset();

    Fd accepted;
    int caller = handed.caller.fd;
    if (c.reach != Reach::handed_over) {
        accepted = accept_within(listener.fd, kRunTimeout);
        ASSERT_GE(accepted.fd, 0) << "the door did not connect to " << line;
        caller = accepted.fd;
    }
    std::string received;
    EXPECT_TRUE(read_to_end(caller, received, kRunTimeout)) << "the door kept the line open";
    EXPECT_EQ(door.wait(kRunTimeout), 0);
    EXPECT_EQ(hex(received), hex((c.telnet ? kOpening : "") + kAnsiNotice));
    // A terminal left on standard I/O while the caller is elsewhere is the
    // sysop's screen (the package does not show it to the caller); pipes
    // get nothing.
    if (!c.terminal_as_stdio) {
        std::string elsewhere;
        read_to_end(out.read.fd, elsewhere, 5);
        EXPECT_EQ(elsewhere, "") << "standard output is not the caller's";
    }
    EXPECT_EQ(standard_error(), "");
    EXPECT_EQ(log_of_node(log(), 1), kEnteredAndLeft) << log();
}

INSTANTIATE_TEST_SUITE_P(
    Packages, PackageOnSocket,
    ::testing::Values(
        // I/O method Socket, DOOR32.SYS: the number in line 2, telnet already taken out.
        SocketLaunch{"synchronet_socket_door32", Reach::handed_over, 2, true, false, false, false},
        // I/O method Socket with %H on the command line: --line fd:%H.
        SocketLaunch{"synchronet_socket_h", Reach::handed_over, 2, true, true, false, false},
        // Exec Mode Normal: --line fd:%H --telnet; DOOR32.SYS says local.
        SocketLaunch{"wwiv_normal_h_telnet", Reach::handed_over, 0, true, true, true, false},
        // io: socket, args [..., "--line", "tcp:127.0.0.1:{srvPort}"]; the unused terminal stays on stdio.
        SocketLaunch{"enigma_socket", Reach::tcp_back, 2, false, true, false, true},
        // Listen Socket Port / Listen UNIX Socket: --line tcp:127.0.0.1:%Z / unix:%Z; DOOR32.SYS says local.
        SocketLaunch{"wwiv_listen_tcp", Reach::tcp_back, 0, false, true, false, false},
        SocketLaunch{"wwiv_listen_unix", Reach::unix_back, 0, false, true, false, false}),
    [](const auto& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------
// The recipes that hold the notice: ENiGMA½ and WWIV clear the caller's
// screen as soon as the door ends (and WWIV's STDIO mode loses a quick door's
// output), so their recipes put NoticeHold 15 in door.cfg. The door keeps
// the notice, with the prompt below it, until the caller's key.

const std::string kHeldPrompt = "\r\nPress any key to continue";

struct HeldLaunch {
    const char* label;
    Reach reach;                    // handed_over here means standard I/O on a terminal
    std::string drop_path;          // below the game directory
    std::string drop_file;
    std::vector<std::string> args;  // after the script; {drop}, {line}
    bool through_shell;             // the package runs the line with sh -c / bash -c
    friend void PrintTo(const HeldLaunch& c, std::ostream* os) { *os << c.label; }
};

class HeldRecipe : public Installed, public ::testing::WithParamInterface<HeldLaunch> {};

TEST_P(HeldRecipe, TheNoticeStaysUntilTheCallerPressesAKey) {
    const HeldLaunch& c = GetParam();
    // A held door waits, and so makes its attach socket: in a place of its
    // own, as each node's session has, not beside the other cases running now.
    dir.write("door.cfg", "NoticeHold 15\r\nSysopSocket " + dir.file("node%N.sock") + "\r\n");
    const std::string drop = put(c.drop_path, c.drop_file);
    Pty pty;
    Fd listener;
    std::string line;
    if (c.reach == Reach::tcp_back) {
        uint16_t port = 0;
        listener = tcp_listener(&port);
        line = "tcp:127.0.0.1:" + std::to_string(port);
    } else if (c.reach == Reach::unix_back) {
        listener = unix_listener(dir.file("wwivexec.sock"));
        line = "unix:" + dir.file("wwivexec.sock");
    }
    std::vector<std::string> argv = {dir.file("vorna-door.sh")};
    for (const auto& a : c.args) {
        std::string arg = fill(a, drop, dir.path());
        for (size_t at; (at = arg.find("{line}")) != std::string::npos;) arg.replace(at, 6, line);
        argv.push_back(arg);
    }
    if (c.through_shell) {
        std::string joined;
        for (const auto& a : argv) joined += " " + shell_quote(a);
        argv = {"/bin/sh", "-c", joined.substr(1)};
    }
    ChildProcess door(start(argv, pty.slave.fd, pty.slave.fd, {}, true));
    Fd accepted;
    int caller = pty.master.fd;
    if (c.reach != Reach::handed_over) {
        accepted = accept_within(listener.fd, kRunTimeout);
        ASSERT_GE(accepted.fd, 0) << "the door did not connect to " << line;
        caller = accepted.fd;
    }
    std::string received;
    ASSERT_TRUE(read_until_text(caller, received, kHeldPrompt, kRunTimeout)) << hex(received);
    EXPECT_NE(received.find(kAnsiNotice), std::string::npos) << hex(received);
    EXPECT_TRUE(door.running()) << "the door did not hold the notice";
    ASSERT_EQ(write(caller, "x", 1), 1);
    // The caller goes on reading, as a BBS does, until the door lets go.
    if (c.reach != Reach::handed_over) {
        EXPECT_TRUE(read_to_end(caller, received, kRunTimeout));
    }
    EXPECT_EQ(door.wait(kRunTimeout), 0);
    EXPECT_EQ(standard_error(), "");
    EXPECT_EQ(log_of_node(log(), 1), kEnteredAndLeft) << log();
}

INSTANTIATE_TEST_SUITE_P(
    Packages, HeldRecipe,
    ::testing::Values(
        HeldLaunch{"enigma_stdio", Reach::handed_over, "drop/node1/door32.sys",
                   door32_sys({.comm_type = 2, .handle = -1}), {"{drop}", "1"}, false},
        HeldLaunch{"enigma_socket", Reach::tcp_back, "drop/node1/door32.sys",
                   door32_sys({.comm_type = 2, .handle = -1}), {"{drop}", "1", "--line", "{line}"}, false},
        HeldLaunch{"wwiv_stdio", Reach::handed_over, "e/1/temp/door32.sys",
                   with_lf(door32_sys({.comm_type = 0, .handle = 0, .minutes = 3600})), {"{drop}", "1"}, true},
        HeldLaunch{"wwiv_listen_tcp", Reach::tcp_back, "e/1/temp/door32.sys",
                   with_lf(door32_sys({.comm_type = 0, .handle = 0, .minutes = 3600})),
                   {"{drop}", "1", "--line", "{line}"}, true},
        HeldLaunch{"wwiv_listen_unix", Reach::unix_back, "e/1/temp/door32.sys",
                   with_lf(door32_sys({.comm_type = 0, .handle = 0, .minutes = 3600})),
                   {"{drop}", "1", "--line", "{line}"}, true}),
    [](const auto& info) { return std::string(info.param.label); });

// The command line wins over door.cfg, which wins over the drop file: the
// line named in door.cfg leads nowhere, the node is 2 in the drop file, 4 in
// door.cfg and 5 in TASK; the command line's line and node are the ones used.
TEST_F(Installed, TheCommandLineWinsOverDoorCfgAndTheDropFile) {
    uint16_t dead_port = 0;
    { Fd closed = tcp_listener(&dead_port); }
    uint16_t port = 0;
    Fd listener = tcp_listener(&port);
    dir.write("door.cfg", "Node 4\r\nPortDevice tcp:127.0.0.1:" + std::to_string(dead_port) + "\r\nPortTelnet\r\n");
    const std::string drop = put("node2/door32.sys", door32_sys({.comm_type = 0, .handle = 0, .node = "2"}));
    ChildProcess door(start({dir.file("vorna-door.sh"), "--node=11", "--no-telnet", "--line",
                             "tcp:127.0.0.1:" + std::to_string(port), drop},
                            -1, -1, {}, false, {"TASK=5"}));
    Fd connection = accept_within(listener.fd, kRunTimeout);
    ASSERT_GE(connection.fd, 0);
    std::string received;
    EXPECT_TRUE(read_to_end(connection.fd, received, kRunTimeout));
    EXPECT_EQ(door.wait(kRunTimeout), 0);
    EXPECT_EQ(hex(received), hex(kAnsiNotice)) << "telnet stays off";
    EXPECT_EQ(log_of_node(log(), 11), kEnteredAndLeft) << log();
}

// ---------------------------------------------------------------------------
// Start-up failures: one line for the caller, the reason in the log

struct Failure {
    const char* label;
    std::vector<std::string> args;   // after the script; {dir} as above
    std::string config;
    std::string printed;
    std::vector<std::string> logged;  // the node's log lines; empty: no log at all
    int node = 1;
    std::string log_file = "DOOR.LOG";
    friend void PrintTo(const Failure& c, std::ostream* os) { *os << c.label; }
};

class StartUpFailure : public Installed, public ::testing::WithParamInterface<Failure> {};

TEST_P(StartUpFailure, ThePrintedLineIsAlsoInTheLog) {
    const Failure& c = GetParam();
    if (!c.config.empty()) dir.write("door.cfg", c.config);
    put("node1/door32.sys", door32_sys({.comm_type = 0, .handle = 0}));
    std::vector<std::string> argv = {dir.file("vorna-door.sh")};
    for (const auto& a : c.args) argv.push_back(fill(a, "", dir.path()));
    Pipe out;
    ChildProcess door(start(argv, -1, out.write.fd));
    out.write.reset();
    std::string printed;
    read_to_end(out.read.fd, printed, kRunTimeout);
    EXPECT_EQ(door.wait(kRunTimeout), 0);
    EXPECT_EQ(printed, c.printed);
    EXPECT_EQ(standard_error(), "");
    if (c.log_file != "DOOR.LOG") {
        EXPECT_FALSE(dir.exists("DOOR.LOG"));
    }
    if (c.logged.empty()) {
        EXPECT_FALSE(dir.exists(c.log_file));
    } else {
        std::vector<std::string> expected;
        for (const auto& line : c.logged) expected.push_back(fill(line, "", std::filesystem::canonical(dir.path())));
        EXPECT_EQ(log_of_node(dir.read(c.log_file), c.node), expected) << dir.read(c.log_file);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Mistakes, StartUpFailure,
    ::testing::Values(
        // Talisman's node number given straight to the launch script, without the wrapper.
        Failure{"node_number_as_drop_file", {"3"}, "", "Tessavane: Unable to read door information (drop) file.\r\n",
                {"Drop file not read: {dir}/3: missing", "Unable to read door information (drop) file.",
                 "Exiting door with errorlevel 0"}},
        // A connect-back port nobody listens on (ENiGMA's port put in door.cfg the day before).
        Failure{"nobody_listening",
                {"--line", "unix:{dir}/gone.sock", "{dir}/node1/door32.sys"},
                "",
                "Tessavane: No UART at specified port address, cannot continue.\r\n\r\n",
                {"Caller's line unix:{dir}/gone.sock not opened: No such file or directory",
                 "No UART at specified port address, cannot continue.", "Exiting door with errorlevel 0"}},
        Failure{"misspelt_option", {"--nod", "3"}, "", "Tessavane: Unknown option '--nod' (try --help).\r\n",
                {"Unknown option '--nod' (try --help).", "Exiting door with errorlevel 0"}},
        // Told once door.cfg is read: where it says, for the node it gives.
        Failure{"misspelt_option_logged_as_configured", {"--nod", "3"}, "Node 7\r\nLogFileName vorna.log\r\n",
                "Tessavane: Unknown option '--nod' (try --help).\r\n",
                {"Unknown option '--nod' (try --help).", "Exiting door with errorlevel 0"}, 7, "vorna.log"},
        Failure{"logging_disabled", {"3"}, "DisableLogging\r\n",
                "Tessavane: Unable to read door information (drop) file.\r\n", {}},
        Failure{"log_file_named", {"3"}, "LogFileName vorna.log\r\n",
                "Tessavane: Unable to read door information (drop) file.\r\n", {}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(Installed, LogFileNameNamesTheLog) {
    dir.write("door.cfg", "LogFileName logs\\vorna.log\r\n");
    std::filesystem::create_directories(dir.file("logs"));
    Pipe out;
    ChildProcess door(start({dir.file("vorna-door.sh"), "3"}, -1, out.write.fd));
    out.write.reset();
    EXPECT_EQ(door.wait(kRunTimeout), 0);
    EXPECT_FALSE(dir.exists("DOOR.LOG"));
    EXPECT_EQ(log_of_node(dir.read("logs/vorna.log"), 1),
              (std::vector<std::string>{"Drop file not read: " + std::filesystem::canonical(dir.path()).string() +
                                            "/3: missing",
                                        "Unable to read door information (drop) file.", "Exiting door with errorlevel 0"}));
}

// ---------------------------------------------------------------------------
// Many nodes at once, one log

TEST_F(Installed, ConcurrentNodesLeaveWholeLinesForEachNode) {
    constexpr int kNodes = 8;
    std::vector<SocketPair> lines(kNodes);
    std::vector<std::unique_ptr<ChildProcess>> doors;
    for (int node = 1; node <= kNodes; ++node) {
        const std::string drop = put("node" + std::to_string(node) + "/DOOR32.SYS",
                                     with_lf(door32_sys({.comm_type = 0, .handle = -1, .node = std::to_string(node)})));
        SocketPair& line = lines[static_cast<size_t>(node - 1)];
        doors.push_back(std::make_unique<ChildProcess>(
            start({dir.file("vorna-door.sh"), drop, std::to_string(node)}, line.door.fd, line.door.fd)));
        line.door.reset();
    }
    for (int node = 1; node <= kNodes; ++node) {
        std::string received;
        EXPECT_TRUE(read_to_end(lines[static_cast<size_t>(node - 1)].caller.fd, received, kRunTimeout));
        EXPECT_EQ(received, kAnsiNotice) << node;
        EXPECT_EQ(doors[static_cast<size_t>(node - 1)]->wait(kRunTimeout), 0) << node;
    }
    const std::string text = log();
    EXPECT_EQ(lines_of(text).size(), static_cast<size_t>(2 * kNodes)) << text;
    for (int node = 1; node <= kNodes; ++node) EXPECT_EQ(log_of_node(text, node), kEnteredAndLeft) << text;
}

// ---------------------------------------------------------------------------
// The launch script

// A stand-in for the program that shows how it was started.
const char* kShowArguments =
    "#!/bin/sh\n"
    "echo \"cwd=$(pwd -P)\"\n"
    "for a in \"$@\"; do echo \"arg=[$a]\"; done\n";

TEST_F(Installed, TheScriptPassesEveryArgumentAsItStandsAndRunsInTheGameDirectory) {
    const std::string fake = put("fake/show-arguments", kShowArguments);
    ASSERT_EQ(chmod(fake.c_str(), 0755), 0);
    const std::string tricky = "a b;$(touch " + dir.file("pwned") + ")`id` *";
    const std::string real_dir = std::filesystem::canonical(dir.path()).string();
    std::filesystem::create_directories(dir.file("other"));
    const std::string other_dir = std::filesystem::canonical(dir.file("other")).string();
    struct Case {
        std::vector<std::string> env;
        std::string cwd;
    };
    const Case cases[] = {{{"VORNA_NOTIFY=" + fake}, real_dir},
                          {{"VORNA_NOTIFY=" + fake, "VORNA_DIR=" + dir.file("other")}, other_dir}};
    for (const Case& c : cases) {
        ProgramResult r = run_program({dir.file("vorna-door.sh"), tricky, "", "--node", "3"}, "/", c.env);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.output, "cwd=" + c.cwd + "\narg=[" + tricky + "]\narg=[]\narg=[--node]\narg=[3]\n");
        EXPECT_EQ(r.error, "");
    }
    EXPECT_FALSE(dir.exists("pwned"));
}

TEST_F(Installed, TheScriptFindsTheProgramBesideItselfOnPathOrNotAtAll) {
    const std::string expected_version = std::string("vorna-notify ") + TESSAVANE_VERSION + " (Tessavane door runtime)\n";
    // Linked into the game directory: beside the file the link points to.
    ProgramResult linked = run_program({dir.file("vorna-door.sh"), "--version"}, "/");
    EXPECT_EQ(linked.output, expected_version);
    EXPECT_EQ(linked.exit_code, 0);

    // A copy in a directory of its own: on PATH, or not at all. PATH holds
    // only the tools the script calls, so that a vorna-notify installed on
    // this machine (the package's /usr/bin/vorna-notify) is not found.
    const std::string tools = dir.file("tools");
    std::filesystem::create_directories(tools);
    for (const char* tool : {"dirname", "readlink"}) {
        const std::string found = std::filesystem::exists(std::string("/usr/bin/") + tool) ? "/usr/bin/" : "/bin/";
        std::filesystem::create_symlink(found + tool, tools + "/" + tool);
    }
    std::filesystem::create_directories(dir.file("copy"));
    std::filesystem::copy_file(kScript, dir.file("copy/vorna-door.sh"));
    ProgramResult on_path =
        run_program({dir.file("copy/vorna-door.sh"), "--version"}, "/", {"PATH=" + installed("bin") + ":" + tools});
    EXPECT_EQ(on_path.output, expected_version);
    ProgramResult nowhere = run_program({dir.file("copy/vorna-door.sh"), "--version"}, "/", {"PATH=" + tools});
    EXPECT_EQ(nowhere.exit_code, 1);
    EXPECT_EQ(nowhere.output, "vorna-door.sh: vorna-notify not found (set VORNA_NOTIFY)\r\n");
    EXPECT_EQ(nowhere.error, "");
    // A game directory that is not there is said, not run in.
    ProgramResult no_dir = run_program({dir.file("vorna-door.sh"), "--version"}, "/", {"VORNA_DIR=" + dir.file("gone")});
    EXPECT_EQ(no_dir.exit_code, 1);
    EXPECT_EQ(no_dir.output, "vorna-door.sh: cannot enter the game directory " + dir.file("gone") + "\r\n");
    EXPECT_EQ(no_dir.error, "") << "nothing on standard error, where the caller may be";
}

TEST_F(Installed, HelpListsTheOptions) {
    ProgramResult r = run_program({dir.file("vorna-door.sh"), "--help"}, "/");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.output.rfind("Usage: vorna-notify [OPTION]... [DROPFILE [NODE]]\n", 0), 0u) << r.output;
    for (const char* option : {"--dropfile=PATH", "--node=N", "--line=LINE", "--telnet", "--no-telnet", "--version"})
        EXPECT_NE(r.output.find(option), std::string::npos) << option;
    EXPECT_FALSE(dir.exists("DOOR.LOG")) << "asking for help is no door session";
}

// ---------------------------------------------------------------------------
// The runtime for door programmers

const char* kTinyDoor = R"(#include "door/config/config.h"
#include "door/core/command_line.h"
#include "door/core/door_control.h"
#include "door/core/startup.h"
#include "door/dropfile/door_exit.h"
#include "door/terminal/output.h"
int main(int argc, char** argv) {
    door.config_reader_hook = cfg_read;
    door_take_command_line(argc, argv, "tiny-door", "A door built on the installed runtime.");
    door_start();
    term_print("tiny door here");
    door_exit(0, false);
}
)";

// Builds the tiny door against the installed tree and runs it on a socket.
void expect_tiny_door_works(const std::string& program, const TempDir& dir) {
    ProgramResult version = run_program({program, "--version"}, dir.path());
    EXPECT_EQ(version.output, std::string("tiny-door ") + TESSAVANE_VERSION + " (Tessavane door runtime)\n");
    dir.write("DOOR32.SYS", door32_sys({.comm_type = 0, .handle = -1}));
    SocketPair line;
    SpawnRequest request;
    request.argv = {program, "DOOR32.SYS"};
    request.cwd = dir.path();
    request.stdin_fd = line.door.fd;
    request.stdout_fd = line.door.fd;
    ChildProcess door(spawn_with_fds(request));
    line.door.reset();
    std::string received;
    EXPECT_TRUE(read_to_end(line.caller.fd, received, kRunTimeout));
    EXPECT_EQ(door.wait(kRunTimeout), 0);
    EXPECT_EQ(received, "tiny door here");
}

TEST(InstalledRuntime, PkgConfigBuildsADoor) {
    TempDir dir(false);
    dir.write("tiny.cpp", kTinyDoor);
    const std::string pc = installed(TESSAVANE_INSTALL_LIBDIR "/pkgconfig");
    const std::string build = std::string(TESSAVANE_CONSUMER_CXX) +
        " " + std::string(TESSAVANE_CONSUMER_FLAGS) + " -o tiny tiny.cpp $(pkg-config --cflags --libs tessavane)";
    ProgramResult r = run_program({"/bin/sh", "-c", build}, dir.path(), {"PKG_CONFIG_PATH=" + pc}, 120);
    ASSERT_EQ(r.exit_code, 0) << r.output << r.error;
    expect_tiny_door_works(dir.file("tiny"), dir);
}

TEST(InstalledRuntime, FindPackageBuildsADoor) {
    TempDir dir(false);
    dir.write("tiny.cpp", kTinyDoor);
    dir.write("CMakeLists.txt",
              "cmake_minimum_required(VERSION 3.20)\nproject(tiny LANGUAGES CXX)\n"
              "find_package(Tessavane 6 REQUIRED)\nadd_executable(tiny tiny.cpp)\n"
              "target_link_libraries(tiny PRIVATE Tessavane::tessavane)\n");
    const std::string flags = TESSAVANE_CONSUMER_FLAGS;
    const std::string build = "cmake -S . -B out -G Ninja -DCMAKE_CXX_COMPILER=" + shell_quote(TESSAVANE_CONSUMER_CXX) +
        " -DCMAKE_PREFIX_PATH=" + shell_quote(installed("")) +
                              " -DCMAKE_CXX_FLAGS=" + shell_quote(flags) + " -DCMAKE_EXE_LINKER_FLAGS=" +
                              shell_quote(flags) + " >/dev/null && cmake --build out >/dev/null";
    ProgramResult r = run_program({"/bin/sh", "-c", build}, dir.path(), {}, 180);
    ASSERT_EQ(r.exit_code, 0) << r.output << r.error;
    expect_tiny_door_works(dir.file("out/tiny"), dir);
}

// The headers installed are the door writer's: every one of them includes
// only installed ones (so they all compile together against the installed
// tree alone), none of the session's inner workings is among them, and the
// C interface's example door builds on them as a programmer builds it.
TEST(InstalledRuntime, OnlyTheDoorWritersHeadersAreInstalled) {
    const std::filesystem::path include = installed("include/tessavane");
    ASSERT_TRUE(std::filesystem::is_directory(include));
    for (const char* inner :
         {"door/kernel/kernel.h", "door/kernel/kernel_link.h", "door/kernel/input_queue.h", "door/kernel/chat.h",
          "door/attach", "door/dropfile/dropfile.h", "door/dropfile/exitinfo.h", "door/core/log.h",
          "door/terminal/charset.h", "door/serial/uart.h", "platform/file_calls.h", "platform/signals.h",
          "platform/process.h", "platform/sysop_link.h", "platform/video.h", "platform/line.h", "platform/linux",
          "platform/testing"})
        EXPECT_FALSE(std::filesystem::exists(include / inner)) << inner << " is installed";

    std::string program;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(include)) {
        if (!entry.is_regular_file()) continue;
        const std::string relative = std::filesystem::relative(entry.path(), include).string();
        std::ifstream file(entry.path());
        std::stringstream text;
        text << file.rdbuf();
        for (const char* inner : {"KernelState", "KernelLink", "kernel_link.h"})
            EXPECT_EQ(text.str().find(inner), std::string::npos) << relative << " names " << inner;
        if (entry.path().extension() == ".h") program += "#include \"" + relative + "\"\n";
        if (entry.path().extension() == ".hpp") program += "#include <tessavane/" + relative + ">\n";
    }
    EXPECT_NE(program.find("door/core/startup.h"), std::string::npos) << program;
    EXPECT_NE(program.find("tessavane/door.hpp"), std::string::npos) << program;
    TempDir dir(false);
    dir.write("all_headers.cpp", program + "int main() {}\n");
    const std::string pc = "PKG_CONFIG_PATH=" + installed(TESSAVANE_INSTALL_LIBDIR "/pkgconfig");
    ProgramResult all = run_program(
        {"/bin/sh", "-c", std::string(TESSAVANE_CONSUMER_CXX) +
            " -fsyntax-only -Wall -Wextra -Werror all_headers.cpp $(pkg-config --cflags tessavane)"},
        dir.path(), {pc}, 120);
    EXPECT_EQ(all.exit_code, 0) << all.output << all.error;

    const std::string echo_door = installed("share/doc/libtessavane-dev/examples/echo_door.cpp");
    const std::string build = std::string(TESSAVANE_CONSUMER_CXX) +
        " " + std::string(TESSAVANE_CONSUMER_FLAGS) + " -Wall -Wextra -Werror -o echo-door " +
                              shell_quote(echo_door) + " $(pkg-config --cflags --libs tessavane)";
    ProgramResult built = run_program({"/bin/sh", "-c", build}, dir.path(), {pc}, 120);
    ASSERT_EQ(built.exit_code, 0) << built.output << built.error;
    ProgramResult version = run_program({dir.file("echo-door"), "--version"}, dir.path());
    EXPECT_EQ(version.output, std::string("echo-door ") + TESSAVANE_VERSION + " (Tessavane door runtime)\n");
}

// The installed CMake package names no file of the machine it was built on:
// the terminal library comes from pkg-config where the package is used.
TEST(InstalledRuntime, TheCMakePackageNamesNoFileOfTheBuildMachine) {
    const std::filesystem::path package = installed(TESSAVANE_INSTALL_LIBDIR "/cmake/Tessavane");
    ASSERT_TRUE(std::filesystem::is_directory(package));
    std::string targets;
    for (const auto& entry : std::filesystem::directory_iterator(package)) {
        std::ifstream file(entry.path());
        std::stringstream text;
        text << file.rdbuf();
        for (const char* machine_path : {"libncursesw.a", "libtinfo.a", TESSAVANE_SOURCE_DIR, TESSAVANE_BINARY_DIR})
            EXPECT_EQ(text.str().find(machine_path), std::string::npos) << entry.path() << " names " << machine_path;
        if (entry.path().filename() == "TessavaneTargets.cmake") targets = text.str();
    }
    EXPECT_NE(targets.find("PkgConfig::NCURSESW"), std::string::npos) << targets;
}

// `make deb`: the same install rules as Debian packages under /usr, one for
// sysops and one for door programmers.
struct DebianPackages {
    TempDir dir{false};
    std::string runtime;      // vorna-notify_<version>_<architecture>.deb
    std::string development;  // libtessavane-dev_<version>_<architecture>.deb
    std::string debug;        // vorna-notify-dbg_<version>_<architecture>.deb
    std::string error;

    DebianPackages() {
        const std::string make_packages = "cpack -G DEB --config " +
                                          shell_quote(std::string(TESSAVANE_BINARY_DIR) + "/CPackConfig.cmake") +
                                          " -B " + shell_quote(dir.path()) + " >/dev/null";
        ProgramResult made = run_program({"/bin/sh", "-c", make_packages}, dir.path(), {}, 180);
        if (made.exit_code != 0) error = made.output + made.error;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            const std::string name = entry.path().filename().string();
            if (entry.path().extension() != ".deb") continue;
            if (name.rfind(std::string("vorna-notify_") + TESSAVANE_VERSION + "_", 0) == 0) runtime = entry.path();
            if (name.rfind(std::string("libtessavane-dev_") + TESSAVANE_VERSION + "_", 0) == 0)
                development = entry.path();
            if (name.rfind(std::string("vorna-notify-dbg_") + TESSAVANE_VERSION + "_", 0) == 0) debug = entry.path();
        }
    }
    std::string field(const std::string& deb, const char* name) const {
        return run_program({"/usr/bin/dpkg-deb", "-f", deb, name}, dir.path()).output;
    }
    // Unpacks the package into root/ and gives root/.
    std::string unpack(const std::string& deb) const {
        ProgramResult unpacked = run_program({"/usr/bin/dpkg-deb", "-x", deb, dir.file("root")}, dir.path());
        EXPECT_EQ(unpacked.exit_code, 0) << unpacked.error;
        return dir.file("root/");
    }
};

// The shared libraries a program asks the dynamic loader for (none when it
// is linked statically), whether it still holds a symbol table, and its
// build id.
struct ElfFacts {
    std::vector<std::string> needed;
    bool symbols = false;
    std::string build_id;
};
ElfFacts elf_facts(const std::string& program) {
    ElfFacts facts;
    ProgramResult notes = run_program({"/bin/sh", "-c", "exec readelf -nW \"$1\"", "sh", program}, "/");
    std::smatch id;
    if (std::regex_search(notes.output, id, std::regex("Build ID: ([0-9a-f]+)"))) facts.build_id = id[1];
    ProgramResult dynamic = run_program({"/bin/sh", "-c", "exec readelf -dW \"$1\"", "sh", program}, "/");
    std::istringstream lines(dynamic.output);
    for (std::string line; std::getline(lines, line);) {
        const size_t at = line.find("(NEEDED)");
        const size_t open = line.find('[');
        if (at != std::string::npos && open != std::string::npos)
            facts.needed.push_back(line.substr(open + 1, line.find(']') - open - 1));
    }
    ProgramResult sections = run_program({"/bin/sh", "-c", "exec readelf -SW \"$1\"", "sh", program}, "/");
    facts.symbols = sections.output.find(" .symtab ") != std::string::npos ||
                    sections.output.find(" .debug_info ") != std::string::npos;
    return facts;
}

TEST(DebianPackage, SysopsGetTheProgramsAndDocsAndTheDoorRuns) {
    DebianPackages packages;
    ASSERT_EQ(packages.error, "");
    ASSERT_FALSE(packages.runtime.empty()) << "no vorna-notify_<version>_<architecture>.deb";
    EXPECT_EQ(packages.field(packages.runtime, "Package"), "vorna-notify\n");
    // The packager's name and address (TESSAVANE_PACKAGE_MAINTAINER), in the
    // field and in the changelog's entry.
    EXPECT_EQ(packages.field(packages.runtime, "Maintainer"), TESSAVANE_PACKAGE_MAINTAINER "\n");
    const std::string root = packages.unpack(packages.runtime);
    ProgramResult changelog =
        run_program({"/bin/sh", "-c", "exec gzip -dc \"$1\"", "sh", root + "usr/share/doc/vorna-notify/changelog.gz"}, "/");
    EXPECT_EQ(changelog.output.rfind(std::string("vorna-notify (") + TESSAVANE_VERSION + ") unstable; urgency=", 0), 0u)
        << changelog.output;
    EXPECT_NE(changelog.output.find("\n -- " TESSAVANE_PACKAGE_MAINTAINER "  "), std::string::npos) << changelog.output;
    for (const char* file : {"usr/bin/vorna-notify", "usr/bin/vorna-door.sh", "usr/bin/tessavane-sysop",
                             "usr/share/doc/vorna-notify/README.md", "usr/share/doc/vorna-notify/door.cfg",
                             "usr/share/doc/vorna-notify/copyright", "usr/share/doc/vorna-notify/changelog.gz",
                             "usr/share/doc/vorna-notify/examples/talisman-door.sh",
                             "usr/share/lintian/overrides/vorna-notify", "usr/share/man/man1/vorna-notify.1.gz",
                             "usr/share/man/man1/vorna-door.sh.1.gz", "usr/share/man/man1/tessavane-sysop.1.gz"})
        EXPECT_TRUE(std::filesystem::exists(root + file)) << file;
    for (const char* file : {"usr/include", "usr/lib"})
        EXPECT_FALSE(std::filesystem::exists(root + file)) << file << " is the programmers' package's";

    // The package asks for what its programs link, nothing more: a program
    // linked statically needs no package (the script runs on /bin/sh and
    // coreutils, which every system has).
    std::vector<std::string> needed;
    for (const char* program : {"usr/bin/vorna-notify", "usr/bin/tessavane-sysop"}) {
        const ElfFacts facts = elf_facts(root + program);
        EXPECT_FALSE(facts.symbols) << program << " is not stripped";
        needed.insert(needed.end(), facts.needed.begin(), facts.needed.end());
    }
    const std::string depends = packages.field(packages.runtime, "Depends");
    if (needed.empty()) {
        EXPECT_EQ(depends, "\n") << "the programs are linked statically";
    } else {
        EXPECT_NE(depends.find("libc6"), std::string::npos) << depends;
    }

    ProgramResult version = run_program({root + "usr/bin/vorna-door.sh", "--version"}, "/");
    EXPECT_EQ(version.output, std::string("vorna-notify ") + TESSAVANE_VERSION + " (Tessavane door runtime)\n");
}

// The stripped programs' debugging information, where gdb looks for it by
// each program's build id.
TEST(DebianPackage, TheDebugPackageHoldsTheStrippedProgramsSymbols) {
    DebianPackages packages;
    ASSERT_EQ(packages.error, "");
    ASSERT_FALSE(packages.debug.empty()) << "no vorna-notify-dbg_<version>_<architecture>.deb";
    EXPECT_EQ(packages.field(packages.debug, "Depends"), std::string("vorna-notify (= ") + TESSAVANE_VERSION + ")\n");
    packages.unpack(packages.runtime);
    const std::string root = packages.unpack(packages.debug);
    EXPECT_TRUE(std::filesystem::exists(root + "usr/share/doc/vorna-notify-dbg/copyright"));
    for (const char* program : {"usr/bin/vorna-notify", "usr/bin/tessavane-sysop"}) {
        const ElfFacts stripped = elf_facts(root + program);
        ASSERT_GT(stripped.build_id.size(), 2u) << program << " has no build id";
        const std::string debug_file = root + "usr/lib/debug/.build-id/" + stripped.build_id.substr(0, 2) + "/" +
                                       stripped.build_id.substr(2) + ".debug";
        ASSERT_TRUE(std::filesystem::exists(debug_file)) << program << ": no " << debug_file;
        const ElfFacts debug = elf_facts(debug_file);
        EXPECT_TRUE(debug.symbols) << debug_file;
        EXPECT_EQ(debug.build_id, stripped.build_id);
    }
}

TEST(DebianPackage, ProgrammersGetTheRuntimeAndBuildADoorWithIt) {
    DebianPackages packages;
    ASSERT_EQ(packages.error, "");
    ASSERT_FALSE(packages.development.empty()) << "no libtessavane-dev_<version>_<architecture>.deb";
    EXPECT_EQ(packages.field(packages.development, "Package"), "libtessavane-dev\n");
    EXPECT_EQ(packages.field(packages.development, "Depends"), "libncurses-dev, libfmt-dev, pkg-config\n");
    const std::string root = packages.unpack(packages.development);
    const std::string libdir = root + "usr/" TESSAVANE_INSTALL_LIBDIR;
    for (const std::string& file :
         {libdir + "/libtessavane.a", libdir + "/pkgconfig/tessavane.pc", libdir + "/cmake/Tessavane/TessavaneConfig.cmake",
          root + "usr/include/tessavane/door/core/startup.h", root + "usr/share/doc/libtessavane-dev/copyright",
          root + "usr/share/doc/libtessavane-dev/changelog.gz",
          root + "usr/share/doc/libtessavane-dev/examples/echo_door.cpp", root + "usr/include/tessavane/door.hpp",
          root + "usr/share/doc/libtessavane-dev/examples/kit_echo_door.cpp"})
        EXPECT_TRUE(std::filesystem::exists(file)) << file;
    EXPECT_FALSE(std::filesystem::exists(root + "usr/include/tessavane/platform/linux"));
    // The package holds the headers `make install` installs, the door
    // writer's alone.
    const auto headers = [](const std::filesystem::path& include) {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(include))
            if (entry.is_regular_file()) names.insert(std::filesystem::relative(entry.path(), include).string());
        return names;
    };
    EXPECT_EQ(headers(root + "usr/include/tessavane"), headers(installed("include/tessavane")));
    EXPECT_FALSE(std::filesystem::exists(root + "usr/include/tessavane/door/kernel/kernel_link.h"));
    EXPECT_FALSE(std::filesystem::exists(root + "usr/bin")) << "the programs are the sysops' package's";
    EXPECT_FALSE(std::filesystem::exists(root + "usr/share/doc/vorna-notify")) << "the sysops' files are theirs";

    // The package alone, unpacked anywhere, builds a door.
    TempDir work(false);
    work.write("tiny.cpp", kTinyDoor);
    const std::string build =
        std::string(TESSAVANE_CONSUMER_CXX) +
            " " + std::string(TESSAVANE_CONSUMER_FLAGS) + " -o tiny tiny.cpp $(pkg-config --cflags --libs tessavane)";
    ProgramResult built =
        run_program({"/bin/sh", "-c", build}, work.path(), {"PKG_CONFIG_PATH=" + libdir + "/pkgconfig"}, 120);
    ASSERT_EQ(built.exit_code, 0) << built.output << built.error;
    expect_tiny_door_works(work.file("tiny"), work);
}

// Debian's own checks find no error in any of the packages. The tags that are
// deliberate are overridden in the package, each with its reason.
TEST(DebianPackage, LintianFindsNoError) {
    if (!std::filesystem::exists("/usr/bin/lintian")) GTEST_SKIP() << "lintian is not installed";
    DebianPackages packages;
    ASSERT_EQ(packages.error, "");
    ASSERT_FALSE(packages.runtime.empty());
    ASSERT_FALSE(packages.development.empty());
    ASSERT_FALSE(packages.debug.empty());
    ProgramResult checked = run_program({"/usr/bin/lintian", "--no-cfg", "--fail-on", "error", packages.runtime,
                                         packages.development, packages.debug},
                                        packages.dir.path(), {}, 300);
    std::istringstream lines(checked.output);
    std::vector<std::string> errors;
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("E: ", 0) == 0) errors.push_back(line);
    EXPECT_EQ(errors, std::vector<std::string>{}) << checked.output;
    EXPECT_EQ(checked.exit_code, 0) << checked.output << checked.error;
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// make test

// `make test` runs every stage even when one fails, names the failed ones at
// the end and fails itself. The stages here are stand-ins, defined in a
// makefile that includes the project's; -o deps skips the package check.
TEST(MakeTest, EveryStageRunsAndTheFailedOnesAreNamed) {
    TempDir dir(false);
    dir.write("Makefile", std::string("include ") + TESSAVANE_SOURCE_DIR + "/Makefile\n"
                          "fails-first: ; @echo ran fails-first; exit 3\n"
                          "passes: ; @echo ran passes\n"
                          "fails-last: ; @echo ran fails-last; false\n");
    struct Case {
        std::string stages;
        int exit_code;
        std::string output;
    };
    const Case cases[] = {
        {"fails-first passes fails-last", 2,
         "ran fails-first\nran passes\nran fails-last\nmake test: failed: fails-first fails-last\n"},
        {"passes fails-last", 2, "ran passes\nran fails-last\nmake test: failed: fails-last\n"},
        {"passes passes", 0, "ran passes\nran passes\nmake test: every stage passed: passes passes\n"},
    };
    for (const Case& c : cases) {
        ProgramResult r = run_program({"/bin/sh", "-c", "exec make \"$@\"", "make", "--no-print-directory", "-s", "-o",
                                       "deps", "test", "TEST_STAGES=" + c.stages},
                                      dir.path(), {}, 60);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.stages << "\n" << r.error;
        EXPECT_EQ(r.output, c.output) << c.stages;
    }
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// The sample door.cfg

// Every keyword the door reads, in the spelling a sysop copies: the keyword
// table, the Linux settings and the notifier's own.
std::set<std::string> door_cfg_keywords() {
    std::set<std::string> keywords(std::begin(CONFIG_KEYWORD_DEFAULTS), std::end(CONFIG_KEYWORD_DEFAULTS));
    for (const char* linux_keyword :
         {"PortDevice", "PortTelnet", "SysopTerminal", "CallerCharset", "SysopSocket", "NoSysopSocket",
          "SysopSocketAtStart"})
        keywords.insert(linux_keyword);
    for (const char* notifier_keyword : {"NoticeHold", "NoticeHoldPrompt"}) keywords.insert(notifier_keyword);
    return keywords;
}

// The installed sample shows every keyword as a setting a sysop turns on by
// removing its ';', names none that does not exist, and as it stands sets
// nothing.
TEST(InstalledSample, DoorCfgShowsEveryKeywordCommentedOut) {
    std::ifstream file(installed("share/doc/vorna-notify/door.cfg"));
    ASSERT_TRUE(file) << "no sample door.cfg installed";
    const std::set<std::string> keywords = door_cfg_keywords();
    const std::set<std::string> line_types(std::begin(CUSTOM_LINE_KEYWORD_DEFAULTS),
                                           std::end(CUSTOM_LINE_KEYWORD_DEFAULTS));
    std::set<std::string> shown;
    std::string line;
    while (std::getline(file, line)) {
        if (line.empty()) continue;
        ASSERT_EQ(line[0], ';') << "a setting that is not commented out: " << line;
        // "; text" is a comment, ";Keyword value" a setting.
        if (line.size() < 2 || line[1] == ' ') continue;
        std::istringstream words(line.substr(1));
        std::string keyword, value;
        words >> keyword >> value;
        EXPECT_EQ(keywords.count(keyword), 1u) << "not a keyword: " << line;
        if (keyword == "CustomFileLine") {
            EXPECT_EQ(line_types.count(value), 1u) << "not a line type: " << line;
        }
        shown.insert(keyword);
    }
    for (const std::string& keyword : keywords) EXPECT_EQ(shown.count(keyword), 1u) << keyword << " is not shown";
}

}  // namespace
