// What a door costs the machine while it waits for a key.
//
// echo-door is started as a BBS starts it, in each configuration a sysop
// uses, and left waiting with nobody typing. After it has settled, the
// voluntary context switches of all its threads (each one a wake-up after a
// wait, from /proc/PID/task/*/status) and its processor time are counted
// over the measuring window (10 s by default).
//
// Limits, in the same run: no wake-up at all without a sysop's screen
// (nothing is due for a minute); at most 0.5 a second with one (the status
// line's refresh); and 250 doors waiting at once under 1% of one core
// together.
//
//   idle [--seconds N] [--sessions N]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <memory>

#include "bench/door_process.h"
#include "tests/support/drop_files.h"

namespace {

constexpr double kNoScreenLimit = 0.0;  // wake-ups per second
constexpr double kScreenLimit = 0.5;
constexpr double kManyCpuLimit = 1.0;   // percent of one core, all sessions together
constexpr double kSettleSeconds = 2.0;

enum class Kind { stdio, stdio_sysop_terminal, port_device_console, headless, no_fossil, telnet, local_prompt };

struct Config {
    Kind kind;
    const char* name;
    bool screen;  // a sysop's screen shows the status line
};

constexpr Config kConfigs[] = {
    {Kind::stdio, "stdio caller, no sysop screen", false},
    {Kind::stdio_sysop_terminal, "stdio caller, SysopTerminal", true},
    {Kind::port_device_console, "PortDevice pty, terminal console", true},
    {Kind::headless, "PortDevice pty, headless", false},
    {Kind::no_fossil, "PortDevice pty, NoFossil, headless", false},
    {Kind::telnet, "PortTelnet over tcp:, headless", false},
    {Kind::local_prompt, "LocalMode name prompt, terminal", true},
};

// One started door with the lines it was given.
struct Session {
    pid_t pid = -1;
    std::string dir;
    rig::Pty caller;  // the caller's line (stdio or PortDevice)
    rig::Pty screen;  // the sysop's terminal
    int listener = -1;
    int socket = -1;
    ~Session() {
        door_process::stop(pid);
        if (socket >= 0) close(socket);
        if (listener >= 0) close(listener);
        door_process::remove_tree(dir);
    }
    void drain() {
        door_process::drain(caller.master);
        door_process::drain(screen.master);
        door_process::drain(socket);
    }
};

int listen_local(int& port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 1) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(fd);
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

std::unique_ptr<Session> start_session(Kind kind, const std::string& door_program) {
    auto s = std::make_unique<Session>();
    s->dir = door_process::make_temp_dir("idle");
    if (s->dir.empty()) return nullptr;
    door_process::write_file(s->dir + "/DOOR.SYS", door_sys());
    door_process::StartSpec spec;
    spec.program = door_program;
    spec.args = {s->dir + "/DOOR.SYS"};
    spec.dir = s->dir;
    spec.env = {"TERM=xterm"};
    std::string cfg;
    switch (kind) {
        case Kind::stdio:
            if (!door_process::open_terminal(s->caller)) return nullptr;
            spec.stdio_fd = s->caller.slave;
            spec.controlling = true;
            break;
        case Kind::stdio_sysop_terminal:
            if (!door_process::open_terminal(s->caller) || !door_process::open_terminal(s->screen)) return nullptr;
            spec.stdio_fd = s->caller.slave;
            spec.controlling = true;
            cfg = "SysopTerminal " + s->screen.path + "\n";
            break;
        case Kind::port_device_console:
            if (!door_process::open_terminal(s->caller) || !door_process::open_terminal(s->screen)) return nullptr;
            spec.stdio_fd = s->screen.slave;
            spec.controlling = true;
            cfg = "PortDevice " + s->caller.path + "\n";
            break;
        case Kind::headless:
        case Kind::no_fossil:
            if (!door_process::open_terminal(s->caller)) return nullptr;
            cfg = "PortDevice " + s->caller.path + "\n";
            if (kind == Kind::no_fossil) cfg += "NoFossil\n";
            break;
        case Kind::telnet: {
            int port = 0;
            s->listener = listen_local(port);
            if (s->listener < 0) return nullptr;
            cfg = "PortDevice tcp:127.0.0.1:" + std::to_string(port) + "\nPortTelnet\n";
            break;
        }
        case Kind::local_prompt:
            if (!door_process::open_terminal(s->screen)) return nullptr;
            spec.stdio_fd = s->screen.slave;
            spec.controlling = true;
            cfg = "LocalMode\n";
            break;
    }
    if (!cfg.empty()) door_process::write_file(s->dir + "/door.cfg", cfg);
    s->pid = door_process::start(spec);
    if (s->pid < 0) return nullptr;
    if (s->listener >= 0) {
        pollfd p{s->listener, POLLIN, 0};
        if (poll(&p, 1, 5000) == 1) s->socket = accept4(s->listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    }
    return s;
}

// Waits `seconds`, draining what the doors write, in steps of 100 ms.
void pass(std::vector<std::unique_ptr<Session>>& sessions, double seconds) {
    const double end = rig::now_seconds() + seconds;
    while (rig::now_seconds() < end) {
        for (auto& s : sessions) s->drain();
        usleep(100000);
    }
}

// Whether the door still answers its caller: "ab" typed comes back.
bool answers(Session& s) {
    const int fd = s.socket >= 0 ? s.socket : s.caller.master;
    if (fd < 0) return true;  // the caller is the sysop at a prompt
    s.drain();
    if (write(fd, "ab", 2) != 2) return false;
    std::string got;
    const double end = rig::now_seconds() + 3.0;
    while (rig::now_seconds() < end && got.find("ab") == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) != 1) continue;
        char buffer[4096];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) got.append(buffer, static_cast<size_t>(n));
    }
    return got.find("ab") != std::string::npos;
}

struct Figures {
    double wakeups_per_second = 0;
    double cpu_percent = 0;
    bool alive = true;
};

Figures measure(std::vector<std::unique_ptr<Session>>& sessions, double seconds) {
    pass(sessions, kSettleSeconds);
    long long wakes_before = 0;
    double cpu_before = 0;
    for (auto& s : sessions) {
        wakes_before += door_process::wakeups(s->pid);
        cpu_before += door_process::cpu_seconds(s->pid);
    }
    const double start = rig::now_seconds();
    pass(sessions, seconds);
    const double wall = rig::now_seconds() - start;
    Figures f;
    long long wakes_after = 0;
    double cpu_after = 0;
    for (auto& s : sessions) {
        if (waitpid(s->pid, nullptr, WNOHANG) != 0) f.alive = false;
        wakes_after += door_process::wakeups(s->pid);
        cpu_after += door_process::cpu_seconds(s->pid);
    }
    f.wakeups_per_second = static_cast<double>(wakes_after - wakes_before) / wall;
    f.cpu_percent = 100.0 * (cpu_after - cpu_before) / wall;
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 10.0;
    int many = 250;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[i + 1]);
        if (std::strcmp(argv[i], "--sessions") == 0) many = std::atoi(argv[i + 1]);
    }
    signal(SIGPIPE, SIG_IGN);
    const std::string door_program = door_process::build_dir() + "/echo-door";
    if (access(door_program.c_str(), X_OK) != 0) {
        std::printf("idle: %s not found\n", door_program.c_str());
        return 2;
    }

    bool all_pass = true;
    std::printf("a waiting echo-door, %.0f s with nobody typing\n", seconds);
    std::printf("  %-38s %12s %8s %10s  %s\n", "configuration", "wake-ups/s", "limit", "CPU %core", "");
    for (const Config& c : kConfigs) {
        std::vector<std::unique_ptr<Session>> sessions;
        auto s = start_session(c.kind, door_program);
        if (s == nullptr) {
            std::printf("  %-38s could not be set up\n", c.name);
            all_pass = false;
            continue;
        }
        sessions.push_back(std::move(s));
        // The caller types before the door is left waiting: a wait after
        // input must cost no more than one before it.
        pass(sessions, kSettleSeconds);
        const bool answered_before = answers(*sessions.front());
        Figures f = measure(sessions, seconds);
        f.alive = f.alive && answered_before && answers(*sessions.front());
        const double limit = c.screen ? kScreenLimit : kNoScreenLimit;
        const bool pass_ = f.alive && f.wakeups_per_second <= limit;
        all_pass = all_pass && pass_;
        std::printf("  %-38s %12.2f %8.2f %10.3f  %s%s\n", c.name, f.wakeups_per_second, limit, f.cpu_percent,
                    pass_ ? "PASS" : "FAIL", f.alive ? "" : " (the door ended or did not answer)");
    }

    std::vector<std::unique_ptr<Session>> crowd;
    for (int i = 0; i < many; ++i) {
        auto s = start_session(Kind::stdio, door_program);
        if (s == nullptr) break;
        crowd.push_back(std::move(s));
    }
    const Figures f = measure(crowd, seconds);
    const bool crowd_pass = f.alive && static_cast<int>(crowd.size()) == many && f.cpu_percent < kManyCpuLimit;
    all_pass = all_pass && crowd_pass;
    std::printf("%d waiting sessions together (stdio callers)\n", static_cast<int>(crowd.size()));
    std::printf("  CPU %.3f %% of one core (limit %.1f %%, ratio %.3f), %.2f wake-ups/s: %s\n", f.cpu_percent,
                kManyCpuLimit, f.cpu_percent / kManyCpuLimit, f.wakeups_per_second, crowd_pass ? "PASS" : "FAIL");
    return all_pass ? 0 : 1;
}
