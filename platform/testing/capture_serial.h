// A serial driver that records what the door sends and feeds it scripted
// input: the capturing double behind the port operations.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/serial.h"

// A serial port kept in memory: the test fills `input` and sets the flags, and the door's calls
// act on those fields and leave their traces in the others. Bytes read leave `input` from the
// front, while accepted output is appended to `sent`. `full` refuses both kinds of write;
// `accept_limit` shortens block writes alone.
class CaptureSerial : public PlatformSerialDriver {
public:
    bool init(uint8_t port) override {
        ++init_calls;
        init_port = port;
        return present;
    }
    void set_flow(uint8_t flow_byte) override { flow = flow_byte; }
    void set_speed(uint8_t code_and_line) override {
        speed_calls.push_back(code_and_line);
    }
    void deinit() override { ++deinit_calls; }
    uint16_t status() override {
        uint16_t status = 0;
        if (!input.empty()) status |= SERIAL_STATUS_INPUT_WAITING;
        if (output_empty) status |= SERIAL_STATUS_OUTPUT_EMPTY;
        if (carrier) status |= SERIAL_STATUS_CARRIER;
        return status;
    }
    void set_dtr(bool on) override { dtr_calls.push_back(on); }
    void purge_input() override {
        input.clear();
        ++purges;
    }
    uint8_t receive_wait() override {
        // An empty queue gives 0 at once instead of blocking, so a 0 byte in the script looks the
        // same to the caller; `taken_total` grows only for a real one.
        if (input.empty()) return 0;
        uint8_t byte = input.front();
        input.pop_front();
        ++taken_total;
        return byte;
    }
    bool transmit_nowait(uint8_t byte) override {
        if (full) return false;
        sent.push_back(static_cast<char>(byte));
        return true;
    }
    uint16_t write_block_nowait(const uint8_t* buffer, uint16_t count) override {
        if (full) {
            block_calls.push_back(count);
            return 0;
        }
        uint16_t take = count;
        if (accept_limit > 0 && take > accept_limit) take = accept_limit;
        sent.append(reinterpret_cast<const char*>(buffer), take);
        // Records the size asked for, not the size taken: with accept_limit 10, a block of 25 adds
        // 10 bytes to `sent`, stores 25 here and returns 10.
        block_calls.push_back(count);
        return take;
    }

    // A read moves one byte from the queue to the total and leaves the sum alone: 3 taken and 2
    // queued give 5, and after another read 4 and 1 still do.
    uint32_t input_arrivals() override { return static_cast<uint32_t>(taken_total + input.size()); }
    uint16_t read_block_nowait(uint8_t* buffer, uint16_t count) override {
        ++block_reads;
        return PlatformSerialDriver::read_block_nowait(buffer, count);
    }

    bool present = true;
    bool carrier = true;
    bool output_empty = true;
    uint16_t accept_limit = 0;  // 0 = accept everything
    bool full = false;          // the caller has stopped reading: nothing is accepted
    std::string sent;
    std::deque<uint8_t> input;
    int init_calls = 0;
    int deinit_calls = 0;
    int purges = 0;
    int block_reads = 0;
    size_t taken_total = 0;  // bytes of `input` the door has read
    uint8_t init_port = 0xFF;
    uint8_t flow = 0;
    std::vector<uint8_t> speed_calls;
    std::vector<bool> dtr_calls;
    std::vector<uint16_t> block_calls;
};
