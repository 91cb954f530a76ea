// What a sysop attached to a session costs the session's socket per key the
// caller types: the bytes sent to a watcher.
//
// echo-door runs as a BBS starts it, its caller on standard I/O on a
// pseudo-terminal. A watcher attaches to its socket as tessavane-sysop does
// (and beside it a watcher of the protocol's first version, which is sent
// whole screens), takes the whole screen it is sent on joining, and the
// caller then types keys one at a time, each once the watcher has seen the
// one before (its picture's cursor moved). Every byte the watcher is sent
// after its first screen is counted, trailing frames too.
//
// The floor is measured in the same run: the watcher's own pictures before
// and after each key give the cells that key changed, and the least any
// frame can carry them in is a header and the cursor (7 bytes) and, for each
// run of changed cells, where it starts and how long it is (3 bytes) and the
// cells (2 bytes each). Limit: at most 50 bytes per key.
//
//   attach_watch [--keys N]
#include <sys/socket.h>
#include <sys/un.h>

#include <array>
#include <string>
#include <vector>

#include "bench/door_process.h"
#include "door/attach/attach_frame.h"
#include "tests/support/drop_files.h"

namespace {

constexpr double kBytesPerKeyLimit = 50;

using Picture = std::array<uint8_t, ATTACH_SCREEN_CELL_BYTES>;

// One attached watcher: its socket, what it was sent and the picture it sees.
struct Watcher {
    int fd = -1;
    Picture cells{};
    uint8_t column = 0, row = 0;
    bool screen_seen = false;
    long long bytes_after_screen = 0;
    ~Watcher() {
        if (fd >= 0) close(fd);
    }

    // Takes every frame waiting, waiting up to timeout_ms for the first.
    // False when the session closed the socket or sent no frame.
    bool take(int timeout_ms) {
        std::array<uint8_t, ATTACH_FRAME_MAX + 1> buffer{};
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) != 1) return true;
        for (;;) {
            const ssize_t n = recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
            if (n == 0) return false;
            static AttachFrame frame;
            size_t used = 0;
            if (attach_frame_decode(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(n)), frame, used) !=
                ATTACH_DECODE_OK)
                return false;
            if (frame.type == ATTACH_SCREEN) {
                if (screen_seen) bytes_after_screen += n;
                std::memcpy(cells.data(), frame.cells, cells.size());
                screen_seen = true;
            } else if (frame.type == ATTACH_CHANGES) {
                bytes_after_screen += n;
                attach_apply_changes(frame, cells);
            } else {
                continue;
            }
            column = frame.cursor_column;
            row = frame.cursor_row;
        }
    }
};

bool attach_watcher(Watcher& w, const std::string& path, uint8_t version) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    w.fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (w.fd < 0 || connect(w.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return false;
    std::array<uint8_t, 16> hello{};
    const size_t size = attach_encode_hello(hello, 0, version);
    if (send(w.fd, hello.data(), size, MSG_NOSIGNAL) != static_cast<ssize_t>(size)) return false;
    const double end = rig::now_seconds() + 5;
    while (!w.screen_seen && rig::now_seconds() < end)
        if (!w.take(200)) return false;
    return w.screen_seen;
}

// The least bytes a frame needs for the cells that differ between a and b.
long long floor_bytes(const Picture& a, const Picture& b) {
    long long bytes = ATTACH_HEADER_BYTES + 4;
    bool in_run = false;
    for (size_t cell = 0; cell < ATTACH_SCREEN_CELLS; ++cell) {
        const bool changed = a[cell * 2] != b[cell * 2] || a[cell * 2 + 1] != b[cell * 2 + 1];
        if (changed) bytes += (in_run ? 0 : ATTACH_RUN_HEADER_BYTES) + 2;
        in_run = changed;
    }
    return bytes;
}

// Waits for the socket a waiting session makes in its directory.
bool socket_appears(const std::string& path) {
    const double end = rig::now_seconds() + 10;
    struct stat st {};
    while (rig::now_seconds() < end) {
        if (lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return true;
        usleep(10000);
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    int keys = 200;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--keys") keys = std::max(1, std::atoi(argv[i + 1]));

    rig::Pty line;
    const std::string dir = door_process::make_temp_dir("attach-watch");
    if (dir.empty() || !rig::open_pty(line)) {
        std::printf("attach watch: no directory or pseudo-terminal: FAIL\n");
        return 2;
    }
    fcntl(line.master, F_SETFL, fcntl(line.master, F_GETFL) | O_NONBLOCK);
    door_process::write_file(dir + "/DOOR.SYS", door_sys());
    door_process::StartSpec spec;
    spec.program = door_process::build_dir() + "/echo-door";
    spec.args = {dir + "/DOOR.SYS"};
    spec.dir = dir;
    spec.stdio_fd = line.slave;
    spec.controlling = true;
    const pid_t pid = door_process::start(spec);
    // The node is line 4 of the drop file; the socket is in the runtime
    // directory the start gives every session.
    const std::string socket_path = dir + "/tessavane/node3.sock";
    Watcher watcher, first_version;
    const bool attached = pid > 0 && socket_appears(socket_path) &&
                          attach_watcher(watcher, socket_path, ATTACH_PROTOCOL_VERSION) &&
                          attach_watcher(first_version, socket_path, ATTACH_PROTOCOL_OLDEST);
    if (!attached) {
        std::printf("attach watch: echo-door could not be attached to: FAIL\n");
        door_process::stop(pid);
        door_process::remove_tree(dir);
        return 2;
    }
    door_process::drain(line.master);

    long long floor = 0;
    int seen = 0;
    for (int k = 0; k < keys; ++k) {
        const Picture before = watcher.cells;
        const uint8_t column = watcher.column, row = watcher.row;
        const char key = static_cast<char>('a' + k % 16);  // never q, which ends the door
        if (write(line.master, &key, 1) != 1) break;
        const double end = rig::now_seconds() + 2;
        while ((watcher.column == column && watcher.row == row) && rig::now_seconds() < end)
            if (!watcher.take(100)) break;
        door_process::drain(line.master);
        first_version.take(0);
        if (watcher.column == column && watcher.row == row) break;
        ++seen;
        floor += floor_bytes(before, watcher.cells);
    }
    // What comes after the last key belongs to it too.
    watcher.take(200);
    first_version.take(200);
    door_process::stop(pid);
    door_process::remove_tree(dir);

    const double per_key = seen > 0 ? static_cast<double>(watcher.bytes_after_screen) / seen : 0;
    const double floor_per_key = seen > 0 ? static_cast<double>(floor) / seen : 0;
    const double first_per_key = seen > 0 ? static_cast<double>(first_version.bytes_after_screen) / seen : 0;
    const bool pass = seen == keys && per_key <= kBytesPerKeyLimit;
    std::printf("bytes sent to an attached watcher per key the caller types (%d of %d keys seen)\n", seen, keys);
    std::printf("  watcher %8.1f bytes a key, floor %.1f (the changed cells alone), limit %.0f: %s\n", per_key,
                floor_per_key, kBytesPerKeyLimit, pass ? "PASS" : "FAIL");
    std::printf("  a first-version watcher (whole screens) %.1f bytes a key\n", first_per_key);
    return pass ? 0 : 1;
}
