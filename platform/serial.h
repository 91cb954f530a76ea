// The operating system's serial driver, standing in for a FOSSIL driver: one
// operation per driver function the port layer uses. The Linux implementation
// drives the caller's line (a serial device, a pseudo-terminal, standard I/O,
// a socket) with termios and the modem-control calls.
#pragma once

#include <cstdint>

// The bits of a serial driver's status word (function 03h).
constexpr uint16_t SERIAL_STATUS_INPUT_WAITING = 0x0100;  // line status bit 0: a byte to read
constexpr uint16_t SERIAL_STATUS_OUTPUT_EMPTY = 0x4000;   // line status bit 6: nothing left to send
constexpr uint16_t SERIAL_STATUS_CARRIER = 0x0080;        // modem status bit 7: carrier detect

class PlatformSerialDriver {
public:
    virtual ~PlatformSerialDriver() = default;
    // Function 04h: takes the line for COM port `port` (0-based). True when the
    // driver is present and the line could be opened (the 0x1954 answer).
    virtual bool init(uint8_t port) = 0;
    // Function 0Fh: flow control byte.
    virtual void set_flow(uint8_t flow_byte) = 0;
    // Function 00h: speed code in bits 5-7, line parameters in bits 0-4.
    virtual void set_speed(uint8_t code_and_line) = 0;
    // Function 05h: restores the line's modes and lets it go.
    virtual void deinit() = 0;
    // Function 03h: line status in the high byte, modem status in the low
    // byte: the SERIAL_STATUS_ bits below.
    virtual uint16_t status() = 0;
    // Function 06h.
    virtual void set_dtr(bool on) = 0;
    // Function 0Ah.
    virtual void purge_input() = 0;
    // Function 02h: waits inside the driver for one byte.
    virtual uint8_t receive_wait() = 0;
    // Function 0Bh: true when the byte was accepted.
    virtual bool transmit_nowait(uint8_t byte) = 0;
    // Function 19h: how many bytes were accepted.
    virtual uint16_t write_block_nowait(const uint8_t* buffer, uint16_t count) = 0;
    // Function 18h: takes up to `count` of the bytes waiting, without
    // waiting for more; how many it took. A driver without a block read of
    // its own takes them one at a time.
    // Function 03h's carrier bit alone: the kernel asks at every poll, and
    // needs none of the rest.
    virtual bool carrier_detect() { return (status() & SERIAL_STATUS_CARRIER) != 0; }
    // Function 03h's output-empty bit alone: a wait for the output to drain
    // needs no look at the input.
    virtual bool output_drained() { return (status() & SERIAL_STATUS_OUTPUT_EMPTY) != 0; }
    // How many bytes have come in on the line since it was taken, counting
    // those not read yet (modulo 2^32): it grows while the caller types,
    // whether or not the door takes the keys. A driver that cannot tell
    // counts what it handed over.
    virtual uint32_t input_arrivals() { return 0; }
    virtual uint16_t read_block_nowait(uint8_t* buffer, uint16_t count) {
        uint16_t taken = 0;
        while (taken < count && (status() & 0x0100) != 0) buffer[taken++] = receive_wait();
        return taken;
    }
};

// The driver in use, or nullptr when none is loaded.
PlatformSerialDriver* plat_serial_driver();
// Installs a driver (a test double); nullptr means "none loaded".
void plat_set_serial_driver(PlatformSerialDriver* driver);
// Puts the Linux driver back.
void plat_use_linux_serial_driver();

// The caller's line that the Linux driver opens at function 04h, in the forms
// of platform/line.h (empty = standard input and output). Every COM port
// number maps to this one line: the door drives one port.
void plat_serial_set_line(const char* spec);

// Whether the line that the Linux driver opens next is a raw telnet
// connection (platform/telnet.h): the caller's commands are taken out of the
// input and answered, 0xFF is doubled on output, and the door's opening
// offers are sent at function 04h. Off unless set: lines handed over by a
// BBS carry the caller's bytes as they are.
void plat_serial_set_telnet(bool on);
