// How much processor time the runtime uses while it waits for a key.
//
// The door waits in the input queue for 10 seconds with nobody typing; the
// wait runs the kernel poll and gives its time slices away exactly as it does
// in a session. The processor time is compared with the wall time of the same
// wait: a waiting door must stay below 1% of one core.
#include <sys/resource.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>

#include "door/core/door_control.h"
#include "door/core/startup.h"
#include "door/kernel/input_queue.h"
#include "door/kernel/kernel.h"

namespace {

double seconds(const timeval& tv) { return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6; }

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double wall_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
    const unsigned wait_ms = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : 10000;
    constexpr double kLimitPercent = 1.0;

    // A started door with its queue and nothing on the line: the state in
    // which a door sits while the caller thinks.
    door_set_started(true);
    door.inactivity_timeout = 0;
    door.time_left = 60;
    kernel_init();
    if (door_input_queue_create(128) != RC_OK) return 2;

    const double cpu_before = cpu_seconds();
    const double wall_before = wall_seconds();
    InputEvent event{};
    const ResultCode result = input_queue_get(door_input_queue(), &event, wait_ms);
    const double wall = wall_seconds() - wall_before;
    const double cpu = cpu_seconds() - cpu_before;

    const double percent = wall > 0 ? 100.0 * cpu / wall : 0.0;
    std::printf("wait for a key in the input queue\n");
    std::printf("  wall time      %8.3f s (result %s)\n", wall, result == RC_TIMEOUT ? "timeout" : "key");
    std::printf("  processor time %8.3f s\n", cpu);
    std::printf("  share of a core %7.3f %% (limit %.1f %%): %s\n", percent, kLimitPercent,
                percent < kLimitPercent ? "PASS" : "FAIL");
    input_queue_reset_state();
    return percent < kLimitPercent ? 0 : 1;
}
