// The operating system's serial driver in the role of a FOSSIL driver. It
// takes the caller's line named by plat_serial_set_line (a serial device, a
// pseudo-terminal, standard I/O, a socket or a pipe), keeps a terminal in raw
// 8N1 mode while the door runs, and answers the driver functions without
// ever blocking the door for long.
//
// Carrier: on a serial device it is the DCD modem line. On anything else the
// line is up until the other side goes away (end of file, EIO, a write that
// finds no reader, SIGHUP) or the door lowers DTR; then it is gone for good.
#include "platform/serial.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <string>

#include "platform/clock.h"
#include "platform/line.h"

namespace {

constexpr int kWritableWaitMs = 10;
constexpr int kReceivePollMs = 50;
constexpr size_t kPurgeLimit = 65536;
constexpr size_t kLineSpecMax = 255;

volatile sig_atomic_t hangup_signalled = 0;

void on_hangup(int) { hangup_signalled = 1; }

struct SpeedEntry {
    uint8_t code;
    speed_t speed;
};
constexpr std::array<SpeedEntry, 8> kSpeeds = {{{0x40, B300},
                                                {0x60, B600},
                                                {0x80, B1200},
                                                {0xA0, B2400},
                                                {0xC0, B4800},
                                                {0xE0, B9600},
                                                {0x00, B19200},
                                                {0x20, B38400}}};

class LinuxSerialDriver final : public PlatformSerialDriver {
public:
    bool init(uint8_t /*port*/) override {
        if (open_) return true;
        if (!plat_line_open(spec_.c_str(), line_)) return false;
        plat_line_make_raw(line_);
        open_ = true;
        hung_up_ = false;
        lookahead_ = -1;
        hangup_signalled = 0;
        install_signals();
        plat_wait_add_fd(line_.read_fd);
        waiting_on_ = line_.read_fd;
        return true;
    }

    void set_flow(uint8_t flow_byte) override {
        if (!open_ || !line_.serial) return;
        termios modes{};
        if (tcgetattr(line_.read_fd, &modes) != 0) return;
        modes.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
        modes.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF);
        if ((flow_byte & 0x02) != 0) modes.c_cflag |= CRTSCTS;
        if ((flow_byte & 0x01) != 0) modes.c_iflag |= IXON;
        if ((flow_byte & 0x08) != 0) modes.c_iflag |= IXOFF;
        tcsetattr(line_.read_fd, TCSANOW, &modes);
    }

    void set_speed(uint8_t code_and_line) override {
        // A pseudo-terminal, pipe or socket has no line speed.
        if (!open_ || !line_.serial) return;
        termios modes{};
        if (tcgetattr(line_.read_fd, &modes) != 0) return;
        const uint8_t code = code_and_line & 0xE0;
        for (const SpeedEntry& entry : kSpeeds)
            if (entry.code == code) cfsetspeed(&modes, entry.speed);
        static constexpr std::array<tcflag_t, 4> kSizes = {CS5, CS6, CS7, CS8};
        modes.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | PARODD);
        modes.c_cflag |= kSizes[code_and_line & 0x03];
        if ((code_and_line & 0x04) != 0) modes.c_cflag |= CSTOPB;
        switch (code_and_line & 0x18) {
            case 0x08: modes.c_cflag |= PARENB | PARODD; break;
            case 0x18: modes.c_cflag |= PARENB; break;
            default: break;
        }
        tcsetattr(line_.read_fd, TCSANOW, &modes);
    }

    void deinit() override {
        if (!open_) return;
        stop_waking();
        plat_line_close(line_);
        restore_signals();
        open_ = false;
        lookahead_ = -1;
    }

    uint16_t status() override {
        if (!open_) return 0;
        refresh();
        uint16_t line_status = 0;
        if (lookahead_ >= 0) line_status |= 0x01;
        if (output_empty()) line_status |= 0x40;
        const uint16_t modem = carrier() ? 0x80 : 0x00;
        return static_cast<uint16_t>((line_status << 8) | modem);
    }

    void set_dtr(bool on) override {
        if (!open_ || line_.read_fd < 0) return;
        if (line_.serial) {
            int bits = TIOCM_DTR;
            ioctl(line_.read_fd, on ? TIOCMBIS : TIOCMBIC, &bits);
            return;
        }
        if (on) return;
        // Lowering DTR hangs up: a socket is shut down (the caller's
        // connection ends even when the BBS keeps the descriptor), a line of
        // our own is closed, and the line counts as gone from now on.
        if (line_.kind == LINE_SOCKET) shutdown(line_.write_fd, SHUT_RDWR);
        hang_up();
        if (line_.opened) plat_line_close(line_);
    }

    void purge_input() override {
        if (!open_ || line_.read_fd < 0) return;
        lookahead_ = -1;
        if (line_.kind == LINE_TTY) tcflush(line_.read_fd, TCIFLUSH);
        if (hung_up_) return;
        std::array<uint8_t, 512> scrap{};
        size_t drained = 0;
        while (drained < kPurgeLimit) {
            const ssize_t got = read(line_.read_fd, scrap.data(), scrap.size());
            if (got > 0) {
                drained += static_cast<size_t>(got);
                continue;
            }
            if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) hang_up();
            break;
        }
    }

    uint8_t receive_wait() override {
        while (open_) {
            refresh();
            if (lookahead_ >= 0) {
                const auto byte = static_cast<uint8_t>(lookahead_);
                lookahead_ = -1;
                return byte;
            }
            if (hung_up_ || line_.read_fd < 0) break;
            pollfd p{line_.read_fd, POLLIN, 0};
            poll(&p, 1, kReceivePollMs);
        }
        return 0;
    }

    bool transmit_nowait(uint8_t byte) override { return write_block_nowait(&byte, 1) == 1; }

    uint16_t write_block_nowait(const uint8_t* buffer, uint16_t count) override {
        // Nobody is left to deliver to once the line is gone: the bytes are
        // taken so that no writer waits for a line that will never drain.
        if (!open_ || hung_up_ || line_.write_fd < 0) return count;
        if (count == 0) return 0;
        ssize_t written = write_once(buffer, count);
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Full: wait a little for room instead of handing back at once,
            // so a writer that retries does not spin.
            pollfd p{line_.write_fd, POLLOUT, 0};
            poll(&p, 1, kWritableWaitMs);
            written = write_once(buffer, count);
        }
        if (written >= 0) return static_cast<uint16_t>(written);
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
        hang_up();
        return count;
    }

    std::string spec_;

private:
    ssize_t write_once(const uint8_t* buffer, uint16_t count) {
        ssize_t written;
        do {
            if (line_.kind == LINE_SOCKET)
                written = send(line_.write_fd, buffer, count, MSG_NOSIGNAL);
            else
                written = write(line_.write_fd, buffer, count);
        } while (written < 0 && errno == EINTR);
        return written;
    }

    // Reads one byte ahead when none is held, and notices the line going away.
    void refresh() {
        if (hung_up_ || line_.read_fd < 0) return;
        if (hangup_signalled != 0 && line_.kind == LINE_TTY) {
            hang_up();
            return;
        }
        if (lookahead_ < 0) {
            uint8_t byte = 0;
            ssize_t got;
            do {
                got = read(line_.read_fd, &byte, 1);
            } while (got < 0 && errno == EINTR);
            if (got == 1) {
                lookahead_ = byte;
            } else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                hang_up();
                return;
            }
        }
        if (line_.write_fd != line_.read_fd) {
            // A pipe whose reader has gone shows an error on the write side.
            pollfd p{line_.write_fd, 0, 0};
            if (poll(&p, 1, 0) == 1 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) hang_up();
        }
    }

    bool carrier() {
        if (hung_up_ || line_.read_fd < 0) return false;
        if (!line_.serial) return true;
        int bits = 0;
        if (ioctl(line_.read_fd, TIOCMGET, &bits) != 0) return false;
        return (bits & TIOCM_CD) != 0;
    }

    bool output_empty() {
        if (hung_up_ || line_.write_fd < 0) return true;
        int pending = 0;
        // TIOCOUTQ (the same request as SIOCOUTQ) counts what a terminal or
        // socket has not sent yet; FIONREAD on a pipe counts what its reader
        // has not taken yet.
        const unsigned long request = line_.kind == LINE_PIPE ? FIONREAD : TIOCOUTQ;
        if (ioctl(line_.write_fd, request, &pending) != 0) return true;
        return pending <= 0;
    }

    void hang_up() {
        hung_up_ = true;
        // A dead line reads as ready for ever: it must stop waking the
        // door's waits, or they would turn into a busy loop.
        stop_waking();
    }

    void stop_waking() {
        if (waiting_on_ >= 0) plat_wait_remove_fd(waiting_on_);
        waiting_on_ = -1;
    }

    void install_signals() {
        struct sigaction action {};
        action.sa_handler = on_hangup;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;  // no restart: a wait ends when the line hangs up
        sigaction(SIGHUP, &action, &old_hup_);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGPIPE, &ignore, &old_pipe_);
        signals_installed_ = true;
    }

    void restore_signals() {
        if (!signals_installed_) return;
        sigaction(SIGHUP, &old_hup_, nullptr);
        sigaction(SIGPIPE, &old_pipe_, nullptr);
        signals_installed_ = false;
    }

    Line line_{};
    bool open_ = false;
    bool hung_up_ = false;
    int lookahead_ = -1;
    int waiting_on_ = -1;
    bool signals_installed_ = false;
    struct sigaction old_hup_ {};
    struct sigaction old_pipe_ {};
};

LinuxSerialDriver linux_driver;
PlatformSerialDriver* current = &linux_driver;

}  // namespace

PlatformSerialDriver* plat_serial_driver() { return current; }
void plat_set_serial_driver(PlatformSerialDriver* driver) { current = driver; }
void plat_use_linux_serial_driver() { current = &linux_driver; }

void plat_serial_set_line(const char* spec) {
    linux_driver.spec_.assign(spec != nullptr ? spec : "");
    if (linux_driver.spec_.size() > kLineSpecMax) linux_driver.spec_.resize(kLineSpecMax);
}

const char* plat_serial_line() { return linux_driver.spec_.c_str(); }
