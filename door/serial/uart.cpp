// The built-in UART driver. The interrupt routine moves bytes between the
// UART and two rings; the main line queues output into the transmit ring and
// takes input from the receive ring, changing indices and counts only with
// interrupts disabled. The counts are also read without locking (from either
// side), so they are atomics; everything else shared with the interrupt
// routine is touched only with interrupts disabled or from the routine.
//
// Parts, in order: the driver's state; the waits (for input, for room) and
// the ring helpers; the rings' allocation; opening and closing the UART
// (vector, interrupt controller, FIFO); the interrupt routine; putting and
// getting bytes; counts, carrier and DTR; flushing; reset and the snapshot
// for tests.
#include "door/serial/uart.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>

#include "door/util/timer.h"
#include "platform/clock.h"
#include "platform/pc_hardware.h"

namespace {

struct UartState {
    uint16_t data_port;
    uint16_t ier_port;
    uint16_t iir_port;
    uint16_t lcr_port;
    uint16_t mcr_port;
    uint16_t lsr_port;
    uint16_t msr_port;
    uint16_t vector;
    uint16_t pic_mask_port;
    uint8_t irq_mask_bit;
    uint16_t first_eoi_port;
    uint16_t second_eoi_port;
    InterruptHandler saved_vector;
    uint8_t saved_pic_mask;
    uint8_t saved_ier;
    uint8_t saved_mcr;
    std::atomic<uint8_t> flow_flags;
    std::atomic<uint8_t> tx_held;
    // Set by the routine when the carrier changed, cleared when the
    // carrier is next asked: news for the door's kernel that a look at the
    // rings must not swallow.
    std::atomic<uint8_t> modem_news;
    uint8_t fifo_control;
    uint8_t fifo_present;
    uint8_t* rx_buffer;
    uint8_t* tx_buffer;
    int16_t rx_size;
    int16_t tx_size;
    std::atomic<int16_t> rx_head, rx_tail, rx_count;
    std::atomic<uint32_t> rx_arrivals;  // bytes received, kept or not
    std::atomic<int16_t> tx_head, tx_tail, tx_count;
    int16_t rx_high_water;
    int16_t rx_low_water;

    // Which port record the rings belong to and how big they were made,
    // and whether the routine is installed on the vector now.
    const SerialPort* ring_owner;
    int16_t rx_allocated;
    int16_t tx_allocated;
    bool installed;
    bool waking;
};

UartState state{};

constexpr auto kRelaxed = std::memory_order_relaxed;

// Empties the interrupt event before the rings are looked at, so that an
// interrupt after the look still ends the next wait. A modem-status change
// that the carrier question has not yet seen is kept as a wake of the next
// wait: the kernel asks for the carrier before it takes input, and a carrier
// gone between the two must still wake it.
void take_interrupt_event() {
    pc_interrupt_event_clear();
    if (state.modem_news.load(std::memory_order_acquire) != 0) plat_wait_wake_next();
}

int16_t advance(int16_t index, int16_t size) {
    const auto next = static_cast<int16_t>(index + 1);
    return next >= size ? 0 : next;
}

bool rts_cts() { return (state.flow_flags.load(kRelaxed) & FLOW_RTS_CTS) != 0; }

void idle(const SerialPort* port) {
    if (port != nullptr && port->idle_callback != nullptr) port->idle_callback();
}

// The carrier a writer's wait turn asks for: this driver's own, while it is
// the one driving the port.
uint8_t line_carrier(SerialPort* port) { return port->method == PORT_METHOD_UART ? uart_carrier() : 0; }

constexpr int kRoomWaitMs = 20;

// One turn of the wait for input after the idle callback: unless input came
// meanwhile, give the time slice away until the next received-data or
// modem-status interrupt (or the release's own timeout). The interrupt
// event is emptied before the ring is looked at again, so an interrupt after
// that look still ends the wait at once.
void wait_for_input_turn() {
    take_interrupt_event();
    if (state.rx_count.load(std::memory_order_relaxed) != 0) return;
    sys_release_time_slice();
}

// One turn of the wait for room after the idle callback: halt until the
// interrupt routine has made room for `wanted` bytes (a good part of the
// ring when the block is large, so the loop does not turn once per byte), or
// a time slice has passed.
void wait_for_room_turn(int16_t wanted) {
    const auto room = [] {
        return static_cast<int32_t>(state.tx_size) - state.tx_count.load(std::memory_order_relaxed);
    };
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRoomWaitMs);
    while (room() < wanted) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pc_halt(static_cast<int>(left.count()));
    }
}

void flush_tx_locked() {
    if (state.fifo_present != 0)
        pc_outportb(state.iir_port, static_cast<uint8_t>(state.fifo_control | 0x04));
    state.tx_head.store(0, kRelaxed);
    state.tx_tail.store(0, kRelaxed);
    state.tx_count.store(0, kRelaxed);
}

void flush_rx_locked() {
    if (state.fifo_present != 0)
        pc_outportb(state.iir_port, static_cast<uint8_t>(state.fifo_control | 0x02));
    state.rx_head.store(0, kRelaxed);
    state.rx_tail.store(0, kRelaxed);
    state.rx_count.store(0, kRelaxed);
}

// A modem-status change seen with RTS/CTS active: CTS back resumes
// transmission, CTS gone holds it. Runs in the routine, or on the main line
// with interrupts disabled.
void apply_msr(uint8_t msr) {
    if (!rts_cts() || (msr & 0x01) == 0) return;
    if ((msr & 0x10) != 0) {
        state.tx_held.store(0, kRelaxed);
        if (state.tx_count.load(kRelaxed) > 0)
            pc_outportb(state.ier_port, static_cast<uint8_t>(pc_inportb(state.ier_port) | 0x02));
    } else {
        state.tx_held.store(1, kRelaxed);
    }
}

void free_rings() {
    delete[] state.rx_buffer;
    delete[] state.tx_buffer;
    state.rx_buffer = nullptr;
    state.tx_buffer = nullptr;
    state.rx_allocated = 0;
    state.tx_allocated = 0;
    state.ring_owner = nullptr;
}

ResultCode allocate_rings(const SerialPort* port) {
    if (state.ring_owner == port && state.rx_buffer != nullptr && state.tx_buffer != nullptr &&
        state.rx_allocated == port->rx_size && state.tx_allocated == port->tx_size)
        return RC_OK;
    free_rings();
    if (port->rx_size <= 0 || port->tx_size <= 0) return RC_NO_ROOM;
    state.tx_buffer = new (std::nothrow) uint8_t[static_cast<size_t>(port->tx_size)];
    if (state.tx_buffer == nullptr) return RC_NO_ROOM;
    state.rx_buffer = new (std::nothrow) uint8_t[static_cast<size_t>(port->rx_size)];
    if (state.rx_buffer == nullptr) {
        free_rings();
        return RC_NO_ROOM;
    }
    state.ring_owner = port;
    state.rx_allocated = port->rx_size;
    state.tx_allocated = port->tx_size;
    return RC_OK;
}

}  // namespace

ResultCode uart_open(SerialPort* port) {
    if (port == nullptr) return RC_BAD_ARGUMENT;
    // Opening an open port would save our own routine as the handler to put
    // back; close first so the earlier state is what is saved.
    if (state.installed) uart_close(port);

    state.flow_flags.store((port->flow & 0x80) != 0 ? FLOW_RTS_CTS : port->flow, kRelaxed);
    state.rx_high_water = static_cast<int16_t>(3 * static_cast<int32_t>(port->rx_size) / 4);
    state.rx_low_water = static_cast<int16_t>(port->rx_size / 4);

    if (const ResultCode rc = allocate_rings(port); rc != RC_OK) return rc;
    state.rx_size = port->rx_size;
    state.tx_size = port->tx_size;

    if (port->base_address == 0) return RC_NO_PORT_ADDRESS;
    const uint16_t base = port->base_address;
    state.data_port = base;
    state.ier_port = static_cast<uint16_t>(base + 1);
    state.iir_port = static_cast<uint16_t>(base + 2);
    state.lcr_port = static_cast<uint16_t>(base + 3);
    state.mcr_port = static_cast<uint16_t>(base + 4);
    state.lsr_port = static_cast<uint16_t>(base + 5);
    state.msr_port = static_cast<uint16_t>(base + 6);

    const uint8_t irq = port->irq & 0x0F;
    if (irq <= 7) {
        state.vector = static_cast<uint16_t>(irq + 8);
        state.irq_mask_bit = static_cast<uint8_t>(1u << irq);
        state.pic_mask_port = 0x21;
        state.first_eoi_port = 0x20;
        state.second_eoi_port = 0;
    } else {
        state.vector = static_cast<uint16_t>(irq + 0x68);
        state.irq_mask_bit = static_cast<uint8_t>(1u << (irq - 8));
        state.pic_mask_port = 0xA1;
        state.first_eoi_port = 0xA0;
        state.second_eoi_port = 0x20;
    }

    state.saved_ier = pc_inportb(state.ier_port);
    pc_outportb(state.ier_port, 0);
    if (pc_inportb(state.ier_port) != 0) return RC_NO_UART;

    if (rts_cts()) state.tx_held.store((pc_inportb(state.msr_port) & 0x10) == 0 ? 1 : 0, kRelaxed);

    pc_disable_interrupts();
    state.saved_pic_mask = pc_inportb(state.pic_mask_port);
    pc_outportb(state.pic_mask_port, static_cast<uint8_t>(state.saved_pic_mask | state.irq_mask_bit));
    flush_tx_locked();
    flush_rx_locked();
    pc_enable_interrupts();

    state.saved_vector = pc_get_vector(static_cast<uint8_t>(state.vector));
    pc_set_vector(static_cast<uint8_t>(state.vector), uart_isr);
    state.installed = true;

    pc_outportb(state.lcr_port, port->line_control);

    pc_disable_interrupts();
    state.saved_mcr = pc_inportb(state.mcr_port);
    pc_outportb(state.mcr_port, static_cast<uint8_t>((state.saved_mcr & 0x01) | 0x0A));
    if ((port->fifo_control & 0x01) != 0) {
        state.fifo_control = port->fifo_control;
        pc_outportb(state.iir_port, state.fifo_control);
        state.fifo_present = pc_inportb(state.iir_port) & 0xC0;
    } else {
        state.fifo_control = 0;
        state.fifo_present = 0;
    }
    pc_enable_interrupts();

    pc_outportb(state.ier_port, 0x09);

    pc_disable_interrupts();
    pc_outportb(state.pic_mask_port,
                static_cast<uint8_t>(pc_inportb(state.pic_mask_port) & ~state.irq_mask_bit));
    pc_enable_interrupts();

    if (port->bps != 0 && 115200u % port->bps == 0) {
        const uint32_t divisor = 115200u / port->bps;
        pc_disable_interrupts();
        pc_outportb(state.lcr_port, static_cast<uint8_t>(pc_inportb(state.lcr_port) | 0x80));
        pc_outportb(state.data_port, static_cast<uint8_t>(divisor & 0xFF));
        pc_outportb(state.ier_port, static_cast<uint8_t>((divisor >> 8) & 0xFF));
        pc_outportb(state.lcr_port, static_cast<uint8_t>(pc_inportb(state.lcr_port) & 0x7F));
        pc_enable_interrupts();
    }

    // A waiting main line wakes when an interrupt has been served.
    plat_wait_add_fd(pc_interrupt_event_fd());
    state.waking = true;

    port->method = PORT_METHOD_UART;
    port->is_open = 1;
    return RC_OK;
}

void uart_close(SerialPort* /*port*/) {
    if (!state.installed) return;
    pc_outportb(state.mcr_port, state.saved_mcr);
    pc_outportb(state.ier_port, state.saved_ier);
    pc_disable_interrupts();
    const uint8_t mask = pc_inportb(state.pic_mask_port);
    pc_outportb(state.pic_mask_port,
                static_cast<uint8_t>((mask & ~state.irq_mask_bit) | (state.saved_pic_mask & state.irq_mask_bit)));
    pc_enable_interrupts();
    pc_set_vector(static_cast<uint8_t>(state.vector), state.saved_vector);
    state.installed = false;
    if (state.waking) plat_wait_remove_fd(pc_interrupt_event_fd());
    state.waking = false;
}

void uart_isr() {
    for (;;) {
        const uint8_t iir = pc_inportb(state.iir_port);
        if ((iir & 0x01) != 0) break;
        switch (iir & 0x06) {
            case 0x00: {
                const uint8_t msr = pc_inportb(state.msr_port);
                apply_msr(msr);
                if ((msr & 0x08) != 0) state.modem_news.store(1, std::memory_order_release);  // the carrier changed
                break;
            }
            case 0x02: {
                const int16_t count = state.tx_count.load(kRelaxed);
                if (count <= 0 || state.tx_held.load(kRelaxed) != 0) {
                    pc_outportb(state.ier_port, static_cast<uint8_t>(pc_inportb(state.ier_port) & ~0x02));
                } else if ((pc_inportb(state.lsr_port) & 0x20) != 0) {
                    const int16_t tail = state.tx_tail.load(kRelaxed);
                    pc_outportb(state.data_port, state.tx_buffer[tail]);
                    state.tx_tail.store(advance(tail, state.tx_size), kRelaxed);
                    state.tx_count.store(static_cast<int16_t>(count - 1), kRelaxed);
                }
                break;
            }
            case 0x04: {
                const uint8_t byte = pc_inportb(state.data_port);
                state.rx_arrivals.store(state.rx_arrivals.load(kRelaxed) + 1, kRelaxed);
                const int16_t count = state.rx_count.load(kRelaxed);
                if (count >= state.rx_high_water && rts_cts())
                    pc_outportb(state.mcr_port, static_cast<uint8_t>(pc_inportb(state.mcr_port) & ~0x02));
                if (count < state.rx_size) {
                    const int16_t head = state.rx_head.load(kRelaxed);
                    state.rx_buffer[head] = byte;
                    state.rx_head.store(advance(head, state.rx_size), kRelaxed);
                    state.rx_count.store(static_cast<int16_t>(count + 1), kRelaxed);
                }
                break;
            }
            default:
                pc_inportb(state.lsr_port);
                break;
        }
    }
    pc_outportb(state.first_eoi_port, 0x20);
    if (state.second_eoi_port != 0) pc_outportb(state.second_eoi_port, 0x20);
}

bool uart_tx_has_room() { return state.tx_count.load(kRelaxed) < state.tx_size; }

ResultCode uart_put_byte(SerialPort* port, uint8_t byte) {
    if (state.tx_buffer == nullptr) return RC_OK;
    while (!uart_tx_has_room()) {
        port_note_tx_progress(port, false);
        // The wait ends when the port was closed meanwhile, or when there is
        // nobody left to send to or the session is ending.
        if (!port_wait_turn(port, line_carrier) || !state.installed) return RC_OK;
        wait_for_room_turn(1);
    }
    pc_disable_interrupts();
    const int16_t head = state.tx_head.load(kRelaxed);
    state.tx_buffer[head] = byte;
    state.tx_head.store(advance(head, state.tx_size), kRelaxed);
    state.tx_count.store(static_cast<int16_t>(state.tx_count.load(kRelaxed) + 1), kRelaxed);
    pc_outportb(state.ier_port, static_cast<uint8_t>(pc_inportb(state.ier_port) | 0x02));
    pc_enable_interrupts();
    port_note_tx_progress(port, true);
    return RC_OK;
}

namespace {

// Copies what fits of the block into the transmit ring, in at most two
// pieces, with interrupts disabled; returns how much that was.
int16_t queue_what_fits(const uint8_t* buffer, int16_t remaining) {
    pc_disable_interrupts();
    const int16_t size = state.tx_size;
    const int16_t held = state.tx_count.load(kRelaxed);
    const auto k = static_cast<int16_t>(std::min<int32_t>(remaining, size - held));
    if (k > 0) {
        const int16_t head = state.tx_head.load(kRelaxed);
        const auto first = static_cast<int16_t>(std::min<int32_t>(k, size - head));
        std::memcpy(state.tx_buffer + head, buffer, static_cast<size_t>(first));
        if (k > first) std::memcpy(state.tx_buffer, buffer + first, static_cast<size_t>(k - first));
        int32_t new_head = head + k;
        if (new_head >= size) new_head -= size;
        state.tx_head.store(static_cast<int16_t>(new_head), kRelaxed);
        state.tx_count.store(static_cast<int16_t>(held + k), kRelaxed);
        pc_outportb(state.ier_port, static_cast<uint8_t>(pc_inportb(state.ier_port) | 0x02));
    }
    pc_enable_interrupts();
    return k > 0 ? k : 0;
}

}  // namespace

ResultCode uart_put_block(SerialPort* port, const uint8_t* buffer, int16_t count) {
    if (count <= 0 || buffer == nullptr || state.tx_buffer == nullptr) return RC_OK;
    int16_t remaining = count;
    for (;;) {
        const int16_t k = queue_what_fits(buffer, remaining);
        port_note_tx_progress(port, k > 0);
        remaining = static_cast<int16_t>(remaining - k);
        buffer += k;
        if (remaining <= 0) break;
        if (!port_wait_turn(port, line_carrier) || !state.installed) break;  // closed, nobody to send to, or the session ends
        if (k == 0) {
            const auto wanted = static_cast<int16_t>(std::clamp<int32_t>(remaining, 1, std::max(1, state.tx_size / 4)));
            wait_for_room_turn(wanted);
        }
    }
    return RC_OK;
}

int16_t uart_put_block_nowait(SerialPort* /*port*/, const uint8_t* buffer, int16_t count) {
    if (count <= 0 || buffer == nullptr || state.tx_buffer == nullptr || !state.installed) return 0;
    return queue_what_fits(buffer, count);
}

ResultCode uart_get_byte(SerialPort* port, uint8_t* byte, bool wait) {
    if (byte == nullptr || state.rx_buffer == nullptr) return RC_NO_DATA;
    take_interrupt_event();
    if (state.rx_count.load(kRelaxed) == 0) {
        if (!wait) return RC_NO_DATA;
        while (state.rx_count.load(kRelaxed) == 0) {
            idle(port);
            if (!state.installed) return RC_NO_DATA;  // the wait closed the port
            wait_for_input_turn();
        }
    }
    pc_disable_interrupts();
    const int16_t tail = state.rx_tail.load(kRelaxed);
    *byte = state.rx_buffer[tail];
    state.rx_tail.store(advance(tail, state.rx_size), kRelaxed);
    const auto left = static_cast<int16_t>(state.rx_count.load(kRelaxed) - 1);
    state.rx_count.store(left, kRelaxed);
    pc_enable_interrupts();
    if (left <= state.rx_low_water && rts_cts())
        pc_outportb(state.mcr_port, static_cast<uint8_t>(pc_inportb(state.mcr_port) | 0x02));
    return RC_OK;
}

int16_t uart_rx_count() {
    take_interrupt_event();
    return state.rx_count.load(kRelaxed);
}

uint32_t uart_rx_arrivals() {
    take_interrupt_event();
    return state.rx_arrivals.load(kRelaxed);
}

int16_t uart_tx_count() {
    take_interrupt_event();
    return state.tx_count.load(kRelaxed);
}

uint8_t uart_carrier() {
    if (!state.installed) return 0;
    pc_interrupt_event_clear();
    state.modem_news.store(0, std::memory_order_relaxed);
    // Reading the MSR clears its change bits, and with them a pending
    // modem-status interrupt; a CTS change is therefore acted on here as the
    // interrupt routine would, or transmission could stay held for good.
    pc_disable_interrupts();
    const uint8_t msr = pc_inportb(state.msr_port);
    apply_msr(msr);
    pc_enable_interrupts();
    return msr & 0x80;
}

void uart_set_dtr(bool on) {
    if (!state.installed) return;
    pc_disable_interrupts();
    const uint8_t mcr = pc_inportb(state.mcr_port);
    pc_outportb(state.mcr_port, static_cast<uint8_t>(on ? (mcr | 0x01) : (mcr & ~0x01)));
    pc_enable_interrupts();
}

void uart_flush_tx() {
    pc_disable_interrupts();
    flush_tx_locked();
    pc_enable_interrupts();
}

void uart_flush_rx() {
    pc_disable_interrupts();
    flush_rx_locked();
    // The ring is empty now: a line held back by a full ring may send
    // again. Without this a purge of a full ring would leave RTS off for
    // good, since only a read that takes a byte raises it.
    if (state.installed && rts_cts())
        pc_outportb(state.mcr_port, static_cast<uint8_t>(pc_inportb(state.mcr_port) | 0x02));
    pc_enable_interrupts();
}

void uart_release_rings(const SerialPort* port) {
    if (state.ring_owner != port) return;
    // The routine must not run on freed rings.
    if (state.installed) uart_close(nullptr);
    free_rings();
}

void uart_reset_state() {
    if (state.installed) uart_close(nullptr);
    free_rings();
    // The routine is off its vector now, so nothing else touches the state:
    // it starts again as it was at program start, all zero.
    std::destroy_at(&state);
    std::construct_at(&state);
}

UartSnapshot uart_snapshot() {
    UartSnapshot s{};
    s.data_port = state.data_port;
    s.vector = state.vector;
    s.pic_mask_port = state.pic_mask_port;
    s.irq_mask_bit = state.irq_mask_bit;
    s.first_eoi_port = state.first_eoi_port;
    s.second_eoi_port = state.second_eoi_port;
    s.flow_flags = state.flow_flags.load(kRelaxed);
    s.tx_held = state.tx_held.load(kRelaxed);
    s.fifo_control = state.fifo_control;
    s.fifo_present = state.fifo_present;
    s.rx_size = state.rx_size;
    s.tx_size = state.tx_size;
    s.rx_count = state.rx_count.load(kRelaxed);
    s.tx_count = state.tx_count.load(kRelaxed);
    s.rx_high_water = state.rx_high_water;
    s.rx_low_water = state.rx_low_water;
    s.rx_buffer = state.rx_buffer;
    s.tx_buffer = state.tx_buffer;
    return s;
}
