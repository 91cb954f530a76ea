// The door started the ways Linux BBS packages start doors: the caller on a
// pseudo-terminal as standard I/O, a socket handed over by number in
// DOOR32.SYS, a TCP port or Unix socket the door connects back to, a local
// call written for a caller who is in fact on standard I/O; the hang-ups
// such a caller produces; and drop files as those packages write them.
#include <gtest/gtest.h>

#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/drop_files.h"
#include "tests/support/game_files.h"
#include "tests/support/pty.h"
#include "tests/support/run_program.h"
#include "tests/support/sockets.h"
#include "tests/support/spawn_with_fds.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tmux.h"

namespace {

const std::string kGreetingEnd = "Q ends.\r\n\r\n";
constexpr double kRunTimeout = 10;

// ---------------------------------------------------------------------------
// Drop files as BBS packages write them

// The caller of these tests on the given line: John Smith on node 1 at
// security 50 with an hour left. The name is written in mixed case: the door
// writes line 10 back upper-cased, which shows that it rewrote the file.
DoorSysFields caller_on(const std::string& port, const std::string& speed, const std::string& name = "John Smith",
                        const std::string& eol = "\r\n", int minutes = 60) {
    return {.port = port, .speed = speed, .node = "1", .name = name, .security = "50", .minutes = minutes,
            .alias = name, .eol = eol};
}

// Splits a file into lines, each with its own line end; a trailing piece
// without one is a line too.
std::vector<std::string> split_keeping_ends(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t lf = text.find('\n', start);
        const size_t end = lf == std::string::npos ? text.size() : lf + 1;
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    return lines;
}

// A rewritten DOOR.SYS: 52 lines, each ending in `eol`, nothing else in the file.
void expect_door_sys_whole(const std::string& text, const std::string& eol, const std::string& port_line,
                           const std::string& label) {
    const std::vector<std::string> lines = split_keeping_ends(text);
    ASSERT_EQ(lines.size(), 52u) << label << ":\n" << text;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        ASSERT_GE(l.size(), eol.size()) << label << " line " << i + 1;
        EXPECT_EQ(l.substr(l.size() - eol.size()), eol) << label << " line " << i + 1;
        const std::string body = l.substr(0, l.size() - eol.size());
        EXPECT_EQ(body.find_first_of("\r\n\x1a"), std::string::npos) << label << " line " << i + 1;
    }
    EXPECT_EQ(lines[0], port_line + eol) << label;
    EXPECT_EQ(lines[9], "JOHN SMITH" + eol) << label << ": the file was not written back";
}

// ---------------------------------------------------------------------------
// Descriptors

bool same_modes(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 && cfgetispeed(&a) == cfgetispeed(&b) &&
           cfgetospeed(&a) == cfgetospeed(&b);
}

// ---------------------------------------------------------------------------
// The fixture: a directory with one game in which it is John Smith's move.

class Bbs : public ::testing::Test {
protected:
    void SetUp() override { write_johns_turn(dir); }

    // Starts a program with the given standard I/O; standard error always
    // goes to a pipe of its own, so that anything written there is seen.
    pid_t start(const std::string& program, std::vector<std::string> args, int in, int out,
                std::vector<int> inherited = {}, bool controlling = false, std::vector<std::string> env = {}) {
        SpawnRequest request;
        request.argv.push_back(program_path(program.c_str()));
        for (auto& a : args) request.argv.push_back(std::move(a));
        request.cwd = dir.path();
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
    // Starts a program with a pty as its standard input and output (and
    // controlling terminal, as BBS packages do).
    pid_t start_on_pty(const std::string& program, std::vector<std::string> args, std::vector<std::string> env = {},
                       bool controlling = true) {
        return start(program, std::move(args), pty.slave.fd, pty.slave.fd, {}, controlling, std::move(env));
    }

    std::string standard_error() {
        std::string text;
        read_to_end(error_pipe.read.fd, text, 5);
        return text;
    }

    TempDir dir{false};
    Pty pty;
    Pipe error_pipe;
};

// ---------------------------------------------------------------------------
// A socket handed over in DOOR32.SYS

struct SocketKind {
    const char* label;
    std::function<SocketPair()> make;
    friend void PrintTo(const SocketKind& c, std::ostream* os) { *os << c.label; }
};

class HandedOverSocket : public Bbs, public ::testing::WithParamInterface<SocketKind> {};

TEST_P(HandedOverSocket, TheNoticeGoesToTheSocketAndNothingElse) {
    SocketPair line = GetParam().make();
    ASSERT_GE(line.door.fd, 3);
    const std::string drop = door32_sys({.comm_type = 2, .handle = line.door.fd});
    dir.write("DOOR32.SYS", drop);
    Pipe out;
    ChildProcess door(start("vorna-notify", {dir.file("DOOR32.SYS")}, -1, out.write.fd, {line.door.fd}));
    out.write.reset();
    line.door.reset();

    std::string received;
    EXPECT_TRUE(read_to_end(line.caller.fd, received, kRunTimeout)) << "the door kept the line open";
    EXPECT_EQ(door.wait(kRunTimeout), 0);
    EXPECT_EQ(received, kAnsiNotice);
    std::string printed;
    read_to_end(out.read.fd, printed, 5);
    EXPECT_EQ(printed, "");
    EXPECT_EQ(standard_error(), "");
    EXPECT_EQ(dir.read("DOOR32.SYS"), drop);
}

TEST_P(HandedOverSocket, ThePeerClosingEndsTheDoorWithCodeOne) {
    SocketPair line = GetParam().make();
    ASSERT_GE(line.door.fd, 3);
    const std::string drop = door32_sys({.comm_type = 2, .handle = line.door.fd});
    dir.write("DOOR32.SYS", drop);
    ChildProcess door(start("echo-door", {dir.file("DOOR32.SYS")}, -1, -1, {line.door.fd}));
    line.door.reset();

    std::string received;
    ASSERT_TRUE(read_until_text(line.caller.fd, received, kGreetingEnd, kRunTimeout)) << received;
    EXPECT_NE(received.find("Hello, John Smith!"), std::string::npos) << received;
    const auto hung_up = std::chrono::steady_clock::now();
    line.caller.reset();
    EXPECT_EQ(door.wait(5), 1);
    EXPECT_LT(seconds_since(hung_up), 1.0);
    EXPECT_EQ(standard_error(), "");
    EXPECT_EQ(dir.read("DOOR32.SYS"), drop) << "DOOR32.SYS is not a file the door writes back";
}

INSTANTIATE_TEST_SUITE_P(Kinds, HandedOverSocket,
                         ::testing::Values(SocketKind{"loopback_tcp", tcp_connection},
                                           SocketKind{"socketpair", [] { return SocketPair(); }}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(Bbs, AHandedOverSerialLineIsTheCallersLine) {
    // Comm type 1: the BBS hands over an open terminal device.
    Pty line;
    ASSERT_GE(line.slave.fd, 3);
    termios before{};
    ASSERT_EQ(tcgetattr(line.slave.fd, &before), 0);
    const std::string drop = door32_sys({.comm_type = 1, .handle = line.slave.fd});
    dir.write("DOOR32.SYS", drop);
    Pipe out;
    ChildProcess door(start("vorna-notify", {dir.file("DOOR32.SYS")}, -1, out.write.fd, {line.slave.fd}));
    out.write.reset();
    std::string received;
    read_until_text(line.master.fd, received, kNotice, kRunTimeout);
    EXPECT_EQ(door.wait(kRunTimeout), 0);
    read_available(line.master.fd, received);
    EXPECT_EQ(received, kAnsiNotice);
    termios after{};
    ASSERT_EQ(tcgetattr(line.slave.fd, &after), 0);
    EXPECT_TRUE(same_modes(before, after)) << "terminal modes not restored";
    std::string printed;
    read_to_end(out.read.fd, printed, 5);
    EXPECT_EQ(printed, "");
    EXPECT_EQ(standard_error(), "");
    EXPECT_EQ(dir.read("DOOR32.SYS"), drop);
}

TEST_F(Bbs, AHandedOverSocketGivesWayToATerminalOnStandardInput) {
    // The BBS bridges the caller to the door's terminal itself; the socket
    // number in DOOR32.SYS is then not the door's to use.
    SocketPair line;
    dir.write("DOOR32.SYS", door32_sys({.comm_type = 2, .handle = line.door.fd}));
    ChildProcess door(start("vorna-notify", {dir.file("DOOR32.SYS")}, pty.slave.fd, pty.slave.fd, {line.door.fd},
                            true));
    line.door.reset();
    std::string on_terminal;
    read_until_text(pty.master.fd, on_terminal, kNotice, kRunTimeout);
    EXPECT_EQ(door.wait(kRunTimeout), 0);
    read_available(pty.master.fd, on_terminal);
    EXPECT_EQ(on_terminal, kAnsiNotice);
    std::string on_socket;
    EXPECT_TRUE(read_to_end(line.caller.fd, on_socket, 5));
    EXPECT_EQ(on_socket, "");
    EXPECT_EQ(standard_error(), "");
}

// ---------------------------------------------------------------------------
// PortDevice: the door connects back to the BBS

struct ConnectBack {
    const char* label;
    bool tcp;
    friend void PrintTo(const ConnectBack& c, std::ostream* os) { *os << c.label; }
};

class ConnectsBack : public Bbs, public ::testing::WithParamInterface<ConnectBack> {};

TEST_P(ConnectsBack, TheDoorConnectsAndTheNoticeArrivesThere) {
    Fd listener;
    std::string device;
    if (GetParam().tcp) {
        uint16_t port = 0;
        listener = tcp_listener(&port);
        device = "tcp:127.0.0.1:" + std::to_string(port);
    } else {
        listener = unix_listener(dir.file("line.sock"));
        device = "unix:" + dir.file("line.sock");
    }
    ASSERT_GE(listener.fd, 0);
    dir.write("door.cfg", "PortDevice " + device + "\r\n");
    dir.write("DOOR.SYS", door_sys(caller_on("COM1:", "38400")));
    Pipe out;
    ChildProcess door(start("vorna-notify", {dir.file("DOOR.SYS")}, -1, out.write.fd));
    out.write.reset();

    Fd connection = accept_within(listener.fd, kRunTimeout);
    ASSERT_GE(connection.fd, 0) << "the door did not connect to " << device;
    std::string received;
    EXPECT_TRUE(read_to_end(connection.fd, received, kRunTimeout));
    EXPECT_EQ(door.wait(kRunTimeout), 0);
    EXPECT_EQ(received, kAnsiNotice);
    std::string printed;
    read_to_end(out.read.fd, printed, 5);
    EXPECT_EQ(printed, "");
    EXPECT_EQ(standard_error(), "");
    expect_door_sys_whole(dir.read("DOOR.SYS"), "\r\n", "COM1:", GetParam().label);
}

INSTANTIATE_TEST_SUITE_P(Devices, ConnectsBack,
                         ::testing::Values(ConnectBack{"tcp", true}, ConnectBack{"unix", false}),
                         [](const auto& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------
// The caller on standard I/O

struct StdioCall {
    const char* label;
    std::string port_line;
    std::string speed;
    std::string config;
    friend void PrintTo(const StdioCall& c, std::ostream* os) { *os << c.label; }
};

class CallerOnTerminal : public Bbs, public ::testing::WithParamInterface<StdioCall> {};

TEST_P(CallerOnTerminal, OnlyTheNoticeArrivesAndTheTerminalIsLeftAsFound) {
    const StdioCall& c = GetParam();
    if (!c.config.empty()) dir.write("door.cfg", c.config);
    dir.write("DOOR.SYS", door_sys(caller_on(c.port_line, c.speed)));
    termios before{};
    ASSERT_EQ(tcgetattr(pty.slave.fd, &before), 0);
    ASSERT_NE(before.c_lflag & ICANON, 0u);
    ASSERT_NE(before.c_lflag & ECHO, 0u);
    const int flags_before = fcntl(pty.slave.fd, F_GETFL);

    ChildProcess door(start_on_pty("vorna-notify", {dir.file("DOOR.SYS")}));
    std::string received;
    read_until_text(pty.master.fd, received, kNotice, kRunTimeout);
    EXPECT_EQ(door.wait(kRunTimeout), 0) << c.label;
    read_available(pty.master.fd, received);
    EXPECT_EQ(received, kAnsiNotice) << c.label;

    termios after{};
    ASSERT_EQ(tcgetattr(pty.slave.fd, &after), 0);
    EXPECT_TRUE(same_modes(before, after)) << c.label << ": terminal modes not restored";
    EXPECT_EQ(fcntl(pty.slave.fd, F_GETFL), flags_before) << c.label << ": descriptor flags not restored";
    EXPECT_EQ(standard_error(), "") << c.label;
    const std::string back = dir.read("DOOR.SYS");
    expect_door_sys_whole(back, "\r\n", c.port_line, c.label);
    EXPECT_EQ(line_of(back, 5), c.speed) << c.label;
}

INSTANTIATE_TEST_SUITE_P(Calls, CallerOnTerminal,
                         ::testing::Values(StdioCall{"local_call_com0", "COM0:", "0", ""},
                                           StdioCall{"port_device_stdio", "COM1:", "38400", "PortDevice stdio\r\n"}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(Bbs, ALocalCallWithASocketOnStandardIoIsServedThere) {
    SocketPair line;
    dir.write("DOOR.SYS", door_sys(caller_on("COM0:", "0")));
    ChildProcess door(start("vorna-notify", {dir.file("DOOR.SYS")}, line.door.fd, line.door.fd));
    line.door.reset();
    std::string received;
    EXPECT_TRUE(read_to_end(line.caller.fd, received, kRunTimeout));
    EXPECT_EQ(door.wait(kRunTimeout), 0);
    EXPECT_EQ(received, kAnsiNotice);
    EXPECT_EQ(standard_error(), "");
    const std::string back = dir.read("DOOR.SYS");
    expect_door_sys_whole(back, "\r\n", "COM0:", "socket");
    EXPECT_EQ(line_of(back, 5), "0");
}

TEST_F(Bbs, ALocalCallWithPipesOnStandardIoSendsNothingThere) {
    // Pipes are no caller's line: the call stays the local one it was written as.
    dir.write("DOOR.SYS", door_sys(caller_on("COM0:", "0")));
    Pipe in, out;
    ChildProcess door(start("vorna-notify", {dir.file("DOOR.SYS")}, in.read.fd, out.write.fd));
    in.read.reset();
    out.write.reset();
    std::string printed;
    EXPECT_TRUE(read_to_end(out.read.fd, printed, kRunTimeout));
    EXPECT_EQ(door.wait(kRunTimeout), 0);
    EXPECT_EQ(printed.find("Vorna"), std::string::npos) << printed;
    EXPECT_EQ(standard_error(), "");
}

// ---------------------------------------------------------------------------
// Keys a caller's terminal sends for the sysop's keys

struct CallerKeys {
    const char* label;
    std::string bytes;
    friend void PrintTo(const CallerKeys& c, std::ostream* os) { *os << c.label; }
};

class CallerSendsSysopKeys : public Bbs, public ::testing::WithParamInterface<CallerKeys> {};

TEST_P(CallerSendsSysopKeys, NoneActsAndTheCallerEndsWithQ) {
    const CallerKeys& c = GetParam();
    const std::string marker = dir.file("shell-ran");
    dir.write("shell.sh", "#!/bin/sh\ntouch '" + marker + "'\n");
    ASSERT_EQ(chmod(dir.file("shell.sh").c_str(), 0755), 0);
    const std::string drop = door_sys(caller_on("COM0:", "0", "John Smith", "\r\n", 45));
    dir.write("DOOR.SYS", drop);

    ChildProcess door(start_on_pty("echo-door", {dir.file("DOOR.SYS")},
                                   {"COMSPEC=" + dir.file("shell.sh"), "SHELL=" + dir.file("shell.sh")}));
    std::string received;
    ASSERT_TRUE(read_until_text(pty.master.fd, received, kGreetingEnd, kRunTimeout)) << c.label << ": " << received;
    const size_t greeting = received.size();
    // The keys, then Enter; once the door has answered the Enter the keys
    // have been taken in, and Q ends the door.
    const std::string keys = c.bytes + "\r";
    ASSERT_EQ(write(pty.master.fd, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    const bool answered = read_until(
        pty.master.fd, received, [&](const std::string& s) { return s.find("\r\n", greeting) != std::string::npos; },
        kRunTimeout);
    EXPECT_TRUE(answered) << c.label << ": the door did not answer Enter after the keys";
    ASSERT_EQ(write(pty.master.fd, "Q", 1), 1);
    EXPECT_EQ(door.wait(kRunTimeout), 0) << c.label;
    read_available(pty.master.fd, received);

    EXPECT_NE(received.find("Goodbye."), std::string::npos) << c.label;
    EXPECT_FALSE(std::filesystem::exists(marker)) << c.label << ": a caller's bytes started the shell";
    EXPECT_EQ(received.find("Please wait"), std::string::npos) << c.label;
    EXPECT_EQ(received.find("chat mode"), std::string::npos) << c.label;
    EXPECT_EQ(standard_error(), "") << c.label;
    const std::string back = dir.read("DOOR.SYS");
    EXPECT_EQ(line_of(back, 19), "45") << c.label << ": the minutes left changed";
    EXPECT_EQ(line_of(back, 18), "2700") << c.label;
    EXPECT_EQ(line_of(back, 15), "50") << c.label << ": the security level changed";
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, CallerSendsSysopKeys,
    ::testing::Values(CallerKeys{"esc_j", "\x1bj"}, CallerKeys{"esc_shift_j", "\x1bJ"},
                      CallerKeys{"meta_bit_j", "\xea"}, CallerKeys{"utf8_meta_j", "\xc3\xaa"},
                      CallerKeys{"csi_u_alt_j", "\x1b[106;3u"}, CallerKeys{"csi_tilde_alt_j", "\x1b[27;3;106~"},
                      CallerKeys{"esc_h_hangup", "\x1bh"}, CallerKeys{"esc_l_lockout", "\x1bl"},
                      CallerKeys{"esc_d_drop", "\x1b" "d"}, CallerKeys{"esc_c_chat", "\x1b" "c"},
                      CallerKeys{"esc_k_keyboard", "\x1bk"}, CallerKeys{"meta_bit_h", "\xe8"},
                      CallerKeys{"arrows_up_down", "\x1b[A\x1b[A\x1b[B\x1bOA\x1bOB"},
                      CallerKeys{"alt_arrows", "\x1b[1;3A\x1b[1;3B\x1b\x1b[A"},
                      CallerKeys{"function_keys", "\x1bOP\x1b[15~\x1b[20~\x1b[21~"},
                      CallerKeys{"nul_scan_codes", std::string("\0\x24\0\x23\0\x48\0\x50", 8)}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(Bbs, AKeyBurstLargerThanTheInputQueueIsTakenWhole) {
    // A terminal or telnet client hands a pasted line over in one piece;
    // the door must take it as it can, not drop what does not fit at once.
    dir.write("DOOR.SYS", door_sys(caller_on("COM0:", "0")));
    ChildProcess door(start_on_pty("echo-door", {dir.file("DOOR.SYS")}));
    std::string received;
    ASSERT_TRUE(read_until_text(pty.master.fd, received, kGreetingEnd, kRunTimeout)) << received;
    const size_t greeting = received.size();
    const std::string burst(1000, 'a');
    ASSERT_EQ(write(pty.master.fd, burst.data(), burst.size()), static_cast<ssize_t>(burst.size()));
    auto echoed = [&](const std::string& s) {
        return static_cast<size_t>(std::count(s.begin() + static_cast<std::ptrdiff_t>(greeting), s.end(), 'a'));
    };
    read_until(pty.master.fd, received, [&](const std::string& s) { return echoed(s) >= burst.size(); }, 3);
    EXPECT_EQ(echoed(received), burst.size()) << "keys of the burst were lost";
    ASSERT_EQ(write(pty.master.fd, "Q", 1), 1);
    EXPECT_EQ(door.wait(kRunTimeout), 0);
    EXPECT_EQ(standard_error(), "");
}

TEST_F(Bbs, APasteIsEchoedKeyForKeyUpToTheQThatEndsIt) {
    // Enter comes back as CR LF, Backspace and Delete as a rub-out, other
    // control codes (a caller's NUL among them) as nothing, every other byte
    // as itself; the Q in the middle of the paste ends the door there.
    dir.write("DOOR.SYS", door_sys(caller_on("COM0:", "0")));
    ChildProcess door(start_on_pty("echo-door", {dir.file("DOOR.SYS")}));
    std::string received;
    ASSERT_TRUE(read_until_text(pty.master.fd, received, kGreetingEnd, kRunTimeout)) << received;
    const size_t greeting = received.size();
    std::string paste, echo;
    for (int i = 0; i < 600; ++i) {
        static const std::string kKeys = std::string("ab\rc\bd\x7f\x01\x1b~\0 z", 13);
        const char key = kKeys[static_cast<size_t>(i) % kKeys.size()];
        paste += key;
        if (key == '\r')
            echo += "\r\n";
        else if (key == '\b' || key == '\x7f')
            echo += "\b \b";
        else if (static_cast<unsigned char>(key) >= 32)
            echo += key;
    }
    paste += "Qnever echoed\r";
    ASSERT_EQ(write(pty.master.fd, paste.data(), paste.size()), static_cast<ssize_t>(paste.size()));
    EXPECT_EQ(door.wait(kRunTimeout), 0);
    read_available(pty.master.fd, received);
    const std::string expected = echo + "\r\nGoodbye.\r\n";
    EXPECT_EQ(received.substr(greeting, expected.size()), expected);
    EXPECT_EQ(received.find("never"), std::string::npos);
    EXPECT_EQ(standard_error(), "");
}

// The same through the door's own UART driver (NoFossil) on a line named by
// PortDevice: a flood far larger than the receive ring is held back on the
// line while the ring is full, and every key comes back.
TEST_F(Bbs, ATypedFloodThroughTheUartIsTakenWhole) {
    dir.write("door.cfg", "PortDevice " + std::string(ttyname(pty.slave.fd)) + "\r\nNoFossil\r\n");
    dir.write("DOOR.SYS", door_sys(caller_on("COM1:", "38400")));
    ChildProcess door(start("echo-door", {dir.file("DOOR.SYS")}, -1, -1));
    std::string received;
    ASSERT_TRUE(read_until_text(pty.master.fd, received, kGreetingEnd, kRunTimeout)) << received;
    const size_t greeting = received.size();
    auto echoed = [&] {
        return static_cast<size_t>(std::count(received.begin() + static_cast<std::ptrdiff_t>(greeting), received.end(), 'a'));
    };
    const std::string flood(64 * 1024, 'a');
    size_t typed = 0;
    auto progress = std::chrono::steady_clock::now();  // the last time a key went out or came back
    while ((typed < flood.size() || echoed() < flood.size()) && seconds_since(progress) < 3) {
        pollfd p{pty.master.fd, static_cast<short>(POLLIN | (typed < flood.size() ? POLLOUT : 0)), 0};
        poll(&p, 1, 50);
        if ((p.revents & POLLOUT) != 0) {
            const ssize_t n = write(pty.master.fd, flood.data() + typed, std::min<size_t>(4096, flood.size() - typed));
            if (n > 0) {
                typed += static_cast<size_t>(n);
                progress = std::chrono::steady_clock::now();
            }
        }
        const size_t before = received.size();
        if ((p.revents & POLLIN) != 0) read_available(pty.master.fd, received);
        if (received.size() != before) progress = std::chrono::steady_clock::now();
    }
    EXPECT_EQ(typed, flood.size());
    EXPECT_EQ(echoed(), flood.size()) << "keys of the flood were lost";
    ASSERT_EQ(write(pty.master.fd, "Q", 1), 1);
    EXPECT_EQ(door.wait(kRunTimeout), 0);
    EXPECT_EQ(standard_error(), "");
}

// ---------------------------------------------------------------------------
// What reaches the caller's terminal of the drop file's text and of its keys

struct HostileName {
    const char* label;
    std::string name;   // DOOR.SYS lines 10 and 36
    std::string shown;  // what the greeting shows of it: proper-cased, controls as ^X
    friend void PrintTo(const HostileName& c, std::ostream* os) { *os << c.label; }
};

class NameFromTheDropFile : public Bbs, public ::testing::WithParamInterface<HostileName> {};

// Every ESC that reaches the caller starts a colour sequence (ESC [ digits
// and semicolons m), and no other byte a terminal would act on arrives
// (BEL, the 8-bit OSC, DCS and CSI).
std::string commands_other_than_colour(const std::string& bytes) {
    std::string found;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c == 0x07 || c == 0x90 || c == 0x9B || c == 0x9D) found += "byte " + std::to_string(c) + "; ";
        if (c != 0x1B) continue;
        size_t end = i + 1;
        if (end < bytes.size() && bytes[end] == '[') {
            ++end;
            while (end < bytes.size() && (std::isdigit(static_cast<unsigned char>(bytes[end])) || bytes[end] == ';'))
                ++end;
            if (end < bytes.size() && bytes[end] == 'm') continue;
        }
        found += "ESC at " + std::to_string(i) + "; ";
    }
    return found;
}

TEST_P(NameFromTheDropFile, ReachesTheCallerWithItsControlCodesMadeVisible) {
    const HostileName& c = GetParam();
    dir.write("DOOR.SYS", door_sys(caller_on("COM0:", "0", c.name)));
    ChildProcess door(start_on_pty("echo-door", {dir.file("DOOR.SYS")}));
    std::string received;
    ASSERT_TRUE(read_until_text(pty.master.fd, received, kGreetingEnd, kRunTimeout)) << c.label << ": " << received;
    const size_t hello = received.find("Hello, ");
    ASSERT_NE(hello, std::string::npos) << c.label << ": " << received;
    const size_t name_at = hello + 7;
    const size_t end = received.find("!\r\n", name_at);
    ASSERT_NE(end, std::string::npos) << c.label << ": " << received;
    EXPECT_EQ(received.substr(name_at, end - name_at), c.shown) << c.label;
    EXPECT_EQ(commands_other_than_colour(received), "") << c.label;
    ASSERT_EQ(write(pty.master.fd, "Q", 1), 1);
    EXPECT_EQ(door.wait(kRunTimeout), 0) << c.label;
    EXPECT_EQ(standard_error(), "") << c.label;
}

INSTANTIATE_TEST_SUITE_P(
    Attacks, NameFromTheDropFile,
    ::testing::Values(HostileName{"osc52_sets_the_clipboard", "Eve\x1b]52;c;SGVsbG8=\x07", "Eve^[]52;c;sgvsbg8=^G"},
                      HostileName{"osc0_sets_the_title", "Eve\x1b]0;owned\x1b\\", "Eve^[]0;owned^[\\"},
                      HostileName{"dcs_asks_for_a_capability", "Eve\x1bP+q544e\x1b\\", "Eve^[p+q544e^[\\"},
                      HostileName{"dsr_makes_the_terminal_answer", "Eve\x1b[6n", "Eve^[[6n"},
                      HostileName{"cp437_letters_stay", "J\x81rgen M\x94ller", "J\x81rgen M\x94ller"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(Bbs, ACallersNulIsAKeyOfItsOwnAndTheKeyAfterItComesThrough) {
    // A telnet client's Enter as CR NUL, passed through by the BBS, and a NUL
    // between two letters: none of them swallows the key that follows.
    dir.write("DOOR.SYS", door_sys(caller_on("COM0:", "0")));
    ChildProcess door(start_on_pty("echo-door", {dir.file("DOOR.SYS")}));
    std::string received;
    ASSERT_TRUE(read_until_text(pty.master.fd, received, kGreetingEnd, kRunTimeout)) << received;
    const size_t greeting = received.size();
    const std::string keys("a\r\0bc\0d", 7);
    ASSERT_EQ(write(pty.master.fd, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    read_until(pty.master.fd, received, [&](const std::string& s) { return s.find('d', greeting) != std::string::npos; },
               3);
    EXPECT_EQ(received.substr(greeting), "a\r\nbcd");
    ASSERT_EQ(write(pty.master.fd, "Q", 1), 1);
    EXPECT_EQ(door.wait(kRunTimeout), 0);
    EXPECT_EQ(standard_error(), "");
}

// ---------------------------------------------------------------------------
// Hang-ups and termination

struct HangUp {
    const char* label;
    int expected_code;
    friend void PrintTo(const HangUp& c, std::ostream* os) { *os << c.label; }
};

class EndsTheDoor : public Bbs, public ::testing::WithParamInterface<HangUp> {
protected:
    // Waits for the greeting on `line`, does `act`, and checks that the door
    // ended with the expected code within a second, its DOOR.SYS written back whole.
    void run(ChildProcess& door, int line, const std::function<void()>& act, const std::string& port_line) {
        std::string received;
        ASSERT_TRUE(read_until_text(line, received, kGreetingEnd, kRunTimeout)) << GetParam().label << ": " << received;
        const auto acted = std::chrono::steady_clock::now();
        act();
        EXPECT_EQ(door.wait(5), GetParam().expected_code) << GetParam().label << " signal " << door.signal();
        EXPECT_LT(seconds_since(acted), 1.0) << GetParam().label;
        EXPECT_EQ(standard_error(), "") << GetParam().label;
        expect_door_sys_whole(dir.read("DOOR.SYS"), "\r\n", port_line, GetParam().label);
    }
};

class SignalEndsTheDoor : public EndsTheDoor {};

TEST_P(SignalEndsTheDoor, OnAPseudoTerminal) {
    dir.write("DOOR.SYS", door_sys(caller_on("COM0:", "0")));
    ChildProcess door(start_on_pty("echo-door", {dir.file("DOOR.SYS")}));
    const int sig = GetParam().expected_code == 1 ? SIGHUP : SIGTERM;
    run(door, pty.master.fd, [&] { kill(door.pid(), sig); }, "COM0:");
}

TEST_P(SignalEndsTheDoor, OnASocketLine) {
    uint16_t port = 0;
    Fd listener = tcp_listener(&port);
    ASSERT_GE(listener.fd, 0);
    dir.write("door.cfg", "PortDevice tcp:127.0.0.1:" + std::to_string(port) + "\r\n");
    dir.write("DOOR.SYS", door_sys(caller_on("COM1:", "38400")));
    ChildProcess door(start("echo-door", {dir.file("DOOR.SYS")}, -1, -1));
    Fd connection = accept_within(listener.fd, kRunTimeout);
    ASSERT_GE(connection.fd, 0);
    const int sig = GetParam().expected_code == 1 ? SIGHUP : SIGTERM;
    run(door, connection.fd, [&] { kill(door.pid(), sig); }, "COM1:");
}

TEST_P(SignalEndsTheDoor, WhileItWaitsForRoomToSendToTheCaller) {
    // The caller's side stops reading while the door echoes keys: once the
    // socket's small send buffer is full the door is waiting for room when
    // the signal comes.
    dir.write("DOOR.SYS", door_sys(caller_on("COM1:", "38400")));
    SocketPair line;
    const int small = 1;  // the kernel makes this its smallest buffer
    ASSERT_EQ(setsockopt(line.door.fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    ChildProcess door(start("echo-door", {dir.file("DOOR.SYS")}, line.door.fd, line.door.fd));
    line.door.reset();
    std::string greeting;
    ASSERT_TRUE(read_until_text(line.caller.fd, greeting, kGreetingEnd, kRunTimeout));
    auto unread = [&] {
        int count = 0;
        ioctl(line.caller.fd, FIONREAD, &count);
        return count;
    };
    const std::string keys(100, 'a');
    bool blocked = false;
    const auto start = std::chrono::steady_clock::now();
    while (!blocked && seconds_since(start) < 5) {
        const int before = unread();
        if (write(line.caller.fd, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) break;
        // Echoed in full within a short while, or the door can send no more.
        const auto sent = std::chrono::steady_clock::now();
        while (unread() < before + static_cast<int>(keys.size()) && !blocked) {
            pollfd none{-1, 0, 0};
            poll(&none, 0, 5);
            blocked = seconds_since(sent) > 0.3;
        }
    }
    ASSERT_TRUE(blocked) << "the door never ran out of room to send";
    const auto signalled = std::chrono::steady_clock::now();
    kill(door.pid(), GetParam().expected_code == 1 ? SIGHUP : SIGTERM);
    EXPECT_EQ(door.wait(5), GetParam().expected_code) << GetParam().label << " signal " << door.signal();
    EXPECT_LT(seconds_since(signalled), 1.0) << GetParam().label;
    EXPECT_EQ(standard_error(), "") << GetParam().label;
    expect_door_sys_whole(dir.read("DOOR.SYS"), "\r\n", "COM1:", GetParam().label);
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalEndsTheDoor,
                         ::testing::Values(HangUp{"sighup", 1}, HangUp{"sigterm", 6}),
                         [](const auto& info) { return std::string(info.param.label); });

// A door program that returns from main without ending the door: the
// runtime ends the session (the drop file is written back) and the program
// ends with the code it returned, which is what the BBS sees and what the
// log says.
TEST_F(Bbs, ADoorThatReturnsWithoutEndingTheDoorLogsTheCodeTheBbsSees) {
    for (const int code : {3, 0}) {
        SCOPED_TRACE(code);
        std::filesystem::remove(dir.file("DOOR.LOG"));
        dir.write("DOOR.SYS", door_sys(caller_on("COM1:", "38400")));
        ChildProcess door(start_on_pty("returning-door", {dir.file("DOOR.SYS"), std::to_string(code)}));
        EXPECT_EQ(door.wait(kRunTimeout), code);
        const std::string log = dir.read("DOOR.LOG");
        EXPECT_NE(log.find("Exiting door with errorlevel " + std::to_string(code) + "\n"), std::string::npos) << log;
        EXPECT_EQ(log.find("errorlevel 6"), std::string::npos) << log;
        expect_door_sys_whole(dir.read("DOOR.SYS"), "\r\n", "COM1:", "returned");
    }
}

// A door that is letting its last output drain to a caller who no longer
// reads (up to 10 seconds) goes at once when it is told to terminate: the BBS
// waits for it and may kill it soon after.
TEST_F(Bbs, ATerminationSignalEndsTheDrainAtTheEnd) {
    dir.write("DOOR.SYS", door_sys(caller_on("COM1:", "38400")));
    struct stat written_before {};
    ASSERT_EQ(stat(dir.file("DOOR.SYS").c_str(), &written_before), 0);
    SocketPair line;
    const int small = 1;  // the kernel makes this its smallest buffer
    ASSERT_EQ(setsockopt(line.door.fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    ChildProcess door(start("echo-door", {dir.file("DOOR.SYS")}, line.door.fd, line.door.fd));
    line.door.reset();
    std::string greeting;
    ASSERT_TRUE(read_until_text(line.caller.fd, greeting, kGreetingEnd, kRunTimeout));
    // The caller stops reading and types more than the line holds, then Q:
    // the door's echo and its goodbye wait in its transmit buffer.
    const std::string keys(16 * 1024, 'a');
    ASSERT_EQ(write(line.caller.fd, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    ASSERT_EQ(write(line.caller.fd, "Q", 1), 1);
    // The door has written its drop file back once the file is a new one;
    // it drains the line after that.
    const bool rewritten = wait_until([&] {
        struct stat now {};
        return stat(dir.file("DOOR.SYS").c_str(), &now) == 0 && now.st_ino != written_before.st_ino;
    }, 10000);
    ASSERT_TRUE(rewritten) << "the door never ended";
    const auto signalled = std::chrono::steady_clock::now();
    kill(door.pid(), SIGTERM);
    EXPECT_EQ(door.wait(5), 0) << "signal " << door.signal();
    EXPECT_LT(seconds_since(signalled), 1.5);
    EXPECT_EQ(standard_error(), "");
    expect_door_sys_whole(dir.read("DOOR.SYS"), "\r\n", "COM1:", "drain");
}

// The inode of a socket of process `pid` whose connection is still being
// made (SYN_SENT in /proc/net/tcp), 0 when it has none. Sockets of the test
// (`not_these`, which a child holds until it executes the program) do not count.
unsigned long connecting_socket_of(pid_t pid, const std::vector<ino_t>& not_these) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
        unsigned long inode = 0;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        if (state != "02" || inode == 0 || std::find(not_these.begin(), not_these.end(), inode) != not_these.end())
            continue;
        const std::string link = "socket:[" + std::to_string(inode) + "]";
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error))
            if (std::filesystem::read_symlink(entry.path(), error).string() == link) return inode;
    }
    return 0;
}

// The door connecting back to a BBS that does not answer (its listener's
// queue is full) is still told to terminate: the wait for the connection
// ends with the signal, as a start-up failure, not after its 10 seconds.
TEST_F(Bbs, ATerminationSignalEndsTheWaitForTheConnectionBack) {
    uint16_t port = 0;
    Fd listener = tcp_listener(&port);
    ASSERT_GE(listener.fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    std::vector<Fd> queued;  // never accepted: the queue fills and further connections wait
    std::vector<ino_t> queued_inodes;
    for (int i = 0; i < 16; ++i) {
        queued.emplace_back(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        (void)connect(queued.back().fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        struct stat st {};
        fstat(queued.back().fd, &st);
        queued_inodes.push_back(st.st_ino);
    }
    dir.write("door.cfg", "PortDevice tcp:127.0.0.1:" + std::to_string(port) + "\r\n");
    const std::string drop = door_sys(caller_on("COM1:", "38400"));
    dir.write("DOOR.SYS", drop);
    Pipe out;
    ChildProcess door(start("echo-door", {dir.file("DOOR.SYS")}, -1, out.write.fd));
    out.write.reset();
    ASSERT_TRUE(wait_until([&] { return connecting_socket_of(door.pid(), queued_inodes) != 0; }, 5000))
        << "the door's connection was never left waiting";
    const auto signalled = std::chrono::steady_clock::now();
    kill(door.pid(), SIGTERM);
    EXPECT_EQ(door.wait(5), 0) << "signal " << door.signal();
    EXPECT_LT(seconds_since(signalled), 1.5);
    std::string printed;
    read_to_end(out.read.fd, printed, 5);
    EXPECT_EQ(printed.rfind("Tessavane: ", 0), 0u) << printed;
    EXPECT_EQ(standard_error(), "");
    EXPECT_EQ(dir.read("DOOR.SYS"), drop) << "a start-up failure writes nothing back";
}

// A FIFO named as the line would give the door its own output back as the
// caller's keys: it is refused as any line that cannot be opened is (the
// operating system's driver cannot take it, and no UART answers behind it).
TEST_F(Bbs, AFifoIsNoCallersLine) {
    ASSERT_EQ(mkfifo(dir.file("line").c_str(), 0600), 0);
    dir.write("door.cfg", "PortDevice " + dir.file("line") + "\r\n");
    const std::string drop = door_sys(caller_on("COM1:", "38400"));
    dir.write("DOOR.SYS", drop);
    Pipe out;
    const auto started = std::chrono::steady_clock::now();
    ChildProcess door(start("echo-door", {dir.file("DOOR.SYS")}, -1, out.write.fd));
    out.write.reset();
    EXPECT_EQ(door.wait(5), 0) << "signal " << door.signal();
    EXPECT_LT(seconds_since(started), 2.0);
    std::string printed;
    read_to_end(out.read.fd, printed, 5);
    EXPECT_EQ(printed, "Tessavane: No UART at specified port address, cannot continue.\r\n\r\n");
    EXPECT_EQ(standard_error(), "");
    EXPECT_EQ(dir.read("DOOR.SYS"), drop) << "a start-up failure writes nothing back";
}

class LineEndsTheDoor : public EndsTheDoor {};

TEST_P(LineEndsTheDoor, WhenThePseudoTerminalGoesAway) {
    // With the terminal as its controlling terminal the door also gets
    // SIGHUP; without, it sees only end of file or EIO on standard input.
    const bool controlling = std::string(GetParam().label) == "pty_master_closed_controlling";
    dir.write("DOOR.SYS", door_sys(caller_on("COM0:", "0")));
    ChildProcess door(start("echo-door", {dir.file("DOOR.SYS")}, pty.slave.fd, pty.slave.fd, {}, controlling));
    pty.slave.reset();  // only the door holds the slave now: closing the master is a hang-up
    Pty& p = pty;
    run(door, p.master.fd, [&] { p.master.reset(); }, "COM0:");
}

INSTANTIATE_TEST_SUITE_P(Terminal, LineEndsTheDoor,
                         ::testing::Values(HangUp{"pty_master_closed_controlling", 1},
                                           HangUp{"pty_master_closed_not_controlling", 1}),
                         [](const auto& info) { return std::string(info.param.label); });

class OtherLineEndsTheDoor : public EndsTheDoor {};

TEST_P(OtherLineEndsTheDoor, WhenTheLineCloses) {
    const std::string kind = GetParam().label;
    if (kind == "pipe_closed") {
        // The caller on two pipes: the end of standard input is the hang-up.
        dir.write("DOOR.SYS", door_sys(caller_on("COM1:", "38400")));
        Pipe in, out;
        ChildProcess door(start("echo-door", {dir.file("DOOR.SYS")}, in.read.fd, out.write.fd));
        in.read.reset();
        out.write.reset();
        run(door, out.read.fd, [&] { in.write.reset(); }, "COM1:");
    } else if (kind == "stdio_socket_closed") {
        dir.write("DOOR.SYS", door_sys(caller_on("COM1:", "38400")));
        SocketPair line;
        ChildProcess door(start("echo-door", {dir.file("DOOR.SYS")}, line.door.fd, line.door.fd));
        line.door.reset();
        run(door, line.caller.fd, [&] { line.caller.reset(); }, "COM1:");
    } else {
        // A TCP connection the door made back to the BBS, closed by the BBS.
        uint16_t port = 0;
        Fd listener = tcp_listener(&port);
        ASSERT_GE(listener.fd, 0);
        dir.write("door.cfg", "PortDevice tcp:127.0.0.1:" + std::to_string(port) + "\r\n");
        dir.write("DOOR.SYS", door_sys(caller_on("COM1:", "38400")));
        ChildProcess door(start("echo-door", {dir.file("DOOR.SYS")}, -1, -1));
        Fd connection = accept_within(listener.fd, kRunTimeout);
        ASSERT_GE(connection.fd, 0);
        run(door, connection.fd, [&] { connection.reset(); }, "COM1:");
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, OtherLineEndsTheDoor,
                         ::testing::Values(HangUp{"pipe_closed", 1}, HangUp{"stdio_socket_closed", 1},
                                           HangUp{"tcp_port_device_closed", 1}),
                         [](const auto& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------
// A caller who stops reading in the middle of a long stream, then hangs up

struct StreamCall {
    const char* label;
    friend void PrintTo(const StreamCall& c, std::ostream* os) { *os << c.label; }
};

class HangUpDuringAStream : public Bbs, public ::testing::WithParamInterface<StreamCall> {};

TEST_P(HangUpDuringAStream, EndsTheDoorAsALostCarrier) {
    const std::string kind = GetParam().label;
    SocketPair socket_line;
    int caller = -1;
    pid_t pid = -1;
    if (kind == "socket_on_stdio") {
        dir.write("DOOR.SYS", door_sys(caller_on("COM1:", "38400")));
        pid = start("stream-door", {dir.file("DOOR.SYS")}, socket_line.door.fd, socket_line.door.fd);
        socket_line.door.reset();
        caller = socket_line.caller.fd;
    } else {
        // The caller on a pseudo-terminal that is not the door's controlling
        // terminal, so no SIGHUP tells of the hang-up: only the line does.
        // On standard I/O the operating system's driver serves it; named by
        // PortDevice with NoFossil, the door's own UART driver.
        dir.write("DOOR.SYS", door_sys(caller_on("COM1:", "38400")));
        if (kind == "pty_uart") {
            dir.write("door.cfg", "PortDevice " + std::string(ttyname(pty.slave.fd)) + "\r\nNoFossil\r\n");
            pid = start("stream-door", {dir.file("DOOR.SYS")}, -1, -1);
        } else {
            pid = start("stream-door", {dir.file("DOOR.SYS")}, pty.slave.fd, pty.slave.fd);
        }
        caller = pty.master.fd;
    }
    ChildProcess door(pid);
    std::string received;
    ASSERT_TRUE(read_until_text(caller, received, "Press a key for the stream.\r\n", kRunTimeout)) << received;
    pty.slave.reset();  // the door's end only (it has opened it by now): closing the master is the hang-up
    ASSERT_EQ(write(caller, "x", 1), 1);
    // One read of the start of the stream, then the caller reads no more.
    pollfd start_of_stream{caller, POLLIN, 0};
    ASSERT_EQ(poll(&start_of_stream, 1, static_cast<int>(kRunTimeout * 1000)), 1);
    char first[64];
    ASSERT_GT(read(caller, first, sizeof first), 0);
    // Wait until the door can send nothing more.
    auto unread = [&] {
        int count = 0;
        ioctl(caller, FIONREAD, &count);
        return count;
    };
    int seen = unread();
    auto steady_since = std::chrono::steady_clock::now();
    const auto started = std::chrono::steady_clock::now();
    while (seconds_since(steady_since) < 0.3 && seconds_since(started) < kRunTimeout) {
        pollfd none{-1, 0, 0};
        poll(&none, 0, 10);
        const int now_unread = unread();
        if (now_unread != seen) {
            seen = now_unread;
            steady_since = std::chrono::steady_clock::now();
        }
    }
    ASSERT_TRUE(door.running()) << kind << ": the stream ended before the line filled";
    const auto hung_up = std::chrono::steady_clock::now();
    if (kind == "socket_on_stdio")
        socket_line.caller.reset();
    else
        pty.master.reset();
    EXPECT_EQ(door.wait(5), 1) << kind << ": a caller who hung up is not a normal end";
    EXPECT_LT(seconds_since(hung_up), 2.0) << kind;
    EXPECT_EQ(standard_error(), "") << kind;
    expect_door_sys_whole(dir.read("DOOR.SYS"), "\r\n", "COM1:", kind);
}

INSTANTIATE_TEST_SUITE_P(Lines, HangUpDuringAStream,
                         ::testing::Values(StreamCall{"pty_on_stdio"}, StreamCall{"socket_on_stdio"},
                                           StreamCall{"pty_uart"}),
                         [](const auto& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------
// Drop files as the packages write them

struct DropVariant {
    const char* label;
    std::string file_name;   // as written to disk
    std::string content;
    bool pass_directory;     // the BBS names the directory instead of the file
    friend void PrintTo(const DropVariant& c, std::ostream* os) { *os << c.label; }
};

class DropFileVariant : public Bbs, public ::testing::WithParamInterface<DropVariant> {};

TEST_P(DropFileVariant, IsReadForTheRightCaller) {
    const DropVariant& c = GetParam();
    std::filesystem::create_directories(dir.file("node1"));
    dir.write("node1/" + c.file_name, c.content);
    ChildProcess door(
        start_on_pty("vorna-notify", {c.pass_directory ? dir.file("node1") : dir.file("node1/" + c.file_name)}));
    std::string received;
    read_until_text(pty.master.fd, received, kNotice, kRunTimeout);
    EXPECT_EQ(door.wait(kRunTimeout), 0) << c.label;
    read_available(pty.master.fd, received);
    EXPECT_EQ(received, kAnsiNotice) << c.label;
    EXPECT_EQ(standard_error(), "") << c.label;
    // Nothing beside the BBS's own file is created.
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.file("node1"))) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, 1u) << c.label;
}

// The same call read from a file that names another caller finds no turn:
// what the variant test sees is the caller the file names.
TEST_F(Bbs, ADropFileForAnotherCallerShowsNoNotice) {
    dir.write("door.sys", door_sys(caller_on("COM0:", "0", "Jane Doe", "\n")));
    ChildProcess door(start_on_pty("vorna-notify", {dir.file("door.sys")}));
    EXPECT_EQ(door.wait(kRunTimeout), 0);
    std::string received;
    read_available(pty.master.fd, received);
    EXPECT_EQ(received.find("Vorna"), std::string::npos) << received;
    EXPECT_EQ(standard_error(), "");
}

// A DOOR32.SYS for a local call, ending in Ctrl-Z.
const std::string kLocalDoor32 = door32_sys({.comm_type = 0, .handle = 0, .speed = "0"}) + "\x1a";

const std::string kDorinfo =
    "Test BBS\r\nSYSOP\r\nNAME\r\nCOM0\r\n0 BAUD,N,8,1\r\n0\r\nJOHN\r\nSMITH\r\nSpringfield\r\n1\r\n50\r\n60\r\n";

INSTANTIATE_TEST_SUITE_P(
    Variants, DropFileVariant,
    ::testing::Values(
        DropVariant{"lower_case_door_sys", "door.sys", door_sys(caller_on("COM0:", "0")), false},
        DropVariant{"lower_case_door_sys_found_in_directory", "door.sys", door_sys(caller_on("COM0:", "0")), true},
        DropVariant{"door_sys_lf", "DOOR.SYS", door_sys(caller_on("COM0:", "0", "John Smith", "\n")), false},
        DropVariant{"door_sys_crlf_ctrl_z", "DOOR.SYS", door_sys(caller_on("COM0:", "0")) + "\x1a", false},
        DropVariant{"door32_crlf_ctrl_z", "door32.sys", kLocalDoor32, false},
        DropVariant{"door32_found_in_directory", "door32.sys", kLocalDoor32, true},
        DropVariant{"dorinfo_com0", "DORINFO1.DEF", kDorinfo, false},
        DropVariant{"lower_case_dorinfo_found_in_directory", "dorinfo1.def", kDorinfo, true}),
    [](const auto& info) { return std::string(info.param.label); });

// The rewrite keeps the line ends the BBS used.
struct RewriteEnds {
    const char* label;
    std::string eol;
    std::string tail;
    friend void PrintTo(const RewriteEnds& c, std::ostream* os) { *os << c.label; }
};

class DoorSysRewrite : public Bbs, public ::testing::WithParamInterface<RewriteEnds> {};

TEST_P(DoorSysRewrite, KeepsTheLineEndsTheBbsWrote) {
    const RewriteEnds& c = GetParam();
    dir.write("door.sys", door_sys(caller_on("COM0:", "0", "John Smith", c.eol)) + c.tail);
    ChildProcess door(start_on_pty("vorna-notify", {dir.file("door.sys")}));
    EXPECT_EQ(door.wait(kRunTimeout), 0) << c.label;
    std::string back = dir.read("door.sys");
    if (!back.empty() && back.back() == '\x1a') back.pop_back();  // a final Ctrl-Z may stay
    expect_door_sys_whole(back, c.eol, "COM0:", c.label);
    EXPECT_EQ(standard_error(), "") << c.label;
}

INSTANTIATE_TEST_SUITE_P(Ends, DoorSysRewrite,
                         ::testing::Values(RewriteEnds{"lf", "\n", ""}, RewriteEnds{"crlf", "\r\n", ""},
                                           RewriteEnds{"crlf_ctrl_z", "\r\n", "\x1a"}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
