// What the C++ kit costs over the C interface, measured in one run on the
// same kind of line: doors started as a BBS starts them, their caller on
// standard I/O on a pseudo-terminal.
//
// - Line throughput: stream-c (term_set_colour and term_write) and
//   stream-kit (door << Colour << text) send the same 4 MiB of text in
//   changing colours after a key; the time from the first byte of the
//   stream to its last is taken, and both must have sent the same bytes.
// - Paste echo: a 4 MiB paste through echo-door (the C interface, a batch of
//   keys at a time) and through kit-echo-door (door.typed_characters() for
//   the characters typed ahead and door << for their echo, door.key() for
//   any other key), timed from the first byte written to the last byte of
//   echo read back.
//
// Limit: the kit's throughput at least 0.95 of the C interface's on each.
// Each round runs both doors one after the other, taking turns at going
// first; the figure is the median of the rounds' ratios (and of their rates).
//
//   kit_layer [--rounds N]
#include <poll.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "bench/door_process.h"
#include "bench/echo_rig.h"
#include "tests/support/drop_files.h"

namespace {

constexpr double kLimit = 0.95;
constexpr size_t kPasteBytes = 4u << 20;
constexpr size_t kPiece = 4096;

using echo_rig::Door;  // a door on a fresh pseudo-terminal, in a directory of its own
using echo_rig::make_paste;
using echo_rig::median;

// Reads what `fd` has until `text` came; what came.
bool read_until(int fd, const std::string& text, std::string& got, double seconds = 10) {
    const double end = rig::now_seconds() + seconds;
    char buffer[4096];
    while (got.find(text) == std::string::npos) {
        if (rig::now_seconds() > end) return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 200) != 1) continue;
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) got.append(buffer, static_cast<size_t>(n));
    }
    return true;
}

bool start(Door& d, const std::string& program, const std::string& ready) {
    d.dir = door_process::make_temp_dir("kit-layer");
    if (d.dir.empty() || !rig::open_pty(d.line)) return false;
    door_process::write_file(d.dir + "/DOOR.SYS", door_sys());
    d.pid = door_process::start(door_spec(d, program));
    std::string greeting;
    return d.pid > 0 && read_until(d.line.master, ready, greeting);
}

struct Stream {
    double seconds = -1;
    std::string bytes;
};

// A stream door's stream: a key, then everything it sends until it ends.
Stream stream_run(const std::string& program) {
    Stream result;
    Door d;
    if (!start(d, program, "Ready.\r\n")) return result;
    if (write(d.line.master, "k", 1) != 1) return result;
    char buffer[65536];
    double first = 0;
    double last = 0;
    bool ended = false;
    for (;;) {
        pollfd p{d.line.master, POLLIN, 0};
        const int ready = poll(&p, 1, ended ? 100 : 2000);
        if (ready == 1) {
            const ssize_t n = read(d.line.master, buffer, sizeof buffer);
            if (n <= 0) break;
            if (result.bytes.empty()) first = rig::now_seconds();
            result.bytes.append(buffer, static_cast<size_t>(n));
            last = rig::now_seconds();
            continue;
        }
        if (ended) break;
        int status = 0;
        if (waitpid(d.pid, &status, WNOHANG) == d.pid) {
            d.pid = -1;
            ended = true;
        } else if (ready == 0 && rig::now_seconds() - last > 10) {
            return result;
        }
    }
    result.seconds = last - first;
    return result;
}

// The paste through an echo door: the seconds from the first byte written
// to the last byte of its echo (each CR comes back as CR LF), -1 when the
// whole echo did not come.
double paste_run(const std::string& program, const std::string& paste) {
    Door d;
    if (!start(d, program, "Q ends.\r\n\r\n")) return -1;
    const size_t wanted = paste.size() + static_cast<size_t>(std::count(paste.begin(), paste.end(), '\r'));
    std::atomic<double> last{-1};
    std::thread reader([&] {
        size_t received = 0;
        char buffer[65536];
        while (received < wanted) {
            pollfd p{d.line.master, POLLIN, 0};
            if (poll(&p, 1, 30000) != 1) return;
            const ssize_t n = read(d.line.master, buffer, sizeof buffer);
            if (n <= 0) return;
            received += static_cast<size_t>(n);
        }
        last.store(rig::now_seconds());
    });
    const double begin = rig::now_seconds();
    for (size_t at = 0; at < paste.size(); at += kPiece) {
        const size_t n = std::min(kPiece, paste.size() - at);
        size_t done = 0;
        while (done < n) {
            const ssize_t w = write(d.line.master, paste.data() + at + done, n - done);
            if (w <= 0) break;
            done += static_cast<size_t>(w);
        }
    }
    reader.join();
    return last.load() < 0 ? -1 : last.load() - begin;
}

double mib_per_second(size_t bytes, double seconds) {
    return seconds > 0 ? static_cast<double>(bytes) / (1024.0 * 1024.0) / seconds : 0;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 15;
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
    signal(SIGPIPE, SIG_IGN);
    const std::string build = door_process::build_dir();
    const std::string stream_c = build + "/bench-tools/stream-c";
    const std::string stream_kit = build + "/bench-tools/stream-kit";
    const std::string echo_c = build + "/echo-door";
    // KIT_LAYER_ECHO names another program in kit-echo-door's place (the C
    // door itself shows how close two runs of one program come).
    const char* other_echo = std::getenv("KIT_LAYER_ECHO");
    const std::string echo_kit = other_echo != nullptr ? other_echo : build + "/kit-echo-door";
    const std::string paste = make_paste(kPasteBytes);

    std::vector<double> stream_c_rates, stream_kit_rates, echo_c_rates, echo_kit_rates;
    std::string reference;
    bool same_bytes = true;
    bool delivered = true;
    for (int round = 0; round < rounds; ++round) {
        const bool c_first = round % 2 == 0;
        Stream by_c, by_kit;
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn == 0) == c_first)
                by_c = stream_run(stream_c);
            else
                by_kit = stream_run(stream_kit);
        }
        if (reference.empty()) reference = by_c.bytes;
        if (by_c.seconds <= 0 || by_kit.seconds <= 0) delivered = false;
        if (by_c.bytes != reference || by_kit.bytes != reference) same_bytes = false;
        stream_c_rates.push_back(mib_per_second(by_c.bytes.size(), by_c.seconds));
        stream_kit_rates.push_back(mib_per_second(by_kit.bytes.size(), by_kit.seconds));

        double echo_c_s = -1, echo_kit_s = -1;
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn == 0) == c_first)
                echo_c_s = paste_run(echo_c, paste);
            else
                echo_kit_s = paste_run(echo_kit, paste);
        }
        if (echo_c_s <= 0 || echo_kit_s <= 0) delivered = false;
        echo_c_rates.push_back(mib_per_second(paste.size(), echo_c_s));
        echo_kit_rates.push_back(mib_per_second(paste.size(), echo_kit_s));
    }
    // The ratio of each round, the two doors having run side by side in it,
    // and the middle one of those: a slow spell of the machine falls on both
    // doors of a round alike.
    const auto ratio_of = [](const std::vector<double>& kit, const std::vector<double>& c) {
        std::vector<double> ratios;
        for (size_t i = 0; i < kit.size() && i < c.size(); ++i)
            if (c[i] > 0) ratios.push_back(kit[i] / c[i]);
        return median(ratios);
    };
    const double stream_ratio = ratio_of(stream_kit_rates, stream_c_rates);
    const double echo_ratio = ratio_of(echo_kit_rates, echo_c_rates);
    const bool stream_pass = stream_ratio >= kLimit;
    const bool echo_pass = echo_ratio >= kLimit;
    std::printf("the C++ kit against the C interface (median of %d rounds)\n", rounds);
    std::printf("  line throughput, %zu bytes: C %8.1f MiB/s, kit %8.1f MiB/s: ratio %.3f (limit %.2f): %s\n",
                reference.size(), median(stream_c_rates), median(stream_kit_rates), stream_ratio, kLimit,
                stream_pass ? "PASS" : "FAIL");
    std::printf("  paste echo, %zu KiB: C %8.2f MiB/s, kit %8.2f MiB/s: ratio %.3f (limit %.2f): %s\n",
                paste.size() / 1024, median(echo_c_rates), median(echo_kit_rates), echo_ratio, kLimit,
                echo_pass ? "PASS" : "FAIL");
    std::printf("  both stream doors sent the same bytes: %s\n", same_bytes ? "PASS" : "FAIL");
    std::printf("  every run delivered its whole stream and echo: %s\n", delivered ? "PASS" : "FAIL");
    return stream_pass && echo_pass && same_bytes && delivered ? 0 : 1;
}
