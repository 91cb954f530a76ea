// The Linux clock: 55 ms ticks from the coarse monotonic clock, calendar
// time from the coarse system clock, and waits that block in poll() on the
// wake descriptors until the time the door asked for, so that a waiting door
// uses no processor time and wakes only when something is due.
#include "platform/clock.h"

#include <errno.h>
#include <poll.h>
#include <time.h>

#include <algorithm>
#include <array>

#include "platform/signals.h"

namespace {

int64_t to_ms(const timespec& ts) { return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000; }

// Both clocks are read often (output asks for the tick count at every
// piece), so they come from the coarse clocks: a few milliseconds of
// resolution are plenty for 55 ms ticks and calendar seconds, and a read
// costs a fraction of a precise one.
int64_t coarse_ms(clockid_t coarse, clockid_t precise) {
    timespec ts{};
    if (clock_gettime(coarse, &ts) != 0) clock_gettime(precise, &ts);
    return to_ms(ts);
}

int64_t monotonic_coarse_ms() { return coarse_ms(CLOCK_MONOTONIC_COARSE, CLOCK_MONOTONIC); }
int64_t realtime_coarse_ms() { return coarse_ms(CLOCK_REALTIME_COARSE, CLOCK_REALTIME); }

// A coarse clock moves on only at the kernel's tick: a poll() that ends at
// the precise time of a deadline may still find the coarse count short of
// it. Waiting one coarse step longer makes the deadline due when the wait
// ends, instead of a wake-up that finds nothing due and waits again.
int64_t coarse_step_ms() {
    timespec res{};
    if (clock_getres(CLOCK_MONOTONIC_COARSE, &res) != 0) return 10;
    return to_ms(res) + (res.tv_nsec % 1000000 != 0 ? 1 : 0) + 1;
}

const int64_t program_start_ms = monotonic_coarse_ms();
const int64_t coarse_step = coarse_step_ms();

constexpr int kMaxWakeFds = 16;  // the line, the console, signals, the attach socket and its peers
constexpr int kMaxBounds = 4;
constexpr int kSliceMs = 20;
std::array<int, kMaxWakeFds> wake_fds{};
int wake_fd_count = 0;
constexpr int kMaxWritableFds = 2;
std::array<int, kMaxWritableFds> writable_fds{};
int writable_fd_count = 0;

// How long a descriptor found with nothing to read counts as quiet without
// a wait to say so, and for how many looks: a door that never waits has new
// input kept from it for a few coarse clock steps at most, and is given it
// by its next poll but one. A kernel poll looks at the caller's line twice
// (the carrier, the keys), and a key typed into a waiting door is followed
// by two polls before the door waits again.
constexpr int64_t kQuietMs = 8;
constexpr int kQuietLooks = 4;
// The descriptors found with nothing to read, since when (coarse ms), and
// the looks still answered without one.
struct Quiet {
    int fd;
    int64_t since_ms;
    int looks;
};
constexpr int kMaxQuiet = kMaxWakeFds + 1;  // and the signal pipe
std::array<Quiet, kMaxQuiet> quiet{};
int quiet_count = 0;

void set_quiet(int fd, int64_t now_ms) {
    for (int i = 0; i < quiet_count; ++i)
        if (quiet[i].fd == fd) {
            quiet[i].since_ms = now_ms;
            quiet[i].looks = kQuietLooks;
            return;
        }
    if (quiet_count < kMaxQuiet) quiet[quiet_count++] = Quiet{fd, now_ms, kQuietLooks};
}

void clear_quiet(int fd) {
    for (int i = 0; i < quiet_count; ++i)
        if (quiet[i].fd == fd) {
            quiet[i] = quiet[--quiet_count];
            return;
        }
}

struct Bound {
    const void* owner;
    int ms;
};
std::array<Bound, kMaxBounds> bounds{};
bool wake_next = false;  // the next wait returns at once

// The poll() timeout for a wait of `timeout_ms` (-1: none) under the
// registered bounds.
int poll_timeout(int64_t timeout_ms) {
    int64_t limit = timeout_ms < 0 ? -1 : (timeout_ms == 0 ? 0 : timeout_ms + coarse_step);
    for (const Bound& bound : bounds)
        if (bound.owner != nullptr && (limit < 0 || bound.ms < limit)) limit = bound.ms;
    return static_cast<int>(std::min<int64_t>(limit, 24 * 3600 * 1000));
}

void block_on_wake_fds(int timeout) {
    if (wake_next) {
        wake_next = false;
        timeout = 0;
    }
    // The signal pipe always wakes a wait: the clock asks the signals for it
    // rather than being told, so that the signals need no clock.
    std::array<pollfd, kMaxWakeFds + 1 + kMaxWritableFds> fds{};
    int readable = 0;
    for (int i = 0; i < wake_fd_count; ++i) fds[readable++] = pollfd{wake_fds[i], POLLIN, 0};
    if (const int signal_pipe = plat_signals_wake_fd();
        signal_pipe >= 0 && std::find(wake_fds.begin(), wake_fds.begin() + wake_fd_count, signal_pipe) ==
                                wake_fds.begin() + wake_fd_count)
        fds[readable++] = pollfd{signal_pipe, POLLIN, 0};
    for (int i = 0; i < writable_fd_count; ++i) fds[readable + i] = pollfd{writable_fds[i], POLLOUT, 0};
    const int ready = poll(fds.data(), static_cast<nfds_t>(readable + writable_fd_count), timeout);
    // What the wait saw of each descriptor is what the door would find if
    // it looked now: those without events need no look of their own.
    const int64_t now_ms = monotonic_coarse_ms();
    for (int i = 0; i < readable; ++i) {
        if (ready >= 0 && fds[i].revents == 0)
            set_quiet(fds[i].fd, now_ms);
        else
            clear_quiet(fds[i].fd);
    }
}

class LinuxClock final : public PlatformClock {
public:
    int32_t ticks() override { return static_cast<int32_t>(tick_ms() / 55); }
    int64_t calendar_time() override { return realtime_coarse_ms() / 1000; }
    int64_t tick_ms() override {
        const int64_t elapsed = monotonic_coarse_ms() - program_start_ms;
        return elapsed > 0 ? elapsed : 0;
    }
    int64_t calendar_ms() override { return realtime_coarse_ms(); }
    void release_time_slice() override { block_on_wake_fds(poll_timeout(kSliceMs)); }
    void wait(int64_t timeout_ms) override { block_on_wake_fds(poll_timeout(timeout_ms)); }
    bool sleep(int64_t timeout_ms) override {
        // Only the signal pipe ends a sleep early: input on the line stays
        // where it is until the door next looks, and must not end the sleep
        // at every turn.
        pollfd signal_pipe{plat_signals_wake_fd(), POLLIN, 0};
        const int timeout = poll_timeout(timeout_ms);
        const int ready = poll(&signal_pipe, signal_pipe.fd >= 0 ? 1 : 0, timeout);
        return ready > 0 || (ready < 0 && errno == EINTR);
    }
    bool sleep_watching(int fd, int64_t timeout_ms) override {
        pollfd fds[2] = {{plat_signals_wake_fd(), POLLIN, 0}, {fd, POLLIN, 0}};
        const int timeout = poll_timeout(timeout_ms);
        const int ready = poll(fds, 2, timeout);
        if (ready < 0) return errno == EINTR;
        return fds[0].fd >= 0 && (fds[0].revents & POLLIN) != 0;
    }
};

LinuxClock linux_clock;
PlatformClock* current_clock = &linux_clock;

}  // namespace

PlatformClock& plat_clock() { return *current_clock; }
void plat_set_clock(PlatformClock* clock) { current_clock = clock != nullptr ? clock : &linux_clock; }

void plat_wait_add_fd(int fd) {
    if (fd < 0) return;
    clear_quiet(fd);
    for (int i = 0; i < wake_fd_count; ++i)
        if (wake_fds[i] == fd) return;
    if (wake_fd_count < kMaxWakeFds) wake_fds[wake_fd_count++] = fd;
}

void plat_wait_remove_fd(int fd) {
    clear_quiet(fd);
    auto end = wake_fds.begin() + wake_fd_count;
    auto it = std::remove(wake_fds.begin(), end, fd);
    wake_fd_count = static_cast<int>(it - wake_fds.begin());
}

void plat_wait_add_writable(int fd) {
    if (fd < 0) return;
    for (int i = 0; i < writable_fd_count; ++i)
        if (writable_fds[i] == fd) return;
    if (writable_fd_count < kMaxWritableFds) writable_fds[writable_fd_count++] = fd;
}

void plat_wait_remove_writable(int fd) {
    auto end = writable_fds.begin() + writable_fd_count;
    auto it = std::remove(writable_fds.begin(), end, fd);
    writable_fd_count = static_cast<int>(it - writable_fds.begin());
}

void plat_wait_wake_next() { wake_next = true; }

bool plat_wait_known_quiet(int fd) {
    for (int i = 0; i < quiet_count; ++i) {
        if (quiet[i].fd != fd) continue;
        if (quiet[i].looks <= 0 || monotonic_coarse_ms() - quiet[i].since_ms >= kQuietMs) return false;
        --quiet[i].looks;
        return true;
    }
    return false;
}

void plat_wait_mark_quiet(int fd) {
    if (fd >= 0) set_quiet(fd, monotonic_coarse_ms());
}

void plat_wait_set_bound(const void* owner, int milliseconds) {
    if (owner == nullptr) return;
    for (Bound& bound : bounds) {
        if (bound.owner != owner) continue;
        if (milliseconds < 0)
            bound = Bound{};
        else
            bound.ms = milliseconds;
        return;
    }
    if (milliseconds < 0) return;
    for (Bound& bound : bounds) {
        if (bound.owner == nullptr) {
            bound = Bound{owner, milliseconds};
            return;
        }
    }
}

