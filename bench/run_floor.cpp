// A notifier run at the floor of its cost: what it costs beside the least a
// program must do for the same work, how many system calls it makes, and
// whether it stays flat when the directories it looks in are large.
//
// Every run is a whole vorna-notify run as a BBS starts it (fork and exec on
// a fresh pseudo-terminal that is its controlling terminal, a 31-line
// DOOR.SYS, 25 game files with the caller's move in the last), measured in
// the same run beside its floor:
//
//   1. wall time against the minimal C program of the run benchmark linked
//      statically, as the notifier is (limit 1.05x);
//   2. system calls of one run, counted by strace -f, against the same
//      static program's (limit 120);
//   3. a game directory whose data\ holds 10,000 files named in capitals
//      (DATA\GAMES.DAT, DATA\GAME1.DAT, ... as DOS programs name them)
//      against the same directory with only the 26 files the run reads
//      (limit 1.2x);
//   4. a drop file in a directory of 50,000 other files against the same
//      drop file alone in its directory (limit 1.2x).
//
// 3 alternates its two directories run by run; 4 measures one directory
// before and after it is filled.
//
// Both programs run from copies in the benchmark's own directory, written
// whole as `make install` writes them: the linker leaves its output in the
// page cache in small pieces, and each page fault of a program's code then
// maps its neighbours one by one (40-60 us more for a run of either program
// on the machine this was written on, the larger program the more).
//
//   run_floor [--runs N]
#include <algorithm>
#include <iterator>

#include "bench/door_process.h"
#include "tests/support/drop_files.h"

namespace {

constexpr double kStaticLimit = 1.05;
constexpr long kSystemCallLimit = 120;
constexpr double kFlatLimit = 1.2;
constexpr int kDosNameFiles = 10000;
constexpr int kOtherFiles = 50000;

using rig::median;

// A 31-line DOOR.SYS for John Smith.
std::string drop_file() { return door_process::notifier_drop_file(door_sys()); }

// A copy of the program at `from` in dir, written in one stream; its path.
std::string installed_copy(const std::string& from, const std::string& dir) {
    std::ifstream in(from, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string to = dir + "/" + from.substr(from.rfind('/') + 1);
    door_process::write_file(to, bytes);
    chmod(to.c_str(), 0755);
    return bytes.empty() ? std::string() : to;
}

// Empty files named by `name(i)` in a directory, `count` of them.
template <typename Name>
void fill(const std::string& dir, int count, Name name) {
    for (int i = 0; i < count; ++i) {
        const int fd = open((dir + "/" + name(i)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) close(fd);
    }
}

door_process::StartSpec spec_for(const std::string& program, const std::string& game_dir,
                                 const std::string& drop_dir) {
    door_process::StartSpec spec;
    spec.program = program;
    spec.args = {drop_dir + "/DOOR.SYS"};
    spec.dir = game_dir;
    return spec;
}

// Median wall times of the programs, each run in turn, the order turning
// round each round; the drop file is put back before each run.
std::vector<double> race(const std::vector<door_process::StartSpec>& specs, const std::vector<std::string>& drops,
                         int runs) {
    std::vector<std::vector<double>> times(specs.size());
    const std::string drop = drop_file();
    for (int r = 0; r < runs; ++r) {
        for (size_t k = 0; k < specs.size(); ++k) {
            const size_t which = (static_cast<size_t>(r) + k) % specs.size();
            door_process::write_file(drops[which] + "/DOOR.SYS", drop);
            times[which].push_back(door_process::run_to_end(specs[which]));
        }
    }
    std::vector<double> medians;
    for (const auto& t : times) medians.push_back(median(t));
    return medians;
}

// The system calls of one run of the program, all its threads and children
// counted, from strace's summary; -1 when strace is not there.
long system_calls(const door_process::StartSpec& spec) {
    const std::string counts = spec.dir + "/strace.out";
    door_process::StartSpec traced = spec;
    traced.program = "/usr/bin/strace";
    traced.args = {"-f", "-c", "-qq", "-o", counts, "--", spec.program};
    traced.args.insert(traced.args.end(), spec.args.begin(), spec.args.end());
    if (access(traced.program.c_str(), X_OK) != 0 || door_process::run_to_end(traced) < 0) return -1;
    std::ifstream in(counts);
    long total = -1;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;) w.push_back(word);
        if (!w.empty() && w.back() == "total" && w.size() >= 4) total = std::atol(w[3].c_str());
    }
    unlink(counts.c_str());
    return total;
}

const char* verdict(bool pass) { return pass ? "PASS" : "FAIL"; }


}  // namespace

int main(int argc, char** argv) {
    int runs = 100;
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::strcmp(argv[i], "--runs") == 0) runs = std::atoi(argv[i + 1]);
    signal(SIGPIPE, SIG_IGN);
    const std::string build = door_process::build_dir();
    const std::string built_notifier = build + "/vorna-notify";
    const std::string built_minimal = build + "/bench-tools/minimal_notifier_static";
    if (access(built_notifier.c_str(), X_OK) != 0 || access(built_minimal.c_str(), X_OK) != 0) {
        std::printf("run_floor: %s or %s not found\n", built_notifier.c_str(), built_minimal.c_str());
        return 2;
    }
    const std::string programs = door_process::make_temp_dir("programs");
    const std::string notifier = installed_copy(built_notifier, programs);
    const std::string minimal = installed_copy(built_minimal, programs);
    if (notifier.empty() || minimal.empty()) {
        std::printf("run_floor: the programs could not be copied to %s\n", programs.c_str());
        return 2;
    }
    bool pass = true;

    // 1 and 2: the usual run, beside the static minimal program.
    const std::string dir = door_process::make_temp_dir("floor");
    door_process::write_notifier_games(dir);
    door_process::write_file(dir + "/DOOR.SYS", drop_file());
    const auto plain = race({spec_for(notifier, dir, dir), spec_for(minimal, dir, dir)}, {dir, dir}, runs);
    const double vs_static = plain[0] / plain[1];
    pass = pass && vs_static <= kStaticLimit;
    std::printf("a whole notifier run against the minimal program linked statically (median of %d)\n", runs);
    std::printf("  vorna-notify %.3f ms, static minimal program %.3f ms: %.2fx (limit %.2fx): %s\n", plain[0] * 1e3,
                plain[1] * 1e3, vs_static, kStaticLimit, verdict(vs_static <= kStaticLimit));

    door_process::write_file(dir + "/DOOR.SYS", drop_file());
    const long calls = system_calls(spec_for(notifier, dir, dir));
    door_process::write_file(dir + "/DOOR.SYS", drop_file());
    const long floor_calls = system_calls(spec_for(minimal, dir, dir));
    if (calls < 0 || floor_calls < 0) {
        std::printf("system calls of a run: strace not found\n");
        pass = false;
    } else {
        pass = pass && calls <= kSystemCallLimit;
        std::printf("system calls of a run (strace -f): vorna-notify %ld, static minimal program %ld (limit %ld): %s\n",
                    calls, floor_calls, kSystemCallLimit, verdict(calls <= kSystemCallLimit));
    }

    // 3: game files named in capitals, 26 of them or 10,000; the drop file
    // of both is the one of 1 and 2, so that its rewrite costs the same.
    const std::string few = door_process::make_temp_dir("dos-few");
    const std::string many = door_process::make_temp_dir("dos-many");
    door_process::write_notifier_games(few, true);
    door_process::write_notifier_games(many, true);
    fill(many + "/DATA", kDosNameFiles - 26, [](int i) { return "TURN" + std::to_string(i) + ".DAT"; });
    const auto dos = race({spec_for(notifier, few, dir), spec_for(notifier, many, dir)}, {dir, dir}, runs);
    const double dos_ratio = dos[1] / dos[0];
    pass = pass && dos_ratio <= kFlatLimit;
    std::printf("game files named in capitals: %d files %.3f ms, 26 files %.3f ms: %.2fx (limit %.2fx): %s\n",
                kDosNameFiles, dos[1] * 1e3, dos[0] * 1e3, dos_ratio, kFlatLimit, verdict(dos_ratio <= kFlatLimit));

    // 4: the drop file alone in its directory, then among 50,000 other
    // files in the same directory (a rewritten file's sync costs differently
    // from one directory to another on a journalling file system: 0.8 ms
    // between two directories of one disk, steadily, on the machine this
    // was written on).
    const std::string node = door_process::make_temp_dir("drop");
    race({spec_for(notifier, dir, node)}, {node}, runs);  // a new directory syncs slowly at first
    const auto alone = race({spec_for(notifier, dir, node)}, {node}, runs);
    fill(node, kOtherFiles, [](int i) { return "caller" + std::to_string(i) + ".txt"; });
    const auto crowded = race({spec_for(notifier, dir, node)}, {node}, runs);
    const double drop_ratio = crowded[0] / alone[0];
    pass = pass && drop_ratio <= kFlatLimit;
    std::printf("drop file's directory: with %d other files %.3f ms, alone %.3f ms: %.2fx (limit %.2fx): %s\n",
                kOtherFiles, crowded[0] * 1e3, alone[0] * 1e3, drop_ratio, kFlatLimit,
                verdict(drop_ratio <= kFlatLimit));

    for (const std::string& d : {few + "/DATA", many + "/DATA", dir + "/data"}) door_process::remove_tree(d);
    for (const std::string& d : {few, many, node, dir, programs}) door_process::remove_tree(d);
    return pass ? 0 : 1;
}
