// The UART driver against the PC hardware model, with a socket pair as the
// line: registers, the interrupt controllers, the vector, the rings and flow
// control.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"

#include "door/serial/port.h"
#include "door/serial/uart.h"
#include "platform/pc_hardware.h"
#include "platform/serial.h"

namespace {

int idle_calls = 0;
void count_idle() { ++idle_calls; }
void other_handler() {}

std::string read_some(int fd, size_t want, int timeout_ms = 2000) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (got.size() < want && std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        char buffer[4096];
        const ssize_t n = read(fd, buffer, std::min(sizeof buffer, want - got.size()));
        if (n <= 0) break;
        got.append(buffer, static_cast<size_t>(n));
    }
    return got;
}

// Whatever is readable now, without waiting for more.
std::string read_now(int fd) {
    std::string got;
    char buffer[512];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0) break;
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        got.append(buffer, static_cast<size_t>(n));
    }
    return got;
}

void write_all(int fd, const std::string& text) {
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

bool wait_until(const std::function<bool()>& done, int timeout_ms = 2000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        poll(nullptr, 0, 1);
    }
    return done();
}

std::vector<PcIoWrite> writes_to(const std::vector<PcIoWrite>& trace, uint16_t port) {
    std::vector<PcIoWrite> found;
    for (const PcIoWrite& w : trace)
        if (w.port == port) found.push_back(w);
    return found;
}

class UartTest : public ::testing::Test {
protected:
    void SetUp() override {
        idle_calls = 0;
        plat_set_serial_driver(nullptr);
        pc_hw_reset();
        uart_reset_state();
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        spec = "fd:" + std::to_string(pair[0]);
    }
    void TearDown() override {
        port_destroy(port);
        uart_reset_state();
        pc_hw_reset();
        plat_use_linux_serial_driver();
        close(pair[0]);
        if (pair[1] >= 0) close(pair[1]);
    }
    void attach(uint8_t com = 0, uint16_t base = 0x3F8, uint8_t irq = 4, bool fifo = true) {
        pc_hw_attach_uart(com, base, irq, spec.c_str(), fifo);
    }
    // A port for COM1 at the model's UART, UART method, flow default.
    SerialPort* make_port(int16_t rx_size = 256, int16_t tx_size = 1024) {
        EXPECT_EQ(port_create(&port), RC_OK);
        port_set_method(port, PORT_METHOD_UART);
        port_set_rx_size(port, rx_size);
        port_set_tx_size(port, tx_size);
        port_set_idle_callback(port, count_idle);
        return port;
    }
    uint8_t reg(unsigned offset) { return pc_inportb(static_cast<uint16_t>(port->base_address + offset)); }
    std::string take_all() {
        std::string got;
        uint8_t byte = 0;
        while (port_get_byte(port, &byte, false) == RC_OK) got.push_back(static_cast<char>(byte));
        return got;
    }

    int pair[2] = {-1, -1};
    std::string spec;
    SerialPort* port = nullptr;
};

TEST_F(UartTest, BiosWordsFollowTheLine) {
    struct Case {
        const char* name;
        uint8_t attached_com;
        bool line_ok;
        uint8_t asked;
        uint16_t word;
    };
    const std::vector<Case> cases = {
        {"COM1 with its line", 0, true, 0, 0x3F8},
        {"COM2 with its line", 1, true, 1, 0x2F8},
        {"COM4 with its line", 3, true, 3, 0x2E8},
        {"COM2 missing device", 1, false, 1, 0},
        {"another port", 1, true, 0, 0},
        {"COM5 has no word", 4, true, 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pc_hw_attach_uart(c.attached_com, 0x2F8, 3, c.line_ok ? spec.c_str() : "/nonexistent/ttyS1");
        EXPECT_EQ(pc_bios_com_address(c.asked), c.word);
    }
    pc_hw_reset();
    EXPECT_EQ(pc_bios_com_address(0), 0);
}

TEST_F(UartTest, NothingAnswersWhereTheLineCannotBeOpened) {
    spec = "/nonexistent/ttyS1";
    attach(1, 0x2F8, 3);
    make_port();
    port_set_number(port, 1);
    EXPECT_EQ(port->base_address, 0x2F8);  // the BIOS word is 0: fixed table
    pc_set_vector(0x0B, other_handler);
    pc_hw_trace_writes(true);
    EXPECT_EQ(port_open(port), RC_NO_UART);
    EXPECT_EQ(port->is_open, 0);
    EXPECT_EQ(pc_inportb(0x2F9), 0xFF);
    // Nothing beyond the probe of the interrupt-enable register was touched.
    const auto trace = pc_hw_traced_writes();
    ASSERT_EQ(trace.size(), 1u);
    EXPECT_EQ(trace[0].port, 0x2F9);
    EXPECT_EQ(pc_get_vector(0x0B), other_handler);
    EXPECT_EQ(pc_inportb(0x21), 0xB8);
}

TEST_F(UartTest, NoAddressForHighPortNumbers) {
    attach();
    make_port();
    port_set_number(port, 8);
    EXPECT_EQ(port_open(port), RC_NO_PORT_ADDRESS);
    port_set_address(port, 0x3F8);
    port_set_irq(port, 4);
    EXPECT_EQ(port_open(port), RC_OK);
    EXPECT_EQ(port_get_method(port), PORT_METHOD_UART);
}

TEST_F(UartTest, InterruptLineSetsVectorMaskAndEndOfInterrupt) {
    struct Case {
        uint8_t irq;
        uint8_t vector;
        uint16_t mask_port;
        uint8_t bit;
        std::vector<uint16_t> eois;
    };
    const std::vector<Case> cases = {
        {4, 0x0C, 0x21, 0x10, {0x20}},
        {3, 0x0B, 0x21, 0x08, {0x20}},
        {7, 0x0F, 0x21, 0x80, {0x20}},
        {9, 0x71, 0xA1, 0x02, {0xA0, 0x20}},
        {15, 0x77, 0xA1, 0x80, {0xA0, 0x20}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.irq));
        uart_reset_state();
        port_destroy(port);
        port = nullptr;
        attach(0, 0x3F8, c.irq);
        make_port();
        port_set_irq(port, c.irq);
        pc_set_vector(c.vector, other_handler);
        const uint8_t mask_before = pc_inportb(c.mask_port);
        ASSERT_EQ(port_open(port), RC_OK);

        const UartSnapshot s = uart_snapshot();
        EXPECT_EQ(s.vector, c.vector);
        EXPECT_EQ(s.pic_mask_port, c.mask_port);
        EXPECT_EQ(s.irq_mask_bit, c.bit);
        EXPECT_EQ(s.first_eoi_port, c.eois[0]);
        EXPECT_EQ(s.second_eoi_port, c.eois.size() > 1 ? c.eois[1] : 0);
        EXPECT_EQ(pc_get_vector(c.vector), uart_isr);
        EXPECT_EQ(pc_inportb(c.mask_port) & c.bit, 0);

        // One received byte: one interrupt, ended at each controller in turn.
        pc_hw_trace_writes(true);
        write_all(pair[1], "A");
        ASSERT_TRUE(wait_until([] { return uart_rx_count() == 1; }));
        ASSERT_TRUE(pc_hw_settle(2000));
        std::vector<uint16_t> eois;
        for (const PcIoWrite& w : pc_hw_traced_writes())
            if ((w.port == 0x20 || w.port == 0xA0) && w.value == 0x20) eois.push_back(w.port);
        EXPECT_EQ(eois, c.eois);
        EXPECT_EQ(pc_hw_in_service(false), 0);
        EXPECT_EQ(pc_hw_in_service(true), 0);
        EXPECT_EQ(take_all(), "A");

        port_close(port);
        EXPECT_EQ(pc_get_vector(c.vector), other_handler);
        EXPECT_EQ(pc_inportb(c.mask_port), mask_before);
    }
}

TEST_F(UartTest, DivisorWrittenOnlyForSpeedsThatDivide) {
    struct Case {
        uint32_t bps;
        bool written;
        uint8_t low, high;
    };
    const std::vector<Case> cases = {
        {9600, true, 12, 0}, {115200, true, 1, 0},   {2400, true, 48, 0},
        {50, true, 0x00, 0x09}, {110, false, 0, 0},  {230400, false, 0, 0},
        {0, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bps);
        uart_reset_state();
        port_destroy(port);
        port = nullptr;
        attach();
        make_port();
        port_set_bps(port, c.bps);
        pc_hw_trace_writes(true);
        ASSERT_EQ(port_open(port), RC_OK);
        const auto trace = pc_hw_traced_writes();
        // The divisor latch is reached only through LCR bit 7.
        std::vector<PcIoWrite> latch;
        bool dlab = false;
        for (const PcIoWrite& w : trace) {
            if (w.port == 0x3FB) dlab = (w.value & 0x80) != 0;
            else if (dlab && (w.port == 0x3F8 || w.port == 0x3F9)) latch.push_back(w);
        }
        if (c.written) {
            ASSERT_EQ(latch.size(), 2u);
            EXPECT_EQ(latch[0].port, 0x3F8);
            EXPECT_EQ(latch[0].value, c.low);
            EXPECT_EQ(latch[1].port, 0x3F9);
            EXPECT_EQ(latch[1].value, c.high);
        } else {
            EXPECT_TRUE(latch.empty());
        }
        EXPECT_FALSE(dlab);           // the latch is closed again
        EXPECT_EQ(reg(3), 0x03);      // 8N1
        port_close(port);
    }
}

TEST_F(UartTest, FifoControl) {
    struct Case {
        uint8_t fifo_control;
        bool has_fifo;
        uint8_t present;
        std::vector<uint8_t> fcr_writes;  // at open, then flush rx, flush tx
    };
    const std::vector<Case> cases = {
        {0x00, true, 0x00, {}},
        {0x40, true, 0x00, {}},  // bit 0 clear: left alone
        {0x41, true, 0xC0, {0x41, 0x43, 0x45}},
        {0xC1, true, 0xC0, {0xC1, 0xC3, 0xC5}},
        {0x81, false, 0x00, {0x81}},  // a UART without FIFO reads back 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.fifo_control));
        uart_reset_state();
        port_destroy(port);
        port = nullptr;
        attach(0, 0x3F8, 4, c.has_fifo);
        make_port();
        port_set_fifo_control(port, c.fifo_control);
        pc_hw_trace_writes(true);
        ASSERT_EQ(port_open(port), RC_OK);
        EXPECT_EQ(uart_snapshot().fifo_present, c.present);
        uart_flush_rx();
        uart_flush_tx();
        std::vector<uint8_t> fcr;
        for (const PcIoWrite& w : writes_to(pc_hw_traced_writes(), 0x3FA)) fcr.push_back(w.value);
        EXPECT_EQ(fcr, c.fcr_writes);
        port_close(port);
    }
}

TEST_F(UartTest, BytesBothWays) {
    attach();
    make_port(256, 64);
    port_set_bps(port, 38400);
    ASSERT_EQ(port_open(port), RC_OK);
    EXPECT_EQ(port->is_open, 1);
    EXPECT_EQ(reg(4) & 0x0A, 0x0A);  // RTS and OUT2 on

    write_all(pair[1], "hello");
    ASSERT_TRUE(wait_until([] { return uart_rx_count() == 5; }));
    int16_t waiting = 0;
    port_rx_waiting(port, &waiting);
    EXPECT_EQ(waiting, 5);
    EXPECT_EQ(take_all(), "hello");

    // More than the 64-byte ring holds, so the block waits for room and the
    // ring wraps; every byte arrives once and in order.
    std::string text;
    for (int i = 0; i < 700; ++i) text.push_back(static_cast<char>('a' + i % 26));
    EXPECT_EQ(port_put_block(port, reinterpret_cast<const uint8_t*>(text.data()), 700), RC_OK);
    EXPECT_GT(idle_calls, 0);
    port_put_byte(port, '!');
    EXPECT_EQ(read_some(pair[1], 701), text + "!");
    ASSERT_TRUE(wait_until([] { return uart_tx_count() == 0; }));
}

TEST_F(UartTest, GetByteWithoutWaitOnEmptyRingCallsNothing) {
    attach();
    make_port();
    ASSERT_EQ(port_open(port), RC_OK);
    uint8_t byte = 0x77;
    EXPECT_EQ(port_get_byte(port, &byte, false), RC_NO_DATA);
    EXPECT_EQ(byte, 0x77);
    EXPECT_EQ(idle_calls, 0);
}

TEST_F(UartTest, GetBlockTakesTheRingInOrderAcrossItsWrap) {
    attach();
    make_port(16);
    ASSERT_EQ(port_open(port), RC_OK);
    uint8_t bytes[32] = {};
    int16_t got = 0;
    std::string all;
    for (int round = 0; round < 3; ++round) {
        const std::string sent = std::string("0123456789").substr(0, 7 + round);
        write_all(pair[1], sent);
        ASSERT_TRUE(wait_until([&] { return uart_rx_count() == static_cast<int16_t>(sent.size()); }));
        ASSERT_EQ(port_get_block(port, bytes, 5, &got), RC_OK);
        EXPECT_EQ(got, 5);
        std::string taken(reinterpret_cast<char*>(bytes), 5);
        ASSERT_EQ(port_get_block(port, bytes, sizeof bytes, &got), RC_OK);
        taken.append(reinterpret_cast<char*>(bytes), static_cast<size_t>(got));
        EXPECT_EQ(taken, sent) << round;
    }
    ASSERT_EQ(port_get_block(port, bytes, sizeof bytes, &got), RC_OK);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(idle_calls, 0);
}

TEST_F(UartTest, GetByteWithWaitServesTheIdleCallback) {
    attach();
    make_port();
    ASSERT_EQ(port_open(port), RC_OK);
    static int peer;
    peer = pair[1];
    port_set_idle_callback(port, [] {
        if (idle_calls++ == 2) {
            const char byte = 'w';
            [[maybe_unused]] ssize_t n = write(peer, &byte, 1);
        }
    });
    uint8_t byte = 0;
    EXPECT_EQ(port_get_byte(port, &byte, true), RC_OK);
    EXPECT_EQ(byte, 'w');
    EXPECT_GE(idle_calls, 3);
}

TEST_F(UartTest, RtsFollowsTheReceiveRing) {
    attach();
    make_port(256);
    ASSERT_EQ(port_open(port), RC_OK);
    EXPECT_EQ(uart_snapshot().rx_high_water, 192);
    EXPECT_EQ(uart_snapshot().rx_low_water, 64);
    write_all(pair[1], std::string(192, 'r'));
    ASSERT_TRUE(wait_until([] { return uart_rx_count() == 192; }));
    EXPECT_NE(pc_hw_modem_outputs() & 0x02, 0);  // 192 held, but not yet arrived at 192
    write_all(pair[1], "s");
    ASSERT_TRUE(wait_until([] { return uart_rx_count() == 193; }));
    EXPECT_EQ(pc_hw_modem_outputs() & 0x02, 0);

    uint8_t byte = 0;
    for (int i = 0; i < 128; ++i) ASSERT_EQ(port_get_byte(port, &byte, false), RC_OK);
    EXPECT_EQ(uart_rx_count(), 65);
    EXPECT_EQ(pc_hw_modem_outputs() & 0x02, 0);
    ASSERT_EQ(port_get_byte(port, &byte, false), RC_OK);
    EXPECT_EQ(uart_rx_count(), 64);
    EXPECT_NE(pc_hw_modem_outputs() & 0x02, 0);
}

TEST_F(UartTest, NoRtsChangesWithoutFlowControl) {
    attach();
    make_port(16);
    port_set_flow(port, 0x00);
    ASSERT_EQ(port_open(port), RC_OK);
    write_all(pair[1], std::string(15, 'n'));
    ASSERT_TRUE(wait_until([] { return uart_rx_count() == 15; }));
    EXPECT_NE(pc_hw_modem_outputs() & 0x02, 0);
}

TEST_F(UartTest, FullReceiveRingDropsWhatFollows) {
    attach();
    make_port(16);
    port_set_flow(port, 0x00);  // nothing holds the line back
    ASSERT_EQ(port_open(port), RC_OK);
    std::string sent;
    for (int i = 0; i < 40; ++i) sent.push_back(static_cast<char>('A' + i));
    write_all(pair[1], sent);
    ASSERT_TRUE(wait_until([] { return uart_rx_count() == 16; }));
    ASSERT_TRUE(pc_hw_settle(2000));
    EXPECT_EQ(uart_rx_count(), 16);
    EXPECT_EQ(take_all(), sent.substr(0, 16));
}

// A caller who types far more than the receive ring holds, while the door
// reads nothing: RTS goes off, the line holds the rest back, and the door
// gets every byte in order once it reads.
TEST_F(UartTest, AFloodIsHeldBackOnTheLineNotLost) {
    attach();
    make_port(256);
    ASSERT_EQ(port_open(port), RC_OK);
    std::string sent;
    for (int i = 0; i < 4096; ++i) sent.push_back(static_cast<char>('A' + i * 7 % 26));
    write_all(pair[1], sent);
    ASSERT_TRUE(wait_until([] { return uart_rx_count() >= 192; }));
    ASSERT_TRUE(pc_hw_settle(2000));
    EXPECT_LE(uart_rx_count(), 256);
    EXPECT_EQ(pc_hw_modem_outputs() & 0x02, 0) << "RTS stays off while the ring is full";
    std::string got;
    ASSERT_TRUE(wait_until([&] {
        got += take_all();
        return got.size() >= sent.size();
    }, 5000)) << got.size() << " of " << sent.size() << " bytes came";
    EXPECT_TRUE(got == sent);
}

// Purging a ring that held the line back lets the line send again: only a
// read that takes a byte would otherwise raise RTS.
TEST_F(UartTest, PurgingAFullRingLetsTheLineSendAgain) {
    attach();
    make_port(256);
    ASSERT_EQ(port_open(port), RC_OK);
    write_all(pair[1], std::string(1000, 'p'));
    ASSERT_TRUE(wait_until([] { return uart_rx_count() >= 192; }));
    ASSERT_TRUE(pc_hw_settle(2000));
    ASSERT_EQ(pc_hw_modem_outputs() & 0x02, 0);
    port_purge_input(port);
    // RTS is up again; the model's thread may already have filled the ring
    // and put it down once more, which shows the same.
    EXPECT_TRUE((pc_hw_modem_outputs() & 0x02) != 0 || uart_rx_count() > 0);
    EXPECT_TRUE(wait_until([] { return uart_rx_count() > 0; })) << "the line never sent again";
}

// A block waiting for room in a ring the line does not empty (CTS held off)
// ends on the turn on which the carrier is found gone.
TEST_F(UartTest, AWaitForRoomEndsWhenTheCarrierGoes) {
    attach();
    pc_hw_set_modem_inputs(false, true);
    make_port(256, 16);
    ASSERT_EQ(port_open(port), RC_OK);
    port_set_idle_callback(port, [] {
        ++idle_calls;
        if (idle_calls == 3) pc_hw_set_modem_inputs(false, false);
        if (idle_calls == 50) pc_hw_set_modem_inputs(true, true);  // a wait that missed it ends here
    });
    const std::string text(64, 'w');
    for (const bool block : {true, false}) {
        SCOPED_TRACE(block ? "block" : "byte");
        idle_calls = 0;
        pc_hw_set_modem_inputs(false, true);
        uart_flush_tx();
        if (block) {
            EXPECT_EQ(port_put_block(port, reinterpret_cast<const uint8_t*>(text.data()), 64), RC_OK);
        } else {
            for (int i = 0; i < 16; ++i) port_put_byte(port, 'w');
            EXPECT_EQ(idle_calls, 0);
            EXPECT_EQ(port_put_byte(port, 'w'), RC_OK);
        }
        EXPECT_EQ(idle_calls, 3);
    }
}

TEST_F(UartTest, CtsHoldsAndResumesTransmission) {
    attach();
    pc_hw_set_modem_inputs(false, true);
    make_port();
    ASSERT_EQ(port_open(port), RC_OK);
    EXPECT_EQ(uart_snapshot().tx_held, 1);
    const std::string text = "held back";
    port_put_block(port, reinterpret_cast<const uint8_t*>(text.data()), static_cast<int16_t>(text.size()));
    ASSERT_TRUE(pc_hw_settle(2000));
    EXPECT_EQ(read_now(pair[1]), "");
    EXPECT_EQ(uart_tx_count(), static_cast<int16_t>(text.size()));

    pc_hw_set_modem_inputs(true, true);  // delta-CTS interrupt
    EXPECT_EQ(read_some(pair[1], text.size()), text);
    EXPECT_EQ(uart_snapshot().tx_held, 0);

    pc_hw_set_modem_inputs(false, true);
    ASSERT_TRUE(wait_until([] { return uart_snapshot().tx_held == 1; }));
    port_put_byte(port, 'x');
    ASSERT_TRUE(pc_hw_settle(2000));
    EXPECT_EQ(read_now(pair[1]), "");
}

TEST_F(UartTest, CarrierCheckDoesNotSwallowTheReturnOfCts) {
    attach();
    pc_hw_set_modem_inputs(false, true);
    make_port();
    ASSERT_EQ(port_open(port), RC_OK);
    port_put_byte(port, 'c');
    ASSERT_TRUE(pc_hw_settle(2000));
    // CTS comes back while the interrupt cannot get through, and the main
    // line reads the MSR for carrier first, which clears the change bit.
    pc_outportb(0x21, static_cast<uint8_t>(pc_inportb(0x21) | 0x10));
    pc_hw_set_modem_inputs(true, true);
    uint8_t carrier = 0;
    port_carrier(port, &carrier);
    EXPECT_EQ(carrier, 0x80);
    pc_outportb(0x21, static_cast<uint8_t>(pc_inportb(0x21) & ~0x10));
    EXPECT_EQ(read_some(pair[1], 1), "c");
}

TEST_F(UartTest, CarrierAndDtr) {
    attach();
    make_port();
    ASSERT_EQ(port_open(port), RC_OK);
    uint8_t carrier = 0;
    port_carrier(port, &carrier);
    EXPECT_EQ(carrier, 0x80);
    pc_hw_set_modem_inputs(true, false);
    port_carrier(port, &carrier);
    EXPECT_EQ(carrier, 0);
    pc_hw_set_modem_inputs(true, true);

    port_set_dtr(port, true);
    EXPECT_NE(reg(4) & 0x01, 0);
    // Lowering DTR hangs the line up: the caller sees the end and carrier goes.
    port_set_dtr(port, false);
    EXPECT_EQ(reg(4) & 0x01, 0);
    char byte;
    EXPECT_EQ(read(pair[1], &byte, 1), 0);
    port_carrier(port, &carrier);
    EXPECT_EQ(carrier, 0);
}

TEST_F(UartTest, CarrierGoesWhenTheOtherSideCloses) {
    attach();
    make_port();
    ASSERT_EQ(port_open(port), RC_OK);
    close(pair[1]);
    pair[1] = -1;
    ASSERT_TRUE(wait_until([this] {
        uint8_t carrier = 0x80;
        port_carrier(port, &carrier);
        return carrier == 0;
    }));
    // Output to a line that has gone does not pile up.
    const std::string text(3000, 'z');
    port_put_block(port, reinterpret_cast<const uint8_t*>(text.data()), 3000);
    EXPECT_TRUE(wait_until([] { return uart_tx_count() == 0; }));
}

TEST_F(UartTest, OpenCloseOpenRestoresTheMachineAndKeepsTheRings) {
    attach();
    make_port();
    pc_set_vector(0x0C, other_handler);
    pc_outportb(0x3FC, 0x01);  // the BBS left DTR only
    const uint8_t mcr_before = reg(4);
    const uint8_t ier_before = reg(1);
    ASSERT_EQ(port_open(port), RC_OK);
    const uint8_t* rx = uart_snapshot().rx_buffer;
    const uint8_t* tx = uart_snapshot().tx_buffer;
    ASSERT_NE(rx, nullptr);
    EXPECT_EQ(reg(4), 0x0B);  // DTR kept, RTS and OUT2 on
    EXPECT_EQ(reg(1), 0x09);

    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // Another bit of the mask changes while the port is open: only the
        // port's own bit is put back.
        pc_outportb(0x21, static_cast<uint8_t>(pc_inportb(0x21) | 0x01));
        port_close(port);
        EXPECT_EQ(port->is_open, 0);
        EXPECT_EQ(pc_get_vector(0x0C), other_handler);
        EXPECT_EQ(pc_inportb(0x21), 0xB9);
        EXPECT_EQ(reg(4), mcr_before);
        EXPECT_EQ(reg(1), ier_before);
        pc_outportb(0x21, 0xB8);

        ASSERT_EQ(port_open(port), RC_OK);
        EXPECT_EQ(pc_get_vector(0x0C), uart_isr);
        EXPECT_EQ(pc_inportb(0x21) & 0x10, 0);
        EXPECT_EQ(uart_snapshot().rx_buffer, rx);
        EXPECT_EQ(uart_snapshot().tx_buffer, tx);
    }
    // Still working after the reopenings.
    write_all(pair[1], "again");
    ASSERT_TRUE(wait_until([] { return uart_rx_count() == 5; }));
    EXPECT_EQ(take_all(), "again");
}

TEST_F(UartTest, BadRingSizesAreRefused) {
    attach();
    make_port(0, 1024);
    EXPECT_EQ(port_open(port), RC_NO_ROOM);
    port_set_rx_size(port, -5);
    EXPECT_EQ(port_open(port), RC_NO_ROOM);
    EXPECT_EQ(pc_get_vector(0x0C), nullptr);
}

TEST_F(UartTest, PortDestroyedWhileOpenTakesTheRoutineOff) {
    attach();
    make_port();
    pc_set_vector(0x0C, other_handler);
    ASSERT_EQ(port_open(port), RC_OK);
    port_destroy(port);
    port = nullptr;
    EXPECT_EQ(pc_get_vector(0x0C), other_handler);
    EXPECT_EQ(uart_snapshot().rx_buffer, nullptr);
    // Input arriving now finds no routine and no rings.
    write_all(pair[1], "late");
    EXPECT_TRUE(pc_hw_settle(2000));
}

double release_ms() {
    const auto start = std::chrono::steady_clock::now();
    plat_clock().release_time_slice();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

TEST_F(UartTest, WaitsWakeOnInputAndNotOnOutput) {
    attach();
    make_port();
    ASSERT_EQ(port_open(port), RC_OK);
    // Output alone leaves nothing that would wake a waiting door at once.
    const std::string text(500, 'o');
    port_put_block(port, reinterpret_cast<const uint8_t*>(text.data()), 500);
    EXPECT_EQ(read_some(pair[1], 500).size(), 500u);
    ASSERT_TRUE(pc_hw_settle(2000));
    EXPECT_GE(release_ms(), 5.0);

    // A caller's byte ends the wait about as soon as it is sent.
    std::vector<double> waits;
    for (int i = 0; i < 15; ++i) {
        std::thread typist([this] {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            write_all(pair[1], "k");
        });
        const auto start = std::chrono::steady_clock::now();
        uint8_t byte = 0;
        while (port_get_byte(port, &byte, false) != RC_OK) plat_clock().release_time_slice();
        waits.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        typist.join();
    }
    std::sort(waits.begin(), waits.end());
    EXPECT_LT(waits[waits.size() / 2], 10.0);
    // Once the byte is taken, the wait blocks again.
    EXPECT_GE(release_ms(), 5.0);
}

}  // namespace

namespace {

// The kernel asks for the carrier and then takes what the line brought. A
// carrier that goes between the two raises a modem-status interrupt, whose
// wake-up must still be there for the door's next wait: taking input must
// not swallow it, or the door would block with the line gone.
TEST_F(UartTest, TakingInputLeavesTheWakeOfACarrierChangeForTheWait) {
    attach();
    make_port();
    ASSERT_EQ(port_open(port), RC_OK);
    uint8_t carrier = 0;
    port_carrier(port, &carrier);
    ASSERT_EQ(carrier, 0x80);
    close(pair[1]);
    pair[1] = -1;
    // The model has served the modem-status interrupt.
    pollfd served{pc_interrupt_event_fd(), POLLIN, 0};
    ASSERT_EQ(poll(&served, 1, 2000), 1);
    uint8_t bytes[16];
    int16_t got = -1;
    port_get_block(port, bytes, sizeof bytes, &got);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(uart_rx_count(), 0);
    EXPECT_EQ(uart_tx_count(), 0);
    const auto start = std::chrono::steady_clock::now();
    plat_clock().wait(3000);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    port_carrier(port, &carrier);
    EXPECT_EQ(carrier, 0);
}

}  // namespace
