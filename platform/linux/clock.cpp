// The Linux clock: 55 ms ticks from the monotonic clock, calendar time from
// the system, and a time-slice release that blocks in poll() on the wake
// descriptors so that a waiting door uses no processor time.
#include "platform/clock.h"

#include <poll.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <ctime>

namespace {

int64_t monotonic_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The tick count is read on every output call (the kernel's poll timer), so
// it comes from the coarse monotonic clock: a few milliseconds of resolution
// are plenty for 55 ms ticks and the read costs a fraction of a precise one.
int64_t coarse_monotonic_ms() {
    timespec ts{};
    if (clock_gettime(CLOCK_MONOTONIC_COARSE, &ts) != 0) return monotonic_ms();
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

const int64_t program_start_ms = coarse_monotonic_ms();

constexpr int kMaxWakeFds = 16;  // the line, the console, signals, the attach socket and its peers
constexpr int kSliceMs = 20;
std::array<int, kMaxWakeFds> wake_fds{};
int wake_fd_count = 0;
PlatIdleHook idle_hook = nullptr;

class LinuxClock final : public PlatformClock {
public:
    int32_t ticks() override {
        const int64_t elapsed = coarse_monotonic_ms() - program_start_ms;
        return static_cast<int32_t>(elapsed > 0 ? elapsed / 55 : 0);
    }
    int64_t calendar_time() override { return static_cast<int64_t>(std::time(nullptr)); }
    void release_time_slice() override {
        if (idle_hook != nullptr) idle_hook();
        std::array<pollfd, kMaxWakeFds> fds{};
        for (int i = 0; i < wake_fd_count; ++i) fds[i] = pollfd{wake_fds[i], POLLIN, 0};
        poll(fds.data(), static_cast<nfds_t>(wake_fd_count), kSliceMs);
    }
};

LinuxClock linux_clock;
PlatformClock* current_clock = &linux_clock;

}  // namespace

PlatformClock& plat_clock() { return *current_clock; }
void plat_set_clock(PlatformClock* clock) { current_clock = clock != nullptr ? clock : &linux_clock; }

void plat_wait_add_fd(int fd) {
    if (fd < 0) return;
    for (int i = 0; i < wake_fd_count; ++i)
        if (wake_fds[i] == fd) return;
    if (wake_fd_count < kMaxWakeFds) wake_fds[wake_fd_count++] = fd;
}

void plat_wait_remove_fd(int fd) {
    auto end = wake_fds.begin() + wake_fd_count;
    auto it = std::remove(wake_fds.begin(), end, fd);
    wake_fd_count = static_cast<int>(it - wake_fds.begin());
}

void plat_set_idle_hook(PlatIdleHook hook) { idle_hook = hook; }
