// The operating system's serial driver in the role of a FOSSIL driver. It
// takes the caller's line named by plat_serial_set_line (a serial device, a
// pseudo-terminal, standard I/O, a socket or a pipe), keeps a terminal in raw
// 8N1 mode while the door runs, and answers the driver functions without
// ever blocking the door for long.
//
// Carrier: on a serial device it is the DCD modem line. On anything else the
// line is up until the other side goes away (end of file, EIO, a write that
// finds no reader, SIGHUP) or the door lowers DTR; then it is gone for good.
//
// Output goes through a transmit buffer of the driver's own, as it does in a
// FOSSIL driver: the door's writes are copied into it and a transmitter
// thread hands them to the line in large blocks. The door writes many small
// pieces (a colour sequence, a few words); one system call for each would
// cost the line most of its speed.
//
// A line set up for telnet (plat_serial_set_telnet) speaks the protocol of
// platform/telnet.h: the caller's bytes are decoded into keys and the
// caller's commands answered, the door's output has 0xFF doubled, and the
// door's opening offers go out when the line is taken.
//
// Parts, in order: speeds and the write prefetch; the Transmitter (its
// buffer, the thread that hands blocks to the line, the waits for room);
// LinuxSerialDriver (the driver functions: init, flow, speed, deinit,
// status, DTR, purge, receive, write; then refreshing input, carrier, the
// telnet decode and encode, hang-up); plat_serial_set_line and its kin.
#include "platform/serial.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <pthread.h>
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/line.h"
#include "platform/signals.h"
#include "platform/telnet.h"

namespace {

constexpr int kWritableWaitMs = 10;
constexpr size_t kTransmitBufferSize = 65536;
constexpr size_t kCacheLine = 64;
constexpr size_t kClaimAhead = 512;  // how far ahead of its position the door claims the buffer's lines
// What the transmitter gathers before it writes while output streams in, and
// how long it waits for that much before it writes what it has: the end of a
// stream waits this long, so it is kept short.
constexpr size_t kTransmitBatch = 4096;
constexpr auto kBatchWait = std::chrono::microseconds(200);
// A write that follows the last one this closely belongs to a stream.
constexpr auto kStreamGap = std::chrono::milliseconds(2);
// Small writes in one stream that the door hands to the line itself before
// the transmitter thread starts and gathers them: a run that writes a screen
// or two never starts it. A write of kSmallWrite bytes or more is a block of
// its own, which the door hands on itself however fast they come.
constexpr int kDirectBurst = 16;
constexpr size_t kSmallWrite = 512;
constexpr int kLineWritablePollMs = 50;
// How long the thread leaves what a write did not get onto the line to the
// door, which hands it on at its next write, poll or wait, before it takes
// it over (a door that computes for a while after its output).
constexpr auto kHandOver = std::chrono::milliseconds(20);
// How long closing waits for the buffer to reach a line that takes nothing.
// A door that ends normally has let its output drain before it closes; one
// that is told to terminate while the caller has stopped reading must be
// gone at once, as the BBS may kill it soon after.
constexpr auto kCloseDrainLimit = std::chrono::milliseconds(500);
constexpr int kReceivePollMs = 50;
constexpr int kCarrierLookMs = 1000;
constexpr size_t kPurgeLimit = 65536;
constexpr size_t kLineSpecMax = 255;
// Decoded keys held for the door: one read of a telnet line at most, since
// no byte decodes to more than one key. A read takes as much as a terminal's
// input buffer holds, so that a paste costs the line few reads: each read
// of a pseudo-terminal also has the kernel refill its buffer.
constexpr size_t kKeyBufferSize = 4096;
// Rounds of reading a telnet line for keys while it delivers only commands.
constexpr int kTelnetReadRounds = 4;
// Answers to the caller's commands held back while the transmit buffer is
// full. A caller who floods commands and reads nothing loses answers past
// this, never the door's own output.
constexpr size_t kPendingLimit = 4096;
// The door's output encoded at a time for a telnet line.
constexpr size_t kEncodeChunk = 2048;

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

// Asks for the cache line at `address` in the state it is written in, so that
// a later store does not wait for the other processors to give it up.
// x86 has an instruction for it (not every processor: without it nothing is
// asked); elsewhere the compiler's write prefetch is that instruction.
#if defined(__x86_64__) || defined(__i386__)
bool has_write_prefetch() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    return __get_cpuid(0x80000001, &eax, &ebx, &ecx, &edx) != 0 && (ecx & (1u << 8)) != 0;
}
// Asked when output first goes through the buffer, not at start-up: on a
// virtual machine the question is a trip to the hypervisor, and a run that
// never starts the transmitter never needs the answer.
bool write_prefetch() {
    static const bool has = has_write_prefetch();
    return has;
}
inline void prefetch_for_writing(const uint8_t* address) {
    if (write_prefetch()) asm volatile("prefetchw %0" : : "m"(*address));
}
#else
inline void prefetch_for_writing(const uint8_t* address) { __builtin_prefetch(address, 1); }
#endif

// The driver's transmit buffer and the thread that empties it onto the line.
//
// The door hands a write to the line itself whenever the buffer holds
// nothing (a door that writes little, or in blocks of its own, as an echoed
// paste does, never wakes the thread); what the line does not take at once,
// and a stream of small writes, go through the buffer and the thread, which
// gathers small writes into blocks and waits for a full line in poll().
// The ring has one producer (the door, through put) and one consumer (the
// thread): each side only advances its own position, so the door's writes
// take no lock. The mutex and the two condition variables serve only the
// side that sleeps: the thread waiting for data, the door waiting for room.
class Transmitter {
public:
    Transmitter() = default;
    Transmitter(const Transmitter&) = delete;
    Transmitter& operator=(const Transmitter&) = delete;
    ~Transmitter() { stop(true); }

    // Takes the line. The thread starts only when the door's output needs
    // it (see put): a door that writes little hands it to the line itself.
    void start(int fd, bool socket) {
        stop(false);
        fd_ = fd;
        socket_ = socket;
        put_total_.store(0);
        sent_total_.store(0);
        seen_sent_ = 0;
        waiting_.store(Waiting::none);
        room_waiters_.store(0);
        failed_.store(false);
        stopping_.store(false);
        small_burst_ = 0;
        last_small_ = {};
        direct_total_ = 0;
        door_owns_.store(false);
    }

private:
    void start_thread() {
        // The thread takes no signals: a hang-up or an interrupt is the
        // door's business and must end the door's own waits.
        sigset_t all{};
        sigset_t previous{};
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &previous);
        thread_ = std::thread([this] { run(); });
        pthread_setname_np(thread_.native_handle(), "line-transmit");
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        owner_ = getpid();
    }

    // Whether this write belongs to a stream of small writes, which the
    // thread gathers into blocks: one system call for each would cost the
    // line most of its speed. A block of its own (an echoed paste, a screen
    // put together by the door) goes out as it is.
    bool small_stream(size_t count) {
        if (count >= kSmallWrite) {
            small_burst_ = 0;
            return false;
        }
        const auto now = std::chrono::steady_clock::now();
        small_burst_ = now - last_small_ < kStreamGap ? small_burst_ + 1 : 0;
        last_small_ = now;
        return small_burst_ >= kDirectBurst;
    }

    ssize_t write_line(const uint8_t* bytes, size_t count) {
        ssize_t written;
        do {
            written = socket_ ? send(fd_, bytes, count, MSG_NOSIGNAL | MSG_DONTWAIT) : write(fd_, bytes, count);
        } while (written < 0 && errno == EINTR);
        return written;
    }

    // A write straight to the line while the buffer holds nothing. Returns
    // how much the line took; -1 once it has failed.
    ssize_t write_direct(const uint8_t* bytes, size_t count) {
        const ssize_t written = write_line(bytes, count);
        if (written < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            failed_.store(true);
            return -1;
        }
        const size_t taken = written > 0 ? static_cast<size_t>(written) : 0;
        direct_total_ += taken;
        return static_cast<ssize_t>(taken);
    }

public:
    // Ends the thread. With `drain` it first lets what the buffer holds reach
    // the line, for as long as the line keeps taking it.
    void stop(bool drain) {
        if (!thread_.joinable()) return;
        if (owner_ != getpid()) {
            // A forked child has the record but not the thread: leave both alone.
            new std::thread(std::move(thread_));
            return;
        }
        // What the door holds is the thread's to drain now.
        {
            std::lock_guard flush(flush_mutex_);
            door_owns_.store(false);
        }
        unwatch_room();
        data_.notify_all();
        if (drain) {
            std::unique_lock lock(mutex_);
            room_waiters_.fetch_add(1);
            uint64_t before = sent_total_.load();
            while (!idle() && !failed_.load()) {
                if (!room_.wait_for(lock, kCloseDrainLimit,
                                    [&] { return sent_total_.load() != before || failed_.load(); }))
                    break;  // the line took nothing for a long time
                before = sent_total_.load();
            }
            room_waiters_.fetch_sub(1);
        }
        {
            std::lock_guard lock(mutex_);
            stopping_.store(true);
        }
        data_.notify_all();
        thread_.join();
        sent_total_.store(put_total_.load());
        seen_sent_ = sent_total_.load();
    }

    // Copies what fits into the buffer, waiting a little for room when none
    // is left (unless `wait` is false). Returns how many bytes were taken:
    // none once the line has failed.
    size_t put(const uint8_t* bytes, size_t count, bool wait = true) {
        if (failed_.load(std::memory_order_relaxed)) return 0;
        if (fd_ < 0 || count == 0) return count;
        // With nothing held (the thread, if it runs, has written all it
        // was given), a write that is no part of a stream of small ones
        // goes to the line at once: in order, and without a wake-up.
        const bool gather = small_stream(count);
        if (door_owns_.load()) hand_on();
        if (!gather && sent_total_.load(std::memory_order_acquire) == put_total_.load(std::memory_order_relaxed)) {
            const ssize_t written = write_direct(bytes, count);
            if (written < 0) return 0;
            if (static_cast<size_t>(written) == count) return count;
            // The rest waits in the buffer. The door hands it on itself as
            // the line takes more (its waits end when it does): a line
            // that is full now and then costs no wake-up of the thread.
            // The thread takes it over only if the door does not come back.
            bytes += written;
            count -= static_cast<size_t>(written);
            if (!thread_.joinable()) start_thread();
            door_owns_.store(true);
            watch_room();
            const size_t held = hold(bytes, count, wait);
            // A thread asleep until data comes is woken once, to watch
            // whether the door comes back.
            tell_thread(put_total_.load(std::memory_order_relaxed));
            return static_cast<size_t>(written) + held;
        }
        if (door_owns_.load()) return hold(bytes, count, wait);
        if (!thread_.joinable()) start_thread();
        return put_held(bytes, count, wait);
    }

    // Hands on what the door holds for the line, as much as the line takes
    // now: the kernel's polls ask before they look at the line.
    void hand_on_held() {
        if (door_owns_.load(std::memory_order_relaxed))
            hand_on();
        else
            unwatch_room();  // the thread took them over: the door's waits no longer look
    }

private:
    // While the line watches for room: the door's waits end when it has some.
    void watch_room() {
        if (room_watched_) return;
        plat_wait_add_writable(fd_);
        room_watched_ = true;
    }
    void unwatch_room() {
        if (!room_watched_) return;
        plat_wait_remove_writable(fd_);
        room_watched_ = false;
    }

    // The door writes what it holds to the line, without waiting. Only while
    // the bytes are the door's: once the thread has taken them over, it is
    // the one writer.
    void hand_on() {
        std::unique_lock lock(flush_mutex_, std::try_to_lock);
        if (!lock.owns_lock()) return;
        if (!door_owns_.load()) {
            unwatch_room();
            return;
        }
        uint64_t sent = sent_total_.load(std::memory_order_relaxed);
        const uint64_t put = put_total_.load(std::memory_order_relaxed);
        while (sent != put) {
            const size_t at = static_cast<size_t>(sent % kTransmitBufferSize);
            const size_t length = std::min<size_t>(put - sent, kTransmitBufferSize - at);
            const ssize_t written = write_line(ring_.data() + at, length);
            if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            if (written <= 0) {
                failed_.store(true);
                sent = put;
                break;
            }
            sent += static_cast<uint64_t>(written);
            if (static_cast<size_t>(written) < length) break;
        }
        sent_total_.store(sent);
        seen_sent_ = sent;
        if (sent == put) {
            door_owns_.store(false);
            unwatch_room();
        }
    }

    // Copies what fits behind what the door holds, waiting a little (and
    // handing on what the line takes) when nothing fits.
    size_t hold(const uint8_t* bytes, size_t count, bool wait) {
        size_t taken = hold_some(bytes, count);
        if (taken == 0 && wait && door_owns_.load()) {
            pollfd p{fd_, POLLOUT, 0};
            poll(&p, 1, kWritableWaitMs);
            hand_on();
            taken = hold_some(bytes, count);
        }
        // Taken over by the thread meanwhile: the thread is told.
        if (!door_owns_.load()) tell_thread(put_total_.load(std::memory_order_relaxed));
        return failed_.load() ? 0 : taken;
    }

    size_t hold_some(const uint8_t* bytes, size_t count) {
        const uint64_t put = put_total_.load(std::memory_order_relaxed);
        const uint64_t held = put - sent_total_.load(std::memory_order_acquire);
        const size_t taken = std::min<size_t>(count, kTransmitBufferSize - held);
        const size_t at = static_cast<size_t>(put % kTransmitBufferSize);
        const size_t first = std::min(taken, kTransmitBufferSize - at);
        std::memcpy(ring_.data() + at, bytes, first);
        std::memcpy(ring_.data(), bytes + first, taken - first);
        put_total_.store(put + taken);
        return taken;
    }

    // Copies what fits into the buffer for the thread.
    size_t put_held(const uint8_t* bytes, size_t count, bool wait) {
        const uint64_t put = put_total_.load(std::memory_order_relaxed);
        // The thread's position is looked at again only when the one seen
        // last leaves too little room: it lives on the thread's cache line.
        uint64_t held = put - seen_sent_;
        if (held + count > kTransmitBufferSize) {
            seen_sent_ = sent_total_.load(std::memory_order_acquire);
            held = put - seen_sent_;
        }
        if (held == kTransmitBufferSize) {
            if (!wait) return 0;
            // Sleeps until the thread reports room, a little while at most.
            std::unique_lock lock(mutex_);
            room_waiters_.fetch_add(1);
            room_.wait_for(lock, std::chrono::milliseconds(kWritableWaitMs), [&] {
                return put - sent_total_.load() < kTransmitBufferSize || failed_.load();
            });
            room_waiters_.fetch_sub(1);
            if (failed_.load()) return 0;
            seen_sent_ = sent_total_.load(std::memory_order_acquire);
            held = put - seen_sent_;
        }
        const size_t taken = std::min<size_t>(count, kTransmitBufferSize - held);
        const size_t at = static_cast<size_t>(put % kTransmitBufferSize);
        const size_t first = std::min(taken, kTransmitBufferSize - at);
        std::memcpy(ring_.data() + at, bytes, first);
        std::memcpy(ring_.data(), bytes + first, taken - first);
        // The lines the door fills next were last read by the processor
        // that wrote them to the line; claiming them ahead of time keeps the
        // door from waiting for each one in turn.
        prefetch_for_writing(ring_.data() + (at + taken + kClaimAhead) % kTransmitBufferSize);
        put_total_.store(put + taken);  // sequentially consistent: ordered before the look at waiting_
        tell_thread(put + taken);
        return taken;
    }

    // Wakes the thread when it waits for what the buffer now holds up to `put`.
    void tell_thread(uint64_t put) {
        const Waiting state = waiting_.load();
        if (state == Waiting::for_data || (state == Waiting::for_batch && put >= batch_end_.load())) {
            std::lock_guard lock(mutex_);
            data_.notify_one();
        }
    }

public:
    // Nothing held and nothing being written.
    bool idle() const { return sent_total_.load() == put_total_.load(); }

    // The line refused a write for good (the other side went away).
    bool failed() const { return failed_.load(); }

    // Bytes ever put in (the door's own position), directly or through the buffer.
    uint64_t put_total() const { return put_total_.load(std::memory_order_relaxed) + direct_total_; }

private:
    enum class Waiting { none, for_data, for_batch };

    void run() {
        std::chrono::steady_clock::time_point last_write_end{};
        bool line_full = false;  // the last write left part of its chunk: the line is the bottleneck
        for (;;) {
            const uint64_t sent = sent_total_.load(std::memory_order_relaxed);
            uint64_t put = put_total_.load(std::memory_order_acquire);
            if (stopping_.load()) break;
            const bool streaming = std::chrono::steady_clock::now() - last_write_end < kStreamGap;
            if (put != sent && door_owns_.load()) {
                // The door's to hand on; taken over when the door has not
                // come back to them for a while.
                {
                    std::unique_lock lock(mutex_);
                    data_.wait_for(lock, kHandOver, [&] { return !door_owns_.load() || stopping_.load(); });
                }
                if (door_owns_.load() && sent_total_.load() == sent) {
                    std::lock_guard flush(flush_mutex_);
                    door_owns_.store(false);
                }
                continue;
            }
            if (put == sent) {
                std::unique_lock lock(mutex_);
                waiting_.store(Waiting::for_data);
                data_.wait(lock, [&] { return put_total_.load() != sent || stopping_.load(); });
                waiting_.store(Waiting::none);
                continue;
            }
            // In a stream of small writes, gather a block before writing;
            // a lone write after a pause goes out at once. A line that took
            // less than it was given is fed again as soon as it has room: it
            // holds little, and gathering would leave it idle.
            if (!line_full && put - sent < kTransmitBatch && streaming) {
                std::unique_lock lock(mutex_);
                batch_end_.store(sent + kTransmitBatch);
                waiting_.store(Waiting::for_batch);
                data_.wait_for(lock, kBatchWait,
                               [&] { return put_total_.load() - sent >= kTransmitBatch || stopping_.load(); });
                waiting_.store(Waiting::none);
                if (stopping_.load()) break;
                put = put_total_.load(std::memory_order_acquire);
            }
            // Whose the bytes are is decided under the door's hand-on lock,
            // with the positions read fresh: the door may have handed them
            // on itself since the look above (then they are gone), or taken
            // the line again for bytes of its own. Once the thread has the
            // bytes, the door does not write until they are sent.
            uint64_t from = 0;
            {
                std::lock_guard flush(flush_mutex_);
                if (door_owns_.load()) continue;
                from = sent_total_.load();
                put = put_total_.load(std::memory_order_acquire);
            }
            if (from == put) continue;
            const size_t at = static_cast<size_t>(from % kTransmitBufferSize);
            const size_t length = std::min<size_t>(put - from, kTransmitBufferSize - at);
            const ssize_t written = write_some(ring_.data() + at, length);
            last_write_end = std::chrono::steady_clock::now();
            line_full = written >= 0 && static_cast<size_t>(written) < length;
            if (written < 0) {
                failed_.store(true);
                sent_total_.store(put_total_.load());
            } else {
                sent_total_.store(from + static_cast<uint64_t>(written));
            }
            if (room_waiters_.load() != 0) {
                std::lock_guard lock(mutex_);
                room_.notify_all();
            }
            if (written < 0) break;
        }
    }

    // Writes part of a chunk, blocking while the line is full. Returns what
    // was written (0 when asked to stop), or -1 when the line is gone.
    ssize_t write_some(const uint8_t* bytes, size_t length) {
        for (;;) {
            const ssize_t written = socket_ ? send(fd_, bytes, length, MSG_NOSIGNAL) : write(fd_, bytes, length);
            if (written >= 0) return written;
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
            pollfd p{fd_, POLLOUT, 0};
            poll(&p, 1, kLineWritablePollMs);
            if (stopping_.load()) return 0;
        }
    }

    std::mutex mutex_;
    std::condition_variable data_;
    std::condition_variable room_;
    // Bytes ever put in and ever handed to the line; the difference is held.
    // What the door writes at every put, what the thread writes at every
    // write to the line, and what changes only when a side goes to sleep
    // live on cache lines of their own: sharing one would move it between
    // the two processors at every put.
    alignas(kCacheLine) std::atomic<uint64_t> put_total_{0};
    uint64_t seen_sent_ = 0;  // the door's last look at sent_total_
    alignas(kCacheLine) std::atomic<uint64_t> sent_total_{0};
    alignas(kCacheLine) std::atomic<uint64_t> batch_end_{0};  // put_total_ that completes the block the thread waits for
    std::atomic<Waiting> waiting_{Waiting::none};
    std::atomic<int> room_waiters_{0};
    std::atomic<bool> failed_{false};
    std::atomic<bool> stopping_{false};
    int fd_ = -1;
    bool socket_ = false;
    uint64_t direct_total_ = 0;  // bytes the door wrote to the line itself
    // What the buffer holds is the door's to hand on (a write the line did
    // not take whole), not the thread's; flush_mutex_ keeps the two from
    // writing at once when the thread takes it over.
    std::atomic<bool> door_owns_{false};
    std::mutex flush_mutex_;
    bool room_watched_ = false;
    // Small writes in the current stream, and when the last was.
    int small_burst_ = 0;
    std::chrono::steady_clock::time_point last_small_{};
    std::thread thread_;
    pid_t owner_ = 0;
    // Not value-initialised: the driver is a static object whose storage
    // starts zeroed, and filling it again at start-up would make all 64 KiB
    // resident in every session, also those that never start the thread.
    // Last, so that the fields above share a page with the driver's own
    // and a session that writes only straight to the line never touches it.
    alignas(kCacheLine) std::array<uint8_t, kTransmitBufferSize> ring_;
};

class LinuxSerialDriver final : public PlatformSerialDriver {
public:
    bool init(uint8_t /*port*/) override {
        if (open_) return true;
        if (!plat_line_open(spec_.c_str(), line_)) return false;
        plat_line_make_raw(line_);
        open_ = true;
        hung_up_ = false;
        empty_seen_ = false;
        read_total_ = 0;
        drop_keys();
        pending_.clear();
        telnet_on_ = telnet_;
        telnet_reset(telnet_state_);
        plat_wait_add_fd(line_.read_fd);
        waiting_on_ = line_.read_fd;
        // A serial device whose carrier drops need not raise SIGHUP (it is
        // not the door's controlling terminal, or CLOCAL is set): a waiting
        // door looks at the carrier at least once a second.
        if (line_.serial) plat_wait_set_bound(this, kCarrierLookMs);
        if (line_.write_fd >= 0) transmitter_.start(line_.write_fd, line_.kind == LINE_SOCKET);
        if (telnet_on_) {
            std::string opening;
            telnet_opening(telnet_state_, opening);
            send_replies(opening);
        }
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
        // What the door sent before letting the line go still reaches it.
        if (!hung_up_) flush_pending(true);
        pending_.clear();
        transmitter_.stop(true);
        plat_line_close(line_);
        open_ = false;
        drop_keys();
    }

    uint16_t status() override {
        if (!open_) return 0;
        refresh();
        uint16_t status = 0;
        if (key_count_ > 0) status |= SERIAL_STATUS_INPUT_WAITING;
        if (output_empty()) status |= SERIAL_STATUS_OUTPUT_EMPTY;
        if (carrier()) status |= SERIAL_STATUS_CARRIER;
        return status;
    }

    // Whether the output has drained, without reading the line: what the
    // door sent goes on to the line, and a line found gone counts as empty.
    bool output_drained() override {
        if (!open_) return false;
        refresh_output();
        return output_empty();
    }

    // The carrier without asking whether output has drained (an ioctl after
    // every write).
    bool carrier_detect() override {
        if (!open_) return false;
        refresh();
        return carrier();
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
        drop_keys();
        if (line_.kind == LINE_TTY) tcflush(line_.read_fd, TCIFLUSH);
        if (hung_up_) return;
        std::array<uint8_t, 512> scrap{};
        size_t drained = 0;
        while (drained < kPurgeLimit) {
            const ssize_t got = read(line_.read_fd, scrap.data(), scrap.size());
            if (got > 0) {
                drained += static_cast<size_t>(got);
                read_total_ += static_cast<uint32_t>(got);
                // The keys go, but the caller's commands among them are still
                // answered, and a command cut off here is finished next read.
                if (telnet_on_) {
                    decode(scrap.data(), static_cast<size_t>(got));
                    drop_keys();
                }
                continue;
            }
            if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) hang_up();
            break;
        }
    }

    uint8_t receive_wait() override {
        while (open_) {
            refresh();
            if (key_count_ > 0) {
                const uint8_t byte = keys_[key_head_];
                key_head_ = (key_head_ + 1) % kKeyBufferSize;
                --key_count_;
                return byte;
            }
            if (hung_up_ || line_.read_fd < 0) break;
            pollfd p{line_.read_fd, POLLIN, 0};
            poll(&p, 1, kReceivePollMs);
        }
        return 0;
    }

    uint16_t read_block_nowait(uint8_t* buffer, uint16_t count) override {
        if (!open_) return 0;
        refresh();
        // The keys held are a ring: what lies before its end, then what
        // wrapped round to its start.
        uint16_t taken = 0;
        while (taken < count && key_count_ > 0) {
            const size_t run = std::min({static_cast<size_t>(count - taken), key_count_, kKeyBufferSize - key_head_});
            std::memcpy(buffer + taken, keys_.data() + key_head_, run);
            key_head_ = (key_head_ + run) % kKeyBufferSize;
            key_count_ -= run;
            taken = static_cast<uint16_t>(taken + run);
        }
        return taken;
    }

    // What was read, and what the line holds that is not read yet: one
    // ioctl, asked only while the door's queue has no room for keys.
    uint32_t input_arrivals() override {
        if (!open_ || hung_up_ || line_.read_fd < 0) return read_total_;
        int waiting = 0;
        if (ioctl(line_.read_fd, FIONREAD, &waiting) != 0 || waiting < 0) waiting = 0;
        return read_total_ + static_cast<uint32_t>(waiting);
    }

    bool transmit_nowait(uint8_t byte) override { return write_block_nowait(&byte, 1) == 1; }

    uint16_t write_block_nowait(const uint8_t* buffer, uint16_t count) override {
        // A line that is gone takes nothing more. The refusal sends the
        // writer into its wait, whose turn asks for the carrier: it finds it
        // gone and the session ends as a lost carrier, as it does on a
        // modem line, instead of the door running on as if it were heard.
        if (!open_ || hung_up_) return 0;
        if (count == 0) return 0;
        if (line_.write_fd < 0) return count;  // a line without a way out: output has nowhere to go
        if (transmitter_.failed()) {
            hang_up();
            return 0;
        }
        // A full buffer is waited on a little (kWritableWaitMs) before
        // anything is refused, so a writer that retries does not spin.
        if (!telnet_on_) return static_cast<uint16_t>(transmitter_.put(buffer, count));
        return static_cast<uint16_t>(put_encoded(buffer, count));
    }

    std::string spec_;
    bool telnet_ = false;  // the next init takes the line as a telnet connection

private:
    // Reads what the line holds when no key is held, and notices the line
    // going away. Keys still held cost no system call: the line is read
    // again once they are taken, as much as is there at a time.
    void refresh() {
        if (!refresh_output()) return;
        if (key_count_ > 0) return;
        // A line that the door's last wait, or its last read, found with
        // nothing to read is not read again until a wait says it has news
        // (or a few milliseconds have passed): the kernel looks at the line
        // at every poll, and a key would otherwise cost several reads that
        // find nothing.
        if (plat_wait_known_quiet(line_.read_fd)) return;
        // A telnet line is read until it yields a key or has no more, as a
        // read may bring only commands.
        for (int round = 0; key_count_ == 0 && round < (telnet_on_ ? kTelnetReadRounds : 1); ++round) {
            // A clean line's bytes are its keys: they are read straight into
            // the key buffer. A telnet line's are decoded into it.
            uint8_t* const into = telnet_on_ ? raw_.data() : keys_.data();
            ssize_t got;
            do {
                got = read(line_.read_fd, into, kKeyBufferSize);
            } while (got < 0 && errno == EINTR);
            if (got > 0) {
                read_total_ += static_cast<uint32_t>(got);
                // Less than asked for was all the line had.
                if (static_cast<size_t>(got) < kKeyBufferSize) plat_wait_mark_quiet(line_.read_fd);
                if (telnet_on_) {
                    decode(raw_.data(), static_cast<size_t>(got));
                } else {
                    key_head_ = 0;
                    key_count_ = static_cast<size_t>(got);
                }
            } else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                hang_up();
                return;
            } else {
                plat_wait_mark_quiet(line_.read_fd);
                break;
            }
        }
        if (key_count_ == 0 && line_.write_fd != line_.read_fd) {
            // A pipe whose reader has gone shows an error on the write side.
            // Looked at when the line has nothing to read: a caller who types
            // is still there.
            pollfd p{line_.write_fd, 0, 0};
            if (poll(&p, 1, 0) == 1 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) hang_up();
        }
    }

    // The output side of refresh(): what a write left goes on to the line,
    // and a line lost to the transmitter or to a hang-up is noticed. False
    // when the line is gone.
    bool refresh_output() {
        if (hung_up_ || line_.read_fd < 0) return false;
        // What a write left for the line goes on as it takes more.
        transmitter_.hand_on_held();
        if (transmitter_.failed()) {
            hang_up();
            return false;
        }
        // The signals module owns SIGHUP for the whole door, across every
        // close and reopen of the line (as around the sysop's shell); a
        // hang-up it has seen and the kernel not yet taken is a lost line.
        if (plat_signal_hangup_pending() && line_.kind == LINE_TTY) {
            hang_up();
            return false;
        }
        if (!pending_.empty()) flush_pending(false);
        return true;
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
        transmitter_.hand_on_held();
        if (!pending_.empty() || !transmitter_.idle()) return false;
        // The line was found empty and nothing has been sent since: it still is.
        if (empty_seen_ && emptied_at_ == transmitter_.put_total()) return true;
        // A pseudo-terminal queues nothing: what its writes took is with the
        // other side already (its output queue always counts 0).
        if (line_.pseudo_terminal) return true;
        int pending = 0;
        // TIOCOUTQ (the same request as SIOCOUTQ) counts what a terminal or
        // socket has not sent yet; FIONREAD on a pipe counts what its reader
        // has not taken yet.
        const unsigned long request = line_.kind == LINE_PIPE ? FIONREAD : TIOCOUTQ;
        if (ioctl(line_.write_fd, request, &pending) != 0) return true;
        empty_seen_ = pending <= 0;
        emptied_at_ = transmitter_.put_total();
        return empty_seen_;
    }

    // Decodes a telnet read into the (empty) key buffer and sends the answers.
    void decode(const uint8_t* raw, size_t count) {
        std::string replies;
        size_t decoded = 0;
        telnet_decode(telnet_state_, raw, count, keys_.data(), decoded, replies);
        key_head_ = 0;
        key_count_ = decoded;
        if (!replies.empty()) send_replies(replies);
    }

    void drop_keys() {
        key_head_ = 0;
        key_count_ = 0;
    }

    // Hands what is held back to the transmit buffer. True once nothing is held.
    bool flush_pending(bool wait) {
        if (pending_.empty()) return true;
        const size_t taken =
            transmitter_.put(reinterpret_cast<const uint8_t*>(pending_.data()), pending_.size(), wait);
        pending_.erase(0, std::min(taken, pending_.size()));
        return pending_.empty();
    }

    // Answers to the caller go after anything held back and are never
    // waited on: the door may be anywhere when it reads the caller's bytes.
    void send_replies(const std::string& replies) {
        if (hung_up_ || line_.write_fd < 0) return;
        size_t taken = 0;
        if (flush_pending(false))
            taken = transmitter_.put(reinterpret_cast<const uint8_t*>(replies.data()), replies.size(), false);
        // What did not fit is kept whole or not at all: never a cut command.
        if (taken < replies.size() && pending_.size() + (replies.size() - taken) <= kPendingLimit)
            pending_.append(replies, taken, std::string::npos);
    }

    // The door's output on a telnet line. A caller's byte counts as taken
    // only when its whole encoded form is in the transmit buffer or held
    // back here, so a doubled 0xFF is never cut by a refusal.
    size_t put_encoded(const uint8_t* buffer, size_t count) {
        if (!flush_pending(true)) return 0;
        std::array<uint8_t, kEncodeChunk> encoded{};
        size_t accepted = 0;
        while (accepted < count) {
            size_t used = 0;
            const size_t made =
                telnet_encode_output(buffer + accepted, count - accepted, encoded.data(), encoded.size(), used);
            // Only the first piece waits for room: a full buffer refuses the rest.
            const size_t taken = transmitter_.put(encoded.data(), made, accepted == 0);
            if (taken >= made) {
                accepted += used;
                continue;
            }
            size_t whole = 0;
            size_t at = 0;
            while (at < taken) at += buffer[accepted + whole++] == TELNET_IAC ? 2 : 1;
            if (at > taken) pending_.push_back(static_cast<char>(TELNET_IAC));  // the second half of the pair
            accepted += whole;
            break;
        }
        return accepted;
    }

    void hang_up() {
        hung_up_ = true;
        // A dead line reads as ready for ever: it must stop waking the
        // door's waits, or they would turn into a busy loop.
        stop_waking();
        // What is still buffered has nobody left to reach.
        transmitter_.stop(false);
        // Found in a read or a write, after the door last asked for the
        // carrier: the door's next wait must not block before it asks again.
        plat_wait_wake_next();
    }

    void stop_waking() {
        if (waiting_on_ >= 0) plat_wait_remove_fd(waiting_on_);
        waiting_on_ = -1;
        plat_wait_set_bound(this, -1);
    }

    Line line_{};
    bool open_ = false;
    bool hung_up_ = false;
    size_t key_head_ = 0;
    size_t key_count_ = 0;
    bool telnet_on_ = false;  // this session of the line speaks telnet
    TelnetState telnet_state_{};
    std::string pending_;  // encoded bytes the transmit buffer had no room for
    int waiting_on_ = -1;
    uint32_t read_total_ = 0;  // bytes ever read from the line
    bool empty_seen_ = false;  // the line's own output queue was last found empty
    uint64_t emptied_at_ = 0;  // the transmitter's put_total() then
    // The transmitter (its ring last) and the key and read buffers come
    // last, so that the fields above share a page with the transmitter's,
    // and a buffer's pages are touched only as far as the line's use of it
    // reaches. No buffer is value-initialised: each byte is written before
    // it is read, and the storage starts zeroed.
    Transmitter transmitter_;
    std::array<uint8_t, kKeyBufferSize> keys_;
    std::array<uint8_t, kKeyBufferSize> raw_;  // the line's bytes as read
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

void plat_serial_set_telnet(bool on) { linux_driver.telnet_ = on; }
