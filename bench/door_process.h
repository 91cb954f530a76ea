// What the process benchmarks share: a door program started as a BBS starts
// it (its own directory with door.cfg and DOOR.SYS, its standard I/O on a
// pseudo-terminal or on nothing), and the kernel's figures of a process read
// from /proc: the voluntary context switches of all its threads (each one a
// wake-up after a wait), its processor time and its memory.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/pty_rig.h"

namespace door_process {

// The directory the benchmark's own program lies in, and the door programs
// beside it one level up (build/bench/idle → build/echo-door).
inline std::string build_dir() {
    char path[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    std::string self = n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string("./bench/x");
    std::string dir = self.substr(0, self.rfind('/'));
    return dir.substr(0, dir.rfind('/'));
}

inline std::string make_temp_dir(const char* tag) {
    std::string pattern = std::string("/tmp/tessavane-bench-") + tag + "-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    return mkdtemp(buffer.data()) != nullptr ? std::string(buffer.data()) : std::string();
}

inline void write_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// The first 31 lines of a drop file's text, each ending in LF: the DOOR.SYS
// of a whole notifier run.
inline std::string notifier_drop_file(const std::string& drop_file_text) {
    std::string drop;
    std::istringstream lines(drop_file_text);
    std::string line;
    for (int i = 0; i < 31 && std::getline(lines, line); ++i) drop += line + "\n";
    return drop;
}

// The game files of a whole notifier run under dir: the index with 25
// games, the caller's move (John Smith's) in the last; in data/ as
// data/game1.dat, or with capitals in DATA/ as DATA/GAME1.DAT, as DOS
// programs name them.
inline void write_notifier_games(const std::string& dir, bool capitals = false) {
    const auto game_record = [](const std::string& one, const std::string& two, int turn) {
        std::string bytes(372, '\0');
        bytes.replace(0, one.size(), one);
        bytes.replace(131, two.size(), two);
        bytes[266] = static_cast<char>(turn);
        return bytes;
    };
    constexpr int kGames = 25;
    const std::string data = dir + (capitals ? "/DATA" : "/data");
    mkdir(data.c_str(), 0755);
    std::string index(kGames, '\0');
    for (int i = 0; i < kGames; ++i) {
        index[static_cast<size_t>(i)] = static_cast<char>(i + 1);
        const bool last = i == kGames - 1;
        write_file(data + (capitals ? "/GAME" : "/game") + std::to_string(i + 1) + (capitals ? ".DAT" : ".dat"),
                   game_record(last ? "Opponent" : "Someone Else", last ? "John Smith" : "Another One", last ? 1 : 0));
    }
    write_file(data + (capitals ? "/GAMES.DAT" : "/games.dat"), index);
}

// A node's directory for a whole notifier run: the notifier's DOOR.SYS for
// John Smith and its game files. Empty when it could not be made.
inline std::string make_notifier_node_dir(const char* tag, const std::string& drop_file_text) {
    const std::string dir = make_temp_dir(tag);
    if (dir.empty()) return dir;
    write_file(dir + "/DOOR.SYS", notifier_drop_file(drop_file_text));
    write_notifier_games(dir);
    return dir;
}

inline void remove_tree(const std::string& dir) {
    if (dir.empty()) return;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
            unlink((dir + "/" + e->d_name).c_str());
        }
        closedir(d);
    }
    rmdir(dir.c_str());
}

// Opens a pseudo-terminal pair whose slave stays in its normal (cooked)
// modes, as a terminal is before a program takes it. The master side does
// not block.
inline bool open_terminal(rig::Pty& pty) {
    if (!rig::open_pty_cooked(pty)) return false;
    fcntl(pty.master, F_SETFL, fcntl(pty.master, F_GETFL) | O_NONBLOCK);
    return true;
}

// Reads and drops whatever the door wrote to a master side.
inline void drain(int fd) {
    if (fd < 0) return;
    char buffer[65536];
    while (read(fd, buffer, sizeof buffer) > 0) {
    }
}

struct StartSpec {
    std::string program;        // path of the door program
    std::vector<std::string> args;
    std::string dir;            // working directory
    int stdio_fd = -1;          // standard input and output (a terminal's slave), -1: /dev/null
    bool controlling = false;   // make stdio_fd the controlling terminal (a BBS's pty)
    std::vector<std::string> env;  // NAME=value added to the environment
};

// Starts the program in a session of its own; -1 when it could not start.
inline pid_t start(const StartSpec& spec) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    setsid();
    const int null_fd = open("/dev/null", O_RDWR);
    const int io = spec.stdio_fd >= 0 ? spec.stdio_fd : null_fd;
    if (spec.controlling && spec.stdio_fd >= 0) ioctl(spec.stdio_fd, TIOCSCTTY, 0);
    dup2(io, 0);
    dup2(io, 1);
    dup2(null_fd, 2);
    syscall(SYS_close_range, 3u, ~0u, 0u);
    if (chdir(spec.dir.c_str()) != 0) _exit(127);
    // Each session makes its attach socket in its own directory, as doors
    // of different nodes do: sessions of one node number would otherwise
    // look at each other's sockets when they start.
    setenv("XDG_RUNTIME_DIR", spec.dir.c_str(), 1);
    for (const std::string& e : spec.env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(spec.program.c_str()));
    for (const std::string& a : spec.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(spec.program.c_str(), argv.data());
    _exit(127);
}

// Ends a started door in order (SIGTERM) and collects it; SIGKILL after two
// seconds if it has not gone.
inline int stop(pid_t pid) {
    if (pid <= 0) return -1;
    kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 200; ++i) {
        if (waitpid(pid, &status, WNOHANG) == pid) return status;
        usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return status;
}

// The sum of a field ("voluntary_ctxt_switches:") over every thread's status.
inline long long sum_task_field(pid_t pid, const char* field) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    long long total = 0;
    DIR* d = opendir(tasks.c_str());
    if (d == nullptr) return -1;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream in(tasks + "/" + e->d_name + "/status");
        std::string line;
        while (std::getline(in, line))
            if (line.rfind(field, 0) == 0) total += std::atoll(line.c_str() + std::strlen(field));
    }
    closedir(d);
    return total;
}

inline long long wakeups(pid_t pid) { return sum_task_field(pid, "voluntary_ctxt_switches:"); }

// Processor time (user and system, all threads) in seconds.
inline double cpu_seconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close_paren = text.rfind(')');
    if (close_paren == std::string::npos) return -1;
    std::istringstream fields(text.substr(close_paren + 2));
    std::string field;
    long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::atoll(field.c_str());
        if (i == 15) stime = std::atoll(field.c_str());
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A field of /proc/PID/status in KiB ("VmHWM:", "RssAnon:").
inline long long status_kib(pid_t pid, const char* field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::atoll(line.c_str() + std::strlen(field));
    return -1;
}

// Private memory of a process in KiB: what it does not share with another
// process (Private_Clean + Private_Dirty from smaps_rollup).
inline long long private_kib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    long long total = 0;
    bool found = false;
    while (std::getline(in, line)) {
        for (const char* field : {"Private_Clean:", "Private_Dirty:"}) {
            if (line.rfind(field, 0) == 0) {
                total += std::atoll(line.c_str() + std::strlen(field));
                found = true;
            }
        }
    }
    return found ? total : -1;
}

// Runs a program to its end as a BBS does, on a fresh pseudo-terminal that
// is its controlling terminal, reading what it writes. The wall time from
// the start to its end in seconds (-1 when it could not run), and its peak
// memory (VmHWM, in KiB) when `peak_kib` is given.
inline double run_to_end(const StartSpec& spec, long* peak_kib = nullptr) {
    rig::Pty pty;
    const double start = rig::now_seconds();
    if (!open_terminal(pty)) return -1;
    StartSpec with_line = spec;
    with_line.stdio_fd = pty.slave;
    with_line.controlling = true;
    const pid_t pid = door_process::start(with_line);
    if (pid < 0) return -1;
    close(pty.slave);
    pty.slave = -1;
    int status = 0;
    rusage usage{};
    // The end is seen the moment it comes: the process's descriptor becomes
    // readable then.
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    for (;;) {
        pollfd p[2] = {{pty.master, POLLIN, 0}, {pidfd, POLLIN, 0}};
        poll(p, pidfd >= 0 ? 2 : 1, pidfd >= 0 ? -1 : 1);
        drain(pty.master);
        const pid_t done = wait4(pid, &status, WNOHANG, &usage);
        if (done == pid) break;
        if (done < 0) break;
    }
    if (pidfd >= 0) close(pidfd);
    drain(pty.master);
    const double seconds = rig::now_seconds() - start;
    if (peak_kib != nullptr) *peak_kib = usage.ru_maxrss;
    return seconds;
}

}  // namespace door_process
