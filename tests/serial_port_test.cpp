// The port operations over the FOSSIL-style driver (captured) and the
// choice between the two methods.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "door/config/config.h"
#include "door/core/door_control.h"
#include "door/core/startup.h"
#include "door/kernel/kernel_link.h"
#include "door/kernel/kernel.h"

#include "door/serial/port.h"
#include "door/serial/uart.h"
#include "platform/pc_hardware.h"
#include "platform/serial.h"
#include "platform/testing/capture_serial.h"
#include "platform/testing/fake_clock.h"
#include "tests/support/config_text.h"

namespace {

// Drives the port layer through a capturing driver that records what would reach the line, then
// checks the door's own port set-up on top of it. The first fixture creates one port per test and
// opens it where the test needs it; tests that vary the driver swap in another, often a subclass
// that refuses or shortens writes. The second fixture fills the global door record and the
// configuration, calls door_port_try_setup and reads back both the port and the values written
// into door. The installed driver, the hardware model, the door record and the idle counter are
// shared by the whole process, so both fixtures reset what they use. A port has to be closed or
// destroyed while its driver still exists.
int idle_calls = 0;
// A plain function, because the port keeps its idle callback as a bare function pointer with no
// context argument; the count therefore has to live in a global.
void count_idle() { ++idle_calls; }

// Gives each test a port that is created but not yet open, so a test can still change method,
// number or flow before port_open. The fake clock counts how often a wait gives the processor
// away.
class SerialPortTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The counter outlives a test, so a count left by the one before would spoil the exact
        // comparisons below.
        idle_calls = 0;
        pc_hw_reset();
        uart_reset_state();
        // The capture driver goes in ahead of the port, so nothing a test does through the port
        // reaches the Linux driver.
        plat_set_serial_driver(&driver);
        ASSERT_EQ(port_create(&port), RC_OK);
        port_set_idle_callback(port, count_idle);
    }
    void TearDown() override {
        // The port goes first, while a driver is still installed. The Linux driver then replaces
        // the capture object, which is a member and ends with the fixture.
        port_destroy(port);
        plat_use_linux_serial_driver();
        pc_hw_reset();
    }
    ScopedFakeClock clock;
    CaptureSerial driver;
    SerialPort* port = nullptr;
};

// The defaults are those of port number 0: address 0x3F8 and IRQ 4, as in the table of
// PortNumberDerivesAddressAndIrq. A speed of 0 means the port leaves the line speed alone when it
// opens. The door's set-up replaces the ring sizes and the FIFO byte with its own.
TEST_F(SerialPortTest, CreateFillsTheDefaults) {
    EXPECT_EQ(port->is_open, 0);
    EXPECT_EQ(port->flow, FLOW_DEFAULT);
    EXPECT_EQ(port->bps, 0u);
    EXPECT_EQ(port->com_number, 0);
    EXPECT_EQ(port->base_address, 0x3F8);
    EXPECT_EQ(port->irq, 4);
    EXPECT_EQ(port->line_control, 3);
    EXPECT_EQ(port->rx_size, 1024);
    EXPECT_EQ(port->tx_size, 1024);
    EXPECT_EQ(port->fifo_control, 0x81);
    EXPECT_EQ(port->method, PORT_METHOD_AUTO);
}

// The speed byte joins a speed code in the top three bits with the line control 3 in the low ones:
// 9600 gives 0xE0 | 0x03 = 0xE3, 19200 gives 0x00 | 0x03 = 0x03. The flow byte is the setting with
// the upper four bits set, so 0x09 becomes 0xF9.
TEST_F(SerialPortTest, OpenUnderFossilSetsFlowAndSpeed) {
    struct Case {
        uint32_t bps;
        uint8_t flow;
        std::vector<uint8_t> speed_calls;
        uint8_t flow_byte;
    };
    const std::vector<Case> cases = {
        {38400, FLOW_DEFAULT, {0x23}, 0xF2},
        {9600, FLOW_DEFAULT, {0xE3}, 0xF2},
        {19200, 0x00, {0x03}, 0xF0},
        {300, 0x09, {0x43}, 0xF9},
        {57600, FLOW_DEFAULT, {}, 0xF2},   // not a FOSSIL speed: no 00h call
        {0, FLOW_DEFAULT, {}, 0xF2},       // 0 keeps the speed the BBS set
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bps);
        // A new driver for each row keeps its call records free of the rows before, so the counts
        // can be compared exactly.
        CaptureSerial fresh;
        plat_set_serial_driver(&fresh);
        SerialPort* p = nullptr;
        ASSERT_EQ(port_create(&p), RC_OK);
        port_set_number(p, 1);
        port_set_bps(p, c.bps);
        port_set_flow(p, c.flow);
        EXPECT_EQ(port_open(p), RC_OK);
        EXPECT_EQ(p->is_open, 1);
        EXPECT_EQ(port_get_method(p), PORT_METHOD_FOSSIL);
        // One init even for speeds that cause no speed call: an unsupported speed does not make
        // the open fail or move it to the UART.
        EXPECT_EQ(fresh.init_calls, 1);
        EXPECT_EQ(fresh.init_port, 1);
        EXPECT_EQ(fresh.flow, c.flow_byte);
        EXPECT_EQ(fresh.speed_calls, c.speed_calls);
        // Destroyed inside the loop, since fresh ends with this turn and closing the port needs
        // its driver.
        port_destroy(p);
    }
}

// An automatic open asks the driver first and turns to the UART if it does not answer. The method
// is settled only by success: with no driver and no UART it stays PORT_METHOD_AUTO, so a later
// open may choose again. A forced method does not fall back to the other.
TEST_F(SerialPortTest, MethodChoice) {
    struct Case {
        uint16_t wanted;
        bool present;
        ResultCode result;
        uint16_t method_after;
        int init_calls;
    };
    // No UART answers in the model here, so the UART path ends in RC_NO_UART.
    const std::vector<Case> cases = {
        {PORT_METHOD_AUTO, true, RC_OK, PORT_METHOD_FOSSIL, 1},
        {PORT_METHOD_FOSSIL, true, RC_OK, PORT_METHOD_FOSSIL, 1},
        {PORT_METHOD_FOSSIL, false, RC_NO_METHOD, PORT_METHOD_FOSSIL, 1},
        {PORT_METHOD_AUTO, false, RC_NO_UART, PORT_METHOD_AUTO, 1},
        {PORT_METHOD_UART, true, RC_NO_UART, PORT_METHOD_UART, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.wanted << " present " << c.present);
        CaptureSerial fresh;
        fresh.present = c.present;
        plat_set_serial_driver(&fresh);
        SerialPort* p = nullptr;
        ASSERT_EQ(port_create(&p), RC_OK);
        port_set_method(p, c.wanted);
        EXPECT_EQ(port_open(p), c.result);
        EXPECT_EQ(port_get_method(p), c.method_after);
        EXPECT_EQ(p->is_open, c.result == RC_OK ? 1 : 0);
        // A failed init counts too, which is why the rows with an absent driver expect 1. The
        // forced UART row expects 0, so the driver is not even asked although it is present.
        EXPECT_EQ(fresh.init_calls, c.init_calls);
        port_destroy(p);
    }
}

// Here no driver is installed at all, unlike the rows above where one is installed but reports
// itself absent. The port layer has to cope with the null driver and give the same result code.
TEST_F(SerialPortTest, NoDriverLoadedUnderFossilOnly) {
    plat_set_serial_driver(nullptr);
    port_set_method(port, PORT_METHOD_FOSSIL);
    EXPECT_EQ(port_open(port), RC_NO_METHOD);
    EXPECT_EQ(port->is_open, 0);
}

// A block the driver takes only part of is offered again from where the
// driver stopped, with one idle call for each partial take.
TEST_F(SerialPortTest, PutBlockRetriesWhatTheDriverRefused) {
    ASSERT_EQ(port_open(port), RC_OK);
    // A driver that takes at most limits[i] bytes at its i-th call (0: all),
    // the last limit holding for every call after.
    struct Partial : CaptureSerial {
        std::vector<uint16_t> limits;
        uint16_t write_block_nowait(const uint8_t* buffer, uint16_t count) override {
            // block_calls still holds just the earlier calls here, because the base class adds
            // this one afterwards, so its size is the index of the current call. With limits {10,
            // 0} the first call uses 10, the second 0, and the minimum keeps any later call on the
            // last entry.
            accept_limit = limits[std::min(block_calls.size(), limits.size() - 1)];
            return CaptureSerial::write_block_nowait(buffer, count);
        }
    };
    struct Case {
        const char* name;
        std::vector<uint16_t> limits;
        std::vector<uint16_t> block_calls;
        int idle_calls;
    };
    // With a limit of 10, 25 bytes are offered and 10 taken, then 15 offered and 10 taken, then 5
    // offered and all taken: three calls with two idle turns between them. The take that finishes
    // the block causes no idle call.
    const std::vector<Case> cases = {
        {"ten at a time", {10}, {25, 15, 5}, 2},
        {"ten, then the rest", {10, 0}, {25, 15}, 1},
    };
    const std::string text = "abcdefghijklmnopqrstuvwxy";  // 25 bytes
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Partial partial;
        partial.limits = c.limits;
        plat_set_serial_driver(&partial);
        idle_calls = 0;
        EXPECT_EQ(port_put_block(port, reinterpret_cast<const uint8_t*>(text.data()), 25), RC_OK);
        EXPECT_EQ(partial.sent, text);
        EXPECT_EQ(partial.block_calls, c.block_calls);
        EXPECT_EQ(idle_calls, c.idle_calls);
        // partial ends with this turn, so the fixture's driver goes back in before the port is
        // used again.
        plat_set_serial_driver(&driver);
    }
}

// A take of zero bytes is a reason to wait, not an error. Two stalls give two idle calls and two
// releases of the processor, after which the whole block goes out in one piece.
TEST_F(SerialPortTest, PutBlockGivesTheProcessorAwayWhileTheLineIsFull) {
    ASSERT_EQ(port_open(port), RC_OK);
    struct Stalled : CaptureSerial {
        int stalls = 2;
        uint16_t write_block_nowait(const uint8_t* buffer, uint16_t count) override {
            if (stalls > 0) {
                --stalls;
                // This path skips the base class, so the override records the refused offer
                // itself.
                block_calls.push_back(count);
                return 0;
            }
            return CaptureSerial::write_block_nowait(buffer, count);
        }
    } stalled;
    plat_set_serial_driver(&stalled);
    const std::string text = "hello";
    port_put_block(port, reinterpret_cast<const uint8_t*>(text.data()), 5);
    EXPECT_EQ(stalled.sent, text);
    EXPECT_EQ(idle_calls, 2);
    EXPECT_EQ(clock.clock.releases, 2);
}

TEST_F(SerialPortTest, WaitEndsWhenTheIdleCallbackClosesThePort) {
    ASSERT_EQ(port_open(port), RC_OK);
    // A lambda handed over as a function pointer cannot capture, so the port reaches it through a
    // static.
    static SerialPort* closing = nullptr;
    closing = port;
    port_set_idle_callback(port, [] { port_close(closing); });
    struct Refusing : CaptureSerial {
        bool transmit_nowait(uint8_t) override { return false; }
        uint16_t write_block_nowait(const uint8_t*, uint16_t) override { return 0; }
    } refusing;
    plat_set_serial_driver(&refusing);
    const uint8_t byte = 'z';
    EXPECT_EQ(port_put_byte(port, byte), RC_OK);
    // The callback closed the port during the byte write. Setting the flag by hand lets the block
    // write enter its own wait without going through port_open and the driver again.
    port->is_open = 1;
    EXPECT_EQ(port_put_block(port, &byte, 1), RC_OK);
    // One close from each wait. Both writes returned RC_OK although nothing was sent, so a caller
    // cannot tell from the result that the port closed under it.
    EXPECT_EQ(refusing.deinit_calls, 2);
}

// A wait for room on a line that takes nothing ends at the turn on which
// the caller is found gone, the waits are cancelled (the session must end)
// or the idle callback destroyed the port (the session ended), for a byte
// and for a block alike.
TEST_F(SerialPortTest, AWaitForRoomEndsWhenNothingCanComeOfIt) {
    enum class End { carrier_lost, cancelled, destroyed };
    // These three statics carry the port, its driver and the wanted ending into the callback
    // below, which cannot capture them. They are set again on each turn of the loops, before the
    // callback is installed.
    static CaptureSerial* line = nullptr;
    static SerialPort* waiting = nullptr;
    static End end = End::carrier_lost;
    for (const End e : {End::carrier_lost, End::cancelled, End::destroyed}) {
        for (const bool block : {false, true}) {
            SCOPED_TRACE(testing::Message() << static_cast<int>(e) << (block ? " block" : " byte"));
            CaptureSerial full;
            full.full = true;
            plat_set_serial_driver(&full);
            SerialPort* p = nullptr;
            ASSERT_EQ(port_create(&p), RC_OK);
            ASSERT_EQ(port_open(p), RC_OK);
            line = &full;
            waiting = p;
            end = e;
            idle_calls = 0;
            port_set_idle_callback(p, [] {
                // The first two turns change nothing, which shows that the wait really goes on
                // while the line is full. The third turn brings about the ending under test.
                if (++idle_calls < 3) return;
                if (end == End::carrier_lost) line->carrier = false;
                if (end == End::cancelled) port_cancel_waits(waiting);
                if (end == End::destroyed) {
                    port_destroy(waiting);
                    // Marks the port as gone, so that the checks after the write neither touch p
                    // nor destroy it a second time.
                    waiting = nullptr;
                }
            });
            const uint8_t bytes[4] = {'l', 'o', 's', 't'};
            if (block)
                EXPECT_EQ(port_put_block(p, bytes, 4), RC_OK);
            else
                EXPECT_EQ(port_put_byte(p, 'l'), RC_OK);
            // Exactly 3 means that the wait noticed the ending on the turn that caused it. In the
            // destroyed case it must also leave without reading the freed port again.
            EXPECT_EQ(idle_calls, 3);
            EXPECT_TRUE(full.sent.empty());
            if (waiting != nullptr) {
                // Cancelled waits stay cancelled: the next write that finds
                // no room gives up at once.
                if (e == End::cancelled) {
                    EXPECT_EQ(port_put_block(p, bytes, 4), RC_OK);
                    EXPECT_EQ(idle_calls, 3);
                }
                port_destroy(p);
            }
        }
    }
    plat_set_serial_driver(&driver);
}

// The no-wait block takes what the line takes at once and never calls the
// idle callback or gives the processor away.
TEST_F(SerialPortTest, PutBlockWithoutWaitTakesWhatFits) {
    ASSERT_EQ(port_open(port), RC_OK);
    const std::string text = "abcdefghijklmnopqrstuvwxy";
    struct Case {
        uint16_t accept_limit;
        bool full;
        int16_t taken;
    };
    // A limit of 0 means no limit, so the first row takes all 25 bytes. The last row has the same
    // limit but a full line, and full wins: nothing is taken and the result is still RC_OK.
    for (const Case& c : {Case{0, false, 25}, Case{10, false, 10}, Case{0, true, 0}}) {
        SCOPED_TRACE(c.taken);
        driver.sent.clear();
        driver.accept_limit = c.accept_limit;
        driver.full = c.full;
        // Starts at a value no row expects, so a call that failed to write the count would show.
        int16_t taken = -1;
        EXPECT_EQ(port_put_block_nowait(port, reinterpret_cast<const uint8_t*>(text.data()), 25, &taken), RC_OK);
        EXPECT_EQ(taken, c.taken);
        EXPECT_EQ(driver.sent, text.substr(0, static_cast<size_t>(c.taken)));
        EXPECT_EQ(idle_calls, 0);
        EXPECT_EQ(clock.clock.releases, 0);
    }
}

// A count of zero or below is accepted as an empty block, and the driver is not called. The count
// is signed, so a negative one has to be caught before it reaches the driver's unsigned parameter,
// where -5 would read as 65531.
TEST_F(SerialPortTest, PutBlockWithNothingToSend) {
    ASSERT_EQ(port_open(port), RC_OK);
    const uint8_t byte = 'x';
    EXPECT_EQ(port_put_block(port, &byte, 0), RC_OK);
    EXPECT_EQ(port_put_block(port, &byte, -5), RC_OK);
    EXPECT_TRUE(driver.block_calls.empty());
}

// One idle call follows each refusal: three refusals, then the fourth attempt sends the byte, and
// it is sent once.
TEST_F(SerialPortTest, PutByteWaitsUntilAccepted) {
    ASSERT_EQ(port_open(port), RC_OK);
    struct Refusing : CaptureSerial {
        int refusals = 3;
        bool transmit_nowait(uint8_t byte) override {
            if (refusals > 0) {
                --refusals;
                return false;
            }
            return CaptureSerial::transmit_nowait(byte);
        }
    } refusing;
    plat_set_serial_driver(&refusing);
    EXPECT_EQ(port_put_byte(port, 'Q'), RC_OK);
    EXPECT_EQ(refusing.sent, "Q");
    EXPECT_EQ(idle_calls, 3);
}

// Under this driver the state is known merely as empty or not empty. A count of 0 means nothing
// there and -1 means something there but the amount is unknown, so callers must test for non-zero
// rather than for a positive number.
TEST_F(SerialPortTest, StatusDerivedOperations) {
    ASSERT_EQ(port_open(port), RC_OK);
    int16_t count = 99;
    uint8_t carrier = 99;

    EXPECT_EQ(port_rx_waiting(port, &count), RC_OK);
    EXPECT_EQ(count, 0);
    driver.input.push_back('k');
    port_rx_waiting(port, &count);
    EXPECT_EQ(count, -1);

    driver.output_empty = true;
    port_tx_pending(port, &count);
    EXPECT_EQ(count, 0);
    driver.output_empty = false;
    port_tx_pending(port, &count);
    EXPECT_EQ(count, -1);

    port_carrier(port, &carrier);
    // The carrier comes back as the status bit 0x80, not as 1, so it should be tested against
    // zero.
    EXPECT_EQ(carrier, 0x80);
    driver.carrier = false;
    port_carrier(port, &carrier);
    EXPECT_EQ(carrier, 0);
}

TEST_F(SerialPortTest, GetByteWithoutWait) {
    ASSERT_EQ(port_open(port), RC_OK);
    uint8_t byte = 0x55;
    EXPECT_EQ(port_get_byte(port, &byte, false), RC_NO_DATA);
    // RC_NO_DATA leaves the caller's byte as it was.
    EXPECT_EQ(byte, 0x55);
    driver.input = {'h', 'i'};
    EXPECT_EQ(port_get_byte(port, &byte, false), RC_OK);
    EXPECT_EQ(byte, 'h');
    // Asking to wait makes no difference when a byte is already there.
    EXPECT_EQ(port_get_byte(port, &byte, true), RC_OK);
    EXPECT_EQ(byte, 'i');
}

// The count tells how much arrived: of six waiting bytes the first call takes four and the second
// the remaining two, both with RC_OK. An empty line is also RC_OK with a count of 0, unlike
// port_get_byte, which reports RC_NO_DATA. The count pointer is required.
TEST_F(SerialPortTest, GetBlockTakesWhatIsWaitingWithoutWaiting) {
    ASSERT_EQ(port_open(port), RC_OK);
    uint8_t bytes[4] = {};
    int16_t got = 9;
    EXPECT_EQ(port_get_block(port, bytes, 4, &got), RC_OK);
    EXPECT_EQ(got, 0);
    driver.input = {'a', 'b', 'c', 'd', 'e', 'f'};
    EXPECT_EQ(port_get_block(port, bytes, 4, &got), RC_OK);
    EXPECT_EQ(got, 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 4), "abcd");
    EXPECT_EQ(port_get_block(port, bytes, 4, &got), RC_OK);
    EXPECT_EQ(got, 2);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 2), "ef");
    EXPECT_EQ(port_get_block(port, bytes, 0, &got), RC_OK);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(port_get_block(port, bytes, 4, nullptr), RC_BAD_ARGUMENT);
    EXPECT_EQ(idle_calls, 0);
}

TEST_F(SerialPortTest, DtrPurgeAndClose) {
    ASSERT_EQ(port_open(port), RC_OK);
    port_set_dtr(port, true);
    port_set_dtr(port, false);
    // Opening the port adds no DTR call of its own, so just the two explicit ones are recorded.
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(driver.dtr_calls, (std::vector<bool>{true, false}));
    driver.input = {'a', 'b'};
    port_purge_input(port);
    EXPECT_EQ(driver.purges, 1);
    EXPECT_TRUE(driver.input.empty());
    EXPECT_EQ(port_close(port), RC_OK);
    EXPECT_EQ(port->is_open, 0);
    EXPECT_EQ(driver.deinit_calls, 1);
}

TEST_F(SerialPortTest, ReopenStaysWithFossil) {
    ASSERT_EQ(port_open(port), RC_OK);
    port_close(port);
    driver.present = false;
    // FOSSIL was settled on: a reopen without the driver does not fall back.
    EXPECT_EQ(port_open(port), RC_NO_METHOD);
    driver.present = true;
    EXPECT_EQ(port_open(port), RC_OK);
    // The failed reopen counts as well: first open, refused open, successful open.
    EXPECT_EQ(driver.init_calls, 3);
}

// Operations on a port that is not open succeed quietly and do not reach the driver. Output
// arguments keep their value, except that port_get_block sets its count to 0. port_get_byte
// returns RC_OK here without storing a byte, so that code alone does not prove that one was read.
TEST_F(SerialPortTest, NeverOpenedPortDoesNothing) {
    uint8_t byte = 7;
    int16_t count = 7;
    uint8_t carrier = 7;
    EXPECT_EQ(port_put_byte(port, 'x'), RC_OK);
    EXPECT_EQ(port_put_block(port, &byte, 1), RC_OK);
    EXPECT_EQ(port_get_byte(port, &byte, false), RC_OK);
    EXPECT_EQ(port_get_block(port, &byte, 1, &count), RC_OK);
    EXPECT_EQ(count, 0);
    // Put back to 7 because the block read cleared it; the two status calls below must leave it
    // alone.
    count = 7;
    EXPECT_EQ(port_rx_waiting(port, &count), RC_OK);
    EXPECT_EQ(port_tx_pending(port, &count), RC_OK);
    EXPECT_EQ(port_carrier(port, &carrier), RC_OK);
    EXPECT_EQ(port_set_dtr(port, true), RC_OK);
    EXPECT_EQ(port_purge_input(port), RC_OK);
    EXPECT_EQ(port_close(port), RC_OK);
    EXPECT_EQ(byte, 7);
    EXPECT_EQ(count, 7);
    EXPECT_EQ(carrier, 7);
    EXPECT_TRUE(driver.sent.empty());
    EXPECT_TRUE(driver.dtr_calls.empty());
    EXPECT_EQ(driver.purges, 0);
    EXPECT_EQ(driver.deinit_calls, 0);
}

// Numbers count from 0, so 1 is COM2. From 8 upwards the table has no entry and the address
// becomes 0, the sign that it is unknown, with IRQ 3. Setting a number overwrites both fields, so
// settings for a particular address or IRQ have to be applied after it.
TEST_F(SerialPortTest, PortNumberDerivesAddressAndIrq) {
    struct Case {
        uint8_t number;
        uint16_t address;
        uint8_t irq;
    };
    // No BIOS words in this model: ports 0-7 take the fixed table.
    const std::vector<Case> cases = {
        {0, 0x3F8, 4}, {1, 0x2F8, 3}, {2, 0x3E8, 4}, {3, 0x2E8, 3}, {4, 0x4220, 3},
        {5, 0x4228, 3}, {6, 0x5220, 3}, {7, 0x5228, 3}, {8, 0, 3},  {200, 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.number));
        port_set_number(port, c.number);
        EXPECT_EQ(port->com_number, c.number);
        EXPECT_EQ(port->base_address, c.address);
        EXPECT_EQ(port->irq, c.irq);
    }
}

// ---- The door's port set-up ------------------------------------------------

class DoorPortSetupTest : public ::testing::Test {
protected:
    void SetUp() override {
        door_reset_runtime();
        pc_hw_reset();
        uart_reset_state();
        // The reset leaves door.cfg's settings as a file without them.
        ASSERT_EQ(cfg_settings().locked_bps, 1u);
        ASSERT_EQ(cfg_settings().serial_port_setting, -1);
        ASSERT_STREQ(cfg_settings().port_device, "");
        plat_set_serial_driver(&driver);
        door.baud = 19200;
        door.port = 0;
    }
    void TearDown() override {
        // Closes the door's port first, while the capture driver is still installed; the driver is
        // exchanged only after that.
        door_reset_runtime();
        uart_reset_state();
        pc_hw_reset();
        plat_use_linux_serial_driver();
        plat_serial_set_line("");
    }
    CaptureSerial driver;
};

// A locked speed replaces the caller's speed, both in door.baud and on the port. A caller at 0 is
// local and stays so, and a locked speed of 0 forces the same state. In both cases the set-up
// succeeds without a port, so a null message does not promise that door_port() exists.
TEST_F(DoorPortSetupTest, LockedSpeed) {
    struct Case {
        uint32_t locked;
        uint32_t baud;
        uint32_t baud_after;
        bool port_made;
        std::vector<uint8_t> speed_calls;
    };
    const std::vector<Case> cases = {
        {1, 2400, 2400, true, {0xA3}},     // 1 = not configured
        {38400, 2400, 38400, true, {0x23}},
        {0, 2400, 0, false, {}},           // 0 = run without the port
        {38400, 0, 0, false, {}},          // local mode stays local
        {57600, 9600, 57600, true, {}},    // not a FOSSIL speed: left as the BBS set it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.locked << " " << c.baud);
        door_reset_runtime();
        CaptureSerial fresh;
        plat_set_serial_driver(&fresh);
        // Written after the reset, which would otherwise drop the setting again.
        test_support::config_line("LockedBPS", std::to_string(c.locked));
        door.baud = c.baud;
        EXPECT_EQ(door_port_try_setup(), nullptr);
        EXPECT_EQ(door.baud, c.baud_after);
        EXPECT_EQ(door_port() != nullptr, c.port_made);
        EXPECT_EQ(fresh.init_calls, c.port_made ? 1 : 0);
        EXPECT_EQ(fresh.speed_calls, c.speed_calls);
        // Tells which method was settled on: 0 for no port, 1 for the FOSSIL driver and, in the
        // UART test below, 2.
        EXPECT_EQ(door.port_method_in_use, c.port_made ? 1 : 0);
        door_reset_runtime();  // closes the port while its driver is still there
        plat_set_serial_driver(&driver);
    }
}

// Sizes and trigger that were not set get defaults, stored both in the port and back in the door
// record so that the two agree. Set-up also installs the kernel poll as the idle callback and
// raises DTR, which port_open alone does not do.
TEST_F(DoorPortSetupTest, DefaultsWrittenBack) {
    ASSERT_EQ(door_port_try_setup(), nullptr);
    ASSERT_NE(door_port(), nullptr);
    EXPECT_EQ(door.receive_buffer_size, 256);
    EXPECT_EQ(door.transmit_buffer_size, 3072);
    EXPECT_EQ(door_port()->rx_size, 256);
    EXPECT_EQ(door_port()->tx_size, 3072);
    EXPECT_EQ(door.fifo_trigger_size, 4);
    EXPECT_EQ(door_port()->fifo_control, 0x41);
    EXPECT_EQ(door_port()->flow, FLOW_DEFAULT);
    EXPECT_EQ(driver.flow, 0xF2);
    EXPECT_EQ(door_port()->idle_callback, &kernel_link_poll);
    EXPECT_EQ(door_port()->is_open, 1);
    EXPECT_EQ(door.port_method_in_use, 1);
    EXPECT_EQ(driver.dtr_calls, std::vector<bool>{true});
}

// The sizes are capped at 32767, the largest signed 16-bit value: 40000 is cut to that, 1000
// passes unchanged. The capped value is written back, so the door record shows the size really in
// use.
TEST_F(DoorPortSetupTest, RingSizesBeyondTheSignedRangeAreHeld) {
    door.receive_buffer_size = 40000;
    door.transmit_buffer_size = 1000;
    ASSERT_EQ(door_port_try_setup(), nullptr);
    EXPECT_EQ(door_port()->rx_size, 32767);
    EXPECT_EQ(door.receive_buffer_size, 32767);
    EXPECT_EQ(door_port()->tx_size, 1000);
}

// The low bit of the control byte turns the FIFO on and the top two bits choose the trigger level:
// 1, 4, 8 and 14 give 0x01, 0x41, 0x81 and 0xC1. Other triggers are replaced by 4. With no_fifo
// the byte is 0, but the stored trigger is kept.
TEST_F(DoorPortSetupTest, FifoSettings) {
    struct Case {
        uint8_t trigger;
        uint8_t no_fifo;
        uint8_t control;
        uint8_t stored;
    };
    const std::vector<Case> cases = {
        {1, 0, 0x01, 1}, {4, 0, 0x41, 4}, {8, 0, 0x81, 8}, {14, 0, 0xC1, 14},
        {2, 0, 0x41, 4}, {0, 0, 0x41, 4}, {200, 0, 0x41, 4}, {8, 1, 0x00, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int{c.trigger} << " nofifo " << int{c.no_fifo});
        door_reset_runtime();
        plat_set_serial_driver(&driver);
        door.baud = 9600;
        door.fifo_trigger_size = c.trigger;
        door.no_fifo = c.no_fifo;
        ASSERT_EQ(door_port_try_setup(), nullptr);
        EXPECT_EQ(door_port()->fifo_control, c.control);
        EXPECT_EQ(door.fifo_trigger_size, c.stored);
    }
}

// The configured port number wins over the drop file's, and the address and IRQ derived from it
// are then replaced by their own settings if given. An address setting leaves the port number
// alone: with 0x2E8 on port 0 the driver is still opened as port 0.
TEST_F(DoorPortSetupTest, PortAddressAndIrqSettings) {
    struct Case {
        int16_t drop_port;
        int16_t port_setting;
        uint16_t address;
        uint8_t irq_setting;
        uint8_t com;
        uint16_t base;
        uint8_t irq;
    };
    const std::vector<Case> cases = {
        {1, -1, 0, 0, 1, 0x2F8, 3},
        {0, 2, 0, 0, 2, 0x3E8, 4},       // SerialPort replaces the drop file's port
        {0, -1, 0x2E8, 9, 0, 0x2E8, 9},
        {0, -1, 0, 15, 0, 0x3F8, 4},     // 15 and 0 keep the derived IRQ
        {1, -1, 0, 14, 1, 0x2F8, 14},
        {1, -1, 0, 1, 1, 0x2F8, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.drop_port << " " << c.port_setting << " irq " << int{c.irq_setting});
        door_reset_runtime();
        CaptureSerial fresh;
        plat_set_serial_driver(&fresh);
        // -1 stands for no such line in the configuration, so nothing is written for it.
        if (c.port_setting != -1) test_support::config_line("SerialPort", std::to_string(c.port_setting));
        door.baud = 9600;
        door.port = c.drop_port;
        door.port_address_setting = c.address;
        door.port_irq_setting = c.irq_setting;
        ASSERT_EQ(door_port_try_setup(), nullptr);
        EXPECT_EQ(door_port()->com_number, c.com);
        EXPECT_EQ(fresh.init_port, c.com);
        EXPECT_EQ(door_port()->base_address, c.base);
        EXPECT_EQ(door_port()->irq, c.irq);
        door_reset_runtime();
        plat_set_serial_driver(&driver);
    }
}

// One end of a socket pair plays the serial line and the test reads the other, so bytes pass
// through the UART model to a real descriptor. The capture driver is present but must not be
// asked, because no_fossil rules it out.
TEST_F(DoorPortSetupTest, NoFossilUsesTheUartOnTheConfiguredLine) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    const std::string spec = "fd:" + std::to_string(pair[0]);
    cfg_set_port_device(spec.c_str());
    door.no_fossil = 1;
    door.port = 1;
    ASSERT_EQ(door_port_try_setup(), nullptr);
    EXPECT_EQ(driver.init_calls, 0);
    EXPECT_EQ(door.port_method_in_use, 2);
    EXPECT_EQ(port_get_method(door_port()), PORT_METHOD_UART);
    EXPECT_EQ(pc_bios_com_address(1), 0x2F8);
    EXPECT_NE(pc_hw_modem_outputs() & 0x01, 0);  // DTR on
    const std::string text = "over the uart";
    port_put_block(door_port(), reinterpret_cast<const uint8_t*>(text.data()), static_cast<int16_t>(text.size()));
    std::string got;
    char buffer[64];
    // A stream socket may deliver the text in pieces, so reading goes on until all of it is there
    // or the read ends or fails.
    while (got.size() < text.size()) {
        const ssize_t n = read(pair[1], buffer, sizeof buffer);
        if (n <= 0) break;
        got.append(buffer, static_cast<size_t>(n));
    }
    EXPECT_EQ(got, text);
    // The port closes and the hardware model lets go of the line before the descriptors under them
    // are closed.
    door_reset_runtime();
    pc_hw_reset();
    close(pair[0]);
    close(pair[1]);
}

// Number 1 has a known address but no working device behind it, so the UART search fails. Number 8
// has address 0, and with no driver loaded there is nothing left to try, which gives a message of
// its own.
TEST_F(DoorPortSetupTest, FailureMessages) {
    struct Case {
        const char* name;
        bool linux_driver;  // else no driver loaded at all
        int16_t port;
        const char* device;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"COM2 on a missing device", true, 1, "/nonexistent/ttyS1",
         "No UART at specified port address, cannot continue.\n"},
        {"COM9 without a driver", false, 8, "/nonexistent/ttyS8",
         "Serial port address is unknown, cannot continue."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        door_reset_runtime();
        if (c.linux_driver)
            plat_use_linux_serial_driver();
        else
            plat_set_serial_driver(nullptr);
        cfg_set_port_device(c.device);
        door.baud = 19200;
        door.port = c.port;
        const char* message = door_port_try_setup();
        ASSERT_NE(message, nullptr);
        EXPECT_STREQ(message, c.message);
    }
    EXPECT_STREQ(door_port_failure_message(RC_NO_METHOD), "Unable to access serial port, cannot continue.\n");
    EXPECT_STREQ(door_port_failure_message(RC_BAD_ARGUMENT), "Unable to access serial port, cannot continue.\n");
    EXPECT_STREQ(door_port_failure_message(RC_NO_ROOM), "Insufficient memory available to start up program.");
    // Success has no message, so null can serve as the sign that set-up may go on.
    EXPECT_EQ(door_port_failure_message(RC_OK), nullptr);
}

// Runs the set-up that ends the program in a child process. The message goes to standard output,
// while EXPECT_EXIT matches standard error, so the child sends its output to a file that the
// parent reads afterwards.
TEST_F(DoorPortSetupTest, FailureEndsTheProgramWithTheMessage) {
    // The fast style forks and runs the statement directly. A child that ran the test again from
    // the start would make a directory with another name.
    GTEST_FLAG_SET(death_test_style, "fast");  // the child must see this test's directory
    // A writable array, because mkdtemp puts the chosen name over the X characters.
    char dir[] = "/tmp/door_port_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string out = std::string(dir) + "/stdout.txt";
    // Codes 98 and 99 are kept for the test itself: 99 if the output could not be redirected, 98
    // if the set-up returned. Any other normal exit passes, so the exact code used by the door is
    // not fixed here.
    EXPECT_EXIT(
        {
            if (std::freopen(out.c_str(), "w", stdout) == nullptr) std::_Exit(99);
            plat_use_linux_serial_driver();
            cfg_set_port_device("/nonexistent/ttyS1");
            door.baud = 19200;
            door.port = 1;
            door_port_setup();
            std::_Exit(98);  // not reached when the set-up ends the program
        },
        [](int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 98 && WEXITSTATUS(status) != 99; },
        "");
    std::ifstream file(out);
    std::stringstream text;
    text << file.rdbuf();
    // The message's own newline appears as a carriage return and line feed, followed by one more
    // such pair, so the text differs from what door_port_failure_message returns.
    EXPECT_NE(text.str().find("No UART at specified port address, cannot continue.\r\n\r\n"), std::string::npos);
    // The file goes first, since rmdir removes just empty directories.
    unlink(out.c_str());
    rmdir(dir);
}

}  // namespace
