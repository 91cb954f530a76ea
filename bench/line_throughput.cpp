// How fast the door's output reaches the caller's line, against cat.
//
// The door prints 4 MiB of lines in changing colours (term_set_colour between
// the pieces of each line, ANSI on) to a pseudo-terminal standing in for the
// caller's line. cat then writes exactly the bytes the door sent to a second
// pseudo-terminal. On both lines a reader thread drains the master side as
// fast as it can and times the stream from its first byte to its last.
//
// The door runs twice: with the headless local console, which must reach at
// least 0.8 of cat's throughput, and with the terminal console drawing the
// local screen on a third pseudo-terminal, which must reach at least 0.5:
// mirroring the output locally must not hold the caller's line up.
//
// Each figure is the median of several rounds. A round runs cat and both door
// runs one after the other, cat first in one round and last in the next, so
// that a slow or fast spell of the machine falls on both sides alike. Every
// run is checked to have delivered the same bytes as the first door run.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/pty_rig.h"
#include "door/terminal/output.h"
#include "platform/console.h"

namespace {

constexpr size_t kTextBytes = 4u << 20;
constexpr int kRounds = 12;
constexpr double kHeadlessLimit = 0.8;
constexpr double kTerminalLimit = 0.5;

// One line as the door prints it: a colour, the line's first words, another
// colour, the rest of the line with its line end.
struct Line {
    int16_t head_colour;
    std::string head;
    int16_t tail_colour;
    std::string tail;
};

// Colours that exercise every kind of change: bright on and off (a full
// reset), blink, background and foreground changes, and repeats that send nothing.
constexpr std::array<int16_t, 10> kColours = {0x07, 0x0F, 0x1F, 0x17, 0x02, 0x8E, 0x0E, 0x4F, 0x07, 0x07};

std::vector<Line> make_text() {
    static constexpr char kWords[] =
        "the quick brown fox jumps over a lazy dog while seven wizards quietly hex "
        "jumbo pie crust and vorna players wait for their turn to come round again ";
    std::vector<Line> lines;
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7FFF;
    };
    size_t total = 0;
    size_t number = 0;
    while (total < kTextBytes) {
        const size_t length = 20 + next() % 58;
        const size_t start = next() % (sizeof kWords - 1 - length);
        std::string body = "Line " + std::to_string(++number) + ": ";
        body.append(kWords + start, length);
        const size_t cut = 6 + next() % (body.size() - 6);
        Line line{kColours[next() % kColours.size()], body.substr(0, cut), kColours[next() % kColours.size()],
                  body.substr(cut) + "\r\n"};
        total += body.size() + 2;
        lines.push_back(std::move(line));
    }
    return lines;
}

// Reads and throws away everything the terminal console draws.
struct Sink {
    int fd = -1;
    std::atomic<bool> stop{false};
    size_t received = 0;

    void run() {
        std::array<char, 1 << 16> buffer{};
        while (!stop.load()) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            const ssize_t got = read(fd, buffer.data(), buffer.size());
            if (got > 0) received += static_cast<size_t>(got);
            else if (got == 0 || (errno != EINTR && errno != EAGAIN)) return;
        }
    }
};

void print_text(const std::vector<Line>& lines) {
    for (const Line& line : lines) {
        term_set_colour(line.head_colour);
        term_print(line.head.c_str());
        term_set_colour(line.tail_colour);
        term_print(line.tail.c_str());
    }
}

struct RunResult {
    bool ok = false;
    double seconds = 0;
    size_t bytes = 0;
    bool same = true;  // matched the reference, when there was one
    std::vector<char> data;
};

// One door run on `line`; with `console` set the terminal console draws on it.
// Without a reference the run keeps what it received.
RunResult door_run(const rig::Pty& line, const rig::Pty* console, const std::vector<Line>& lines,
                   const std::vector<char>* reference) {
    const size_t expected = reference != nullptr ? reference->size() : SIZE_MAX;
    const bool keep = reference == nullptr;
    RunResult result;
    if (!rig::start_door_on(line.path)) return result;
    Sink sink;
    std::thread sink_thread;
    if (console != nullptr) {
        sink.fd = console->master;
        sink_thread = std::thread([&sink] { sink.run(); });
        pthread_setname_np(sink_thread.native_handle(), "console-reader");
        if (plat_console_open(PLAT_CONSOLE_TERMINAL, console->slave, console->slave) != PLAT_CONSOLE_TERMINAL) {
            std::printf("  the terminal console could not be opened on %s\n", console->path.c_str());
            sink.stop.store(true);
            sink_thread.join();
            rig::stop_door();
            return result;
        }
    }
    rig::Receiver receiver;
    receiver.fd = line.master;
    receiver.expected = expected;
    receiver.keep = keep;
    receiver.reference = reference;
    std::thread reader([&receiver] { receiver.run(); });
    pthread_setname_np(reader.native_handle(), "line-reader");
    print_text(lines);
    receiver.finish_writing();
    reader.join();
    rig::stop_door();  // closes the console too, drawing its last picture
    if (console != nullptr) {
        sink.stop.store(true);
        sink_thread.join();
    }
    result.ok = true;
    result.seconds = receiver.seconds();
    result.bytes = receiver.received;
    result.same = receiver.same;
    result.data = std::move(receiver.data);
    return result;
}

// cat writing `path` to the slave of `line`.
RunResult cat_run(const rig::Pty& line, const char* path, const std::vector<char>& reference) {
    RunResult result;
    rig::Receiver receiver;
    receiver.fd = line.master;
    receiver.expected = reference.size();
    receiver.reference = &reference;
    std::thread reader([&receiver] { receiver.run(); });
    pthread_setname_np(reader.native_handle(), "line-reader");
    const pid_t child = fork();
    if (child == 0) {
        dup2(line.slave, STDOUT_FILENO);
        execlp("cat", "cat", path, static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    if (child > 0) waitpid(child, &status, 0);
    receiver.finish_writing();
    reader.join();
    result.ok = child > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    result.seconds = receiver.seconds();
    result.bytes = receiver.received;
    result.same = receiver.same;
    return result;
}

double mib_per_second(size_t bytes, double seconds) {
    return seconds > 0 ? static_cast<double>(bytes) / (1024.0 * 1024.0) / seconds : 0.0;
}

// The middle figure of the rounds: one round disturbed by other work on the
// machine, in either direction, does not decide the result.
using rig::median;

}  // namespace

int main() {
    if (std::getenv("TERM") == nullptr || std::getenv("TERM")[0] == '\0') setenv("TERM", "xterm", 1);

    rig::Pty door_line, cat_line, console;
    if (!rig::open_pty(door_line) || !rig::open_pty(cat_line) || !rig::open_pty(console)) {
        std::printf("line throughput: no pseudo-terminals: FAIL\n");
        return 2;
    }
    const std::vector<Line> lines = make_text();
    // The first run takes down what the door sends: the bytes cat sends too,
    // and the bytes every later door run must deliver.
    RunResult reference = door_run(door_line, nullptr, lines, nullptr);
    if (!reference.ok || reference.data.empty()) {
        std::printf("line throughput: the door sent nothing: FAIL\n");
        return 2;
    }
    const size_t total = reference.data.size();
    char path[] = "/tmp/line_throughput.XXXXXX";
    const int file = mkstemp(path);
    if (file < 0) return 2;
    bool written = static_cast<size_t>(write(file, reference.data.data(), total)) == total;
    close(file);
    if (!written) {
        unlink(path);
        return 2;
    }

    std::vector<double> cat_runs, headless_runs, terminal_runs;
    bool all_delivered = true;
    // The three runs of a round go in every order in turn, so that no run
    // always comes first, after cat's process start, or last.
    static constexpr std::array<std::array<int, 3>, 6> kOrders = {
        {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}, {0, 2, 1}, {2, 1, 0}, {1, 0, 2}}};
    for (int round = 0; round < kRounds; ++round) {
        RunResult by_cat;
        RunResult headless;
        RunResult with_terminal;
        for (int which : kOrders[static_cast<size_t>(round) % kOrders.size()]) {
            if (which == 0) by_cat = cat_run(cat_line, path, reference.data);
            if (which == 1) headless = door_run(door_line, nullptr, lines, &reference.data);
            if (which == 2) with_terminal = door_run(door_line, &console, lines, &reference.data);
        }
        for (const RunResult* run : {&by_cat, &headless, &with_terminal})
            if (!run->ok || run->bytes != total || !run->same) all_delivered = false;
        cat_runs.push_back(mib_per_second(by_cat.bytes, by_cat.seconds));
        headless_runs.push_back(mib_per_second(headless.bytes, headless.seconds));
        terminal_runs.push_back(mib_per_second(with_terminal.bytes, with_terminal.seconds));
    }
    unlink(path);
    const double cat_best = median(cat_runs);
    const double headless_best = median(headless_runs);
    const double terminal_best = median(terminal_runs);

    const double headless_ratio = cat_best > 0 ? headless_best / cat_best : 0;
    const double terminal_ratio = cat_best > 0 ? terminal_best / cat_best : 0;
    const bool headless_pass = headless_ratio >= kHeadlessLimit;
    const bool terminal_pass = terminal_ratio >= kTerminalLimit;
    std::printf("output to the caller's line (%zu bytes of text and colour, %zu lines; median of %d rounds)\n", total,
                lines.size(), kRounds);
    std::printf("  cat                     %9.1f MiB/s\n", cat_best);
    std::printf("  door, headless console  %9.1f MiB/s  ratio %.2f (limit %.1f): %s\n", headless_best, headless_ratio,
                kHeadlessLimit, headless_pass ? "PASS" : "FAIL");
    std::printf("  door, terminal console  %9.1f MiB/s  ratio %.2f (limit %.1f): %s\n", terminal_best, terminal_ratio,
                kTerminalLimit, terminal_pass ? "PASS" : "FAIL");
    std::printf("  every run delivered the same bytes: %s\n", all_delivered ? "PASS" : "FAIL");
    return headless_pass && terminal_pass && all_delivered ? 0 : 1;
}
