// The Linux serial driver on a line set up for telnet, with the test as the
// caller's telnet client at the other end of a socket pair; and the same
// line without telnet, where every byte passes as it is.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/serial.h"
#include "platform/telnet.h"

namespace {

constexpr uint16_t kInputWaiting = 0x0100;
constexpr uint16_t kOutputEmpty = 0x4000;

std::string b(std::initializer_list<int> bytes) {
    std::string s;
    for (int v : bytes) s.push_back(static_cast<char>(v));
    return s;
}

constexpr int IAC = TELNET_IAC;
constexpr int WILL = TELNET_WILL;
constexpr int WONT = TELNET_WONT;
constexpr int DO = TELNET_DO;
constexpr int SB = TELNET_SB;
constexpr int SE = TELNET_SE;
constexpr int TTYPE = 24;

const std::string kOpening = b({IAC, WILL, 1, IAC, WILL, 3, IAC, DO, 3, IAC, DO, 0, IAC, WILL, 0});
const std::string kWontTtype = b({IAC, WONT, TTYPE});

std::string hex(const std::string& s) {
    std::string out;
    static const char* digits = "0123456789ABCDEF";
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
        out += ' ';
    }
    return out;
}

class TelnetLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        plat_use_linux_serial_driver();
        driver = plat_serial_driver();
        ASSERT_NE(driver, nullptr);
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        door_end = pair[0];
        caller = pair[1];
    }
    void TearDown() override {
        driver->deinit();
        plat_serial_set_line("");
        plat_serial_set_telnet(false);
        close(door_end);
        close(caller);
    }

    void open_line(bool telnet) {
        const std::string spec = "fd:" + std::to_string(door_end);
        plat_serial_set_line(spec.c_str());
        plat_serial_set_telnet(telnet);
        ASSERT_TRUE(driver->init(0));
    }

    // What the caller receives within the time, up to `want` bytes. The
    // driver's status is asked meanwhile, as the door's kernel does.
    std::string receive(size_t want, int timeout_ms = 2000) {
        std::string got;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (got.size() < want && std::chrono::steady_clock::now() < end) {
            driver->status();
            pollfd p{caller, POLLIN, 0};
            if (poll(&p, 1, 5) <= 0) continue;
            char buffer[4096];
            const ssize_t n = read(caller, buffer, std::min(sizeof buffer, want - got.size()));
            if (n <= 0) break;
            got.append(buffer, static_cast<size_t>(n));
        }
        return got;
    }

    void send(const std::string& bytes) {
        ASSERT_EQ(write(caller, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // The keys the driver offers within the time, up to `want`.
    std::string keys(size_t want, int timeout_ms = 2000) {
        std::string got;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (got.size() < want && std::chrono::steady_clock::now() < end) {
            if ((driver->status() & kInputWaiting) != 0)
                got.push_back(static_cast<char>(driver->receive_wait()));
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return got;
    }

    std::string door_sends(const std::string& text) {
        size_t done = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (done < text.size() && std::chrono::steady_clock::now() < end)
            done += driver->write_block_nowait(reinterpret_cast<const uint8_t*>(text.data()) + done,
                                               static_cast<uint16_t>(text.size() - done));
        return text.substr(0, done);
    }

    PlatformSerialDriver* driver = nullptr;
    int door_end = -1;
    int caller = -1;
};

TEST_F(TelnetLineTest, TheOpeningGoesOutFirstAndOutputHasIacDoubled) {
    open_line(true);
    EXPECT_EQ(hex(receive(kOpening.size())), hex(kOpening));
    EXPECT_EQ(door_sends(b({'a', 0xFF, 'b'})).size(), 3u);
    EXPECT_TRUE(driver->transmit_nowait(0xFF));
    EXPECT_EQ(hex(receive(6)), hex(b({'a', 0xFF, 0xFF, 'b', 0xFF, 0xFF})));
}

TEST_F(TelnetLineTest, TheCallersStreamArrivesAsKeysAndCommandsAreAnswered) {
    open_line(true);
    ASSERT_EQ(hex(receive(kOpening.size())), hex(kOpening));
    // A client agreeing to the opening (no answer due), asking for terminal
    // type (refused), then typing with a 0xFF and Enter.
    send(b({IAC, DO, 1, IAC, DO, 3, IAC, WILL, 3, IAC, WILL, 0, IAC, DO, 0, IAC, DO, TTYPE, 'h', 'i', IAC, IAC, '\r',
            '\n', 'x'}));
    EXPECT_EQ(hex(keys(5)), hex(b({'h', 'i', 0xFF, '\r', 'x'})));
    EXPECT_EQ(hex(receive(64, 200)), hex(kWontTtype));
}

TEST_F(TelnetLineTest, CommandsAloneAreNoInput) {
    open_line(true);
    ASSERT_EQ(hex(receive(kOpening.size())), hex(kOpening));
    send(b({IAC, TELNET_NOP, IAC, SB, 31, 0, 80, 0, 24, IAC, SE, IAC, TELNET_GA, IAC, DO, TTYPE}));
    // Once the answer is back, the driver has read all of it.
    ASSERT_EQ(hex(receive(3)), hex(kWontTtype));
    EXPECT_EQ(driver->status() & kInputWaiting, 0);
}

TEST_F(TelnetLineTest, EnterSplitAcrossReadsIsOneKey) {
    open_line(true);
    ASSERT_EQ(hex(receive(kOpening.size())), hex(kOpening));
    for (const std::string& rest : {std::string("\n"), std::string("\0", 1)}) {
        SCOPED_TRACE(hex(rest));
        send("\r");
        ASSERT_EQ(keys(1), "\r");
        send(rest + b({IAC, DO, TTYPE}));
        ASSERT_EQ(hex(receive(3)), hex(kWontTtype));
        EXPECT_EQ(driver->status() & kInputWaiting, 0);
    }
    send("z");
    EXPECT_EQ(keys(1), "z");
}

TEST_F(TelnetLineTest, PurgingDropsKeysButAnswersAndKeepsItsPlace) {
    open_line(true);
    ASSERT_EQ(hex(receive(kOpening.size())), hex(kOpening));
    send("typed");
    ASSERT_EQ(keys(1), "t");  // the rest of the read is held as keys
    // Typed ahead after that: text, a command, and a command cut in two.
    send("ahead" + b({IAC, DO, TTYPE, 'm', IAC, DO}));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    driver->purge_input();
    EXPECT_EQ(driver->status() & kInputWaiting, 0);
    EXPECT_EQ(hex(receive(3)), hex(kWontTtype));
    // The cut command ends after the purge: its option is no key.
    send(b({TTYPE, 'k'}));
    EXPECT_EQ(hex(keys(1)), hex("k"));
    EXPECT_EQ(hex(receive(3)), hex(kWontTtype));
}

TEST_F(TelnetLineTest, ALongSubnegotiationGivesNoKeys) {
    open_line(true);
    ASSERT_EQ(hex(receive(kOpening.size())), hex(kOpening));
    send(b({IAC, SB, TTYPE}));
    const std::string junk(4096, 'j');
    for (int i = 0; i < 32; ++i) {
        send(junk);
        EXPECT_EQ(keys(1, 1), "");
    }
    send(b({IAC, SE, 'k'}));
    EXPECT_EQ(keys(2, 500), "k");
}

// The caller stops reading; the door writes 0xFF until the line refuses.
// Everything counted as taken arrives doubled, nothing more, nothing cut,
// whatever the parity of the room left when the refusal came.
TEST_F(TelnetLineTest, ARefusalNeverCutsADoubledIac) {
    int small = 4096;
    ASSERT_EQ(setsockopt(door_end, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    open_line(true);
    ASSERT_EQ(hex(receive(kOpening.size())), hex(kOpening));
    for (const std::string& prefix : {std::string(), std::string("x")}) {
        SCOPED_TRACE(prefix.size());
        ASSERT_EQ(door_sends(prefix), prefix);
        const std::vector<uint8_t> block(1001, 0xFF);
        size_t total = 0;
        bool refused = false;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 1000 && !refused; ++i) {
            const uint16_t taken = driver->write_block_nowait(block.data(), static_cast<uint16_t>(block.size()));
            total += taken;
            refused = taken < block.size();
        }
        ASSERT_TRUE(refused);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        EXPECT_EQ(driver->status() & kOutputEmpty, 0);
        const std::string got = receive(prefix.size() + 2 * total, 3000);
        ASSERT_EQ(got.size(), prefix.size() + 2 * total);
        EXPECT_EQ(got.substr(0, prefix.size()), prefix);
        EXPECT_EQ(got.find_first_not_of('\xFF', prefix.size()), std::string::npos);
        // And the stream goes on in step.
        ASSERT_EQ(door_sends("z"), "z");
        EXPECT_EQ(receive(2, 200), "z");
    }
}

TEST_F(TelnetLineTest, WithoutTelnetEveryBytePassesBothWays) {
    open_line(false);
    EXPECT_EQ(receive(1, 100), "") << "a plain line gets no negotiation";
    const std::string stream = b({IAC, DO, 1, IAC, IAC, '\r', '\n', '\r', 0, IAC, SB, 24, IAC, SE});
    send(stream);
    EXPECT_EQ(hex(keys(stream.size())), hex(stream));
    EXPECT_EQ(receive(1, 100), "") << "nothing is answered";
    EXPECT_EQ(door_sends(b({'a', 0xFF, 'b'})).size(), 3u);
    EXPECT_TRUE(driver->transmit_nowait(0xFF));
    EXPECT_EQ(hex(receive(4)), hex(b({'a', 0xFF, 'b', 0xFF})));
    EXPECT_EQ(receive(1, 100), "");
}

TEST_F(TelnetLineTest, TheSettingHoldsFromOneInitToTheNext) {
    open_line(false);
    driver->deinit();
    plat_serial_set_telnet(true);
    ASSERT_TRUE(driver->init(0));
    EXPECT_EQ(hex(receive(kOpening.size())), hex(kOpening));
    send(b({IAC, IAC}));
    EXPECT_EQ(hex(keys(2, 300)), hex(b({0xFF})));
    // Reopened after a child program: the offers go again, and a client
    // that has them on already does not answer them.
    driver->deinit();
    ASSERT_TRUE(driver->init(0));
    EXPECT_EQ(hex(receive(kOpening.size())), hex(kOpening));
    driver->deinit();
    plat_serial_set_telnet(false);
    ASSERT_TRUE(driver->init(0));
    send(b({IAC, IAC}));
    EXPECT_EQ(hex(keys(2, 300)), hex(b({0xFF, 0xFF})));
}

}  // namespace
