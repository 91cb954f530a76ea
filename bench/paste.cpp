// What an echoed paste costs the door, against cat echoing the same bytes on
// the same kind of line, measured in the same run.
//
// echo-door runs as a BBS starts it, its caller on standard I/O on a
// pseudo-terminal; cat runs on a second one in raw mode. The paste is text
// in lines ending in CR (echoed as CR LF), written in 4 KiB pieces as a
// terminal pastes, and read back as it comes.
//
// Figures, each the median of several rounds in alternating order:
//   - processor time per MiB of paste (every thread, from the scheduler's
//     count), against cat's: at most 1.5x, while the door's throughput is
//     at least cat's (1.0x);
//   - small pastes of 8, 16, 32 and 64 KiB, the time from the first byte
//     written to the last byte of echo: each at least 0.8 of cat's speed;
//   - the same paste (ASCII) to a caller whose CallerCharset is UTF-8,
//     against a CP437 caller: at least 0.9 of its throughput.
//
//   paste [--rounds N] [--mib N]
#include <cmath>

#include "bench/echo_rig.h"

namespace {

using namespace echo_rig;

constexpr double kCpuLimit = 1.5;
constexpr double kSpeedFloor = 1.0;
constexpr double kSmallLimit = 0.8;
constexpr double kUtf8Limit = 0.9;
constexpr size_t kSmallSizes[] = {8, 16, 32, 64};  // KiB
constexpr int kSmallRounds = 41;

struct Run {
    double seconds = -1;
    double cpu_ms = -1;
};

// One paste through a waiting process on `fd`; its time and the processor
// time `pid` spent meanwhile.
Run paste_once(int fd, pid_t pid, const std::string& paste, size_t echo_bytes) {
    Run run;
    const long long before = cpu_ns(pid);
    run.seconds = paste_through(fd, paste, echo_bytes);
    const long long after = cpu_ns(pid);
    if (before >= 0 && after >= before) run.cpu_ms = static_cast<double>(after - before) / 1e6;
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 5;
    size_t mib = 8;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--mib") == 0) mib = static_cast<size_t>(std::atoi(argv[i + 1]));
    }
    signal(SIGPIPE, SIG_IGN);
    const std::string program = door_process::build_dir() + "/echo-door";
    const std::string paste = make_paste(mib * 1024 * 1024);
    const std::string echo = door_echo(paste);
    const double paste_mib = static_cast<double>(paste.size()) / (1024.0 * 1024.0);

    // Processor time and throughput of a large paste.
    std::vector<double> door_cpu, cat_cpu, door_rate, cat_rate;
    for (int r = 0; r < rounds; ++r) {
        Door d;
        Cat c;
        if (!start_door(d, program) || !c.start()) {
            std::printf("paste: the door or cat did not start: FAIL\n");
            return 1;
        }
        Run door_run, cat_run;
        if (r % 2 == 0) {
            cat_run = paste_once(c.line.master, c.pid, paste, paste.size());
            door_run = paste_once(d.line.master, d.pid, paste, echo.size());
        } else {
            door_run = paste_once(d.line.master, d.pid, paste, echo.size());
            cat_run = paste_once(c.line.master, c.pid, paste, paste.size());
        }
        if (door_run.seconds <= 0 || cat_run.seconds <= 0 || door_run.cpu_ms < 0 || cat_run.cpu_ms <= 0) {
            std::printf("paste: round %d did not deliver the whole echo: FAIL\n", r + 1);
            return 1;
        }
        door_cpu.push_back(door_run.cpu_ms / paste_mib);
        cat_cpu.push_back(cat_run.cpu_ms / paste_mib);
        door_rate.push_back(paste_mib / door_run.seconds);
        cat_rate.push_back(paste_mib / cat_run.seconds);
    }
    const double cpu_ratio = median(door_cpu) / median(cat_cpu);
    const double speed_ratio = median(door_rate) / median(cat_rate);
    const bool cpu_pass = cpu_ratio <= kCpuLimit && speed_ratio >= kSpeedFloor;

    // Small pastes, one door and one cat for all rounds of a size.
    struct Small {
        size_t kib;
        double door_ms, cat_ms;
    };
    std::vector<Small> smalls;
    bool small_pass = true;
    for (const size_t kib : kSmallSizes) {
        const std::string small = make_paste(kib * 1024);
        const std::string small_echo = door_echo(small);
        Door d;
        Cat c;
        if (!start_door(d, program) || !c.start()) {
            std::printf("paste: the door or cat did not start: FAIL\n");
            return 1;
        }
        std::vector<double> door_ms, cat_ms;
        for (int r = 0; r < kSmallRounds; ++r) {
            // A pause as between a caller's pastes: both wait again.
            usleep(2000);
            const bool cat_first = r % 2 == 0;
            double cat_s = cat_first ? paste_through(c.line.master, small, small.size()) : 0;
            const double door_s = paste_through(d.line.master, small, small_echo.size());
            if (!cat_first) cat_s = paste_through(c.line.master, small, small.size());
            if (door_s <= 0 || cat_s <= 0) {
                std::printf("paste: a %zu KiB paste did not come back whole: FAIL\n", kib);
                return 1;
            }
            door_ms.push_back(door_s * 1000);
            cat_ms.push_back(cat_s * 1000);
        }
        smalls.push_back({kib, median(door_ms), median(cat_ms)});
        small_pass = small_pass && smalls.back().cat_ms / smalls.back().door_ms >= kSmallLimit;
    }

    // A UTF-8 caller against a CP437 caller, the same ASCII paste.
    std::vector<double> utf8_rate, cp437_rate;
    for (int r = 0; r < rounds; ++r) {
        for (int side = 0; side < 2; ++side) {
            const bool utf8 = (side == 0) == (r % 2 == 0);
            Door d;
            if (!start_door(d, program, utf8 ? "CallerCharset UTF-8\r\n" : "CallerCharset CP437\r\n")) {
                std::printf("paste: the door did not start: FAIL\n");
                return 1;
            }
            const double seconds = paste_through(d.line.master, paste, echo.size());
            if (seconds <= 0) {
                std::printf("paste: round %d did not deliver the whole echo: FAIL\n", r + 1);
                return 1;
            }
            (utf8 ? utf8_rate : cp437_rate).push_back(paste_mib / seconds);
        }
    }
    const double utf8_ratio = median(utf8_rate) / median(cp437_rate);
    const bool utf8_pass = utf8_ratio >= kUtf8Limit;

    std::printf("a %zu MiB paste echoed by echo-door on a pty, against cat (median of %d rounds)\n", mib, rounds);
    std::printf("  processor time per MiB: cat %.2f ms, door %.2f ms: %.2fx (limit %.1fx)\n", median(cat_cpu),
                median(door_cpu), cpu_ratio, kCpuLimit);
    std::printf("  throughput: cat %.1f MiB/s, door %.1f MiB/s: %.2fx (at least %.1fx): %s\n", median(cat_rate),
                median(door_rate), speed_ratio, kSpeedFloor, cpu_pass ? "PASS" : "FAIL");
    for (const Small& s : smalls)
        std::printf("  a %2zu KiB paste: cat %.3f ms, door %.3f ms: %.2f of cat's speed (limit %.1f): %s\n", s.kib,
                    s.cat_ms, s.door_ms, s.cat_ms / s.door_ms, kSmallLimit,
                    s.cat_ms / s.door_ms >= kSmallLimit ? "PASS" : "FAIL");
    std::printf("  a UTF-8 caller's ASCII paste: %.1f MiB/s, a CP437 caller's %.1f MiB/s: %.2f (limit %.1f): %s\n",
                median(utf8_rate), median(cp437_rate), utf8_ratio, kUtf8Limit, utf8_pass ? "PASS" : "FAIL");
    return cpu_pass && small_pass && utf8_pass ? 0 : 1;
}
