// The port operations on the serial port record (port_record.h).
#pragma once

#include <cstdint>

#include "door/core/shared_types.h"
#include "door/serial/port_record.h"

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
// Takes up to `count` of the bytes waiting, without waiting for more;
// `got` gets how many.
ResultCode port_get_block(SerialPort* port, uint8_t* buffer, int16_t count, int16_t* got);
ResultCode port_rx_waiting(SerialPort* port, int16_t* count);
// How many bytes have arrived on the line since it opened (modulo 2^32),
// read or not: it grows while the caller types, also into full buffers.
ResultCode port_rx_arrivals(SerialPort* port, uint32_t* count);
ResultCode port_tx_pending(SerialPort* port, int16_t* count);
ResultCode port_carrier(SerialPort* port, uint8_t* carrier);
ResultCode port_set_dtr(SerialPort* port, bool on);
ResultCode port_purge_input(SerialPort* port);
// Ends every wait of the port layer on this port, now and from now on: used
// when the session must end while something waits on a line that will not
// take its output.
ResultCode port_cancel_waits(SerialPort* port);

// The flow byte handed to a FOSSIL driver (function 0Fh) for `flow`.
uint8_t port_fossil_flow_byte(uint8_t flow);
// The FOSSIL speed code (bits 5-7 of function 00h) for `bps`; false when the
// speed is not one of the eight a FOSSIL driver is given.
bool port_fossil_speed_code(uint32_t bps, uint8_t* code);

// The caller's line while a caller is connected.
// The door's port: created by the port's set-up (door_port_create), null
// before it and after the session's end.
SerialPort* door_port();
// Creates a new record for the door's port.
ResultCode door_port_create();
// Closes and destroys the door's port (door_port() back to null).
void door_port_reset_state();

// Whether the caller's line is the program's own standard input and output:
// a caller is connected and PortDevice is empty, "stdio", fd:0 to fd:2, or
// names the same file or terminal as standard input, output or error by any
// other name (a copied descriptor, its /dev/pts/N, /dev/tty, /dev/stdin). The
// sysop's console and shell then never go to standard I/O.
bool door_caller_on_standard_io();

// The door's port set-up at start-up: applies LockedBPS and the line settings
// of the control record, creates and opens `door_port()`, and ends start-up
// with the fatal message when the port cannot be opened.
void door_port_setup();
// The set-up without its ending: nullptr when the door may go on (a port
// opened, or local mode), else the fatal message door_port_setup prints.
const char* door_port_try_setup();
// The fatal message for a port_open result; nullptr for RC_OK.
const char* door_port_failure_message(ResultCode result);
