// A door whose caller is on its standard input and output (a pseudo-terminal,
// as BBS packages start doors), with no SysopTerminal: the sysop comes to the
// running session with tessavane-sysop from a terminal of their own (a tmux
// pane), watches it, types, chats, shells, detaches and comes back. A peer of
// another user is turned away.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "door/attach/attach_frame.h"
#include "tests/support/drop_files.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tmux.h"

namespace {

const std::string kGreeting = "Hello, John Smith!";
const std::string kCallerLine = "John Smith of Springfield at 38400 BPS";

// A sequenced-packet connection to the socket, -1 when none can be made.
int connect_socket(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Sends a hello and says what came back within two seconds: "welcome",
// "closed" (end of file or an error) or "nothing".
std::string hello_answer(int fd) {
    std::array<uint8_t, 16> hello{};
    const size_t size = attach_encode_hello(hello, ATTACH_WANTS_KEYS);
    if (send(fd, hello.data(), size, MSG_NOSIGNAL) != static_cast<ssize_t>(size)) return "closed";
    pollfd watch{fd, POLLIN, 0};
    if (poll(&watch, 1, 2000) != 1) return "nothing";
    std::array<uint8_t, ATTACH_FRAME_MAX> buffer{};
    const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
    if (n <= 0) return "closed";
    return buffer[0] == ATTACH_WELCOME ? "welcome" : "other";
}

class AttachedSysop : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TmuxPane::available()) GTEST_SKIP() << "tmux is not installed";
        for (const char* name : {"TASK", "COMSPEC", "RA", "QUICK", "PCB", "BBS"}) unsetenv(name);
        dir.write("DOOR.SYS", door_sys());
        dir.write("door.cfg", "SysopSocket " + dir.file("run/node%N.sock") + "\r\n");
        dir.write("a/.keep", "");
        dir.write("b/.keep", "");
    }
    void TearDown() override { unsetenv("XDG_RUNTIME_DIR"); }

    void start_door() {
        door = std::make_unique<PtyProgram>(std::vector<std::string>{program_path("echo-door"), "DOOR.SYS"},
                                            dir.path());
        ASSERT_TRUE(door->read_until("Type anything")) << "caller received: " << door->output;
        ASSERT_TRUE(wait_until([&] { return is_socket(socket_path); })) << "no socket at " << socket_path;
    }

    static bool is_socket(const std::string& path) {
        struct stat st {};
        return lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
    }

    // The attach program in a pane; the pane stays when it ends.
    static std::string attach_command(const std::string& arguments) {
        return "SHELL=/bin/sh " + shell_quote(program_path("tessavane-sysop")) + " " + arguments +
               "; echo EXITED-$?; exec sleep infinity";
    }

    static bool door_screen(const TmuxScreen& s) {
        return s.row(1) == kGreeting && s.text(1, 24, static_cast<int>(kCallerLine.size())) == kCallerLine &&
               s.text(1, 25, 9) == "Security:";
    }

    // The attach program has handed the terminal to the shell (and the pane
    // is cleared first, so a second shell's banner is its own).
    static bool shell_started(const TmuxScreen& s) {
        return s.find_row("[tessavane-sysop: the session's shell") != 0 && s.find_row(kGreeting) == 0;
    }

    bool caller_receives(const std::string& text, size_t mark) { return door->read_until(text, 5, mark); }

    TempDir dir{false};
    // The node is line 4 of the drop file.
    std::string socket_path = dir.file("run/node3.sock");
    std::unique_ptr<PtyProgram> door;
    TmuxPane pane{dir.file("a")};
    TmuxPane second{dir.file("b")};
    TmuxScreen screen;
};

// With no SysopSocket the socket is in the runtime directory, where the
// attach program finds it by the node number alone.
TEST_F(AttachedSysop, SeesTheScreenAndStatusLineAndHasTheConsoleKeys) {
    const std::string runtime = dir.file("xdg");
    ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    dir.write("door.cfg", "");
    socket_path = runtime + "/tessavane/node3.sock";
    ASSERT_NO_FATAL_FAILURE(start_door());
    struct stat st {};
    ASSERT_EQ(lstat(socket_path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(lstat((runtime + "/tessavane").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    ASSERT_TRUE(pane.start("XDG_RUNTIME_DIR=" + shell_quote(runtime) + " " + attach_command(shell_quote(socket_path))));
    ASSERT_TRUE(pane.wait_screen(door_screen, screen)) << screen.dump();
    // The status line cell for cell: black on light grey, the node at 77.
    EXPECT_EQ(screen.text(70, 24, 9), "[Node: 3]") << screen.dump();
    EXPECT_EQ(screen.text(70, 25, 9), "[F9]=Help") << screen.dump();
    EXPECT_EQ(screen.text(18, 25, 14), "Time: 45 mins ") << screen.dump();
    EXPECT_EQ(screen.cell(1, 24).fg, 0);
    EXPECT_EQ(screen.cell(1, 24).bg, 7);
    EXPECT_EQ(screen.cell(1, 1).bg, 0);  // the door area: black

    // The caller's typing shows on the attached screen.
    size_t mark = door->output.size();
    door->send("abc");
    ASSERT_TRUE(caller_receives("abc", mark));
    ASSERT_TRUE(pane.wait_screen([](const TmuxScreen& s) { return s.row(4) == "abc"; }, screen)) << screen.dump();

    // The sysop's ordinary keys reach the door as local input, sysop keys act.
    mark = door->output.size();
    pane.type("xy");
    ASSERT_TRUE(caller_receives("xy", mark)) << door->output.substr(mark);
    pane.keys("Up");
    ASSERT_TRUE(pane.wait_screen([](const TmuxScreen& s) { return s.text(18, 25, 13) == "Time: 46 mins"; }, screen))
        << screen.dump();
    pane.keys("F9");
    ASSERT_TRUE(pane.wait_screen([](const TmuxScreen& s) { return s.text(1, 24, 22) == "  Alt: [C]hat [H]angup"; },
                                 screen))
        << screen.dump();
    // What the caller types as Alt+H is no sysop key; the sysop's Alt+H is.
    mark = door->output.size();
    door->send("\x1bh");
    ASSERT_TRUE(caller_receives("h", mark));
    pane.keys("M-h");
    EXPECT_EQ(door->wait(8), 2) << door->output;
    ASSERT_TRUE(pane.wait_screen([](const TmuxScreen& s) { return s.find_row("Node 3: the session ended.") != 0; },
                                 screen))
        << screen.dump();
    EXPECT_FALSE(is_socket(socket_path)) << "the socket outlived the session";
    EXPECT_EQ(door->output.find("[F9]=Help"), std::string::npos) << "the status line reached the caller";
    EXPECT_EQ(line_of(dir.read("DOOR.SYS"), 19), "46") << "the extra minute did not reach the drop file";
}

TEST_F(AttachedSysop, ChatsBothWays) {
    ASSERT_NO_FATAL_FAILURE(start_door());
    ASSERT_TRUE(pane.start(attach_command(shell_quote(socket_path))));
    ASSERT_TRUE(pane.wait_screen(door_screen, screen)) << screen.dump();

    const size_t mark = door->output.size();
    pane.keys("M-c");
    ASSERT_TRUE(caller_receives("placed you in chat mode", mark)) << door->output.substr(mark);
    pane.type("hello");
    ASSERT_TRUE(caller_receives("hello", mark)) << door->output.substr(mark);
    door->send("hi there");
    ASSERT_TRUE(pane.wait_screen([](const TmuxScreen& s) { return s.find_row("hellohi there") != 0; }, screen))
        << screen.dump();
    pane.keys("M-c");
    ASSERT_TRUE(caller_receives("Chat mode ended.", mark)) << door->output.substr(mark);
    ASSERT_TRUE(pane.wait_screen([](const TmuxScreen& s) { return s.find_row("Chat mode ended.") != 0; }, screen))
        << screen.dump();
    door->send("q");
    EXPECT_EQ(door->wait(8), 0);
}

TEST_F(AttachedSysop, WatchersDetachAndComeBackWhileOneTypes) {
    ASSERT_NO_FATAL_FAILURE(start_door());
    ASSERT_TRUE(pane.start(attach_command("--watch " + shell_quote(socket_path))));
    ASSERT_TRUE(second.start(attach_command(shell_quote(socket_path))));
    ASSERT_TRUE(pane.wait_screen(door_screen, screen)) << screen.dump();
    ASSERT_TRUE(second.wait_screen(door_screen, screen)) << screen.dump();

    // The watcher's keys go nowhere; the typist's arrive.
    size_t mark = door->output.size();
    pane.type("w");
    pane.keys("M-h");
    second.type("t");
    ASSERT_TRUE(caller_receives("t", mark));
    EXPECT_EQ(door->output.substr(mark).find('w'), std::string::npos) << door->output.substr(mark);
    ASSERT_TRUE(pane.wait_screen([](const TmuxScreen& s) { return s.row(4) == "t"; }, screen)) << screen.dump();

    // Ctrl+] detaches the typist; the session goes on and is still watched.
    second.keys("C-]");
    ASSERT_TRUE(second.wait_screen([](const TmuxScreen& s) {
        return s.find_row("Detached from node 3; the session goes on.") != 0 && s.find_row("EXITED-0") != 0;
    }, screen)) << screen.dump();
    mark = door->output.size();
    door->send("abc");
    ASSERT_TRUE(caller_receives("abc", mark));
    ASSERT_TRUE(pane.wait_screen([](const TmuxScreen& s) { return s.row(4) == "tabc"; }, screen)) << screen.dump();

    // Attached again, the sysop sees the session as it is now and types again.
    second.command("respawn-pane -k -t main " + shell_quote(attach_command(shell_quote(socket_path))));
    ASSERT_TRUE(second.wait_screen([](const TmuxScreen& s) { return door_screen(s) && s.row(4) == "tabc"; }, screen))
        << screen.dump();
    mark = door->output.size();
    second.type("d");
    ASSERT_TRUE(caller_receives("d", mark));

    // The list shows the session.
    const ProgramResult list = run_program({program_path("tessavane-sysop"), "--list", dir.file("run")}, dir.path());
    EXPECT_EQ(list.exit_code, 0);
    EXPECT_NE(list.output.find("3     John Smith"), std::string::npos) << list.output;
    EXPECT_NE(list.output.find("45 min"), std::string::npos) << list.output;

    door->send("q");
    EXPECT_EQ(door->wait(8), 0);
    ASSERT_TRUE(pane.wait_screen([](const TmuxScreen& s) { return s.find_row("Node 3: the session ended.") != 0; },
                                 screen))
        << screen.dump();
}

TEST_F(AttachedSysop, TheShellRunsOnTheSysopsTerminalAndEndsWhenTheSysopGoes) {
    ASSERT_NO_FATAL_FAILURE(start_door());
    ASSERT_TRUE(pane.start(attach_command(shell_quote(socket_path))));
    ASSERT_TRUE(pane.wait_screen(door_screen, screen)) << screen.dump();

    size_t mark = door->output.size();
    pane.keys("M-j");
    ASSERT_TRUE(caller_receives("Please wait a moment...", mark)) << door->output.substr(mark);
    ASSERT_TRUE(pane.wait_screen(shell_started, screen)) << screen.dump();
    pane.type("echo SHELL-$((40+2)) in $(pwd)");
    pane.keys("Enter");
    ASSERT_TRUE(pane.wait_screen([&](const TmuxScreen& s) { return s.find_row("SHELL-42 in " + dir.path()) != 0; },
                                 screen))
        << screen.dump();
    door->send("zz");  // nobody reads the caller meanwhile
    pane.type("exit");
    pane.keys("Enter");
    ASSERT_TRUE(caller_receives("...Thanks for waiting", mark)) << door->output.substr(mark);
    ASSERT_TRUE(pane.wait_screen([](const TmuxScreen& s) { return door_screen(s); }, screen)) << screen.dump();
    EXPECT_EQ(door->output.substr(mark).find("SHELL-42"), std::string::npos) << "the shell reached the caller";

    // The sysop goes away in the middle of a shell: the shell ends, the door
    // carries on.
    mark = door->output.size();
    pane.keys("M-j");
    ASSERT_TRUE(caller_receives("Please wait a moment...", mark));
    ASSERT_TRUE(pane.wait_screen(shell_started, screen)) << screen.dump();
    pane.type("echo IN-SHELL; echo $$ > " + dir.file("shell.pid"));
    pane.keys("Enter");
    ASSERT_TRUE(pane.wait_screen([](const TmuxScreen& s) { return s.find_row("IN-SHELL") != 0; }, screen))
        << screen.dump();
    pane.command("kill-server");
    ASSERT_TRUE(caller_receives("...Thanks for waiting", mark)) << door->output.substr(mark);
    const pid_t shell = static_cast<pid_t>(std::atoi(dir.read("shell.pid").c_str()));
    ASSERT_GT(shell, 0);
    EXPECT_TRUE(wait_until([&] { return kill(shell, 0) != 0; })) << "the shell outlived the sysop's terminal";
    const size_t after = door->output.size();
    door->send("k");
    ASSERT_TRUE(caller_receives("k", after));
    door->send("q");
    EXPECT_EQ(door->wait(8), 0);
}

// The socket's mode keeps other users out; even with it opened to everyone
// (as a careless chmod would), a peer of another user id is closed at once
// and never welcomed, while the door's own user is.
TEST_F(AttachedSysop, APeerOfAnotherUserIsClosedAtOnce) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to take another user id";
    ASSERT_NO_FATAL_FAILURE(start_door());
    ASSERT_EQ(chmod(dir.path().c_str(), 0711), 0);
    ASSERT_EQ(chmod(dir.file("run").c_str(), 0711), 0);
    ASSERT_EQ(chmod(socket_path.c_str(), 0666), 0);

    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(report[0]);
        std::string answer = "setuid failed";
        if (setgid(65534) == 0 && setuid(65534) == 0) {
            const int fd = connect_socket(socket_path);
            answer = fd < 0 ? "no connection" : hello_answer(fd);
        }
        (void)!write(report[1], answer.data(), answer.size());
        _exit(0);
    }
    close(report[1]);
    std::string answer;
    char buffer[64];
    ssize_t n;
    while ((n = read(report[0], buffer, sizeof buffer)) > 0) answer.append(buffer, static_cast<size_t>(n));
    close(report[0]);
    waitpid(child, nullptr, 0);
    EXPECT_EQ(answer, "closed");

    const int own = connect_socket(socket_path);
    ASSERT_GE(own, 0);
    EXPECT_EQ(hello_answer(own), "welcome");
    close(own);

    // The door served its caller all along.
    const size_t mark = door->output.size();
    door->send("q");
    EXPECT_EQ(door->wait(8), 0) << door->output.substr(mark);
}

// NoSysopSocket: no socket at all.
TEST_F(AttachedSysop, NoSysopSocketListensNowhere) {
    dir.write("door.cfg", "SysopSocket " + dir.file("run/node%N.sock") + "\r\nNoSysopSocket\r\n");
    door = std::make_unique<PtyProgram>(std::vector<std::string>{program_path("echo-door"), "DOOR.SYS"}, dir.path());
    ASSERT_TRUE(door->read_until("Type anything")) << door->output;
    EXPECT_FALSE(dir.exists("run"));
    door->send("q");
    EXPECT_EQ(door->wait(8), 0);
}

}  // namespace
