// What a whole notifier run costs in system calls on the caller's line, its
// signals and its wake-up descriptors: the program runs as a BBS starts it
// (a pseudo-terminal as its controlling terminal and standard I/O, a
// DOOR.SYS, a game in which it is the caller's turn) under strace, and the
// calls of each kind are counted. The line is left as it was found.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/drop_files.h"
#include "tests/support/game_files.h"
#include "tests/support/run_program.h"
#include "tests/support/spawn_with_fds.h"
#include "tests/support/temp_dir.h"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

std::string find_strace() {
    for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"}) {
        const std::string path = std::string(dir) + "/strace";
        if (access(path.c_str(), X_OK) == 0) return path;
    }
    return {};
}

// The calls of the trace, each without its process number; a call that
// another thread interrupted is counted where it began.
std::vector<std::string> calls_in(const std::string& trace_path) {
    std::vector<std::string> calls;
    std::ifstream in(trace_path);
    std::string line;
    static const std::regex pid_prefix(R"(^\d+\s+)");
    while (std::getline(in, line)) {
        line = std::regex_replace(line, pid_prefix, "");
        if (line.rfind("<...", 0) == 0 || line.rfind("+++", 0) == 0 || line.rfind("---", 0) == 0) continue;
        calls.push_back(line);
    }
    return calls;
}

struct CallKind {
    const char* label;
    const char* pattern;  // matched against the call as strace shows it
    int most;             // how many a run may make
};

// What a run needs of each kind, and why:
constexpr CallKind kKinds[] = {
    // The program never waits, so the signals need no wake pipe, and the
    // UART's interrupt event is never asked for.
    {"signal wake pipe", R"(^pipe2\()", 0},
    {"wake-up event descriptor", R"(^eventfd2\()", 0},
    {"read of a wake-up descriptor that nothing wrote", R"(^read\([0-9]+, 0x[0-9a-f]+, 8\)\s+= -1 EAGAIN)", 0},
    // SIGHUP, SIGTERM, SIGINT, SIGPIPE, SIGQUIT and the five crash signals,
    // one call each: the set gives back the disposition it replaces.
    {"signal dispositions", R"(^rt_sigaction\()", 10},
    // The line's set-up: one look at the terminal gives its modes and tells
    // that descriptor 0 is open and a terminal; its device number that it
    // is a pseudo-terminal, which has no modem lines; standard input is made
    // non-blocking, and standard output, which shares its open file, then
    // shows the same flags. The modes are set once, and given back once.
    {"terminal modes read", R"(^ioctl\(0, TCGETS)", 1},
    {"terminal modes set", R"(^ioctl\([01], [^,]*TCSETS)", 2},
    {"modem lines asked", R"(TIOCMGET)", 0},
    {"descriptor looked up", R"(^fcntl\([01], F_GETFD)", 0},
    {"status of standard input or output", R"(^newfstatat\([01],)", 1},
    {"flags of standard input or output", R"(^fcntl\([01], F_(GET|SET)FL)", 4},
    // The end: the output is drained when the writes took it whole (a
    // pseudo-terminal queues nothing of its own), without reading the line
    // or asking whether standard output's reader is there.
    {"read of the line finding nothing", R"(^read\(0,.*EAGAIN)", 0},
    {"poll", R"(^poll\()", 0},
    {"output queue asked", R"(TIOCOUTQ)", 0},
};

class LineCalls : public ::testing::Test {
protected:
    void SetUp() override {
        write_johns_turn(dir);
        dir.write("DOOR.SYS", door_sys({.port = "COM1:", .speed = "38400", .node = "3", .name = "JOHN SMITH",
                                        .security = "50", .minutes = 60, .graphics = "GR", .sysop = "SYSOP NAME",
                                        .alias = "JOHN SMITH", .four_digit_years = true}));
    }
    TempDir dir{false};
};

TEST_F(LineCalls, ANotifierRunMakesOnlyTheCallsItNeedsAndLeavesTheLineAsFound) {
    if (kSanitized) GTEST_SKIP() << "a sanitizer's runtime makes calls of its own";
    const std::string strace = find_strace();
    if (strace.empty()) GTEST_SKIP() << "strace is not installed";

    int master = -1, slave = -1;
    winsize size{25, 80, 0, 0};
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    termios before{};
    ASSERT_EQ(tcgetattr(slave, &before), 0);
    const int flags_before = fcntl(slave, F_GETFL);

    const std::string trace = dir.file("trace.txt");
    SpawnRequest request;
    request.argv = {strace, "-f", "-o", trace, "--", program_path("vorna-notify"), dir.file("DOOR.SYS")};
    request.cwd = dir.path();
    request.stdin_fd = request.stdout_fd = request.stderr_fd = slave;
    request.controlling_terminal = true;
    ChildProcess child(spawn_with_fds(request));
    const int code = child.wait(30);
    std::string output;
    read_available(master, output);
    const std::vector<std::string> calls = calls_in(trace);
    // strace that may not trace (no ptrace here) gives no trace of the program.
    if (calls.empty() || calls.front().rfind("execve(", 0) != 0) GTEST_SKIP() << "strace cannot trace here";
    EXPECT_EQ(code, 0);
    EXPECT_NE(output.find(kNotice), std::string::npos) << output;

    termios after{};
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(fcntl(slave, F_GETFL), flags_before);

    std::string all;
    for (const std::string& call : calls) all += call + "\n";
    for (const CallKind& kind : kKinds) {
        const std::regex pattern(kind.pattern);
        int count = 0;
        for (const std::string& call : calls) count += std::regex_search(call, pattern) ? 1 : 0;
        EXPECT_LE(count, kind.most) << kind.label << "\n" << all;
    }
    close(master);
    close(slave);
}

}  // namespace
