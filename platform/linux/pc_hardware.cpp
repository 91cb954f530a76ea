// The PC hardware model: one 8250/16550 UART whose line side is the caller's
// line, the 8259 master/slave pair, the interrupt vector table, the BIOS data
// area's COM words and the processor's interrupt flag.
//
// Locking: `cpu_mutex` is the interrupt flag. The main line holds it while
// interrupts are disabled, and the model's thread holds it while it runs an
// interrupt handler, so the two exclude each other as on the real machine.
// `hw_mutex` guards the registers; it is only ever taken inside cpu_mutex or
// on its own, never the other way round, and never across a blocking call.
//
// Parts, in order (each marked by a "----" line): the processor's interrupt
// flag; vectors and the interrupt event; the model (the UART's registers and
// the interrupt controllers); the model's thread; port I/O; configuration;
// test aids.
#include "platform/pc_hardware.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/line.h"

namespace {

constexpr std::array<uint16_t, 4> kStandardAddresses = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
constexpr size_t kFifoDepth = 16;
constexpr size_t kWireMax = 4096;
constexpr int kModemPollMs = 20;
constexpr uint8_t kMasterMaskAtPowerOn = 0xB8;  // IRQ 3, 4, 5, 7 masked; cascade open
constexpr uint8_t kSlaveMaskAtPowerOn = 0xFF;
constexpr uint8_t kMcrLeftByTheBbs = 0x03;      // DTR and RTS up, OUT2 off

// ---- The processor's interrupt flag ---------------------------------------

std::mutex cpu_mutex;
thread_local bool cpu_held = false;

// ---- Vectors and the interrupt event ---------------------------------------

std::array<std::atomic<InterruptHandler>, 256> vectors{};

int make_eventfd() { return eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }

void signal_fd(int fd) {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(fd, &one, sizeof one);
}

void drain_fd(int fd) {
    uint64_t value = 0;
    [[maybe_unused]] ssize_t n = read(fd, &value, sizeof value);
}

// Made when first asked for or first written: a door that never takes the
// line through the UART never needs it. The model's thread and the main line
// may both be first, so it is claimed by a compare-and-swap.
std::atomic<int> interrupt_event_descriptor{-1};

int interrupt_event() {
    int fd = interrupt_event_descriptor.load(std::memory_order_acquire);
    if (fd >= 0) return fd;
    const int made = make_eventfd();
    if (made < 0) return -1;
    if (interrupt_event_descriptor.compare_exchange_strong(fd, made, std::memory_order_acq_rel)) return made;
    close(made);
    return fd;
}

// The interrupt event emptied; one not made yet has nothing in it.
void clear_interrupt_event() {
    const int fd = interrupt_event_descriptor.load(std::memory_order_acquire);
    if (fd >= 0) drain_fd(fd);
}


// Interrupts served so far, for the halt.
std::mutex halt_mutex;
std::condition_variable halt_wakeup;
uint64_t interrupts_served = 0;

void note_interrupt_served() {
    {
        std::lock_guard lock(halt_mutex);
        ++interrupts_served;
    }
    halt_wakeup.notify_all();
}

// ---- The model -------------------------------------------------------------

enum class LineState { untried, open, failed };

struct Pic {
    uint8_t mask;
    uint8_t in_service;
};

// A queue of bytes that takes no memory until a byte comes: the model
// stands from program start, and most doors never touch the UART.
class ByteQueue {
public:
    bool empty() const { return head_ == bytes_.size(); }
    size_t size() const { return bytes_.size() - head_; }
    uint8_t front() const { return bytes_[head_]; }
    void push_back(uint8_t byte) { bytes_.push_back(byte); }
    void pop_front() { drop_front(1); }
    // Drops the first count bytes (all of them, when there are fewer).
    void drop_front(size_t count) {
        head_ += count < size() ? count : size();
        if (empty()) {
            clear();
        } else if (head_ >= kCompactAt && head_ * 2 >= bytes_.size()) {
            bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(head_));
            head_ = 0;
        }
    }
    void clear() {
        bytes_.clear();
        head_ = 0;
    }
    std::vector<uint8_t>::const_iterator begin() const { return bytes_.begin() + static_cast<std::ptrdiff_t>(head_); }
    std::vector<uint8_t>::const_iterator end() const { return bytes_.end(); }

private:
    static constexpr size_t kCompactAt = 4096;
    std::vector<uint8_t> bytes_;
    size_t head_ = 0;  // bytes_ before it have been taken
};

struct Model {
    // Configuration.
    bool attached = false;
    uint8_t com = 0;
    uint16_t base = 0;
    uint8_t irq = 0;
    std::string spec;
    bool has_fifo = true;

    // The line.
    LineState line_state = LineState::untried;
    Line line{};
    bool hung_up = false;

    // UART registers.
    uint8_t ier = 0;
    uint8_t lcr = 0;
    uint8_t mcr = kMcrLeftByTheBbs;
    uint8_t scratch = 0;
    uint8_t dll = 0x0C;
    uint8_t dlm = 0;
    bool fifo_enabled = false;
    ByteQueue rx;
    ByteQueue tx;
    ByteQueue wire;  // sent by the transmitter, not yet taken by the line
    bool thre_pending = false;
    uint8_t msr_delta = 0;
    bool cts = true;
    bool dcd = true;
    bool inputs_overridden = false;

    // Interrupt controllers.
    Pic master{kMasterMaskAtPowerOn, 0};
    Pic slave{kSlaveMaskAtPowerOn, 0};

    // Test aids.
    bool tracing = false;
    std::vector<PcIoWrite> trace;
    bool thread_sleeping = false;

    size_t fifo_depth() const { return fifo_enabled ? kFifoDepth : 1; }
};

std::mutex hw_mutex;
Model model;
std::thread model_thread;
std::atomic<bool> stop_thread{false};
int kick_fd = -1;

void kick() {
    if (kick_fd >= 0) signal_fd(kick_fd);
}

// What the IIR reports (bits 0-3), highest priority first.
uint8_t pending_source(const Model& m) {
    if ((m.ier & 0x01) != 0 && !m.rx.empty()) return 0x04;
    if ((m.ier & 0x02) != 0 && m.thre_pending) return 0x02;
    if ((m.ier & 0x08) != 0 && m.msr_delta != 0) return 0x00;
    return 0x01;
}

bool irq_asserted(const Model& m) {
    return m.attached && m.line_state == LineState::open && (m.mcr & 0x08) != 0 &&
           pending_source(m) != 0x01;
}

uint8_t vector_of(uint8_t irq) {
    return irq < 8 ? static_cast<uint8_t>(irq + 8) : static_cast<uint8_t>(irq + 0x68);
}

// The controllers pass the IRQ when it is unmasked and nothing of the same
// or higher priority is being served.
bool pic_passes(const Model& m) {
    if (m.irq < 8) {
        const auto bit = static_cast<uint8_t>(1u << m.irq);
        return (m.master.mask & bit) == 0 && (m.master.in_service & ((bit << 1) - 1)) == 0;
    }
    if (m.irq > 15) return false;
    const auto bit = static_cast<uint8_t>(1u << (m.irq - 8));
    return (m.slave.mask & bit) == 0 && (m.slave.in_service & ((bit << 1) - 1)) == 0 &&
           (m.master.mask & 0x04) == 0 && (m.master.in_service & 0x07) == 0;
}

bool deliverable(const Model& m) {
    return irq_asserted(m) && pic_passes(m) && vectors[vector_of(m.irq)].load() != nullptr;
}

void set_dcd(Model& m, bool on) {
    if (m.dcd != on) m.msr_delta |= 0x08;
    m.dcd = on;
}

void line_gone(Model& m) {
    m.hung_up = true;
    set_dcd(m, false);
}

void restart_thread_locked();

bool ensure_line(Model& m) {
    if (!m.attached) return false;
    if (m.line_state == LineState::untried) {
        if (plat_line_open(m.spec.c_str(), m.line)) {
            plat_line_make_raw(m.line);
            m.line_state = LineState::open;
            m.hung_up = false;
            restart_thread_locked();
        } else {
            m.line_state = LineState::failed;
        }
    }
    return m.line_state == LineState::open;
}

// The line hands received bytes over while the UART asks for them: RTS on
// (the driver drops it when its receive ring fills, and the line holds its
// bytes back, as a modem does, until RTS comes on again) and room in the
// receive FIFO. A caller who types faster than the door reads is held back
// on the line instead of losing what the ring cannot take.
bool takes_from_line(const Model& m) { return (m.mcr & 0x02) != 0 && m.rx.size() < m.fifo_depth(); }

bool in_uart(const Model& m, uint16_t port) {
    return m.attached && port >= m.base && port < m.base + 8;
}

void set_modem_line(Model& m, int bit, bool on) {
    if (!m.line.serial) return;
    ioctl(m.line.read_fd, on ? TIOCMBIS : TIOCMBIC, &bit);
}

speed_t speed_for_divisor(unsigned divisor) {
    switch (divisor) {
        case 1: return B115200;
        case 2: return B57600;
        case 3: return B38400;
        case 6: return B19200;
        case 12: return B9600;
        case 24: return B4800;
        case 48: return B2400;
        case 96: return B1200;
        case 192: return B600;
        case 384: return B300;
        case 1047: return B110;
        default: return B0;
    }
}

void apply_divisor(Model& m) {
    if (!m.line.serial) return;
    const speed_t speed = speed_for_divisor(static_cast<unsigned>(m.dll | (m.dlm << 8)));
    if (speed == B0) return;
    termios modes{};
    if (tcgetattr(m.line.read_fd, &modes) != 0) return;
    cfsetspeed(&modes, speed);
    tcsetattr(m.line.read_fd, TCSANOW, &modes);
}

uint8_t uart_read(Model& m, unsigned offset) {
    const bool dlab = (m.lcr & 0x80) != 0;
    switch (offset) {
        case 0: {
            if (dlab) return m.dll;
            if (m.rx.empty()) return 0;
            const uint8_t byte = m.rx.front();
            m.rx.pop_front();
            kick();  // room again: the model may take more from the line
            return byte;
        }
        case 1: return dlab ? m.dlm : m.ier;
        case 2: {
            const uint8_t source = pending_source(m);
            if (source == 0x02) m.thre_pending = false;
            return static_cast<uint8_t>(source | (m.fifo_enabled ? 0xC0 : 0x00));
        }
        case 3: return m.lcr;
        case 4: return m.mcr;
        case 5: {
            uint8_t lsr = 0;
            if (!m.rx.empty()) lsr |= 0x01;
            if (m.tx.empty()) lsr |= 0x20;
            if (m.tx.empty() && m.wire.empty()) lsr |= 0x40;
            return lsr;
        }
        case 6: {
            uint8_t msr = m.msr_delta;
            if (m.cts) msr |= 0x10;
            if (!m.hung_up) msr |= 0x20;  // DSR: the line is there
            if (m.dcd) msr |= 0x80;
            m.msr_delta = 0;
            return msr;
        }
        default: return m.scratch;
    }
}

void uart_write(Model& m, unsigned offset, uint8_t value) {
    const bool dlab = (m.lcr & 0x80) != 0;
    switch (offset) {
        case 0:
            if (dlab) {
                m.dll = value;
                break;
            }
            // A write while the holding register is still full overruns it.
            if (m.tx.size() < m.fifo_depth()) m.tx.push_back(value);
            m.thre_pending = false;
            break;
        case 1:
            if (dlab) {
                m.dlm = value;
                break;
            }
            m.ier = value & 0x0F;
            // Enabling the transmitter interrupt while the holding register
            // is empty raises it at once.
            if ((m.ier & 0x02) != 0 && m.tx.empty()) m.thre_pending = true;
            break;
        case 2:
            if (!m.has_fifo) break;
            if (((value & 0x01) != 0) != m.fifo_enabled) {
                m.rx.clear();
                m.tx.clear();
            }
            m.fifo_enabled = (value & 0x01) != 0;
            if ((value & 0x02) != 0) m.rx.clear();
            if ((value & 0x04) != 0) m.tx.clear();
            if (m.tx.empty() && (m.ier & 0x02) != 0) m.thre_pending = true;
            break;
        case 3: {
            const bool was_dlab = dlab;
            m.lcr = value;
            if (was_dlab && (value & 0x80) == 0) apply_divisor(m);
            break;
        }
        case 4: {
            const uint8_t before = m.mcr;
            m.mcr = value & 0x1F;
            if ((before ^ m.mcr) & 0x02) set_modem_line(m, TIOCM_RTS, (m.mcr & 0x02) != 0);
            if ((before & 0x01) != 0 && (m.mcr & 0x01) == 0) {
                // DTR dropped: the line hangs up. A serial device drops its
                // DTR pin; any other line is shut down and counts as gone.
                if (m.line.serial) {
                    set_modem_line(m, TIOCM_DTR, false);
                } else if (!m.hung_up) {
                    if (m.line.kind == LINE_SOCKET) shutdown(m.line.write_fd, SHUT_RDWR);
                    line_gone(m);
                }
            } else if ((before & 0x01) == 0 && (m.mcr & 0x01) != 0) {
                set_modem_line(m, TIOCM_DTR, true);
            }
            break;
        }
        case 7: m.scratch = value; break;
        default: break;
    }
}

void end_of_interrupt(Pic& pic) {
    for (int bit = 0; bit < 8; ++bit) {
        if ((pic.in_service & (1u << bit)) != 0) {
            pic.in_service = static_cast<uint8_t>(pic.in_service & ~(1u << bit));
            return;
        }
    }
}

// ---- The model's thread ----------------------------------------------------

void refresh_modem_inputs(Model& m) {
    if (!m.line.serial || m.inputs_overridden || m.hung_up) return;
    int bits = 0;
    if (ioctl(m.line.read_fd, TIOCMGET, &bits) != 0) return;
    const bool cts = (bits & TIOCM_CTS) != 0;
    if (cts != m.cts) m.msr_delta |= 0x01;
    m.cts = cts;
    set_dcd(m, (bits & TIOCM_CD) != 0);
}

// The transmitter: bytes leave the FIFO for the wire at once, so the
// transmitter-empty interrupt follows each byte without waiting for the
// line; the wire is written to the line in one piece once the UART has
// nothing more to do. A full wire holds the FIFO, and so the driver.
void pump_transmitter(Model& m) {
    if (m.hung_up) {
        // Nobody to send to: what is in the transmitter goes nowhere.
        m.wire.clear();
        if (!m.tx.empty()) {
            m.tx.clear();
            m.thre_pending = true;
        }
        return;
    }
    if (m.tx.empty()) return;
    while (!m.tx.empty() && m.wire.size() < kWireMax) {
        m.wire.push_back(m.tx.front());
        m.tx.pop_front();
    }
    if (m.tx.empty()) m.thre_pending = true;
}

// Moves bytes between the line and the model: received bytes into the FIFO
// while it has room, the wire out to the line. The descriptor calls are made
// outside hw_mutex.
void exchange_with_line() {
    int read_fd, write_fd;
    size_t room;
    std::vector<uint8_t> out;
    bool socket;
    {
        std::lock_guard lock(hw_mutex);
        if (model.line_state != LineState::open || model.hung_up) return;
        read_fd = model.line.read_fd;
        write_fd = model.line.write_fd;
        socket = model.line.kind == LINE_SOCKET;
        room = takes_from_line(model) ? model.fifo_depth() - model.rx.size() : 0;
        out.assign(model.wire.begin(), model.wire.end());
    }
    std::array<uint8_t, kFifoDepth> in{};
    ssize_t got = 0;
    bool gone = false;
    if (room > 0) {
        got = read(read_fd, in.data(), room);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            gone = true;
    }
    ssize_t sent = 0;
    if (!out.empty()) {
        sent = socket ? send(write_fd, out.data(), out.size(), MSG_NOSIGNAL)
                      : write(write_fd, out.data(), out.size());
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) gone = true;
    }
    std::lock_guard lock(hw_mutex);
    if (model.line_state != LineState::open) return;
    for (ssize_t i = 0; i < got; ++i) model.rx.push_back(in[static_cast<size_t>(i)]);
    if (sent > 0) model.wire.drop_front(static_cast<size_t>(sent));
    if (gone) line_gone(model);
}

// Runs the interrupt handler for as long as the UART asks for it and the
// controllers let it through.
void deliver_interrupts() {
    for (;;) {
        {
            std::lock_guard lock(hw_mutex);
            refresh_modem_inputs(model);
            pump_transmitter(model);
            if (!deliverable(model)) return;
        }
        InterruptHandler handler = nullptr;
        bool news = false;
        std::unique_lock cpu(cpu_mutex);  // waits while the main line has interrupts off
        cpu_held = true;
        {
            std::lock_guard lock(hw_mutex);
            if (!deliverable(model)) {
                cpu_held = false;
                return;
            }
            // Received data or a modem-status change is news for a waiting
            // main line; a transmitter-empty interrupt alone is not.
            news = pending_source(model) != 0x02;
            if (model.irq < 8) {
                model.master.in_service |= static_cast<uint8_t>(1u << model.irq);
            } else {
                model.slave.in_service |= static_cast<uint8_t>(1u << (model.irq - 8));
                model.master.in_service |= 0x04;
            }
            handler = vectors[vector_of(model.irq)].load();
        }
        handler();
        cpu_held = false;
        cpu.unlock();
        if (news) signal_fd(interrupt_event());
        note_interrupt_served();
        if (stop_thread.load()) return;
    }
}

void thread_main() {
    while (!stop_thread.load()) {
        deliver_interrupts();
        exchange_with_line();
        deliver_interrupts();
        pollfd fds[3] = {{kick_fd, POLLIN, 0}, {-1, 0, 0}, {-1, 0, 0}};
        int timeout = -1;
        bool watching_for_hangup = false;
        {
            std::lock_guard lock(hw_mutex);
            if (model.line_state == LineState::open && !model.hung_up) {
                if (takes_from_line(model)) {
                    fds[1] = {model.line.read_fd, POLLIN, 0};
                } else if (!model.line.serial) {
                    // Bytes held back on the line are not read, so the end
                    // of the line is not seen by a read: it is watched for.
                    fds[1] = {model.line.read_fd, POLLRDHUP, 0};
                    watching_for_hangup = true;
                }
                if (!model.wire.empty()) fds[2] = {model.line.write_fd, POLLOUT, 0};
                if (model.line.serial) timeout = kModemPollMs;
            }
            if (deliverable(model)) timeout = 0;
            model.thread_sleeping = true;
        }
        poll(fds, 3, timeout);
        {
            std::lock_guard lock(hw_mutex);
            model.thread_sleeping = false;
        }
        if ((fds[0].revents & POLLIN) != 0) drain_fd(kick_fd);
        if (watching_for_hangup && (fds[1].revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
            std::lock_guard lock(hw_mutex);
            if (model.line_state == LineState::open && !model.hung_up && !takes_from_line(model)) line_gone(model);
        }
    }
}

// Stops the model's thread when the program ends: a thread still running
// when its std::thread object is destroyed would end the program abnormally.
void stop_thread_at_exit() {
    if (!model_thread.joinable()) return;
    stop_thread.store(true);
    kick();
    model_thread.join();
}

void restart_thread_locked() {
    if (model_thread.joinable()) return;
    if (kick_fd < 0) kick_fd = make_eventfd();
    static const bool registered = std::atexit(stop_thread_at_exit) == 0;
    (void)registered;
    stop_thread.store(false);
    model_thread = std::thread(thread_main);
}

}  // namespace

// ---- Port I/O ----------------------------------------------------------------

uint8_t pc_inportb(uint16_t port) {
    std::lock_guard lock(hw_mutex);
    switch (port) {
        case 0x21: return model.master.mask;
        case 0xA1: return model.slave.mask;
        case 0x20: return model.master.in_service;
        case 0xA0: return model.slave.in_service;
        default: break;
    }
    if (!in_uart(model, port) || !ensure_line(model)) return 0xFF;
    // A read wakes the model's thread only when it makes room in the
    // receiver (uart_read kicks then): the status reads of a waiting driver
    // give the thread nothing to do.
    return uart_read(model, port - model.base);
}

void pc_outportb(uint16_t port, uint8_t value) {
    std::lock_guard lock(hw_mutex);
    if (model.tracing) model.trace.push_back(PcIoWrite{port, value});
    switch (port) {
        case 0x21: model.master.mask = value; kick(); return;
        case 0xA1: model.slave.mask = value; kick(); return;
        case 0x20: if (value == 0x20) end_of_interrupt(model.master); kick(); return;
        case 0xA0: if (value == 0x20) end_of_interrupt(model.slave); kick(); return;
        default: break;
    }
    if (!in_uart(model, port) || !ensure_line(model)) return;
    uart_write(model, port - model.base, value);
    kick();
}

void pc_disable_interrupts() {
    if (cpu_held) return;
    cpu_mutex.lock();
    cpu_held = true;
}

void pc_enable_interrupts() {
    if (!cpu_held) return;
    cpu_held = false;
    cpu_mutex.unlock();
}

InterruptHandler pc_get_vector(uint8_t vector) { return vectors[vector].load(); }

void pc_set_vector(uint8_t vector, InterruptHandler handler) {
    vectors[vector].store(handler);
    std::lock_guard lock(hw_mutex);
    kick();
}

uint16_t pc_bios_com_address(uint8_t n) {
    if (n >= kStandardAddresses.size()) return 0;
    std::lock_guard lock(hw_mutex);
    if (!model.attached || model.com != n) return 0;
    switch (model.line_state) {
        case LineState::open: return kStandardAddresses[n];
        case LineState::failed: return 0;
        case LineState::untried:
            return plat_line_probe(model.spec.c_str()) ? kStandardAddresses[n] : 0;
    }
    return 0;
}

int pc_interrupt_event_fd() { return interrupt_event(); }

void pc_halt(int timeout_ms) {
    std::unique_lock lock(halt_mutex);
    const uint64_t seen = interrupts_served;
    halt_wakeup.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                         [seen] { return interrupts_served != seen; });
}
void pc_interrupt_event_clear() { clear_interrupt_event(); }

// ---- Configuration -----------------------------------------------------------

void pc_hw_attach_uart(uint8_t com, uint16_t base, uint8_t irq, const char* line_spec, bool has_fifo) {
    const std::string spec = line_spec != nullptr ? line_spec : "";
    {
        // The same UART again (a second session of the program): it stays
        // as it is, line and all.
        std::lock_guard lock(hw_mutex);
        if (model.attached && model.com == com && model.base == base && model.irq == irq &&
            model.spec == spec && model.has_fifo == has_fifo)
            return;
    }
    pc_hw_reset();
    std::lock_guard lock(hw_mutex);
    model.attached = true;
    model.com = com;
    model.base = base;
    model.irq = irq;
    model.spec = spec;
    model.has_fifo = has_fifo;
}

void pc_hw_reset() {
    pc_enable_interrupts();
    if (model_thread.joinable()) {
        stop_thread.store(true);
        kick();
        model_thread.join();
    }
    std::lock_guard lock(hw_mutex);
    if (model.line_state == LineState::open) plat_line_close(model.line);
    model = Model{};
    for (auto& vector : vectors) vector.store(nullptr);
    clear_interrupt_event();
}

// ---- Test aids ------------------------------------------------------------------

void pc_hw_set_modem_inputs(bool cts, bool dcd) {
    std::lock_guard lock(hw_mutex);
    model.inputs_overridden = true;
    if (cts != model.cts) model.msr_delta |= 0x01;
    model.cts = cts;
    set_dcd(model, dcd);
    kick();
}

uint8_t pc_hw_modem_outputs() {
    std::lock_guard lock(hw_mutex);
    return model.mcr;
}

uint8_t pc_hw_in_service(bool slave) {
    std::lock_guard lock(hw_mutex);
    return slave ? model.slave.in_service : model.master.in_service;
}

void pc_hw_trace_writes(bool on) {
    std::lock_guard lock(hw_mutex);
    model.tracing = on;
    if (on) model.trace.clear();
}

std::vector<PcIoWrite> pc_hw_traced_writes() {
    std::lock_guard lock(hw_mutex);
    return model.trace;
}

bool pc_hw_settle(int timeout_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    int quiet = 0;
    while (std::chrono::steady_clock::now() < end) {
        bool settled;
        {
            std::lock_guard lock(hw_mutex);
            settled = model.thread_sleeping && model.tx.empty() && model.wire.empty() &&
                      !deliverable(model);
            if (settled && model.line_state == LineState::open && !model.hung_up && takes_from_line(model)) {
                pollfd p{model.line.read_fd, POLLIN, 0};
                if (poll(&p, 1, 0) == 1) settled = false;
            }
        }
        // Quiet on several looks in a row: the thread is not between steps.
        quiet = settled ? quiet + 1 : 0;
        if (quiet >= 3) return true;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return false;
}
