// The built-in driver for an 8250/16450/16550 UART: interrupt routine, the
// receive and transmit rings, the FIFO, RTS/CTS flow control, carrier and DTR.
// One port is driven at a time; the driver's state exists once.
#pragma once

#include <cstdint>

#include "door/core/shared_types.h"
#include "door/serial/port_record.h"

ResultCode uart_open(SerialPort* port);
void uart_close(SerialPort* port);
ResultCode uart_put_byte(SerialPort* port, uint8_t byte);
ResultCode uart_put_block(SerialPort* port, const uint8_t* buffer, int16_t count);
// Queues what fits in the transmit ring now, without waiting; returns how
// many bytes that was.
int16_t uart_put_block_nowait(SerialPort* port, const uint8_t* buffer, int16_t count);
ResultCode uart_get_byte(SerialPort* port, uint8_t* byte, bool wait);
int16_t uart_rx_count();
// Bytes the receiver has taken from the line since the port opened, also
// those a full ring had no room for.
uint32_t uart_rx_arrivals();
int16_t uart_tx_count();
bool uart_tx_has_room();
uint8_t uart_carrier();
void uart_set_dtr(bool on);
void uart_flush_tx();
void uart_flush_rx();
// The interrupt routine installed on the port's vector while it is open.
void uart_isr();

// Releases the rings when they belong to `port` (called by port_destroy).
void uart_release_rings(const SerialPort* port);
// Puts the driver state back to program start (closing nothing); for tests.
void uart_reset_state();

// A read-only look at the driver state, for tests and diagnostics.
struct UartSnapshot {
    uint16_t data_port;
    uint16_t vector;
    uint16_t pic_mask_port;
    uint8_t irq_mask_bit;
    uint16_t first_eoi_port;
    uint16_t second_eoi_port;
    uint8_t flow_flags;
    uint8_t tx_held;
    uint8_t fifo_control;
    uint8_t fifo_present;
    int16_t rx_size, tx_size;
    int16_t rx_count, tx_count;
    int16_t rx_high_water, rx_low_water;
    const uint8_t* rx_buffer;
    const uint8_t* tx_buffer;
};
UartSnapshot uart_snapshot();
