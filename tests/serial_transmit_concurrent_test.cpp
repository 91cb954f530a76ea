// The Linux driver's transmit buffer and its thread: output written in many
// small pieces arrives whole and in order while the other side reads at its
// own pace, closing delivers what is still buffered, and a line that goes
// away in the middle of a stream refuses the rest at once, its carrier gone,
// without blocking the door.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "platform/serial.h"
#include "tests/support/serial_line.h"

namespace {

std::string pattern(size_t size) {
    std::string text;
    for (size_t i = 0; i < size; ++i) text.push_back(static_cast<char>('A' + (i * 7 + i / 97) % 26));
    return text;
}

// Where two texts of one length first differ, with what each has there.
std::string first_difference(const std::string& got, const std::string& expected) {
    const auto at = std::mismatch(got.begin(), got.end(), expected.begin(), expected.end());
    if (at.first == got.end()) return "no difference";
    const size_t offset = static_cast<size_t>(at.first - got.begin());
    const size_t found = expected.find(got.substr(offset, 64));
    return "first difference at byte " + std::to_string(offset) + " of " + std::to_string(expected.size()) +
           "; the bytes there are the expected ones of byte " +
           (found == std::string::npos ? std::string("(none)") : std::to_string(found));
}

class SerialTransmitTest : public ::testing::Test {
protected:
    void SetUp() override {
        plat_use_linux_serial_driver();
        driver = plat_serial_driver();
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        int small = 4096;
        setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        const std::string spec = "fd:" + std::to_string(pair[0]);
        plat_serial_set_line(spec.c_str());
        ASSERT_TRUE(driver->init(0));
    }
    void TearDown() override {
        driver->deinit();
        plat_serial_set_line("");
        for (int fd : pair)
            if (fd >= 0) close(fd);
    }
    PlatformSerialDriver* driver = nullptr;
    int pair[2] = {-1, -1};
};

TEST_F(SerialTransmitTest, SmallPiecesArriveWholeWithASlowReader) {
    const std::string text = pattern(300000);  // several times the buffer
    std::string got;
    std::thread reader([&] {
        while (got.size() < text.size()) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
            std::string part = read_some(pair[1], std::min<size_t>(4096, text.size() - got.size()), 5000);
            if (part.empty()) break;
            got += part;
        }
    });
    for (size_t piece : {1, 7, 61, 4000}) send_through(driver, text.substr(0, text.size() / 4), piece, 10000);
    send_through(driver, text.substr(text.size() / 4 * 4), 13, 10000);
    reader.join();
    std::string expected;
    for (int i = 0; i < 4; ++i) expected += text.substr(0, text.size() / 4);
    expected += text.substr(text.size() / 4 * 4);
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected) << first_difference(got, expected);
    // Everything handed over: the driver reports its output empty again.
    EXPECT_TRUE(wait_for_status(driver, kOutputEmpty, kOutputEmpty));
}

// Whatever gathering the transmitter does while a stream comes in, the last
// bytes of a stream, and a lone piece after a pause, reach the line with no
// further call into the driver: a door that prints and then computes must
// not leave its caller looking at half a line.
TEST_F(SerialTransmitTest, EndOfAStreamAndALonePieceArriveWithoutFurtherCalls) {
    struct Case {
        size_t stream;  // bytes put in small pieces before the tail
        size_t piece;
    };
    for (const Case& c : {Case{0, 1}, Case{3000, 5}, Case{9000, 61}, Case{150000, 37}}) {
        const std::string text = pattern(c.stream) + "<tail>";
        std::string received;
        std::thread drain([&] { received = read_some(pair[1], text.size(), 3000); });
        send_through(driver, text, c.piece, 10000);
        drain.join();  // no status(), no deinit(): nothing nudges the transmitter
        ASSERT_EQ(received.size(), text.size()) << "stream of " << c.stream;
        EXPECT_TRUE(received == text) << "stream of " << c.stream << ": " << first_difference(received, text);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // a pause before the next case
    }
}

TEST_F(SerialTransmitTest, ClosingDeliversWhatIsStillBuffered) {
    const std::string text = pattern(40000);  // more than the socket holds
    send_through(driver, text, 50, 10000);
    std::string got;
    std::thread reader([&] { got = read_some(pair[1], text.size(), 5000); });
    driver->deinit();  // returns once the buffer reached the line
    reader.join();
    EXPECT_EQ(got.size(), text.size());
    EXPECT_TRUE(got == text);
}

TEST_F(SerialTransmitTest, LineGoneMidStreamEndsTheStreamAtOnce) {
    const std::string text = pattern(200000);
    std::thread closer([&] {
        read_some(pair[1], 10000, 5000);
        close(pair[1]);
        pair[1] = -1;
    });
    const auto start = std::chrono::steady_clock::now();
    // Written as the door's port layer writes: a refusal is followed by a
    // look at the carrier, and the stream ends when it has gone.
    size_t done = 0;
    while (done < text.size() && std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
        const auto count = static_cast<uint16_t>(std::min<size_t>(100, text.size() - done));
        const uint16_t taken = driver->write_block_nowait(reinterpret_cast<const uint8_t*>(text.data()) + done, count);
        done += taken;
        if (taken == 0 && (driver->status() & kCarrier) == 0) break;
    }
    closer.join();
    EXPECT_LT(done, text.size()) << "what the line never took was not refused";
    EXPECT_TRUE(wait_for_status(driver, kCarrier, 0));
    EXPECT_NE(driver->status() & kOutputEmpty, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    // From now on every write is refused at once.
    const auto refusing = std::chrono::steady_clock::now();
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(driver->write_block_nowait(reinterpret_cast<const uint8_t*>("x"), 1), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - refusing, std::chrono::milliseconds(100));
}

}  // namespace
