// The UART driver and the hardware model's interrupt thread running at the
// same time as the main line: traffic both ways, a flood held back on the
// line, the interrupt-off window, and reopening while bytes arrive. Also run
// under ThreadSanitizer.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "door/serial/port.h"
#include "door/serial/uart.h"
#include "platform/pc_hardware.h"
#include "platform/serial.h"

namespace {

std::string pattern(size_t length, int seed) {
    std::string text;
    text.reserve(length);
    for (size_t i = 0; i < length; ++i) text.push_back(static_cast<char>((i * 7 + static_cast<size_t>(seed)) & 0xFF));
    return text;
}

class UartConcurrentTest : public ::testing::Test {
protected:
    void SetUp() override {
        plat_set_serial_driver(nullptr);
        pc_hw_reset();
        uart_reset_state();
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        const std::string spec = "fd:" + std::to_string(pair[0]);
        pc_hw_attach_uart(0, 0x3F8, 4, spec.c_str());
        ASSERT_EQ(port_create(&port), RC_OK);
        port_set_method(port, PORT_METHOD_UART);
        port_set_rx_size(port, 256);
        port_set_tx_size(port, 512);
        ASSERT_EQ(port_open(port), RC_OK);
    }
    void TearDown() override {
        port_destroy(port);
        uart_reset_state();
        pc_hw_reset();
        plat_use_linux_serial_driver();
        close(pair[0]);
        close(pair[1]);
    }
    int pair[2] = {-1, -1};
    SerialPort* port = nullptr;
};

// The other side sends blocks and waits for each to come back; the door
// echoes what it receives. Every byte makes the round trip once, in order.
TEST_F(UartConcurrentTest, EchoBothWays) {
    constexpr size_t kBlock = 100;
    constexpr int kBlocks = 60;
    const std::string sent = pattern(kBlock * kBlocks, 3);
    std::string echoed;
    std::atomic<bool> done{false};
    std::thread caller([&] {
        for (int b = 0; b < kBlocks; ++b) {
            const std::string block = sent.substr(static_cast<size_t>(b) * kBlock, kBlock);
            if (write(pair[1], block.data(), block.size()) != static_cast<ssize_t>(block.size())) break;
            size_t back = 0;
            char buffer[kBlock];
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (back < kBlock && std::chrono::steady_clock::now() < end) {
                pollfd p{pair[1], POLLIN, 0};
                if (poll(&p, 1, 50) <= 0) continue;
                const ssize_t n = read(pair[1], buffer, kBlock - back);
                if (n <= 0) break;
                echoed.append(buffer, static_cast<size_t>(n));
                back += static_cast<size_t>(n);
            }
            if (back < kBlock) break;
        }
        done.store(true);
    });
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done.load() && std::chrono::steady_clock::now() < end) {
        uint8_t byte = 0;
        if (port_get_byte(port, &byte, false) == RC_OK)
            port_put_byte(port, byte);
        else
            poll(nullptr, 0, 1);
    }
    caller.join();
    EXPECT_EQ(echoed.size(), sent.size());
    EXPECT_TRUE(echoed == sent);
}

// The other side types far faster than the main line reads, which takes
// bytes in bursts with pauses: the full ring holds the line back (RTS off)
// and every byte arrives once and in order.
TEST_F(UartConcurrentTest, AFloodFasterThanTheReaderIsHeldBackNotLost) {
    const std::string sent = pattern(64 * 1024, 5);
    std::atomic<size_t> typed{0};
    std::thread caller([&] {
        size_t done = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (done < sent.size() && std::chrono::steady_clock::now() < end) {
            pollfd p{pair[1], POLLOUT, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            const ssize_t n = write(pair[1], sent.data() + done, std::min<size_t>(4096, sent.size() - done));
            if (n <= 0) break;
            done += static_cast<size_t>(n);
            typed.store(done);
        }
    });
    std::string got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (got.size() < sent.size() && std::chrono::steady_clock::now() < end) {
        uint8_t byte = 0;
        for (int i = 0; i < 100 && port_get_byte(port, &byte, false) == RC_OK; ++i) got.push_back(static_cast<char>(byte));
        EXPECT_LE(uart_rx_count(), 256);
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    caller.join();
    EXPECT_EQ(typed.load(), sent.size());
    ASSERT_EQ(got.size(), sent.size());
    EXPECT_TRUE(got == sent);
}

// While the main line has interrupts off, the routine stays out: the
// receive count cannot move, however much the other side sends.
TEST_F(UartConcurrentTest, InterruptsOffKeepTheRoutineOut) {
    std::atomic<bool> stop{false};
    std::thread flood([&] {
        const std::string chunk(64, 'f');
        while (!stop.load()) {
            pollfd p{pair[1], POLLOUT, 0};
            if (poll(&p, 1, 5) == 1 && write(pair[1], chunk.data(), chunk.size()) <= 0) break;
        }
    });
    int moved_inside = 0;
    int moved_outside = 0;
    for (int round = 0; round < 50; ++round) {
        uint8_t byte;
        for (int i = 0; i < 300 && port_get_byte(port, &byte, false) == RC_OK; ++i) {
        }
        pc_disable_interrupts();
        const int16_t before = uart_rx_count();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        if (uart_rx_count() != before) ++moved_inside;
        pc_enable_interrupts();
        const int16_t after_enable = uart_rx_count();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        if (uart_rx_count() != after_enable) ++moved_outside;
    }
    stop.store(true);
    flood.join();
    EXPECT_EQ(moved_inside, 0);
    EXPECT_GT(moved_outside, 0);  // the flood did reach the ring meanwhile
}

// Closing and opening again while bytes keep arriving and the main line
// keeps sending: nothing is torn, and the port works afterwards.
TEST_F(UartConcurrentTest, ReopenUnderTraffic) {
    std::atomic<bool> stop{false};
    std::thread caller([&] {
        const std::string chunk(32, 'c');
        char buffer[512];
        while (!stop.load()) {
            pollfd p[1] = {{pair[1], POLLIN | POLLOUT, 0}};
            if (poll(p, 1, 5) <= 0) continue;
            if ((p[0].revents & POLLIN) != 0 && read(pair[1], buffer, sizeof buffer) <= 0) break;
            if ((p[0].revents & POLLOUT) != 0 && write(pair[1], chunk.data(), chunk.size()) <= 0) break;
        }
    });
    const std::string out = pattern(200, 1);
    for (int round = 0; round < 40; ++round) {
        port_put_block(port, reinterpret_cast<const uint8_t*>(out.data()), static_cast<int16_t>(out.size()));
        uint8_t byte;
        for (int i = 0; i < 50; ++i) port_get_byte(port, &byte, false);
        uint8_t carrier = 0;
        port_carrier(port, &carrier);
        EXPECT_EQ(carrier, 0x80);
        port_close(port);
        ASSERT_EQ(port_open(port), RC_OK);
    }
    stop.store(true);
    caller.join();
    // Quiet again: take what the line still holds back (a full ring holds
    // the sender, it does not lose its bytes), then one byte through.
    for (int round = 0; round < 100000; ++round) {
        // Settled with an empty ring: the line holds nothing back any more.
        // An unsettled look (a slow machine) proves nothing either way.
        if (pc_hw_settle(2000) && uart_rx_count() == 0) break;
        uart_flush_rx();
    }
    ASSERT_EQ(uart_rx_count(), 0);
    char buffer[4096];
    while (true) {
        pollfd p{pair[1], POLLIN, 0};
        if (poll(&p, 1, 50) <= 0 || read(pair[1], buffer, sizeof buffer) <= 0) break;
    }
    ASSERT_EQ(write(pair[1], "!", 1), 1);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    uint8_t byte = 0;
    ResultCode rc = RC_NO_DATA;
    while (rc != RC_OK && std::chrono::steady_clock::now() < end) {
        rc = port_get_byte(port, &byte, false);
        if (rc != RC_OK) poll(nullptr, 0, 1);
    }
    EXPECT_EQ(rc, RC_OK);
    EXPECT_EQ(byte, '!');
}

}  // namespace
