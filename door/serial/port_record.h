// The serial port record, which the port front end and the drivers behind it
// share, and the turn a writer takes while it waits for the line to take its
// output. Nothing here knows which driver drives the port: a driver's put
// loop hands the turn its own way of asking for the carrier.
#pragma once

#include <cstdint>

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

// How a wait turn asks the driver of `port` whether a caller is still on the
// line: non-zero while the carrier is there.
using PortCarrierQuery = uint8_t (*)(SerialPort* port);

// One turn of a wait for room to send: runs the idle callback, then tells
// whether the wait may go on. It ends when the callback destroyed, closed or
// cancelled the port, or when `carrier` says the carrier is gone; after a
// false answer the record must not be touched again (it may have been
// freed). A wait also asks the carrier itself, so that it ends even where the
// callback cannot serve (it returns at once while the kernel is busy).
bool port_wait_turn(SerialPort* port, PortCarrierQuery carrier);
// Notes whether a writer's turn got the line to take anything, for
// tx_stalled_since.
void port_note_tx_progress(SerialPort* port, bool took_some);
// Tells the waits that a record was destroyed (port_destroy calls it): a wait
// whose idle callback ended the session knows its record may be gone.
void port_note_destroyed();
