// The Linux serial driver on a line set up for telnet, with the test as the
// caller's telnet client at the other end of a socket pair; and the same
// line without telnet, where every byte passes as it is.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/serial.h"
#include "platform/telnet.h"
#include "tests/support/serial_line.h"
#include "tests/support/telnet_bytes.h"

namespace {

const std::string kWontTtype = b({IAC, WONT, OPT_TTYPE});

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
    std::string receive(size_t want, int timeout_ms = 2000) { return read_some(caller, want, timeout_ms, driver); }

    PlatformSerialDriver* driver = nullptr;
    int door_end = -1;
    int caller = -1;
};

TEST_F(TelnetLineTest, TheOpeningGoesOutFirstAndOutputHasIacDoubled) {
    open_line(true);
    EXPECT_EQ(hex(receive(kOpening.size())), hex(kOpening));
    EXPECT_EQ(send_through(driver, b({'a', 0xFF, 'b'})).size(), 3u);
    EXPECT_TRUE(driver->transmit_nowait(0xFF));
    EXPECT_EQ(hex(receive(6)), hex(b({'a', 0xFF, 0xFF, 'b', 0xFF, 0xFF})));
}

TEST_F(TelnetLineTest, TheCallersStreamArrivesAsKeysAndCommandsAreAnswered) {
    open_line(true);
    ASSERT_EQ(hex(receive(kOpening.size())), hex(kOpening));
    // A client agreeing to the opening (no answer due), asking for terminal
    // type (refused), then typing with a 0xFF and Enter.
    write_all(caller, kAgreement + b({IAC, DO, OPT_TTYPE, 'h', 'i', IAC, IAC, '\r', '\n', 'x'}));
    EXPECT_EQ(hex(drain_driver(driver, 5)), hex(b({'h', 'i', 0xFF, '\r', 'x'})));
    EXPECT_EQ(hex(receive(64, 200)), hex(kWontTtype));
}

TEST_F(TelnetLineTest, CommandsAloneAreNoInput) {
    open_line(true);
    ASSERT_EQ(hex(receive(kOpening.size())), hex(kOpening));
    write_all(caller,
              b({IAC, TELNET_NOP, IAC, SB, OPT_NAWS, 0, 80, 0, 24, IAC, SE, IAC, TELNET_GA, IAC, DO, OPT_TTYPE}));
    // Once the answer is back, the driver has read all of it.
    ASSERT_EQ(hex(receive(3)), hex(kWontTtype));
    EXPECT_EQ(driver->status() & kInputWaiting, 0);
}

TEST_F(TelnetLineTest, EnterSplitAcrossReadsIsOneKey) {
    open_line(true);
    ASSERT_EQ(hex(receive(kOpening.size())), hex(kOpening));
    for (const std::string& rest : {std::string("\n"), std::string("\0", 1)}) {
        SCOPED_TRACE(hex(rest));
        write_all(caller, "\r");
        ASSERT_EQ(drain_driver(driver, 1), "\r");
        write_all(caller, rest + b({IAC, DO, OPT_TTYPE}));
        ASSERT_EQ(hex(receive(3)), hex(kWontTtype));
        EXPECT_EQ(driver->status() & kInputWaiting, 0);
    }
    write_all(caller, "z");
    EXPECT_EQ(drain_driver(driver, 1), "z");
}

TEST_F(TelnetLineTest, PurgingDropsKeysButAnswersAndKeepsItsPlace) {
    open_line(true);
    ASSERT_EQ(hex(receive(kOpening.size())), hex(kOpening));
    write_all(caller, "typed");
    ASSERT_EQ(drain_driver(driver, 1), "t");  // the rest of the read is held as keys
    // Typed ahead after that: text, a command, and a command cut in two.
    write_all(caller, "ahead" + b({IAC, DO, OPT_TTYPE, 'm', IAC, DO}));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    driver->purge_input();
    EXPECT_EQ(driver->status() & kInputWaiting, 0);
    EXPECT_EQ(hex(receive(3)), hex(kWontTtype));
    // The cut command ends after the purge: its option is no key.
    write_all(caller, b({OPT_TTYPE, 'k'}));
    EXPECT_EQ(hex(drain_driver(driver, 1)), hex("k"));
    EXPECT_EQ(hex(receive(3)), hex(kWontTtype));
}

TEST_F(TelnetLineTest, ALongSubnegotiationGivesNoKeys) {
    open_line(true);
    ASSERT_EQ(hex(receive(kOpening.size())), hex(kOpening));
    write_all(caller, b({IAC, SB, OPT_TTYPE}));
    const std::string junk(4096, 'j');
    for (int i = 0; i < 32; ++i) {
        write_all(caller, junk);
        EXPECT_EQ(drain_driver(driver, 1, 1), "");
    }
    write_all(caller, b({IAC, SE, 'k'}));
    EXPECT_EQ(drain_driver(driver, 2, 500), "k");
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
        ASSERT_EQ(send_through(driver, prefix), prefix);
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
        ASSERT_EQ(send_through(driver, "z"), "z");
        EXPECT_EQ(receive(2, 200), "z");
    }
}

TEST_F(TelnetLineTest, WithoutTelnetEveryBytePassesBothWays) {
    open_line(false);
    EXPECT_EQ(receive(1, 100), "") << "a plain line gets no negotiation";
    const std::string stream = b({IAC, DO, 1, IAC, IAC, '\r', '\n', '\r', 0, IAC, SB, OPT_TTYPE, IAC, SE});
    write_all(caller, stream);
    EXPECT_EQ(hex(drain_driver(driver, stream.size())), hex(stream));
    EXPECT_EQ(receive(1, 100), "") << "nothing is answered";
    EXPECT_EQ(send_through(driver, b({'a', 0xFF, 'b'})).size(), 3u);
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
    write_all(caller, b({IAC, IAC}));
    EXPECT_EQ(hex(drain_driver(driver, 2, 300)), hex(b({0xFF})));
    // Reopened after a child program: the offers go again, and a client
    // that has them on already does not answer them.
    driver->deinit();
    ASSERT_TRUE(driver->init(0));
    EXPECT_EQ(hex(receive(kOpening.size())), hex(kOpening));
    driver->deinit();
    plat_serial_set_telnet(false);
    ASSERT_TRUE(driver->init(0));
    write_all(caller, b({IAC, IAC}));
    EXPECT_EQ(hex(drain_driver(driver, 2, 300)), hex(b({0xFF, 0xFF})));
}

}  // namespace
