// The PC hardware the built-in UART driver works against: port I/O, the
// processor's interrupt flag, the interrupt vector table and the BIOS data
// area's serial port words. On Linux these are a software model: an
// 8250/16550 UART whose line side is the caller's line, and the 8259
// interrupt controller pair at 20h/21h and A0h/A1h. A thread of the model
// watches the line and runs the installed interrupt handler when the UART
// raises its IRQ and the controller lets it through.
#pragma once

#include <cstdint>
#include <vector>

uint8_t pc_inportb(uint16_t port);
void pc_outportb(uint16_t port, uint8_t value);

// The processor's interrupt flag. Disabling keeps every interrupt handler
// out until interrupts are enabled again; like the instructions, the calls
// do not nest (a second disable is a no-op, one enable ends it).
void pc_disable_interrupts();
void pc_enable_interrupts();

using InterruptHandler = void (*)();
InterruptHandler pc_get_vector(uint8_t vector);
void pc_set_vector(uint8_t vector, InterruptHandler handler);

// The base address the BIOS keeps for COM n+1 (n 0 to 3); 0 = none found.
uint16_t pc_bios_com_address(uint8_t n);

// A descriptor that becomes readable when an interrupt for received data or
// a modem-status change has been served, and pc_interrupt_event_clear()
// that empties it. A waiting main line registers it with the platform clock
// so that it wakes on caller input and carrier changes.
int pc_interrupt_event_fd();
void pc_interrupt_event_clear();
// Halts the processor until the next interrupt has been served, or at most
// `timeout_ms` milliseconds.
void pc_halt(int timeout_ms);

// ---- The model's configuration -------------------------------------------

// Places a UART for COM `com` (0-based) at `base` with interrupt line `irq`,
// its line side being the caller's line named by `line_spec` (the forms of
// platform/line.h). The line is opened when the UART is first used; if it
// cannot be opened, nothing answers at the address (reads give 0xFF). The
// BIOS word of COM1-COM4 holds the standard address of that port when its
// line can be opened. `has_fifo` false models a UART without FIFO (16450).
void pc_hw_attach_uart(uint8_t com, uint16_t base, uint8_t irq, const char* line_spec,
                       bool has_fifo = true);
// Removes the UART, stops the model's thread, restores and closes its line,
// and puts the controllers, vectors and I/O trace back to power-on state.
void pc_hw_reset();

// ---- For tests ----------------------------------------------------------

// The modem-status inputs from the line; overriding them makes the model
// report the given CTS and DCD (setting the delta bits on a change).
void pc_hw_set_modem_inputs(bool cts, bool dcd);
// The modem-control outputs as the line sees them (MCR bits).
uint8_t pc_hw_modem_outputs();
// In-service bits of the master and slave controllers.
uint8_t pc_hw_in_service(bool slave);

struct PcIoWrite {
    uint16_t port;
    uint8_t value;
};
// Records every pc_outportb while on; the record is cleared when turned on.
void pc_hw_trace_writes(bool on);
std::vector<PcIoWrite> pc_hw_traced_writes();
// Waits (bounded by `timeout_ms`) until the model has nothing left to do:
// the line has no input pending for the UART, the transmitter is empty and
// no interrupt is waiting that could be delivered. True when it settled.
bool pc_hw_settle(int timeout_ms);
