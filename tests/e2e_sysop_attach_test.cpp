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
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "door/attach/attach_frame.h"
#include "tests/support/drop_files.h"
#include "tests/support/game_files.h"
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

// Esc typed alone is the Esc key once the decoder's delay is up, with no
// key after it: it ends the chat, and the key typed next is no chat text.
TEST_F(AttachedSysop, ALoneEscEndsTheChatWithoutAnotherKey) {
    ASSERT_NO_FATAL_FAILURE(start_door());
    ASSERT_TRUE(pane.start(attach_command(shell_quote(socket_path))));
    ASSERT_TRUE(pane.wait_screen(door_screen, screen)) << screen.dump();

    const size_t mark = door->output.size();
    pane.keys("M-c");
    ASSERT_TRUE(caller_receives("placed you in chat mode", mark)) << door->output.substr(mark);
    pane.type("hi");
    ASSERT_TRUE(caller_receives("hi", mark)) << door->output.substr(mark);
    pane.keys("Escape");
    ASSERT_TRUE(caller_receives("Chat mode ended.", mark)) << door->output.substr(mark);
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

// What the command line asks for, answered on the stream a script expects
// and with the exit code it tests: help and the version on standard output
// with 0, a misspelt option refused with a usage line and 2 (never taken for
// a node or a path), a directory to list that is not there an error.
TEST(AttachProgram, AnswersItsCommandLine) {
    TempDir dir{false};
    struct Case {
        std::vector<std::string> arguments;
        int exit_code;
        std::string output;  // in standard output ("" = nothing there)
        std::string error;   // in standard error ("" = nothing there)
    } const cases[] = {
        {{"--help"}, 0, "usage: tessavane-sysop [--watch] NODE|SOCKET-PATH", ""},
        {{"-h"}, 0, "tessavane-sysop --list [DIRECTORY]", ""},
        {{"--version"}, 0, "tessavane-sysop ", ""},
        {{"--lsit"}, 2, "", "tessavane-sysop: unknown option --lsit\nusage: tessavane-sysop"},
        {{"--watch", "-x", "3"}, 2, "", "unknown option -x"},
        {{}, 2, "", "usage: tessavane-sysop"},
        {{"3", "4"}, 2, "", "usage: tessavane-sysop"},
        {{"--list", dir.file("missing")}, 1, "", dir.file("missing") + ": No such file or directory"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv{program_path("tessavane-sysop")};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        const ProgramResult result = run_program(argv, dir.path());
        const std::string shown = argv.size() > 1 ? argv[1] : "(none)";
        EXPECT_EQ(result.exit_code, c.exit_code) << shown << "\n" << result.output << result.error;
        for (const auto& [stream, expected] :
             {std::pair{&result.output, &c.output}, std::pair{&result.error, &c.error}}) {
            if (expected->empty())
                EXPECT_EQ(*stream, "") << shown;
            else
                EXPECT_NE(stream->find(*expected), std::string::npos) << shown << ": " << *stream;
        }
    }
}

// A session of this user that answers one list-only hello with a welcome
// naming `name` (bytes as a drop file has them), then ends. As a session of
// an earlier build (`oldest`), it closes a connection whose hello is of a
// later version than the first, and answers the next one.
pid_t answer_once(const std::string& path, uint16_t node, const std::string& name, bool oldest = false) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || listen(fd, 4) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        for (;;) {
            const int peer = accept(fd, nullptr, nullptr);
            std::array<uint8_t, ATTACH_FRAME_MAX> frame{};
            if (peer < 0 || recv(peer, frame.data(), frame.size(), 0) < 4) _exit(1);
            const uint8_t version = frame[3];
            if (oldest && version != ATTACH_PROTOCOL_OLDEST) {
                close(peer);
                continue;
            }
            const size_t size = attach_encode_welcome(frame, ATTACH_ROLE_LIST, node, 45, name.c_str());
            frame[3] = version;
            (void)!send(peer, frame.data(), size, MSG_NOSIGNAL);
            _exit(0);
        }
    }
    close(fd);
    return pid;
}

// The caller's name in the list is code page 437 shown in UTF-8, control
// codes as '?', in a column 35 characters wide: no byte of a name, not the
// UTF-8 CSI (C2 9B) nor an Esc, reaches the sysop's terminal as it is.
TEST(AttachProgram, ListsNamesInTheTerminalsCharacterSet) {
    TempDir dir{false};
    const std::string run = dir.file("run");
    ASSERT_EQ(mkdir(run.c_str(), 0700), 0);
    const pid_t session = answer_once(run + "/node7.sock", 7, "\x8Eke \xC2\x9B" "2J\x1B[H\x7F" "\xB3");
    ASSERT_GT(session, 0);
    const ProgramResult list = run_program({program_path("tessavane-sysop"), "--list", run}, dir.path());
    kill(session, SIGKILL);  // still waiting when it was never asked
    waitpid(session, nullptr, 0);
    EXPECT_EQ(list.exit_code, 0) << list.error;
    const std::string shown = "\u00C4ke \u252C\u00A22J?[H?\u2502";  // 13 characters
    EXPECT_NE(list.output.find("\n7     " + shown + std::string(35 - 13, ' ') + " 45 min\n"), std::string::npos)
        << list.output;
    EXPECT_EQ(list.output.find('\x1B'), std::string::npos) << list.output;
    EXPECT_EQ(list.output.find("\xC2\x9B"), std::string::npos) << list.output;
}

// A session of an earlier build, which knows only the first version of the
// protocol and closes a connection that says hello with a later one, is
// still listed (and attached to): the attach program asks again in the first.
TEST(AttachProgram, SpeaksTheFirstVersionToASessionOfAnEarlierBuild) {
    TempDir dir{false};
    const std::string run = dir.file("run");
    ASSERT_EQ(mkdir(run.c_str(), 0700), 0);
    const pid_t session = answer_once(run + "/node4.sock", 4, "Old Timer", true);
    ASSERT_GT(session, 0);
    const ProgramResult list = run_program({program_path("tessavane-sysop"), "--list", run}, dir.path());
    kill(session, SIGKILL);  // still waiting when it was never asked in the first version
    waitpid(session, nullptr, 0);
    EXPECT_NE(list.output.find("\n4     Old Timer"), std::string::npos) << list.output << list.error;
}

// A session socket that another local user planted: bound by root, given to
// `socket_owner`, then listened on by a process of `listener` (whose user id
// the kernel reports to whoever connects). It tells whether anybody
// connected and sent it anything before the test said it is done.
class PlantedSession {
public:
    PlantedSession(const std::string& path, uid_t socket_owner, uid_t listener) {
        signal(SIGPIPE, SIG_IGN);  // the report may have come before the test says it is done
        int control[2];
        if (pipe(report_) != 0 || pipe(control) != 0) return;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        const int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
        if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            chown(path.c_str(), socket_owner, socket_owner) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            close(control[1]);
            close(report_[0]);
            std::string answer = "setuid failed";
            if ((listener == 0 || (setgid(listener) == 0 && setuid(listener) == 0)) && listen(fd, 4) == 0) {
                (void)!write(report_[1], "L", 1);  // listening
                // Connections are taken (a connection is how the other side
                // learns who listens) and read until the test is done.
                answer = "nothing";
                std::vector<pollfd> watch{{control[0], POLLIN, 0}, {fd, POLLIN, 0}};
                while (poll(watch.data(), watch.size(), 20000) > 0 && watch[0].revents == 0) {
                    for (size_t i = 2; i < watch.size(); ++i) {
                        if (watch[i].revents == 0) continue;
                        char byte;
                        if (read(watch[i].fd, &byte, 1) > 0) answer = "sent something";
                        watch[i].fd = -1;  // one message is enough to know
                    }
                    if ((watch[1].revents & POLLIN) != 0) watch.push_back({accept(fd, nullptr, nullptr), POLLIN, 0});
                }
            }
            (void)!write(report_[1], answer.data(), answer.size());
            _exit(0);
        }
        close(fd);
        close(control[0]);
        close(report_[1]);
        done_ = control[1];
        char listening = 0;
        ready_ = read(report_[0], &listening, 1) == 1 && listening == 'L';
    }
    ~PlantedSession() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        for (int fd : {report_[0], done_})
            if (fd >= 0) close(fd);
    }
    bool ready() const { return ready_; }
    // "sent something" (a hello) or "nothing".
    std::string outcome() {
        (void)!write(done_, "x", 1);
        std::string answer;
        char buffer[64];
        ssize_t n;
        while ((n = read(report_[0], buffer, sizeof buffer)) > 0) answer.append(buffer, static_cast<size_t>(n));
        return answer;
    }

private:
    pid_t pid_ = -1;
    int report_[2] = {-1, -1};
    int done_ = -1;
    bool ready_ = false;
};

// Root's attach program applies the door's rules from the other side: the
// socket's directory and the socket are the session user's, the directory is
// writable by nobody else, and the process listening is that user's. A
// session planted by another user is refused before anything is sent to it,
// with the path and the owner named, and --list leaves it out.
TEST(AttachProgram, RefusesASessionAnotherUserPlanted) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to plant as another user";
    constexpr uid_t kOther = 65534;
    struct Case {
        const char* label;
        const char* directory;   // under the test directory; "xdg/tessavane" is the default place
        uid_t directory_owner;
        mode_t directory_mode;
        uid_t socket_owner;
        uid_t listener;
        bool by_node;            // `tessavane-sysop 7` with XDG_RUNTIME_DIR=<test>/xdg, else the path
        const char* refusal;     // in the message; nullptr: attached
    } const cases[] = {
        {"root's own default place, made by another user", "xdg/tessavane", kOther, 0700, kOther, kOther, true,
         "is owned by"},
        {"the default place of uid 0 by name, made by another user", "tessavane-0", kOther, 0700, kOther, kOther,
         false, "is owned by"},
        {"a socket of another user in the session user's directory", "run", 0, 0700, kOther, kOther, false,
         "the socket is owned by"},
        {"a listener of another user on the session user's socket", "run", kOther, 0700, kOther, 0, false,
         "the session runs as"},
        {"a directory others may write to", "run", kOther, 0733, kOther, kOther, false, "may be written to"},
        {"a session of the BBS user, in its own directory", "run", kOther, 0700, kOther, kOther, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir{false};
        ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
        const std::string directory = dir.file(c.directory);
        std::filesystem::create_directories(directory);
        ASSERT_EQ(chmod(dir.file("xdg").c_str(), 0755) == 0 || !dir.exists("xdg"), true);
        ASSERT_EQ(chown(directory.c_str(), c.directory_owner, c.directory_owner), 0);
        ASSERT_EQ(chmod(directory.c_str(), c.directory_mode), 0);
        const std::string socket = directory + "/node7.sock";
        PlantedSession planted(socket, c.socket_owner, c.listener);
        ASSERT_TRUE(planted.ready());

        setenv("XDG_RUNTIME_DIR", dir.file("xdg").c_str(), 1);
        PtyProgram attach({program_path("tessavane-sysop"), c.by_node ? "7" : socket}, dir.path());
        const int code = attach.wait(10);
        const ProgramResult list = run_program(
            c.by_node ? std::vector<std::string>{program_path("tessavane-sysop"), "--list"}
                      : std::vector<std::string>{program_path("tessavane-sysop"), "--list", directory},
            dir.path());
        unsetenv("XDG_RUNTIME_DIR");
        if (c.refusal != nullptr) {
            EXPECT_EQ(code, 1) << attach.output;
            EXPECT_NE(attach.output.find(socket + ": refused: "), std::string::npos) << attach.output;
            EXPECT_NE(attach.output.find(c.refusal), std::string::npos) << attach.output;
            EXPECT_NE(attach.output.find("(uid "), std::string::npos) << "the owner is not named: " << attach.output;
            EXPECT_EQ(list.output.find("Node"), std::string::npos) << list.output;
            EXPECT_EQ(planted.outcome(), "nothing") << "the planted session was spoken to";
        } else {
            EXPECT_EQ(planted.outcome(), "sent something") << attach.output << list.output << list.error;
        }
    }
}

// A notifier run prints its notice and ends without waiting for the caller:
// it makes no socket (and no directory for one), and says nothing about one
// in the log.
TEST_F(AttachedSysop, ANotifierRunMakesNoSocket) {
    write_johns_turn(dir);
    dir.write("DOOR.SYS", door_sys({.port = "COM0:", .speed = "0", .alias = "John Smith"}));
    PtyProgram run({program_path("vorna-notify"), "DOOR.SYS"}, dir.path());
    EXPECT_EQ(run.wait(20), 0) << run.output;
    EXPECT_NE(run.output.find("It Is Your Turn In Vorna"), std::string::npos) << run.output;
    EXPECT_FALSE(dir.exists("run")) << "the run made a socket place it never used";
    EXPECT_EQ(dir.read("DOOR.LOG").find("Sysop"), std::string::npos) << dir.read("DOOR.LOG");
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
