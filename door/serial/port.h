// The serial port record and the port operations.
#pragma once

#include <cstdint>

#include "door/core/shared_types.h"

enum PortMethod : uint16_t {
    PORT_METHOD_AUTO = 0,
    PORT_METHOD_FOSSIL = 1,
    PORT_METHOD_UART = 2,
};

constexpr uint8_t FLOW_DEFAULT = 0x80;
constexpr uint8_t FLOW_RTS_CTS = 0x02;

using IdleCallback = void (*)();

struct SerialPort {
    uint8_t is_open;
    uint8_t flow;
    uint32_t bps;
    uint8_t com_number;
    uint16_t base_address;
    uint8_t irq;
    uint8_t line_control;
    int16_t rx_size;
    int16_t tx_size;
    uint8_t fifo_control;
    uint16_t method;
    IdleCallback idle_callback;
    // Set by port_cancel_waits: every wait of the port layer ends at its next
    // turn, and output that has not been taken is given up.
    uint8_t waits_cancelled;
    // Calendar second since which a writer has waited with the line taking
    // nothing; 0 while output is being taken (or nothing waits).
    int64_t tx_stalled_since;
};

ResultCode port_create(SerialPort** port);
void port_destroy(SerialPort* port);
ResultCode port_set_number(SerialPort* port, uint8_t number);
ResultCode port_set_address(SerialPort* port, uint16_t address);
ResultCode port_set_irq(SerialPort* port, uint8_t irq);
ResultCode port_set_flow(SerialPort* port, uint8_t flow);
ResultCode port_set_bps(SerialPort* port, uint32_t bps);
ResultCode port_set_rx_size(SerialPort* port, int16_t size);
ResultCode port_set_tx_size(SerialPort* port, int16_t size);
ResultCode port_set_fifo_control(SerialPort* port, uint8_t value);
ResultCode port_set_method(SerialPort* port, uint16_t method);
ResultCode port_set_idle_callback(SerialPort* port, IdleCallback callback);
uint16_t port_get_method(const SerialPort* port);

ResultCode port_open(SerialPort* port);
ResultCode port_close(SerialPort* port);
ResultCode port_put_byte(SerialPort* port, uint8_t byte);
ResultCode port_put_block(SerialPort* port, const uint8_t* buffer, int16_t count);
// Queues as much of the block as the line takes now, without waiting and
// without the idle callback; `taken` (when not null) gets how much that was.
ResultCode port_put_block_nowait(SerialPort* port, const uint8_t* buffer, int16_t count, int16_t* taken);
ResultCode port_get_byte(SerialPort* port, uint8_t* byte, bool wait);
ResultCode port_rx_waiting(SerialPort* port, int16_t* count);
ResultCode port_tx_pending(SerialPort* port, int16_t* count);
ResultCode port_carrier(SerialPort* port, uint8_t* carrier);
ResultCode port_set_dtr(SerialPort* port, bool on);
ResultCode port_purge_input(SerialPort* port);
// Ends every wait of the port layer on this port, now and from now on: used
// when the session must end while something waits on a line that will not
// take its output.
ResultCode port_cancel_waits(SerialPort* port);

// One turn of a wait for room to send: runs the idle callback, then tells
// whether the wait may go on. It ends when the callback destroyed, closed or
// cancelled the port, or when the carrier is gone; after a false answer the
// record must not be touched again (it may have been freed). A wait also
// asks the carrier itself, so that it ends even where the callback cannot
// serve (it returns at once while the kernel is busy).
bool port_wait_turn(SerialPort* port);
// Notes whether a writer's turn got the line to take anything, for
// tx_stalled_since.
void port_note_tx_progress(SerialPort* port, bool took_some);

// The flow byte handed to a FOSSIL driver (function 0Fh) for `flow`.
uint8_t port_fossil_flow_byte(uint8_t flow);
// The FOSSIL speed code (bits 5-7 of function 00h) for `bps`; false when the
// speed is not one of the eight a FOSSIL driver is given.
bool port_fossil_speed_code(uint32_t bps, uint8_t* code);

// The caller's line while a caller is connected.
extern SerialPort* door_port;

// Whether the caller's line is the program's own standard input and output:
// a caller is connected and PortDevice is empty, "stdio", fd:0 to fd:2, or
// names the same file or terminal as standard input, output or error by any
// other name (a copied descriptor, its /dev/pts/N, /dev/tty, /dev/stdin). The
// sysop's console and shell then never go to standard I/O.
bool door_caller_on_standard_io();

// The door's port set-up at start-up: applies LockedBPS and the line settings
// of the control record, creates and opens `door_port`, and ends start-up
// with the fatal message when the port cannot be opened.
void door_port_setup();
// The set-up without its ending: nullptr when the door may go on (a port
// opened, or local mode), else the fatal message door_port_setup prints.
const char* door_port_try_setup();
// The fatal message for a port_open result; nullptr for RC_OK.
const char* door_port_failure_message(ResultCode result);
