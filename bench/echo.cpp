// A caller's paste through echo-door, against cat on the same kind of line.
//
// echo-door runs as a BBS starts it, its caller on standard I/O on a
// pseudo-terminal. 1 MiB of text (lines ending in CR, which the door echoes
// as CR LF) is written on the caller's side in 4 KiB pieces as a terminal
// pastes, and the time from the first byte written to the last byte of the
// echo read back is taken. cat on a second pseudo-terminal in raw mode echoes
// the same bytes, timed the same way. Each figure is the median of several
// rounds in alternating order.
//
// Limits: the door's throughput at least 0.5 of cat's; fewer than 0.05
// system calls per key (counted, in a run of its own, by tracing the door's
// system calls over the paste), none of them sched_yield; at most 3 system
// calls for a key typed on its own (the wait, the read, the echo), cat's
// count shown beside it; and a single key's echo (the door waiting,
// the caller typing one key) with a median under 0.25 ms. cat echoes single
// keys too, its keys taking turns with the door's: its median is the time
// the machine itself takes to wake a reader and a writer, and where that
// alone is over the limit, a door within a quarter of it passes as well.
//
//   echo [--rounds N] [--kib N] [--rate-only]
#include <sys/ptrace.h>
#include <sys/user.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <thread>

#include "bench/echo_rig.h"

namespace {

constexpr double kThroughputLimit = 0.5;
constexpr double kCallsPerKeyLimit = 0.05;
constexpr double kCallsPerTypedKeyLimit = 3;
constexpr int kTypedKeys = 100;
constexpr double kLatencyLimitMs = 0.25;
constexpr double kLatencyFloorMargin = 1.25;  // of cat's median, where the machine's wake-ups exceed the limit
constexpr int kLatencySamples = 200;

using namespace echo_rig;

// The system calls a traced program made, and how many of them gave the
// processor away (sched_yield).
struct Calls {
    long long all = -1;
    long long yields = 0;
};

// Counts the system calls of a door (or, with `cat`, of cat on the same kind
// of line) and all its threads while `during` runs (started once the door
// has greeted). The tracing runs on a thread of its own, the one that
// started the program: only it may ask the tracee anything.
Calls count_calls_during(const std::string& program, const std::function<void(Door&)>& during, bool cat = false,
                         const std::function<void(Door&)>& before = nullptr) {
    Door d;
    if (!set_up_door_dir(d)) return {};
    std::atomic<bool> counting{false};
    std::atomic<bool> done{false};
    std::atomic<long long> calls{0};
    std::atomic<long long> yields{0};
    std::atomic<pid_t> child{-1};
    std::thread tracer([&] {
        door_process::StartSpec spec = door_spec(d, cat ? "/bin/cat" : program);
        if (cat) spec.args.clear();
        const pid_t pid = fork();
        if (pid == 0) {
            ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
            raise(SIGSTOP);
            setsid();
            ioctl(spec.stdio_fd, TIOCSCTTY, 0);
            dup2(spec.stdio_fd, 0);
            dup2(spec.stdio_fd, 1);
            const int null_fd = open("/dev/null", O_RDWR);
            dup2(null_fd, 2);
            syscall(SYS_close_range, 3u, ~0u, 0u);
            if (chdir(spec.dir.c_str()) != 0) _exit(127);
            setenv("XDG_RUNTIME_DIR", spec.dir.c_str(), 1);
            std::vector<char*> argv{const_cast<char*>(spec.program.c_str())};
            for (const std::string& arg : spec.args) argv.push_back(const_cast<char*>(arg.c_str()));
            argv.push_back(nullptr);
            execv(spec.program.c_str(), argv.data());
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        ptrace(PTRACE_SETOPTIONS, pid, nullptr,
               reinterpret_cast<void*>(PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACECLONE | PTRACE_O_EXITKILL));
        child.store(pid);
        ptrace(PTRACE_SYSCALL, pid, nullptr, nullptr);
        std::map<pid_t, bool> in_call;
        int alive = 1;
        while (alive > 0) {
            const pid_t tid = waitpid(-1, &status, __WALL);
            if (tid < 0) break;
            if (WIFEXITED(status) || WIFSIGNALED(status)) {
                --alive;
                continue;
            }
            int deliver = 0;
            if (WIFSTOPPED(status)) {
                const int sig = WSTOPSIG(status);
                if (sig == (SIGTRAP | 0x80)) {
                    bool& inside = in_call[tid];
                    if (!inside && counting.load()) {
                        calls.fetch_add(1);
                        user_regs_struct regs{};
#if defined(__x86_64__)
                        if (ptrace(PTRACE_GETREGS, tid, nullptr, &regs) == 0 && regs.orig_rax == SYS_sched_yield)
                            yields.fetch_add(1);
#endif
                    }
                    inside = !inside;
                } else if (sig == SIGTRAP && (status >> 16) == PTRACE_EVENT_CLONE) {
                    ++alive;
                } else if (sig != SIGTRAP && sig != SIGSTOP) {
                    deliver = sig;
                }
            }
            ptrace(PTRACE_SYSCALL, tid, nullptr, reinterpret_cast<void*>(static_cast<long>(deliver)));
        }
        done.store(true);
    });
    while (child.load() < 0) usleep(1000);
    d.pid = child.load();
    Calls result;
    if (cat ? (usleep(100000), true) : greeted(d)) {
        if (before) before(d);
        counting.store(true);
        during(d);
        counting.store(false);
        result.all = calls.load();
        result.yields = yields.load();
    }
    kill(d.pid, SIGKILL);
    tracer.join();
    d.pid = -1;
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 5;
    size_t kib = 1024;
    bool rate_only = false;  // --rate-only: the throughput rounds alone (for profiling)
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--rate-only") == 0) rate_only = true;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--kib") == 0) kib = static_cast<size_t>(std::atoi(argv[i + 1]));
    }
    signal(SIGPIPE, SIG_IGN);
    const std::string program = door_process::build_dir() + "/echo-door";
    const std::string paste = make_paste(kib * 1024);
    const std::string echo = door_echo(paste);

    std::vector<double> door_rates, cat_rates;
    for (int r = 0; r < rounds; ++r) {
        const bool cat_first = r % 2 == 0;
        double cat_s = cat_first ? run_cat(paste) : -1;
        const double door_s = run_door(program, paste, echo);
        if (!cat_first) cat_s = run_cat(paste);
        if (door_s <= 0 || cat_s <= 0) {
            std::printf("echo: round %d did not deliver the whole echo: FAIL\n", r + 1);
            return 1;
        }
        const double mib = static_cast<double>(paste.size()) / (1024.0 * 1024.0);
        door_rates.push_back(mib / door_s);
        cat_rates.push_back(mib / cat_s);
    }
    const double door_rate = median(door_rates);
    const double cat_rate = median(cat_rates);
    const double ratio = door_rate / cat_rate;

    if (rate_only) {
        std::printf("cat %.2f MiB/s, door %.2f MiB/s: ratio %.3f\n", cat_rate, door_rate, ratio);
        return 0;
    }
    // System calls over one paste, in a traced run of its own.
    const Calls paste_calls = count_calls_during(program, [&](Door& d) {
        paste_through(d.line.master, paste, echo.size());
    });
    const long long calls = paste_calls.all;
    const double per_key = calls >= 0 ? static_cast<double>(calls) / static_cast<double>(paste.size()) : -1;

    // System calls per key typed one at a time, the door and cat each
    // traced: the door's floor is the wait, the read and the echo (3); cat,
    // which has only the line to watch, blocks in its read (2).
    // Counted from the first key's echo on: the first key typed into a
    // session (and the first polls of a session, which start its clocks)
    // cost a few calls once.
    const auto first_key = [](Door& d) {
        usleep(3000);
        const char key = 'a';
        if (write(d.line.master, &key, 1) == 1) read_all(d.line.master, 1);
        usleep(3000);
    };
    const auto type_keys = [](Door& d) {
        for (int i = 0; i < kTypedKeys; ++i) {
            usleep(3000);
            const char key = static_cast<char>('a' + i % 16);
            if (write(d.line.master, &key, 1) != 1 || read_all(d.line.master, 1) < 0) return;
        }
        usleep(3000);
    };
    const Calls typed_calls = count_calls_during(program, type_keys, false, first_key);
    const Calls cat_typed_calls = count_calls_during(program, type_keys, true, first_key);
    const double calls_per_typed = static_cast<double>(typed_calls.all) / kTypedKeys;
    const double cat_calls_per_typed = static_cast<double>(cat_typed_calls.all) / kTypedKeys;

    // One key at a time: typed, echoed; a key to cat after each of the door's.
    std::vector<double> latencies, cat_latencies;
    {
        Door d;
        rig::Pty cat_line;
        pid_t cat_pid = -1;
        if (rig::open_pty(cat_line)) {
            door_process::StartSpec spec;
            spec.program = "/bin/cat";
            spec.dir = "/";
            spec.stdio_fd = cat_line.slave;
            cat_pid = door_process::start(spec);
        }
        // The milliseconds from a key written on `fd` to its echo, or -1.
        const auto echo_ms = [](int fd, char key) {
            const double sent = rig::now_seconds();
            if (write(fd, &key, 1) != 1) return -1.0;
            const double back = read_all(fd, 1);
            return back < 0 ? -1.0 : (back - sent) * 1000.0;
        };
        if (cat_pid > 0 && start_door(d, program)) {
            for (int i = 0; i < kLatencySamples; ++i) {
                const char key = static_cast<char>('a' + i % 16);
                usleep(5000 + (i * 7919) % 10000);
                const double door_ms = echo_ms(d.line.master, key);
                if (door_ms < 0) break;
                latencies.push_back(door_ms);
                usleep(5000 + (i * 6007) % 10000);
                const double cat_ms = echo_ms(cat_line.master, key);
                if (cat_ms < 0) break;
                cat_latencies.push_back(cat_ms);
            }
        }
        door_process::stop(cat_pid);
    }
    const double latency = median(latencies);
    const double cat_latency = median(cat_latencies);

    const bool rate_pass = ratio >= kThroughputLimit;
    const bool calls_pass = per_key >= 0 && per_key < kCallsPerKeyLimit && paste_calls.yields == 0;
    const bool typed_pass = typed_calls.all >= 0 && calls_per_typed <= kCallsPerTypedKeyLimit;
    const bool all_keys = static_cast<int>(latencies.size()) == kLatencySamples &&
                          static_cast<int>(cat_latencies.size()) == kLatencySamples;
    const bool under_limit = latency < kLatencyLimitMs;
    const bool at_floor = cat_latency >= kLatencyLimitMs && latency <= cat_latency * kLatencyFloorMargin;
    const bool latency_pass = all_keys && (under_limit || at_floor);
    std::printf("a %zu KiB paste through echo-door on a pty, against cat (median of %d rounds)\n", kib, rounds);
    std::printf("  cat %8.2f MiB/s, door %8.2f MiB/s: ratio %.3f (limit %.2f): %s\n", cat_rate, door_rate, ratio,
                kThroughputLimit, rate_pass ? "PASS" : "FAIL");
#if defined(__x86_64__)
    const std::string yields = std::to_string(paste_calls.yields) + " sched_yield (limit 0)";
#else
    const std::string yields = "sched_yield not counted on this machine";
#endif
    std::printf("  system calls of the door over the paste: %lld, %.4f per key (limit %.2f), %s: %s\n", calls,
                per_key, kCallsPerKeyLimit, yields.c_str(), calls_pass ? "PASS" : "FAIL");
    std::printf("  system calls per key typed alone: door %.2f, cat %.2f (limit %.0f: poll, read, write): %s\n",
                calls_per_typed, cat_calls_per_typed, kCallsPerTypedKeyLimit, typed_pass ? "PASS" : "FAIL");
    std::printf("  one key's echo: median %.3f ms over %zu keys, cat %.3f ms (limit %.2f ms%s): %s\n", latency,
                latencies.size(), cat_latency, kLatencyLimitMs,
                !under_limit && at_floor ? ", or within 1.25x cat where cat is over it" : "",
                latency_pass ? "PASS" : "FAIL");
    return rate_pass && calls_pass && typed_pass && latency_pass ? 0 : 1;
}
