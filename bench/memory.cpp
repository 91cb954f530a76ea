// What a door session costs in memory.
//
// The peak resident memory (VmHWM) of a whole notifier run (started on a
// fresh pseudo-terminal as a BBS starts it, 31-line DOOR.SYS, 25 game files,
// write-back), and of an echo-door waiting for a key on a stdio line; and the
// memory that waiting echo-door does not share with any other process
// (Private_Clean + Private_Dirty of /proc/PID/smaps_rollup) while a second
// session of it runs beside it: what each further session on the machine adds.
//
// Limits: VmHWM at most 2 MiB for both; private memory of the idle session
// at most 200 KiB. The same figures of /bin/true and of the minimal C
// program of the run benchmark are shown beside them.
#include "bench/door_process.h"
#include "tests/support/drop_files.h"

namespace {

constexpr long kPeakLimitKib = 2048;
constexpr long kPrivateLimitKib = 200;

std::string make_node_dir() { return door_process::make_notifier_node_dir("memory", door_sys()); }

long peak_of_run(const std::string& program, const std::string& dir) {
    door_process::StartSpec spec;
    spec.program = program;
    spec.args = {dir + "/DOOR.SYS"};
    spec.dir = dir;
    long peak = -1;
    door_process::run_to_end(spec, &peak);
    return peak;
}

}  // namespace

int main() {
    signal(SIGPIPE, SIG_IGN);
    const std::string build = door_process::build_dir();
    const std::string dir = make_node_dir();

    const long notifier_peak = peak_of_run(build + "/vorna-notify", dir);
    const long minimal_peak = peak_of_run(build + "/bench-tools/minimal_notifier", dir);
    const long true_peak = peak_of_run("/bin/true", dir);

    // Two echo-doors waiting on stdio lines, as two nodes of a BBS: the
    // second is looked at once both have settled. What it shares with the
    // first (the program's text, the C library) is not its own.
    long idle_peak = -1, idle_private = -1;
    {
        rig::Pty lines[2];
        pid_t pids[2] = {-1, -1};
        for (int n = 0; n < 2; ++n) {
            if (!door_process::open_terminal(lines[n])) break;
            door_process::StartSpec spec;
            spec.program = build + "/echo-door";
            spec.args = {dir + "/DOOR.SYS"};
            spec.dir = dir;
            spec.stdio_fd = lines[n].slave;
            spec.controlling = true;
            pids[n] = door_process::start(spec);
        }
        for (int i = 0; i < 20; ++i) {
            usleep(50000);
            for (rig::Pty& line : lines) door_process::drain(line.master);
        }
        if (pids[1] > 0) {
            idle_peak = door_process::status_kib(pids[1], "VmHWM:");
            idle_private = door_process::private_kib(pids[1]);
        }
        for (pid_t pid : pids) door_process::stop(pid);
    }
    door_process::remove_tree(dir + "/data");
    door_process::remove_tree(dir);

    const bool notifier_pass = notifier_peak > 0 && notifier_peak <= kPeakLimitKib;
    const bool idle_peak_pass = idle_peak > 0 && idle_peak <= kPeakLimitKib;
    const bool private_pass = idle_private >= 0 && idle_private <= kPrivateLimitKib;
    std::printf("memory of a door session (KiB)\n");
    std::printf("  notifier run, peak (VmHWM)      %6ld (limit %ld, ratio %.2f): %s\n", notifier_peak, kPeakLimitKib,
                static_cast<double>(notifier_peak) / kPeakLimitKib, notifier_pass ? "PASS" : "FAIL");
    std::printf("    beside it: minimal program %ld, /bin/true %ld\n", minimal_peak, true_peak);
    std::printf("  idle echo-door, peak (VmHWM)    %6ld (limit %ld, ratio %.2f): %s\n", idle_peak, kPeakLimitKib,
                static_cast<double>(idle_peak) / kPeakLimitKib, idle_peak_pass ? "PASS" : "FAIL");
    std::printf("  idle echo-door, private memory  %6ld (limit %ld, ratio %.2f): %s\n", idle_private,
                kPrivateLimitKib, static_cast<double>(idle_private) / kPrivateLimitKib, private_pass ? "PASS" : "FAIL");
    return notifier_pass && idle_peak_pass && private_pass ? 0 : 1;
}
