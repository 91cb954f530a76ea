// The door's serial port set-up at start-up: from the control record and
// door.cfg to an open `door_port()`, or a fatal message.
#include <cstdint>

#include "door/config/config.h"
#include "door/core/door_control.h"
#include "door/kernel/kernel_link.h"
#include "door/serial/port.h"
#include "platform/line.h"
#include "platform/pc_hardware.h"
#include "platform/serial.h"

namespace {

// Owned here: door_port_create fills it and door_port_reset_state frees it. When creation fails
// for lack of memory it is null again, as port_create stores the null it got.
SerialPort* the_port = nullptr;

}  // namespace

SerialPort* door_port() { return the_port; }

ResultCode door_port_create() { return port_create(&the_port); }

void door_port_reset_state() {
    if (the_port == nullptr) return;
    // Closed first because port_destroy does not shut down the platform's serial driver: a FOSSIL
    // port that was only destroyed would leave that driver initialised.
    if (the_port->is_open) port_close(the_port);
    port_destroy(the_port);
    the_port = nullptr;
}

namespace {

constexpr const char* kNoMemory = "Insufficient memory available to start up program.";
constexpr uint16_t kDefaultReceiveSize = 256;
constexpr uint16_t kDefaultTransmitSize = 3072;
constexpr uint16_t kLargestRing = 32767;

// A value outside 1 to 14 counts as not set, and the port keeps the IRQ port_set_number gave it:
// with 0, COM1 stays on IRQ 4.
bool irq_setting_valid(uint8_t irq) { return irq >= 1 && irq <= 14; }

// In the 16550's FIFO control register bit 0 turns the FIFOs on and bits 6 and 7 choose the
// receive trigger. 14 bytes is 11 in those two bits, so 0xC0 with 0x01 gives 0xC1; the default is
// the 4-byte level.
uint8_t fifo_control_for(uint8_t trigger) {
    switch (trigger) {
        case 1: return 0x01;
        case 8: return 0x81;
        case 14: return 0xC1;
        default: return 0x41;
    }
}

// The caller's line is the same whichever way it is reached: the
// operating system's driver opens it at initialisation, and the UART of the
// hardware model carries it on its line side, at the port's address and IRQ.
void connect_line(const SerialPort& port) {
    const ConfigSettings& settings = cfg_settings();
    plat_serial_set_line(settings.port_device);
    plat_serial_set_telnet(settings.port_telnet != 0);
    // With no address there is nowhere to put a UART, but the line set above still serves the
    // platform's driver.
    if (port.base_address == 0) return;
    pc_hw_attach_uart(port.com_number, port.base_address, port.irq, settings.port_device);
}

}  // namespace

const char* door_port_failure_message(ResultCode result) {
    switch (result) {
        case RC_OK: return nullptr;
        case RC_NO_ROOM: return kNoMemory;
        case RC_NO_PORT_ADDRESS: return "Serial port address is unknown, cannot continue.";
        case RC_NO_UART: return "No UART at specified port address, cannot continue.\n";
        default: return "Unable to access serial port, cannot continue.\n";
    }
}

const char* door_port_try_setup() {
    const ConfigSettings& settings = cfg_settings();
    // A locked speed of 1 keeps the caller's own speed. Any other value replaces it, and 0 makes
    // the session local at the next test. A speed that is already 0 stays 0, so a locked speed
    // does not turn a local session into a call.
    if (settings.locked_bps != 1 && door.baud != 0) door.baud = settings.locked_bps;
    if (door.baud == 0) return nullptr;

    if (settings.serial_port_setting != -1) door.port = settings.serial_port_setting;
    if (door_port_create() != RC_OK) return kNoMemory;
    // The number comes first because port_set_number overwrites both address and IRQ; the explicit
    // settings after it then win.
    port_set_number(door_port(), static_cast<uint8_t>(door.port));
    if (door.port_address_setting != 0) port_set_address(door_port(), door.port_address_setting);
    if (irq_setting_valid(door.port_irq_setting)) port_set_irq(door_port(), door.port_irq_setting);
    // Done once address and IRQ are final and before port_open, which looks for the UART at that
    // address.
    connect_line(*door_port());
    port_set_bps(door_port(), door.baud);
    if (door.no_fossil != 0) port_set_method(door_port(), PORT_METHOD_UART);

    if (door.receive_buffer_size == 0) door.receive_buffer_size = kDefaultReceiveSize;
    if (door.transmit_buffer_size == 0) door.transmit_buffer_size = kDefaultTransmitSize;
    // The rings are indexed with signed 16-bit counts: larger settings are
    // held to the largest ring that can be addressed.
    if (door.receive_buffer_size > kLargestRing) door.receive_buffer_size = kLargestRing;
    if (door.transmit_buffer_size > kLargestRing) door.transmit_buffer_size = kLargestRing;
    // The narrowing relies on the limit above: 40000 would turn into -25536, and allocate_rings
    // refuses a size that is not positive.
    port_set_rx_size(door_port(), static_cast<int16_t>(door.receive_buffer_size));
    port_set_tx_size(door_port(), static_cast<int16_t>(door.transmit_buffer_size));

    if (door.no_fifo != 0) {
        port_set_fifo_control(door_port(), 0);
    } else {
        const uint8_t trigger = door.fifo_trigger_size;
        // The corrected level is written back to the control record, so a setting of 5 reads as 4
        // from here on.
        if (trigger != 1 && trigger != 4 && trigger != 8 && trigger != 14) door.fifo_trigger_size = 4;
        port_set_fifo_control(door_port(), fifo_control_for(door.fifo_trigger_size));
    }

    port_set_idle_callback(door_port(), kernel_link_poll);

    // On failure the record stays in door_port(), not open, until door_port_reset_state frees it.
    if (const char* failure = door_port_failure_message(port_open(door_port()))) return failure;
    // Must follow the open: uart_set_dtr does nothing until the interrupt routine is installed.
    port_set_dtr(door_port(), true);

    // port_open has replaced PORT_METHOD_AUTO by the method that worked, so this reads the outcome
    // and not the request.
    switch (port_get_method(door_port())) {
        case PORT_METHOD_FOSSIL: door.port_method_in_use = PORT_METHOD_FOSSIL; break;
        case PORT_METHOD_UART: door.port_method_in_use = PORT_METHOD_UART; break;
        default: return "No method of accessing serial port, cannot continue.\n";
    }
    return nullptr;
}

bool door_caller_on_standard_io() {
    if (door.baud == 0) return false;
    return plat_line_is_standard_io(cfg_settings().port_device);
}
