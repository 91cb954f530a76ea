// The serial port record and the port operations. Each operation runs either
// through the FOSSIL-style driver of the platform (plat_serial_driver) or
// through the built-in UART driver, chosen when the port is opened.
#include "door/serial/port.h"

#include <array>
#include <new>

#include "door/serial/port_record.h"
#include "door/serial/uart.h"
#include "door/util/timer.h"
#include "platform/pc_hardware.h"
#include "platform/serial.h"

namespace {

// Default base addresses of COM1 to COM8.
constexpr std::array<uint16_t, 8> kFixedAddresses = {0x3F8, 0x2F8, 0x3E8, 0x2E8,
                                                     0x4220, 0x4228, 0x5220, 0x5228};

struct SpeedCode {
    uint32_t bps;
    uint8_t code;
};
// The codes fill the top three bits and leave the low five for the line control: 9600 with line
// control 3 is sent as 0xE0 | 0x03 = 0xE3.
constexpr std::array<SpeedCode, 8> kSpeedCodes = {{{300, 0x40},
                                                   {600, 0x60},
                                                   {1200, 0x80},
                                                   {2400, 0xA0},
                                                   {4800, 0xC0},
                                                   {9600, 0xE0},
                                                   {19200, 0x00},
                                                   {38400, 0x20}}};

// A null port, or one still on PORT_METHOD_AUTO, matches neither this nor is_uart. The operations
// below lean on that: they fall through both branches without touching the record.
bool is_fossil(const SerialPort* port) {
    return port != nullptr && port->method == PORT_METHOD_FOSSIL;
}
bool is_uart(const SerialPort* port) { return port != nullptr && port->method == PORT_METHOD_UART; }

// The driver behind an open FOSSIL port. It can only be missing when a test
// took it away under an open port; the operations then do nothing.
PlatformSerialDriver* fossil() { return plat_serial_driver(); }

uint16_t fossil_status() {
    PlatformSerialDriver* driver = fossil();
    return driver != nullptr ? driver->status() : 0;
}

// The carrier a writer's wait turn asks for, from whichever driver drives the
// port after the idle callback ran.
uint8_t line_carrier(SerialPort* port) {
    // Starts at 0 because port_carrier leaves the value alone when the port has neither method;
    // the writer then sees no carrier and gives up.
    uint8_t carrier = 0;
    port_carrier(port, &carrier);
    return carrier;
}

}  // namespace

// Bit 7 (FLOW_DEFAULT) asks for RTS/CTS and gives 0xF2. Otherwise the given bits are kept and the
// upper four set: FLOW_RTS_CTS gives 0xF2 as well, and 0 gives 0xF0.
uint8_t port_fossil_flow_byte(uint8_t flow) {
    return (flow & 0x80) != 0 ? 0xF2 : static_cast<uint8_t>(flow | 0xF0);
}

bool port_fossil_speed_code(uint32_t bps, uint8_t* code) {
    for (const SpeedCode& entry : kSpeedCodes) {
        if (entry.bps == bps) {
            *code = entry.code;
            return true;
        }
    }
    // Only exact speeds match. For 57600 the code is left unset, and port_open then opens the port
    // without setting the driver's speed.
    return false;
}

ResultCode port_create(SerialPort** port) {
    if (port == nullptr) return RC_BAD_ARGUMENT;
    // The nothrow form makes a lack of memory come back as null, which is stored for the caller
    // before RC_NO_ROOM is returned.
    auto* record = new (std::nothrow) SerialPort{};
    *port = record;
    if (record == nullptr) return RC_NO_ROOM;
    record->is_open = 0;
    record->flow = FLOW_DEFAULT;
    record->bps = 0;
    // Means 8 data bits, no parity and one stop bit, both in the UART's line control register and
    // in the low bits of the FOSSIL speed byte, so one value serves both drivers.
    record->line_control = 3;
    record->rx_size = 1024;
    record->tx_size = 1024;
    record->fifo_control = 0x81;
    record->method = PORT_METHOD_AUTO;
    record->idle_callback = nullptr;
    record->waits_cancelled = 0;
    record->tx_stalled_since = 0;
    // Gives the new record a usable address and IRQ, those of COM1, even if no number is set
    // later.
    port_set_number(record, 0);
    return RC_OK;
}

void port_destroy(SerialPort* port) {
    if (port == nullptr) return;
    // Comes before the delete: it compares this pointer with the owner of the rings, and takes the
    // interrupt routine off its vector before the rings are freed.
    uart_release_rings(port);
    delete port;
    // A wait further up the call stack may be running on this record. The count this moves is what
    // lets port_wait_turn notice, without reading freed memory.
    port_note_destroyed();
}

ResultCode port_set_number(SerialPort* port, uint8_t number) {
    if (port == nullptr) return RC_BAD_ARGUMENT;
    port->com_number = number;
    port->base_address = 0;
    // The BIOS is asked for the first four ports only, and the fixed table fills in where it has
    // no address. Number 2 with no BIOS entry gets 0x3E8 and IRQ 4; number 4 gets 0x4220 and IRQ
    // 3. Number 8 and above stay at 0, which uart_open turns down with RC_NO_PORT_ADDRESS unless
    // an address is set.
    if (number < 4) port->base_address = pc_bios_com_address(number);
    if (port->base_address == 0 && number < kFixedAddresses.size())
        port->base_address = kFixedAddresses[number];
    port->irq = (number == 0 || number == 2) ? 4 : 3;
    return RC_OK;
}

namespace {

// Each setter stores its argument in the record.
template <typename Field, typename Value>
ResultCode set_field(SerialPort* port, Field SerialPort::*field, Value value) {
    if (port == nullptr) return RC_BAD_ARGUMENT;
    // Only the record changes. Speed, flow, ring sizes and FIFO setting reach a driver at the next
    // port_open, while the idle callback is read afresh at each wait turn.
    port->*field = value;
    return RC_OK;
}

}  // namespace

ResultCode port_set_address(SerialPort* port, uint16_t address) { return set_field(port, &SerialPort::base_address, address); }

ResultCode port_set_irq(SerialPort* port, uint8_t irq) { return set_field(port, &SerialPort::irq, irq); }

ResultCode port_set_flow(SerialPort* port, uint8_t flow) { return set_field(port, &SerialPort::flow, flow); }

ResultCode port_set_bps(SerialPort* port, uint32_t bps) { return set_field(port, &SerialPort::bps, bps); }

ResultCode port_set_rx_size(SerialPort* port, int16_t size) { return set_field(port, &SerialPort::rx_size, size); }

ResultCode port_set_tx_size(SerialPort* port, int16_t size) { return set_field(port, &SerialPort::tx_size, size); }

ResultCode port_set_fifo_control(SerialPort* port, uint8_t value) { return set_field(port, &SerialPort::fifo_control, value); }

// The operations choose their driver by this field, so it belongs before port_open: changed on an
// open port, it would send them, and port_close, to a driver that was not opened.
ResultCode port_set_method(SerialPort* port, uint16_t method) { return set_field(port, &SerialPort::method, method); }

ResultCode port_set_idle_callback(SerialPort* port, IdleCallback callback) {
    return set_field(port, &SerialPort::idle_callback, callback);
}

uint16_t port_get_method(const SerialPort* port) { return port != nullptr ? port->method : 0; }

// With PORT_METHOD_AUTO the platform's driver is tried first and the UART is the fallback. The
// method that worked is written to the record, so a later open uses that one only. If
// PORT_METHOD_FOSSIL was asked for and the driver does not start, the result is RC_NO_METHOD and
// the UART is not tried.
ResultCode port_open(SerialPort* port) {
    if (port == nullptr) return RC_BAD_ARGUMENT;
    // A line opened again (after the sysop's shell, while the caller's time
    // stood still) has not been stalling meanwhile.
    port->tx_stalled_since = 0;
    if (port->method == PORT_METHOD_AUTO || port->method == PORT_METHOD_FOSSIL) {
        PlatformSerialDriver* driver = fossil();
        if (driver != nullptr && driver->init(port->com_number)) {
            port->method = PORT_METHOD_FOSSIL;
            driver->set_flow(port_fossil_flow_byte(port->flow));
            uint8_t code = 0;
            if (port->bps != 0 && port_fossil_speed_code(port->bps, &code))
                driver->set_speed(static_cast<uint8_t>(code | port->line_control));
            port->is_open = 1;
            return RC_OK;
        }
    }
    if (port->method == PORT_METHOD_UART || port->method == PORT_METHOD_AUTO) return uart_open(port);
    return RC_NO_METHOD;
}

// The record keeps its settings and method, so port_open can bring the line back. The UART's rings
// stay allocated too, and are used again if their sizes have not changed.
ResultCode port_close(SerialPort* port) {
    if (port == nullptr) return RC_OK;
    if (is_fossil(port)) {
        if (PlatformSerialDriver* driver = fossil()) driver->deinit();
    } else if (is_uart(port)) {
        uart_close(port);
    }
    port->is_open = 0;
    return RC_OK;
}

// RC_OK does not mean the byte was sent: it is also returned when the wait was given up because
// the carrier went, the port was closed or its waits were cancelled.
ResultCode port_put_byte(SerialPort* port, uint8_t byte) {
    if (is_uart(port)) return uart_put_byte(port, byte);
    if (!is_fossil(port)) return RC_OK;
    // The byte is waited on until the driver takes it, for as long as there
    // is a caller to take it and the session goes on.
    while (is_fossil(port)) {
        PlatformSerialDriver* driver = fossil();
        if (driver == nullptr) break;
        const bool taken = driver->transmit_nowait(byte);
        // The first refusal starts the stall time and a taken byte clears it, so tx_stalled_since
        // tells how long the line has been stuck.
        port_note_tx_progress(port, taken);
        if (taken) break;
        // A false answer can mean that the callback freed the record, so the way out from here
        // must not read the port again.
        if (!port_wait_turn(port, line_carrier)) break;
        sys_release_time_slice();
    }
    return RC_OK;
}

// Sends the block in as many pieces as the driver makes of it. Of 100 bytes with 60 taken, the
// buffer moves on by 60 and 40 remain; after a wait turn these are offered at once, without giving
// up the time slice, since the line is moving.
ResultCode port_put_block(SerialPort* port, const uint8_t* buffer, int16_t count) {
    if (count <= 0 || buffer == nullptr) return RC_OK;
    if (is_uart(port)) return uart_put_block(port, buffer, count);
    if (!is_fossil(port)) return RC_OK;
    auto remaining = static_cast<uint16_t>(count);
    while (is_fossil(port)) {
        PlatformSerialDriver* driver = fossil();
        if (driver == nullptr) break;
        const uint16_t accepted = driver->write_block_nowait(buffer, remaining);
        port_note_tx_progress(port, accepted > 0);
        if (accepted >= remaining) break;
        buffer += accepted;
        remaining = static_cast<uint16_t>(remaining - accepted);
        // As in port_put_byte, the port may be gone after a false answer, and whatever remains of
        // the block is dropped.
        if (!port_wait_turn(port, line_carrier)) break;
        // Nothing taken: the line is full. Give the processor away rather
        // than asking again at once.
        if (accepted == 0) sys_release_time_slice();
    }
    return RC_OK;
}

ResultCode port_put_block_nowait(SerialPort* port, const uint8_t* buffer, int16_t count, int16_t* taken) {
    // Set before the early returns, so the caller reads 0 and not an old value when nothing could
    // be queued.
    if (taken != nullptr) *taken = 0;
    if (count <= 0 || buffer == nullptr) return RC_OK;
    int16_t accepted = 0;
    if (is_uart(port)) {
        accepted = uart_put_block_nowait(port, buffer, count);
    } else if (is_fossil(port)) {
        if (PlatformSerialDriver* driver = fossil())
            accepted = static_cast<int16_t>(driver->write_block_nowait(buffer, static_cast<uint16_t>(count)));
    }
    // A short count is the only sign of a full line, as the result is RC_OK either way. The stall
    // time is not touched here, unlike in the waiting puts.
    if (taken != nullptr) *taken = accepted;
    return RC_OK;
}

// With `wait` set, a FOSSIL port blocks inside the driver's receive_wait and this layer does not
// run the idle callback; the UART's own wait does run it at each turn.
ResultCode port_get_byte(SerialPort* port, uint8_t* byte, bool wait) {
    if (is_uart(port)) return uart_get_byte(port, byte, wait);
    if (!is_fossil(port) || byte == nullptr) return RC_OK;
    PlatformSerialDriver* driver = fossil();
    if (driver == nullptr) return RC_NO_DATA;
    if (!wait && (driver->status() & SERIAL_STATUS_INPUT_WAITING) == 0) return RC_NO_DATA;
    *byte = driver->receive_wait();
    return RC_OK;
}

ResultCode port_get_block(SerialPort* port, uint8_t* buffer, int16_t count, int16_t* got) {
    if (got == nullptr) return RC_BAD_ARGUMENT;
    *got = 0;
    if (count <= 0 || buffer == nullptr) return RC_OK;
    // Taken byte by byte through uart_get_byte, so that RTS is raised again as the ring drains to
    // its low-water mark.
    if (is_uart(port)) {
        while (*got < count && uart_get_byte(port, buffer + *got, false) == RC_OK) ++*got;
    } else if (is_fossil(port)) {
        if (PlatformSerialDriver* driver = fossil())
            *got = static_cast<int16_t>(driver->read_block_nowait(buffer, static_cast<uint16_t>(count)));
    }
    return RC_OK;
}

// The FOSSIL status only tells whether input waits, not how much, so -1 stands for some: compare
// with 0, not for greater than 0. A port with neither method leaves the count as the caller set
// it.
ResultCode port_rx_waiting(SerialPort* port, int16_t* count) {
    if (count == nullptr) return RC_OK;
    if (is_uart(port)) {
        *count = uart_rx_count();
    } else if (is_fossil(port)) {
        *count = (fossil_status() & SERIAL_STATUS_INPUT_WAITING) != 0 ? -1 : 0;
    }
    return RC_OK;
}

ResultCode port_rx_arrivals(SerialPort* port, uint32_t* count) {
    if (count == nullptr) return RC_OK;
    *count = 0;
    if (is_uart(port)) {
        *count = uart_rx_arrivals();
    } else if (is_fossil(port)) {
        if (PlatformSerialDriver* driver = fossil(); driver != nullptr) *count = driver->input_arrivals();
    }
    return RC_OK;
}

// The UART gives the number of bytes in its ring, but the FOSSIL driver only tells whether output
// has drained, so -1 means some is left. Test for 0 to learn that the driver has passed everything
// on.
ResultCode port_tx_pending(SerialPort* port, int16_t* count) {
    if (count == nullptr) return RC_OK;
    if (is_uart(port)) {
        *count = uart_tx_count();
    } else if (is_fossil(port)) {
        PlatformSerialDriver* driver = fossil();
        *count = driver != nullptr && driver->output_drained() ? 0 : -1;
    }
    return RC_OK;
}

// Test the answer for non-zero only, because the two drivers use different bits. On a UART port
// the question also has an effect: it clears the noted carrier change and acts on a change of CTS.
ResultCode port_carrier(SerialPort* port, uint8_t* carrier) {
    if (carrier == nullptr) return RC_OK;
    if (is_uart(port)) {
        *carrier = uart_carrier();
    } else if (is_fossil(port)) {
        PlatformSerialDriver* driver = fossil();
        *carrier = driver != nullptr && driver->carrier_detect() ? SERIAL_STATUS_CARRIER : 0;
    }
    return RC_OK;
}

ResultCode port_set_dtr(SerialPort* port, bool on) {
    if (is_uart(port)) {
        uart_set_dtr(on);
    } else if (is_fossil(port)) {
        if (PlatformSerialDriver* driver = fossil()) driver->set_dtr(on);
    }
    return RC_OK;
}

// Only sets a flag, which port_wait_turn tests before and after the idle callback. port_open does
// not clear it, so a port that is opened again still refuses to wait for room.
ResultCode port_cancel_waits(SerialPort* port) {
    if (port != nullptr) port->waits_cancelled = 1;
    return RC_OK;
}

// Drops what is buffered but leaves the UART's arrival count alone, so port_rx_arrivals keeps
// growing across a purge.
ResultCode port_purge_input(SerialPort* port) {
    if (is_uart(port)) {
        uart_flush_rx();
    } else if (is_fossil(port)) {
        if (PlatformSerialDriver* driver = fossil()) driver->purge_input();
    }
    return RC_OK;
}
