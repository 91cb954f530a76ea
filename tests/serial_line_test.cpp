// The Linux serial driver on real lines: pseudo-terminals (as a device and
// as standard I/O), socket pairs handed over as descriptors, and TCP and
// Unix-domain connections to listeners of the test.
#include <gtest/gtest.h>

#include <dirent.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "door/serial/port.h"
#include "platform/clock.h"
#include "platform/line.h"
#include "platform/serial.h"
#include "platform/signals.h"
#include "tests/support/serial_line.h"

namespace {

class SerialLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        plat_use_linux_serial_driver();
        driver = plat_serial_driver();
        ASSERT_NE(driver, nullptr);
    }
    void TearDown() override {
        driver->deinit();
        plat_serial_set_line("");
        for (int fd : to_close) close(fd);
    }
    int keep(int fd) {
        to_close.push_back(fd);
        return fd;
    }
    // A socket pair as the line: the door's end is handed over as "fd:N",
    // the test is the caller at the other. A `send_buffer` makes the door's
    // end hold only that many bytes, so that the line fills soon.
    void line_on_socket_pair(int send_buffer = 0) {
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        door_end = keep(pair[0]);
        caller = keep(pair[1]);
        if (send_buffer > 0) {
            ASSERT_EQ(setsockopt(door_end, SOL_SOCKET, SO_SNDBUF, &send_buffer, sizeof send_buffer), 0);
        }
        const std::string spec = "fd:" + std::to_string(door_end);
        plat_serial_set_line(spec.c_str());
    }
    // The caller hangs up: its end closes now rather than after the test.
    void hang_up_caller() {
        to_close.erase(std::find(to_close.begin(), to_close.end(), caller));
        close(caller);
        caller = -1;
    }
    PlatformSerialDriver* driver = nullptr;
    std::vector<int> to_close;
    int door_end = -1;
    int caller = -1;
};

struct Pty {
    int master = -1;
    int slave = -1;
    std::string path;
};

Pty open_pty() {
    Pty pty;
    char name[128] = {};
    if (openpty(&pty.master, &pty.slave, name, nullptr, nullptr) != 0) return pty;
    pty.path = name;
    return pty;
}

TEST_F(SerialLineTest, PseudoTerminalDeviceBothWaysRawAndRestored) {
    Pty pty = open_pty();
    ASSERT_GE(pty.master, 0);
    keep(pty.master);
    keep(pty.slave);
    termios before{};
    ASSERT_EQ(tcgetattr(pty.slave, &before), 0);
    ASSERT_NE(before.c_lflag & ECHO, 0u);  // a fresh terminal is cooked and echoing

    plat_serial_set_line(pty.path.c_str());
    ASSERT_TRUE(driver->init(0));
    termios during{};
    ASSERT_EQ(tcgetattr(pty.slave, &during), 0);
    EXPECT_EQ(during.c_lflag & (ECHO | ICANON | ISIG), 0u);
    EXPECT_EQ(during.c_oflag & OPOST, 0u);
    EXPECT_EQ(during.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(during.c_iflag & (ICRNL | IXON), 0u);

    // A pseudo-terminal has no line speed and no modem lines: both are ignored.
    driver->set_speed(0x23);
    driver->set_flow(0xF2);
    EXPECT_NE(driver->status() & kCarrier, 0);

    EXPECT_EQ(send_through(driver, "hello\r\n"), "hello\r\n");
    EXPECT_EQ(read_some(pty.master, 7), "hello\r\n");  // no output translation

    write_all(pty.master, "k\x03\r");  // ^C arrives as a byte, not as a signal
    EXPECT_EQ(drain_driver(driver, 3), "k\x03\r");

    driver->deinit();
    termios after{};
    ASSERT_EQ(tcgetattr(pty.slave, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
}

TEST_F(SerialLineTest, CarrierGoesWhenThePseudoTerminalHangsUp) {
    Pty pty = open_pty();
    ASSERT_GE(pty.master, 0);
    keep(pty.slave);
    plat_serial_set_line(pty.path.c_str());
    ASSERT_TRUE(driver->init(0));
    EXPECT_NE(driver->status() & kCarrier, 0);
    close(pty.master);
    EXPECT_TRUE(wait_for_status(driver, kCarrier, 0));
    // Writes to a line that has gone are refused at once, without waiting:
    // a writer that waits then finds the carrier gone.
    const uint8_t text[4] = {'g', 'o', 'n', 'e'};
    const auto refused_at = std::chrono::steady_clock::now();
    EXPECT_EQ(driver->write_block_nowait(text, 4), 0);
    EXPECT_FALSE(driver->transmit_nowait('!'));
    EXPECT_LT(std::chrono::steady_clock::now() - refused_at, std::chrono::milliseconds(5));
    // The hang-up wakes the next wait once, so that the door looks at the
    // line again; after that a dead line no longer wakes the time-slice
    // wait: it blocks again instead of returning at once for ever.
    plat_clock().release_time_slice();
    const auto start = std::chrono::steady_clock::now();
    plat_clock().release_time_slice();
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(5));
}

// The caller hangs up just after the door asked for the carrier and before
// it read the line: the read finds the line gone and takes it out of the
// waits. The door's next wait returns at once, so that the door asks for the
// carrier again and ends, instead of blocking with nothing left to wake it.
TEST_F(SerialLineTest, AHangUpFoundByAReadWakesTheNextWait) {
    for (const bool on_pty : {false, true}) {
        SCOPED_TRACE(on_pty ? "pseudo-terminal" : "socket pair");
        Pty pty;
        if (on_pty) {
            pty = open_pty();
            ASSERT_GE(pty.master, 0);
            keep(pty.slave);
            plat_serial_set_line(pty.path.c_str());
        } else {
            ASSERT_NO_FATAL_FAILURE(line_on_socket_pair());
        }
        ASSERT_TRUE(driver->init(0));
        EXPECT_NE(driver->status() & kCarrier, 0);
        if (on_pty)
            close(pty.master);
        else
            hang_up_caller();
        uint8_t bytes[16];
        EXPECT_EQ(driver->read_block_nowait(bytes, sizeof bytes), 0);
        const auto start = std::chrono::steady_clock::now();
        plat_clock().wait(3000);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
        EXPECT_EQ(driver->status() & kCarrier, 0);
        driver->deinit();
    }
}

TEST_F(SerialLineTest, StandardInputAndOutputInAChild) {
    Pty pty = open_pty();
    ASSERT_GE(pty.master, 0);
    keep(pty.master);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The caller's terminal is the child's standard input and output, the
        // way a BBS hands it over: cooked and echoing.
        dup2(pty.slave, STDIN_FILENO);
        dup2(pty.slave, STDOUT_FILENO);
        close(pty.slave);
        int code = 0;
        plat_serial_set_line("");
        PlatformSerialDriver* d = plat_serial_driver();
        if (!d->init(0)) _exit(10);
        termios raw{};
        tcgetattr(STDIN_FILENO, &raw);
        if ((raw.c_lflag & (ECHO | ICANON)) != 0) code = 11;
        std::string got = drain_driver(d, 3);
        std::string reply = "<" + got + ">";
        if (send_through(d, reply) != reply) code = 12;
        d->deinit();
        termios back{};
        tcgetattr(STDIN_FILENO, &back);
        if ((back.c_lflag & (ECHO | ICANON)) != (ECHO | ICANON)) code = 13;
        if ((fcntl(STDIN_FILENO, F_GETFL) & O_NONBLOCK) != 0) code = 14;
        _exit(code);
    }
    close(pty.slave);
    // Give the child time to switch the terminal to raw before typing, so
    // that nothing is echoed back.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    write_all(pty.master, "abc");
    EXPECT_EQ(read_some(pty.master, 5), "<abc>");
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Runs `body` in a child process whose standard input is the slave of
// `pty` and whose standard output `make_output` gives (it may leave it
// closed); the child's exit code, or -1 when a signal ended it.
int in_child_on_stdio(const Pty& pty, const std::function<int()>& make_output, const std::function<int()>& body) {
    const pid_t child = fork();
    if (child < 0) return -2;
    if (child == 0) {
        dup2(pty.slave, STDIN_FILENO);
        if (const int out = make_output(); out != STDOUT_FILENO) {
            if (out >= 0) {
                dup2(out, STDOUT_FILENO);
                close(out);
            } else {
                close(STDOUT_FILENO);
            }
        }
        _exit(body());
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child) return -2;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Standard input and output are given back with the flags they had, whether
// they share one open file (the usual case: both are the same descriptor
// copied) or are two of their own, blocking or not; both are non-blocking
// while the door has the line. A standard output that is not open is no
// line, and standard input is left as it was found.
TEST_F(SerialLineTest, StandardInputAndOutputGoBackWithTheFlagsTheyHad) {
    Pty pty = open_pty();
    ASSERT_GE(pty.master, 0);
    keep(pty.master);
    keep(pty.slave);
    struct Case {
        const char* label;
        std::function<int()> output;
        bool opens;
    };
    const std::string path = pty.path;
    const std::vector<Case> cases = {
        {"one open file", [&] { return dup(pty.slave); }, true},
        {"two open files", [path] { return open(path.c_str(), O_RDWR | O_NOCTTY); }, true},
        {"two open files, output non-blocking",
         [path] { return open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK); }, true},
        {"standard output closed", [] { return -1; }, false},
    };
    for (const Case& c : cases) {
        const int code = in_child_on_stdio(pty, c.output, [&c] {
            const int in_before = fcntl(STDIN_FILENO, F_GETFL);
            const int out_before = fcntl(STDOUT_FILENO, F_GETFL);
            plat_serial_set_line("");
            PlatformSerialDriver* d = plat_serial_driver();
            if (d->init(0) != c.opens) return 10;
            if (!c.opens) return fcntl(STDIN_FILENO, F_GETFL) == in_before ? 0 : 11;
            if ((fcntl(STDIN_FILENO, F_GETFL) & O_NONBLOCK) == 0) return 12;
            if ((fcntl(STDOUT_FILENO, F_GETFL) & O_NONBLOCK) == 0) return 13;
            if (send_through(d, "x") != "x") return 14;
            d->deinit();
            if (fcntl(STDIN_FILENO, F_GETFL) != in_before) return 15;
            if (fcntl(STDOUT_FILENO, F_GETFL) != out_before) return 16;
            return 0;
        });
        EXPECT_EQ(code, 0) << c.label;
        read_some(pty.master, 64, 50);
    }
}

// A signal that ends the door while it has the line gives the line back
// first: the terminal's modes and the shared file's flags as they were.
TEST_F(SerialLineTest, ACrashGivesTheLineBackAsItWasFound) {
    Pty pty = open_pty();
    ASSERT_GE(pty.master, 0);
    keep(pty.master);
    keep(pty.slave);
    termios before{};
    ASSERT_EQ(tcgetattr(pty.slave, &before), 0);
    const int flags_before = fcntl(pty.slave, F_GETFL);
    for (const int sig : {SIGSEGV, SIGABRT, SIGQUIT}) {
        const int code = in_child_on_stdio(pty, [&] { return dup(pty.slave); }, [sig] {
            plat_signals_install();
            plat_serial_set_line("");
            if (!plat_serial_driver()->init(0)) return 10;
            // A sanitizer's handler, which the signal is handed on to, reports
            // it and exits instead of dying by it.
            const int null_fd = open("/dev/null", O_WRONLY);
            dup2(null_fd, STDERR_FILENO);
            raise(sig);
            return 11;
        });
        EXPECT_TRUE(code == -1 || code == 1) << sig << ": " << code;
        termios after{};
        ASSERT_EQ(tcgetattr(pty.slave, &after), 0);
        EXPECT_EQ(after.c_lflag, before.c_lflag) << sig;
        EXPECT_EQ(after.c_iflag, before.c_iflag) << sig;
        EXPECT_EQ(after.c_oflag, before.c_oflag) << sig;
        EXPECT_EQ(fcntl(pty.slave, F_GETFL), flags_before) << sig;
    }
}

TEST_F(SerialLineTest, SocketPairHandedOverAsDescriptor) {
    ASSERT_NO_FATAL_FAILURE(line_on_socket_pair());
    ASSERT_TRUE(driver->init(2));
    EXPECT_EQ(driver->status() & kInputWaiting, 0);
    write_all(caller, "xyz");
    EXPECT_EQ(drain_driver(driver, 3), "xyz");
    EXPECT_EQ(send_through(driver, "reply"), "reply");
    EXPECT_EQ(read_some(caller, 5), "reply");

    // Purging drops what the caller typed ahead.
    write_all(caller, "typed ahead");
    ASSERT_TRUE(wait_for_status(driver, kInputWaiting, kInputWaiting));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    driver->purge_input();
    EXPECT_EQ(driver->status() & kInputWaiting, 0);

    // The descriptor was handed over: closing leaves it open and blocking.
    driver->deinit();
    EXPECT_NE(fcntl(door_end, F_GETFD), -1);
    EXPECT_EQ(fcntl(door_end, F_GETFL) & O_NONBLOCK, 0);
}

TEST_F(SerialLineTest, OutputEmptyOnlyOnceTheOtherSideTookIt) {
    ASSERT_NO_FATAL_FAILURE(line_on_socket_pair());
    ASSERT_TRUE(driver->init(0));
    EXPECT_NE(driver->status() & kOutputEmpty, 0);
    send_through(driver, std::string(100, 'q'));
    EXPECT_EQ(driver->status() & kOutputEmpty, 0);
    EXPECT_EQ(read_some(caller, 100).size(), 100u);
    EXPECT_TRUE(wait_for_status(driver, kOutputEmpty, kOutputEmpty));
}

// The wait for output to drain (as the door's exit makes it) is answered
// only once the caller took everything, on a pseudo-terminal as on a
// socket, and what the caller typed meanwhile is still there afterwards.
TEST_F(SerialLineTest, OutputDrainedOnlyOnceTheCallerTookEverything) {
    for (const bool on_pty : {true, false}) {
        SCOPED_TRACE(on_pty ? "pseudo-terminal" : "socket pair");
        int caller_end = -1;
        if (on_pty) {
            Pty pty = open_pty();
            ASSERT_GE(pty.master, 0);
            caller_end = keep(pty.master);
            keep(pty.slave);
            plat_serial_set_line(pty.path.c_str());
        } else {
            ASSERT_NO_FATAL_FAILURE(line_on_socket_pair(4096));
            caller_end = caller;
        }
        ASSERT_TRUE(driver->init(0));
        EXPECT_TRUE(driver->output_drained());
        write_all(caller_end, "k");
        std::vector<uint8_t> block(4096, 'd');
        size_t total = 0;
        for (int i = 0; i < 400; ++i) {
            const uint16_t taken = driver->write_block_nowait(block.data(), 4096);
            if (taken == 0) break;
            total += taken;
        }
        EXPECT_FALSE(driver->output_drained());
        EXPECT_EQ(read_some(caller_end, total, 5000, driver).size(), total);
        bool drained = false;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (!(drained = driver->output_drained()) && std::chrono::steady_clock::now() < end) {
            pollfd none{-1, 0, 0};
            poll(&none, 0, 1);
        }
        EXPECT_TRUE(drained);
        EXPECT_EQ(drain_driver(driver, 1), "k");
        driver->deinit();
    }
}

TEST_F(SerialLineTest, APasteLongerThanOneReadArrivesWholeAndInOrder) {
    // The line is read as much as is there at a time: a paste of several
    // reads' worth comes out byte for byte, with no byte lost or repeated
    // where one read's keys end and the next read begins.
    ASSERT_NO_FATAL_FAILURE(line_on_socket_pair());
    ASSERT_TRUE(driver->init(0));
    std::string paste;
    for (int i = 0; i < 20000; ++i) paste += static_cast<char>('!' + i % 90);
    write_all(caller, paste);
    EXPECT_EQ(drain_driver(driver, paste.size()), paste);
    EXPECT_EQ(driver->status() & kInputWaiting, 0);
}

TEST_F(SerialLineTest, APasteTakenInBlocksArrivesWholeAndInOrder) {
    // Blocks of sizes that do not divide a read, so that some block takes
    // the end of one read's keys and the next block the start of another's.
    ASSERT_NO_FATAL_FAILURE(line_on_socket_pair());
    ASSERT_TRUE(driver->init(0));
    std::string paste;
    for (int i = 0; i < 20000; ++i) paste += static_cast<char>('!' + i % 90);
    write_all(caller, paste);
    std::string got;
    uint8_t block[300];
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (uint16_t size = 1; got.size() < paste.size() && std::chrono::steady_clock::now() < end;
         size = static_cast<uint16_t>(size % 263 + 37)) {  // 1 to 299
        const uint16_t n = driver->read_block_nowait(block, size);
        ASSERT_LE(n, size);
        got.append(reinterpret_cast<char*>(block), n);
        if (n == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(got, paste);
    EXPECT_EQ(driver->read_block_nowait(block, sizeof block), 0);
    driver->deinit();
    EXPECT_EQ(driver->read_block_nowait(block, sizeof block), 0) << "a line let go gives nothing";
}

// The bytes that came in are counted whether the door read them or not, on a
// socket and on a pseudo-terminal alike: a caller typing into a door that
// takes no keys shows as a count that grows.
TEST_F(SerialLineTest, ArrivalsCountTheCallersBytesReadOrNot) {
    for (const bool on_pty : {false, true}) {
        SCOPED_TRACE(on_pty ? "pseudo-terminal" : "socket");
        Pty pty;
        if (on_pty) {
            pty = open_pty();
            ASSERT_GE(pty.master, 0);
            keep(pty.master);
            keep(pty.slave);
            caller = pty.master;
            plat_serial_set_line(pty.path.c_str());
        } else {
            ASSERT_NO_FATAL_FAILURE(line_on_socket_pair());
        }
        ASSERT_TRUE(driver->init(0));
        EXPECT_EQ(driver->input_arrivals(), 0u);
        write_all(caller, "abcdefghij");
        uint8_t block[4];
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (driver->input_arrivals() < 10u && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(driver->input_arrivals(), 10u) << "not yet read";
        ASSERT_EQ(driver->read_block_nowait(block, sizeof block), 4);
        EXPECT_EQ(driver->input_arrivals(), 10u) << "partly read";
        write_all(caller, "kl");
        while (driver->input_arrivals() < 12u && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(driver->input_arrivals(), 12u) << "typed on while keys are held";
        driver->deinit();
    }
}

// The driver's threads that hand output to the line.
int transmit_threads() {
    int count = 0;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return -1;
    while (dirent* e = readdir(tasks)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name == "line-transmit") ++count;
    }
    closedir(tasks);
    return count;
}

// Blocks of their own (an echoed paste's) go to the line as they are,
// however fast they come, each in one write: no thread takes them over. A
// stream of small writes is gathered into blocks by the thread.
TEST_F(SerialLineTest, BlocksGoStraightToTheLineAndSmallWritesAreGathered) {
    for (const size_t size : {1024u, 16u}) {
        SCOPED_TRACE(size);
        ASSERT_NO_FATAL_FAILURE(line_on_socket_pair());
        ASSERT_TRUE(driver->init(0));
        std::string sent;
        for (int i = 0; i < 32; ++i) {  // all of it fits in the socket's buffer
            const std::string block(size, static_cast<char>('a' + i % 26));
            ASSERT_EQ(driver->write_block_nowait(reinterpret_cast<const uint8_t*>(block.data()),
                                                 static_cast<uint16_t>(block.size())),
                      block.size());
            sent += block;
        }
        EXPECT_EQ(transmit_threads(), size >= 512 ? 0 : 1);
        EXPECT_EQ(read_some(caller, sent.size()), sent);
        driver->deinit();
        EXPECT_EQ(transmit_threads(), 0) << "the line let go ends the thread";
    }
}

// What the line does not take of a write stays the door's to hand on: the
// door's wait ends as soon as the line has room, and the door's next look
// hands the rest on; once all of it is out, room no longer ends a wait.
TEST_F(SerialLineTest, TheRestOfAWriteGoesOnWhenTheLineHasRoom) {
    ASSERT_NO_FATAL_FAILURE(line_on_socket_pair(4096));
    ASSERT_TRUE(driver->init(0));
    std::string text;
    for (int i = 0; i < 60000; ++i) text += static_cast<char>('!' + i % 90);
    ASSERT_EQ(driver->write_block_nowait(reinterpret_cast<const uint8_t*>(text.data()),
                                         static_cast<uint16_t>(text.size())),
              text.size());
    std::string got;
    std::atomic<bool> all_read{false};
    std::thread reader([&] {
        got = read_some(caller, text.size(), 5000);
        all_read = true;
    });
    // The door waiting for a key: the wait ends once the line has room.
    const auto start = std::chrono::steady_clock::now();
    plat_clock().wait(2000);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500))
        << "the wait did not end when the line had room";
    // The kernel's looks after each wait hand the rest on.
    for (int i = 0; i < 200 && !all_read; ++i) {
        driver->status();
        plat_clock().wait(10);
    }
    reader.join();
    EXPECT_TRUE(got == text);
    driver->status();
    const auto before = std::chrono::steady_clock::now();
    plat_clock().wait(100);
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(90))
        << "a line with nothing held still ends the waits";
}

TEST_F(SerialLineTest, FullLineRefusesWithoutBlocking) {
    ASSERT_NO_FATAL_FAILURE(line_on_socket_pair(4096));
    ASSERT_TRUE(driver->init(0));
    std::vector<uint8_t> block(4096, 'f');
    size_t total = 0;
    int refusals = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 200 && refusals == 0; ++i) {
        const uint16_t taken = driver->write_block_nowait(block.data(), 4096);
        if (taken == 0) ++refusals;
        total += taken;
    }
    EXPECT_EQ(refusals, 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    // Everything taken reaches the other side.
    EXPECT_EQ(read_some(caller, total).size(), total);
    EXPECT_TRUE(wait_for_status(driver, kCarrier, kCarrier));
}

TEST_F(SerialLineTest, CarrierAndDtrOnASocket) {
    struct Case {
        const char* name;
        bool door_lowers_dtr;  // else the other side closes
    };
    for (const Case c : {Case{"dtr lowered", true}, Case{"peer closed", false}}) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(line_on_socket_pair());
        ASSERT_TRUE(driver->init(0));
        driver->set_dtr(true);
        EXPECT_NE(driver->status() & kCarrier, 0);
        if (c.door_lowers_dtr) {
            driver->set_dtr(false);
            // Carrier is gone at once, and the caller sees the hang-up.
            EXPECT_EQ(driver->status() & kCarrier, 0);
            char byte;
            EXPECT_EQ(read(caller, &byte, 1), 0);
            driver->set_dtr(true);
            EXPECT_EQ(driver->status() & kCarrier, 0);
            hang_up_caller();
        } else {
            write_all(caller, "bye");
            hang_up_caller();
            // What was sent before the hang-up is still delivered.
            EXPECT_EQ(drain_driver(driver, 3), "bye");
            EXPECT_TRUE(wait_for_status(driver, kCarrier, 0));
        }
        driver->deinit();
    }
}

TEST_F(SerialLineTest, TcpAndUnixConnectBack) {
    // TCP listener on an ephemeral loopback port.
    const int tcp = keep(socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(tcp, reinterpret_cast<sockaddr*>(&in), sizeof in), 0);
    ASSERT_EQ(listen(tcp, 1), 0);
    socklen_t size = sizeof in;
    getsockname(tcp, reinterpret_cast<sockaddr*>(&in), &size);

    // Unix-domain listener in a fresh directory.
    char dir[] = "/tmp/serial_line_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/line.sock";
    const int unx = keep(socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un un{};
    un.sun_family = AF_UNIX;
    std::strncpy(un.sun_path, path.c_str(), sizeof un.sun_path - 1);
    ASSERT_EQ(bind(unx, reinterpret_cast<sockaddr*>(&un), sizeof un), 0);
    ASSERT_EQ(listen(unx, 1), 0);

    struct Case {
        std::string spec;
        int listener;
    };
    const std::vector<Case> cases = {
        {"tcp:127.0.0.1:" + std::to_string(ntohs(in.sin_port)), tcp},
        {"unix:" + path, unx},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spec);
        EXPECT_TRUE(plat_line_probe(c.spec.c_str()));
        plat_serial_set_line(c.spec.c_str());
        ASSERT_TRUE(driver->init(0));
        const int peer = keep(accept(c.listener, nullptr, nullptr));
        ASSERT_GE(peer, 0);
        write_all(peer, "in");
        EXPECT_EQ(drain_driver(driver, 2), "in");
        EXPECT_EQ(send_through(driver, "out"), "out");
        EXPECT_EQ(read_some(peer, 3), "out");
        driver->deinit();
        // The connection was the door's own: closing it ends it.
        char byte;
        EXPECT_EQ(read(peer, &byte, 1), 0);
    }
    unlink(path.c_str());
    rmdir(dir);
}

// A line that is neither a terminal, a socket nor the door's own standard I/O
// is no caller's line: a FIFO opened for both ways hands the door's output
// back to it as keys. Standard I/O may be a pipe (BBSes and tests start doors
// on one), whatever name reaches it.
TEST_F(SerialLineTest, OnlyATerminalASocketOrStandardIoIsALine) {
    char dir[] = "/tmp/line-kinds-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string fifo = std::string(dir) + "/fifo";
    const std::string file = std::string(dir) + "/file";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    keep(open(file.c_str(), O_RDWR | O_CREAT, 0600));
    const int fifo_fd = keep(open(fifo.c_str(), O_RDWR | O_NONBLOCK));
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    keep(pipe_fds[0]);
    keep(pipe_fds[1]);
    // Standard input is a pipe for the cases that are allowed.
    int stdin_pipe[2];
    ASSERT_EQ(pipe(stdin_pipe), 0);
    const int saved_stdin = dup(STDIN_FILENO);
    ASSERT_GE(saved_stdin, 0);
    ASSERT_EQ(dup2(stdin_pipe[0], STDIN_FILENO), STDIN_FILENO);
    close(stdin_pipe[0]);
    keep(stdin_pipe[1]);
    const int stdin_copy = keep(dup(STDIN_FILENO));

    struct Case {
        std::string label;
        std::string spec;
        bool allowed;
    };
    const std::vector<Case> cases = {
        {"fifo_by_name", fifo, false},
        {"file_by_name", file, false},
        {"fifo_descriptor", "fd:" + std::to_string(fifo_fd), false},
        {"pipe_descriptor", "fd:" + std::to_string(pipe_fds[0]), false},
        {"standard_io_pipe", "stdio", true},
        {"standard_io_pipe_copied", "fd:" + std::to_string(stdin_copy), true},
        {"standard_io_pipe_by_proc_name", "/proc/self/fd/0", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(plat_line_probe(c.spec.c_str()), c.allowed);
        plat_serial_set_line(c.spec.c_str());
        EXPECT_EQ(driver->init(0), c.allowed);
        driver->deinit();
    }
    dup2(saved_stdin, STDIN_FILENO);
    close(saved_stdin);
    unlink(fifo.c_str());
    unlink(file.c_str());
    rmdir(dir);
}

// The signals module owns SIGHUP for the whole door: taking and letting go
// of the line (as around the sysop's shell) leaves its handler in place, and
// the line learns of a hang-up by asking it, also after a reopen.
TEST_F(SerialLineTest, TheLineLeavesTheSignalsToTheSignalsModule) {
    plat_signals_install();
    struct sigaction installed {};
    sigaction(SIGHUP, nullptr, &installed);
    Pty pty = open_pty();
    ASSERT_GE(pty.master, 0);
    keep(pty.master);
    keep(pty.slave);
    plat_serial_set_line(pty.path.c_str());
    for (const char* round : {"first open", "reopen"}) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(driver->init(0));
        driver->deinit();
        struct sigaction now {};
        sigaction(SIGHUP, nullptr, &now);
        ASSERT_EQ(now.sa_handler, installed.sa_handler) << "closing the line changed SIGHUP";
    }
    ASSERT_TRUE(driver->init(0));
    EXPECT_NE(driver->status() & kCarrier, 0);
    raise(SIGHUP);
    EXPECT_EQ(driver->status() & kCarrier, 0) << "the hang-up did not reach the line";
    EXPECT_EQ(plat_take_signal(), SIGHUP) << "the hang-up is the kernel's to take";
    driver->deinit();
    plat_signals_reset();
}

TEST_F(SerialLineTest, LinesThatCannotBeOpened) {
    const std::vector<std::string> specs = {
        "/nonexistent/ttyS9", "fd:987", "fd:", "fd:-1", "fd:12x", "tcp:", "tcp:localhost",
        "tcp:127.0.0.1:0", "tcp:127.0.0.1:99999", "unix:", "unix:/nonexistent/sock",
        "unix:" + std::string(200, 'a'),
    };
    for (const std::string& spec : specs) {
        SCOPED_TRACE(spec);
        EXPECT_FALSE(plat_line_probe(spec.c_str()));
        plat_serial_set_line(spec.c_str());
        EXPECT_FALSE(driver->init(0));
        EXPECT_EQ(driver->status(), 0);
    }
}

// The line is read when the door's wait says it has news, not at every look
// of the kernel: a read that found it empty, or a wait that found nothing on
// it, makes it quiet until the next wait finds it ready. A door that never
// waits still gets its keys: quiet lasts only a few milliseconds.
TEST_F(SerialLineTest, TheLineIsReadWhenTheWaitSaysItHasNews) {
    ASSERT_NO_FATAL_FAILURE(line_on_socket_pair());
    ASSERT_TRUE(driver->init(0));
    EXPECT_EQ(driver->status() & kInputWaiting, 0);
    EXPECT_TRUE(plat_wait_known_quiet(door_end)) << "a read that found nothing";

    write_all(caller, "k");
    plat_clock().wait(1000);
    EXPECT_FALSE(plat_wait_known_quiet(door_end)) << "the wait found the byte";
    EXPECT_NE(driver->status() & kInputWaiting, 0);
    EXPECT_EQ(driver->receive_wait(), 'k');
    EXPECT_TRUE(plat_wait_known_quiet(door_end)) << "a read that took all there was";

    plat_clock().wait(0);
    EXPECT_TRUE(plat_wait_known_quiet(door_end)) << "a wait that found nothing";

    // No wait at all from here on: the byte still comes, within a few looks
    // (a kernel poll looks twice), however fast they follow one another.
    write_all(caller, "z");
    int looks = 1;
    while ((driver->status() & kInputWaiting) == 0 && looks < 100) ++looks;
    EXPECT_LE(looks, 5) << "a door that never waits was kept from its keys";
    EXPECT_EQ(driver->receive_wait(), 'z');
}

TEST_F(SerialLineTest, CallerInputWakesTheTimeSliceWait) {
    ASSERT_NO_FATAL_FAILURE(line_on_socket_pair());
    ASSERT_TRUE(driver->init(0));
    std::vector<double> waits;
    for (int i = 0; i < 15; ++i) {
        std::thread typist([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            write_all(caller, "k");
        });
        const auto start = std::chrono::steady_clock::now();
        while ((driver->status() & kInputWaiting) == 0) plat_clock().release_time_slice();
        waits.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        driver->receive_wait();
        typist.join();
    }
    std::sort(waits.begin(), waits.end());
    // Woken by the byte (about 2 ms after the wait began), not by the
    // wait's own timeout.
    EXPECT_LT(waits[waits.size() / 2], 10.0);
}

// The port operations over the Linux driver: a block far larger than the
// line holds is delivered whole while the other side reads slowly.
TEST_F(SerialLineTest, LargeOutputThroughThePortIsNeverDropped) {
    ASSERT_NO_FATAL_FAILURE(line_on_socket_pair(4096));
    SerialPort* port = nullptr;
    ASSERT_EQ(port_create(&port), RC_OK);
    ASSERT_EQ(port_open(port), RC_OK);
    EXPECT_EQ(port_get_method(port), PORT_METHOD_FOSSIL);

    std::string text;
    for (int i = 0; i < 30000; ++i) text.push_back(static_cast<char>('0' + i % 10));
    std::string got;
    std::thread reader([&] {
        while (got.size() < text.size()) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            std::string part = read_some(caller, std::min<size_t>(512, text.size() - got.size()), 5000);
            if (part.empty()) break;
            got += part;
        }
    });
    for (size_t done = 0; done < text.size(); done += 10000)
        port_put_block(port, reinterpret_cast<const uint8_t*>(text.data()) + done, 10000);
    reader.join();
    EXPECT_EQ(got.size(), text.size());
    EXPECT_TRUE(got == text);

    write_all(caller, "k");
    uint8_t byte = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    ResultCode rc = RC_NO_DATA;
    while (rc != RC_OK && std::chrono::steady_clock::now() < end) rc = port_get_byte(port, &byte, false);
    EXPECT_EQ(rc, RC_OK);
    EXPECT_EQ(byte, 'k');
    port_close(port);
    port_destroy(port);
}

}  // namespace
