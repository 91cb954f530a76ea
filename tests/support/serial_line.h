// Both ends of a serial line in a test: the caller's end is a descriptor the
// test reads and writes, the door's end is the serial driver, asked the way
// the door's kernel asks it. Every wait has a time limit, so that a driver
// that stops working fails the test instead of hanging it.
#pragma once

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "platform/serial.h"

// Bits of the driver's status word.
inline constexpr uint16_t kInputWaiting = 0x0100;
inline constexpr uint16_t kOutputEmpty = 0x4000;
inline constexpr uint16_t kCarrier = 0x0080;

// What arrives on `fd` within the time, up to `want` bytes. With `asking`,
// that driver's status is asked between short waits meanwhile, as the door's
// kernel does, for a driver that does its work (answers to the caller, say)
// when asked.
inline std::string read_some(int fd, size_t want, int timeout_ms = 2000, PlatformSerialDriver* asking = nullptr) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (got.size() < want && std::chrono::steady_clock::now() < end) {
        if (asking != nullptr) asking->status();
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, asking != nullptr ? 5 : 20) <= 0) continue;
        char buffer[4096];
        const ssize_t n = read(fd, buffer, std::min(sizeof buffer, want - got.size()));
        if (n <= 0) break;
        got.append(buffer, static_cast<size_t>(n));
    }
    return got;
}

inline void write_all(int fd, const std::string& bytes) {
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// The keys the driver offers within the time, up to `want`, taken through
// its status and receive calls.
inline std::string drain_driver(PlatformSerialDriver* driver, size_t want, int timeout_ms = 2000) {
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

// Hands `text` to the driver in blocks of at most `piece` bytes, retrying
// what it refuses, until all is taken or the time is up. Returns what was
// taken.
inline std::string send_through(PlatformSerialDriver* driver, const std::string& text, size_t piece = UINT16_MAX,
                                int timeout_ms = 2000) {
    size_t done = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (done < text.size() && std::chrono::steady_clock::now() < end) {
        const size_t count = std::min({piece, text.size() - done, size_t{UINT16_MAX}});
        done += driver->write_block_nowait(reinterpret_cast<const uint8_t*>(text.data()) + done,
                                           static_cast<uint16_t>(count));
    }
    return text.substr(0, done);
}

// Whether the status bits in `mask` come to read `want` within the time.
inline bool wait_for_status(PlatformSerialDriver* driver, uint16_t mask, uint16_t want, int timeout_ms = 2000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
        if ((driver->status() & mask) == want) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}
