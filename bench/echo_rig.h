// What the echo and paste benchmarks share: the paste and its echo, the
// caller's side of a pseudo-terminal that pastes and reads the echo back,
// and an echo-door started as a BBS starts it, greeted and waiting.
#pragma once

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "bench/door_process.h"
#include "tests/support/drop_files.h"

namespace echo_rig {

constexpr size_t kPiece = 4096;  // what the caller's terminal writes at a time

using rig::median;

// The paste: lines of printable text without Q or q, each ending in CR.
inline std::string make_paste(size_t bytes) {
    static constexpr char kText[] = "the brown fox jumps over a lazy dog while vorna players wait 0123456789";
    std::string paste;
    size_t at = 0;
    while (paste.size() < bytes) {
        const size_t length = std::min<size_t>(40 + at % 30, bytes - paste.size());
        for (size_t i = 0; i + 1 < length; ++i) paste += kText[(at + i) % (sizeof kText - 1)];
        paste += '\r';
        at += 7;
    }
    return paste;
}

// What the door sends back for the paste.
inline std::string door_echo(const std::string& paste) {
    std::string echo;
    for (char c : paste) {
        if (c == '\r')
            echo += "\r\n";
        else
            echo += c;
    }
    return echo;
}

// Reads from `fd` until `wanted` bytes came (or 30 s of nothing); the time
// the last one came.
inline double read_all(int fd, size_t wanted, std::string* got = nullptr) {
    size_t received = 0;
    char buffer[65536];
    double last = rig::now_seconds();
    while (received < wanted) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 30000) != 1) break;
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        received += static_cast<size_t>(n);
        if (got != nullptr) got->append(buffer, static_cast<size_t>(n));
        last = rig::now_seconds();
    }
    return received >= wanted ? last : -1;
}

// Writes the paste in pieces on `fd` while a reader takes `echo_bytes` of
// echo back; the seconds from the first write to the last byte of echo.
inline double paste_through(int fd, const std::string& paste, size_t echo_bytes) {
    std::atomic<double> last{-1};
    std::thread reader([&] { last.store(read_all(fd, echo_bytes)); });
    const double start = rig::now_seconds();
    for (size_t at = 0; at < paste.size(); at += kPiece) {
        const size_t n = std::min(kPiece, paste.size() - at);
        size_t done = 0;
        while (done < n) {
            const ssize_t w = write(fd, paste.data() + at + done, n - done);
            if (w <= 0) break;
            done += static_cast<size_t>(w);
        }
    }
    reader.join();
    return last.load() < 0 ? -1 : last.load() - start;
}

// An echo-door on a fresh pseudo-terminal, greeted and waiting for keys.
struct Door {
    rig::Pty line;
    std::string dir;
    pid_t pid = -1;
    ~Door() {
        door_process::stop(pid);
        door_process::remove_tree(dir);
    }
};

inline bool set_up_door_dir(Door& d) {
    d.dir = door_process::make_temp_dir("echo");
    if (d.dir.empty()) return false;
    door_process::write_file(d.dir + "/DOOR.SYS", door_sys());
    return rig::open_pty(d.line);
}

inline door_process::StartSpec door_spec(const Door& d, const std::string& program) {
    door_process::StartSpec spec;
    spec.program = program;
    spec.args = {d.dir + "/DOOR.SYS"};
    spec.dir = d.dir;
    spec.stdio_fd = d.line.slave;
    spec.controlling = true;
    return spec;
}

// Reads the door's greeting, up to the blank line that ends it.
inline bool greeted(const Door& d) {
    std::string got;
    const double end = rig::now_seconds() + 10;
    char buffer[4096];
    while (rig::now_seconds() < end && got.find("Q ends.\r\n\r\n") == std::string::npos) {
        pollfd p{d.line.master, POLLIN, 0};
        if (poll(&p, 1, 200) != 1) continue;
        const ssize_t n = read(d.line.master, buffer, sizeof buffer);
        if (n > 0) got.append(buffer, static_cast<size_t>(n));
    }
    return got.find("Q ends.\r\n\r\n") != std::string::npos;
}

// `door_cfg`, when given, is the door.cfg of its directory.
inline bool start_door(Door& d, const std::string& program, const std::string& door_cfg = "") {
    if (!set_up_door_dir(d)) return false;
    if (!door_cfg.empty()) door_process::write_file(d.dir + "/door.cfg", door_cfg);
    d.pid = door_process::start(door_spec(d, program));
    return d.pid > 0 && greeted(d);
}

inline double run_door(const std::string& program, const std::string& paste, const std::string& echo) {
    Door d;
    if (!start_door(d, program)) return -1;
    return paste_through(d.line.master, paste, echo.size());
}

inline double run_cat(const std::string& paste) {
    rig::Pty line;
    if (!rig::open_pty(line)) return -1;
    door_process::StartSpec spec;
    spec.program = "/bin/cat";
    spec.dir = "/";
    spec.stdio_fd = line.slave;
    const pid_t pid = door_process::start(spec);
    const double seconds = paste_through(line.master, paste, paste.size());
    door_process::stop(pid);
    return seconds;
}

// Processor time of every thread of `pid` so far, in nanoseconds (from the
// scheduler's own count, far finer than the clock ticks of /proc/PID/stat).
inline long long cpu_ns(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = opendir(tasks.c_str());
    if (d == nullptr) return -1;
    long long total = 0;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream in(tasks + "/" + e->d_name + "/schedstat");
        long long on_cpu = 0;
        if (in >> on_cpu) total += on_cpu;
    }
    closedir(d);
    return total;
}

// cat echoing on a fresh pseudo-terminal in raw mode, as the floor.
struct Cat {
    rig::Pty line;
    pid_t pid = -1;
    bool start() {
        if (!rig::open_pty(line)) return false;
        door_process::StartSpec spec;
        spec.program = "/bin/cat";
        spec.dir = "/";
        spec.stdio_fd = line.slave;
        pid = door_process::start(spec);
        return pid > 0;
    }
    ~Cat() { door_process::stop(pid); }
};

}  // namespace echo_rig

