// How soon a caller's key reaches the door, and what the door costs while it
// waits for one.
//
// A typist thread writes one byte at a time on the master side of a
// pseudo-terminal (the caller's end of the line), with pauses of 10 to 40 ms
// between them. The door, set up on the slave side as start-up sets up a
// caller's port, waits in term_get_key(1) for each byte; the time from the
// write to term_get_key returning the byte is one sample. Limits: the median
// under 1 ms, and the processor time of the door's thread over the whole
// run (mostly waiting) below 1% of one core.
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <vector>

#include "bench/pty_rig.h"
#include "door/terminal/input.h"

namespace {

constexpr int kSamples = 200;
constexpr double kMedianLimitMs = 1.0;
constexpr double kCpuLimitPercent = 1.0;

double thread_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    auto seconds = [](const timeval& tv) { return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto at = static_cast<size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

}  // namespace

int main() {
    rig::Pty line;
    if (!rig::open_pty(line) || !rig::start_door_on(line.path)) {
        std::printf("key latency: the door could not be set up on a pseudo-terminal: FAIL\n");
        return 2;
    }

    std::array<std::atomic<double>, kSamples> sent_at{};
    std::atomic<bool> abandon{false};
    std::thread typist([&] {
        uint32_t seed = 2024;
        for (int i = 0; i < kSamples && !abandon.load(); ++i) {
            seed = seed * 1103515245u + 12345u;
            std::this_thread::sleep_for(std::chrono::milliseconds(10 + (seed >> 16) % 31));
            const auto key = static_cast<char>('a' + i % 26);
            sent_at[static_cast<size_t>(i)].store(rig::now_seconds());
            if (write(line.master, &key, 1) != 1) break;
        }
    });
    pthread_setname_np(typist.native_handle(), "typist");

    std::vector<double> latencies_ms;
    int wrong = 0;
    const double cpu_before = thread_cpu_seconds();
    const double wall_before = rig::now_seconds();
    for (int i = 0; i < kSamples; ++i) {
        const uint8_t key = term_get_key(1);
        const double now = rig::now_seconds();
        if (key != static_cast<uint8_t>('a' + i % 26)) ++wrong;
        latencies_ms.push_back((now - sent_at[static_cast<size_t>(i)].load()) * 1000.0);
    }
    const double wall = rig::now_seconds() - wall_before;
    const double cpu = thread_cpu_seconds() - cpu_before;
    abandon.store(true);
    typist.join();
    rig::stop_door();

    const double median = percentile(latencies_ms, 0.5);
    const double p95 = percentile(latencies_ms, 0.95);
    const double cpu_percent = wall > 0 ? 100.0 * cpu / wall : 0;
    const bool latency_pass = median < kMedianLimitMs && wrong == 0;
    const bool cpu_pass = cpu_percent < kCpuLimitPercent;
    std::printf("caller's key to term_get_key (%d keys over %.1f s, %d wrong)\n", kSamples, wall, wrong);
    std::printf("  median %8.3f ms (limit %.1f ms): %s\n", median, kMedianLimitMs, latency_pass ? "PASS" : "FAIL");
    std::printf("  95th   %8.3f ms\n", p95);
    std::printf("  door's processor time %.3f s, %.3f %% of a core (limit %.1f %%): %s\n", cpu, cpu_percent,
                kCpuLimitPercent, cpu_pass ? "PASS" : "FAIL");
    return latency_pass && cpu_pass ? 0 : 1;
}
