// The door programs on a caller's line that is a raw telnet connection
// (PortTelnet in door.cfg), with the test as the caller's telnet client: the
// negotiation is never shown as text, the caller's commands are never keys,
// and a 0xFF goes both ways doubled. The same lines without PortTelnet carry
// every byte as it is.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/drop_files.h"
#include "tests/support/game_files.h"
#include "tests/support/run_program.h"
#include "tests/support/sockets.h"
#include "tests/support/spawn_with_fds.h"
#include "tests/support/telnet_bytes.h"
#include "tests/support/temp_dir.h"

namespace {

const std::string kGreetingEnd = "Q ends.\r\n\r\n";
constexpr double kRunTimeout = 10;

void send_all(int fd, const std::string& bytes) {
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// How the door reaches the caller.
enum class Reach { tcp_port_device, door32_socket };

struct LineRun {
    const char* label;
    Reach reach;
    bool telnet;
    friend void PrintTo(const LineRun& r, std::ostream* os) { *os << r.label; }
};

class TelnetLine : public ::testing::TestWithParam<LineRun> {
protected:
    void SetUp() override {
        ASSERT_EQ(pipe2(error_pipe, O_CLOEXEC), 0);
        write_johns_turn(dir);
    }

    // Starts `program` on the line and returns the caller's end of it.
    Fd start(const std::string& program) {
        const LineRun& run = GetParam();
        std::string config = run.telnet ? "PortTelnet\r\n" : "";
        SpawnRequest request;
        request.argv = {program_path(program.c_str())};
        request.cwd = dir.path();
        request.stderr_fd = error_pipe[1];
        Fd listener;
        Fd door_end;
        Fd caller;
        if (run.reach == Reach::tcp_port_device) {
            uint16_t port = 0;
            listener = tcp_listener(&port);
            config += "PortDevice tcp:127.0.0.1:" + std::to_string(port) + "\r\n";
            dir.write("DOOR.SYS", door_sys({.node = "1", .security = "50", .minutes = 60, .alias = "John Smith"}));
            request.argv.push_back(dir.file("DOOR.SYS"));
        } else {
            SocketPair pair;
            if (pair.door.fd < 0) return Fd{};
            caller = std::move(pair.caller);
            door_end = std::move(pair.door);
            dir.write("DOOR32.SYS", door32_sys({.comm_type = 2, .handle = door_end.fd}));
            request.argv.push_back(dir.file("DOOR32.SYS"));
            request.inherited = {door_end.fd};
        }
        dir.write("door.cfg", config);
        door = std::make_unique<ChildProcess>(spawn_with_fds(request));
        close(error_pipe[1]);
        error_pipe[1] = -1;
        door_end.reset();
        if (run.reach == Reach::tcp_port_device) caller = accept_within(listener.fd, kRunTimeout);
        return caller;
    }

    std::string standard_error() {
        std::string text;
        read_to_end(error_pipe[0], text, 5);
        return text;
    }

    void TearDown() override {
        for (int fd : error_pipe)
            if (fd >= 0) close(fd);
    }

    TempDir dir{false};
    int error_pipe[2] = {-1, -1};
    std::unique_ptr<ChildProcess> door;
};

TEST_P(TelnetLine, TheNotifierSendsTheOpeningThenTheNoticeIntact) {
    Fd caller = start("vorna-notify");
    ASSERT_GE(caller.fd, 0) << "the door did not reach the caller";
    std::string received;
    if (GetParam().telnet) {
        // A client answers the offers as soon as they come, as clients do.
        ASSERT_TRUE(read_until(
            caller.fd, received, [](const std::string& s) { return s.size() >= kOpening.size(); }, kRunTimeout));
        (void)!write(caller.fd, kAgreement.data(), kAgreement.size());
    }
    EXPECT_TRUE(read_to_end(caller.fd, received, kRunTimeout)) << "the door kept the line open";
    EXPECT_EQ(door->wait(kRunTimeout), 0);
    // The offers, never an answer to the agreement, then the notice.
    EXPECT_EQ(hex(received), hex((GetParam().telnet ? kOpening : "") + kAnsiNotice));
    EXPECT_EQ(standard_error(), "");
}

TEST_P(TelnetLine, TheCallersKeysArriveAndTheCommandsDoNot) {
    Fd caller = start("echo-door");
    ASSERT_GE(caller.fd, 0) << "the door did not reach the caller";
    std::string greeting;
    ASSERT_TRUE(read_until_text(caller.fd, greeting, kGreetingEnd, kRunTimeout)) << hex(greeting);
    EXPECT_NE(greeting.find("Hello, John Smith!"), std::string::npos);
    const bool telnet = GetParam().telnet;
    if (telnet) {
        EXPECT_EQ(hex(greeting.substr(0, kOpening.size())), hex(kOpening));
        EXPECT_EQ(greeting.find('\xFF', kOpening.size()), std::string::npos) << hex(greeting);
    } else {
        EXPECT_EQ(greeting.find('\xFF'), std::string::npos) << hex(greeting);
    }

    std::string typed;
    std::string echo;
    if (telnet) {
        // The agreement, a refused request and a subnegotiation among the
        // keys; a 0xFF as IAC IAC; Enter as CR NUL (a NUL key would make the
        // door take the next key as a scan code) and as CR LF.
        typed = kAgreement + b({IAC, DO, OPT_TTYPE, 'a', IAC, IAC, 'b', '\r', 0, 'c', IAC, WILL, OPT_NAWS, IAC, SB, OPT_NAWS, 0,
                                80, 0, 24, IAC, SE, '\r', '\n', 'd'});
        echo = b({'a', 0xFF, 0xFF, 'b', '\r', '\n', 'c', '\r', '\n', 'd'});
    } else {
        typed = b({'a', 0xFF, 'b', 0xFB, 'c', '\r', 'd'});
        echo = b({'a', 0xFF, 'b', 0xFB, 'c', '\r', '\n', 'd'});
    }
    send_all(caller.fd, typed);
    std::string received;
    const std::string answers = telnet ? b({IAC, WONT, OPT_TTYPE, IAC, DONT, OPT_NAWS}) : "";
    ASSERT_TRUE(read_until(
        caller.fd, received,
        [&](const std::string& s) { return s.size() >= echo.size() + answers.size(); }, kRunTimeout))
        << hex(received);
    // The door's answers go out as it reads the caller's bytes, ahead of
    // the echo of the keys that followed them.
    std::string echoed = received;
    for (const std::string& answer : {b({IAC, WONT, OPT_TTYPE}), b({IAC, DONT, OPT_NAWS})}) {
        if (!telnet) break;
        const size_t at = echoed.find(answer);
        ASSERT_NE(at, std::string::npos) << hex(received);
        echoed.erase(at, answer.size());
    }
    EXPECT_EQ(hex(echoed), hex(echo));

    send_all(caller.fd, "Q");
    EXPECT_TRUE(read_to_end(caller.fd, received, kRunTimeout));
    EXPECT_EQ(door->wait(kRunTimeout), 0);
    EXPECT_NE(received.find("Goodbye."), std::string::npos);
    EXPECT_EQ(standard_error(), "");
}

INSTANTIATE_TEST_SUITE_P(Lines, TelnetLine,
                         ::testing::Values(LineRun{"telnet_tcp_port_device", Reach::tcp_port_device, true},
                                           LineRun{"telnet_door32_socket", Reach::door32_socket, true},
                                           LineRun{"plain_tcp_port_device", Reach::tcp_port_device, false},
                                           LineRun{"plain_door32_socket", Reach::door32_socket, false}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
