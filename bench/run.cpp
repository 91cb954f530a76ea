// What a whole notifier run costs, against the least a run can cost.
//
// vorna-notify runs as a BBS runs it: started (fork and exec, as a C
// launcher starts it) on a fresh pseudo-terminal that is its controlling
// terminal, in a directory with a 31-line DOOR.SYS and 25 game files, the
// caller's move in the last of them, so that it reads them all, shows the
// notice and writes the drop file back. Beside it, in the same run and the
// same way: a minimal C program written for this benchmark that does the same
// file work (build/bench-tools/minimal_notifier), and /bin/true.
//
// Limits: the notifier's median wall time at most 1.25 times the minimal
// program's and at most 2 times /bin/true's; 250 runs started at once (each
// node its own directory) at most 1.5 times the minimal program's wall time
// for the same.
//
//   run [--runs N] [--together N]
#include <algorithm>

#include "bench/door_process.h"
#include "tests/support/drop_files.h"

namespace {

constexpr double kMinimalLimit = 1.25;
constexpr double kTrueLimit = 2.0;
constexpr double kTogetherLimit = 1.5;

std::string make_node_dir() { return door_process::make_notifier_node_dir("run", door_sys()); }

void remove_node_dir(const std::string& dir) {
    door_process::remove_tree(dir + "/data");
    door_process::remove_tree(dir);
}

door_process::StartSpec spec_for(const std::string& program, const std::string& dir) {
    door_process::StartSpec spec;
    spec.program = program;
    spec.args = {dir + "/DOOR.SYS"};
    spec.dir = dir;
    return spec;
}

using rig::median;

// Starts `programs.size()` runs at once, each on its own pty and directory;
// the wall time from the first start to the last end.
double together(const std::string& program, const std::vector<std::string>& dirs) {
    std::vector<rig::Pty> ptys(dirs.size());
    std::vector<pid_t> pids;
    const double start = rig::now_seconds();
    for (size_t i = 0; i < dirs.size(); ++i) {
        if (!door_process::open_terminal(ptys[i])) break;
        door_process::StartSpec spec = spec_for(program, dirs[i]);
        spec.stdio_fd = ptys[i].slave;
        spec.controlling = true;
        pids.push_back(door_process::start(spec));
        close(ptys[i].slave);
        ptys[i].slave = -1;
    }
    size_t left = pids.size();
    while (left > 0) {
        for (auto& pty : ptys) door_process::drain(pty.master);
        int status = 0;
        const pid_t done = waitpid(-1, &status, WNOHANG);
        if (done > 0) {
            --left;
            continue;
        }
        if (done < 0) break;
        usleep(200);
    }
    return rig::now_seconds() - start;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 200;
    int at_once = 250;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--runs") == 0) runs = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--together") == 0) at_once = std::atoi(argv[i + 1]);
    }
    signal(SIGPIPE, SIG_IGN);
    const std::string build = door_process::build_dir();
    const std::string notifier = build + "/vorna-notify";
    const std::string minimal = build + "/bench-tools/minimal_notifier";
    if (access(notifier.c_str(), X_OK) != 0 || access(minimal.c_str(), X_OK) != 0) {
        std::printf("run: %s or %s not found\n", notifier.c_str(), minimal.c_str());
        return 2;
    }
    const std::string dir = make_node_dir();

    // Each round runs the three in turn, the order turning round each time.
    const std::string programs[3] = {notifier, minimal, "/bin/true"};
    std::vector<double> times[3];
    for (int r = 0; r < runs; ++r) {
        for (int k = 0; k < 3; ++k) {
            const int which = (r + k) % 3;
            times[which].push_back(door_process::run_to_end(spec_for(programs[which], dir)));
        }
    }
    const double t_notifier = median(times[0]);
    const double t_minimal = median(times[1]);
    const double t_true = median(times[2]);

    std::vector<std::string> dirs;
    for (int i = 0; i < at_once; ++i) dirs.push_back(make_node_dir());
    const double all_minimal = together(minimal, dirs);
    const double all_notifier = together(notifier, dirs);
    for (const std::string& d : dirs) remove_node_dir(d);
    remove_node_dir(dir);

    const double vs_minimal = t_notifier / t_minimal;
    const double vs_true = t_notifier / t_true;
    const double vs_together = all_notifier / all_minimal;
    const bool pass_minimal = vs_minimal <= kMinimalLimit;
    const bool pass_true = vs_true <= kTrueLimit;
    const bool pass_together = vs_together <= kTogetherLimit;
    std::printf("a whole notifier run on a fresh pty (median of %d)\n", runs);
    std::printf("  vorna-notify %.3f ms, minimal program %.3f ms, /bin/true %.3f ms\n", t_notifier * 1e3,
                t_minimal * 1e3, t_true * 1e3);
    std::printf("  against the minimal program: %.2fx (limit %.2fx): %s\n", vs_minimal, kMinimalLimit,
                pass_minimal ? "PASS" : "FAIL");
    std::printf("  against /bin/true:           %.2fx (limit %.2fx): %s\n", vs_true, kTrueLimit,
                pass_true ? "PASS" : "FAIL");
    std::printf("%d runs at once: vorna-notify %.1f ms, minimal program %.1f ms: %.2fx (limit %.2fx): %s\n", at_once,
                all_notifier * 1e3, all_minimal * 1e3, vs_together, kTogetherLimit, pass_together ? "PASS" : "FAIL");
    return pass_minimal && pass_true && pass_together ? 0 : 1;
}
