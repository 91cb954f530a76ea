// tessavane-sysop: attaches the sysop's own terminal to a running door
// session through the session's sysop socket. It shows the session's local
// screen and status line as the local console would, sends the sysop's keys
// as the console's keys, runs the sysop's shell when the session asks, and
// lists the sessions that are running.
//
//   tessavane-sysop [--watch] NODE|PATH
//   tessavane-sysop --list [DIRECTORY]
//
// Ctrl+] detaches and leaves the session running.
#include <dirent.h>
#include <errno.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "door/attach/attach_frame.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/keyboard.h"
#include "platform/linux/descriptor.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "platform/video.h"

namespace {

constexpr uint16_t kDetachKey = 0x1B1D;  // Ctrl+]
constexpr int kWelcomeTimeoutMs = 3000;

#ifndef TESSAVANE_VERSION
#define TESSAVANE_VERSION "0"
#endif

void usage(FILE* to) {
    std::fputs("usage: tessavane-sysop [--watch] NODE|SOCKET-PATH\n"
               "       tessavane-sysop --list [DIRECTORY]\n"
               "       tessavane-sysop --help | --version\n"
               "Attaches this terminal to a running session as its sysop's console;\n"
               "Ctrl+] detaches and leaves the session running.\n",
               to);
}

bool all_digits(std::string_view text) {
    return !text.empty() && text.size() <= 5 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string default_pattern() {
    char pattern[512];
    if (!attach_default_pattern(pattern, sizeof pattern, std::getenv("XDG_RUNTIME_DIR"),
                                static_cast<unsigned>(geteuid())))
        return {};
    return pattern;
}

// The socket of a node number (the default place), or the path as given.
std::string socket_for(std::string_view argument) {
    if (!all_digits(argument)) return std::string(argument);
    const unsigned long node = std::strtoul(std::string(argument).c_str(), nullptr, 10);
    if (node > 65535) return {};
    char path[512];
    if (!attach_socket_path(path, sizeof path, default_pattern().c_str(), static_cast<uint16_t>(node))) return {};
    return path;
}

// The user name of a user id, with the number: "bbs (uid 1001)".
std::string user_label(uid_t uid) {
    const passwd* entry = getpwuid(uid);
    std::string label = entry != nullptr && entry->pw_name != nullptr ? std::string(entry->pw_name) + " " : "";
    return label + "(uid " + std::to_string(uid) + ")";
}

// The user whose default place a directory is: "tessavane-<uid>" is the one
// a session of that user makes when it has no runtime directory.
std::optional<uid_t> owner_by_name(const std::string& directory) {
    const size_t slash = directory.rfind('/');
    const std::string_view name = std::string_view(directory).substr(slash == std::string::npos ? 0 : slash + 1);
    constexpr std::string_view prefix = "tessavane-";
    if (!name.starts_with(prefix)) return std::nullopt;
    const std::string_view digits = name.substr(prefix.size());
    if (digits.empty() || digits.size() > 10 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const unsigned long long uid = std::strtoull(std::string(digits).c_str(), nullptr, 10);
    if (uid > std::numeric_limits<uid_t>::max()) return std::nullopt;
    return static_cast<uid_t>(uid);
}

std::string directory_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// The owner of a session directory, checked as the door checks its own: a
// real directory (no symbolic link) that nobody but its owner may write to,
// owned by `expected` when the caller knows whose it must be, and by this
// user unless this user is root. Empty with the reason when it is refused.
std::optional<uid_t> directory_owner(const std::string& directory, std::optional<uid_t> expected,
                                     std::string& error) {
    struct stat st {};
    if (lstat(directory.c_str(), &st) != 0) {
        error = directory + ": " + std::strerror(errno);
        return std::nullopt;
    }
    if (!S_ISDIR(st.st_mode)) {
        error = directory + " is not a directory";
        return std::nullopt;
    }
    // Whose it must be: as the caller knows, else as its name says, else
    // (for anyone but root) this user's own.
    if (!expected) expected = owner_by_name(directory);
    if (!expected && geteuid() != 0) expected = geteuid();
    if (expected && st.st_uid != *expected) {
        error = directory + " is owned by " + user_label(st.st_uid) + ", not by " + user_label(*expected);
        return std::nullopt;
    }
    if (geteuid() != 0 && st.st_uid != geteuid()) {
        error = directory + " is owned by " + user_label(st.st_uid) + ", another user";
        return std::nullopt;
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        error = directory + " (owned by " + user_label(st.st_uid) + ") may be written to by other users";
        return std::nullopt;
    }
    return st.st_uid;
}

// Connects to the session's socket, with the door's own rules seen from the
// other side: the directory is the session user's (see directory_owner),
// the socket is owned by that user and so is the process listening on it,
// as the kernel reports it (SO_PEERCRED). Anything else is refused before a
// byte is sent or shown, so that nobody can plant a session that draws on
// this terminal or asks for a shell. door_uid gets the session's user id.
int connect_to(const std::string& path, std::optional<uid_t> expected, uid_t& door_uid, std::string& error) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        error = "no such session";
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    struct stat st {};
    if (lstat(directory_of(path).c_str(), &st) != 0 && errno == ENOENT) {
        error = "no session is running there";
        return -1;
    }
    const std::optional<uid_t> owner = directory_owner(directory_of(path), expected, error);
    if (!owner) {
        error = "refused: " + error;
        return -1;
    }
    if (lstat(path.c_str(), &st) != 0) {
        error = errno == ENOENT ? "no session is running there" : std::strerror(errno);
        return -1;
    }
    if (!S_ISSOCK(st.st_mode)) {
        error = "refused: not a socket";
        return -1;
    }
    if (st.st_uid != *owner) {
        error = "refused: the socket is owned by " + user_label(st.st_uid) + ", its directory by " +
                user_label(*owner);
        return -1;
    }
    // Non-blocking throughout: a session that does not take the connection
    // or stops reading never freezes the sysop's terminal.
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::strerror(errno);
        return -1;
    }
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        error = errno == ENOENT || errno == ECONNREFUSED ? "no session is running there"
                : errno == EAGAIN                        ? "the session takes no more connections now"
                                                         : std::strerror(errno);
        ::close(fd);
        return -1;
    }
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof credentials) {
        error = "refused: the session's user cannot be told";
        ::close(fd);
        return -1;
    }
    if (credentials.uid != *owner) {
        error = "refused: the session runs as " + user_label(credentials.uid) + ", the socket is owned by " +
                user_label(*owner);
        ::close(fd);
        return -1;
    }
    door_uid = credentials.uid;
    return fd;
}

// One frame, never waiting: keys the session has no room for are dropped.
bool send_frame(int fd, const uint8_t* frame, size_t size) {
    if (size == 0) return false;
    for (;;) {
        const ssize_t n = ::send(fd, frame, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n == static_cast<ssize_t>(size)) return true;
        if (n < 0 && errno == EINTR) continue;
        return false;
    }
}

enum class Received { frame, nothing, gone };

// Reads one frame without waiting; gone when the session closed the socket
// or sent something that is no frame.
Received receive_frame(int fd, std::array<uint8_t, ATTACH_FRAME_MAX + 1>& buffer, AttachFrame& frame) {
    for (;;) {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), MSG_TRUNC | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Received::nothing;
        if (n <= 0 || static_cast<size_t>(n) > ATTACH_FRAME_MAX) return Received::gone;
        size_t used = 0;
        const bool valid =
            attach_frame_decode(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(n)), frame, used) ==
                ATTACH_DECODE_OK &&
            used == static_cast<size_t>(n);
        return valid ? Received::frame : Received::gone;
    }
}

bool wait_readable(int fd, int timeout_ms) {
    pollfd watch{fd, POLLIN, 0};
    for (;;) {
        const int ready = poll(&watch, 1, timeout_ms);
        if (ready < 0 && errno == EINTR) continue;
        return ready > 0;
    }
}

enum class Greeting { welcomed, closed, silent };

// Sends the hello and waits for the welcome.
Greeting greet(int fd, uint8_t flags, uint8_t version, AttachFrame& welcome,
               std::array<uint8_t, ATTACH_FRAME_MAX + 1>& buffer) {
    std::array<uint8_t, 16> hello{};
    if (!send_frame(fd, hello.data(), attach_encode_hello(hello, flags, version))) return Greeting::closed;
    if (!wait_readable(fd, kWelcomeTimeoutMs)) return Greeting::silent;
    const Received got = receive_frame(fd, buffer, welcome);
    if (got == Received::frame && welcome.type == ATTACH_WELCOME && welcome.version == version)
        return Greeting::welcomed;
    return got == Received::gone ? Greeting::closed : Greeting::silent;
}

// Connects (see connect_to) and is welcomed: in this program's version of
// the protocol, or, by a session of an earlier build that closes the
// connection at a version it does not know, in the first one. The
// descriptor, or -1 with the reason in error.
int connect_and_greet(const std::string& path, std::optional<uid_t> expected, uint8_t flags, uid_t& door_uid,
                      AttachFrame& welcome, std::array<uint8_t, ATTACH_FRAME_MAX + 1>& buffer,
                      std::string& error) {
    for (const uint8_t version : {ATTACH_PROTOCOL_VERSION, ATTACH_PROTOCOL_OLDEST}) {
        const int fd = connect_to(path, expected, door_uid, error);
        if (fd < 0) return -1;
        const Greeting greeting = greet(fd, flags, version, welcome, buffer);
        if (greeting == Greeting::welcomed) return fd;
        ::close(fd);
        if (greeting == Greeting::silent) break;
    }
    error = "the session did not answer";
    return -1;
}

// A caller's name as this terminal shows it: its bytes are code page 437,
// written out in UTF-8 (so that no byte of it is taken for a control code,
// a C1 one such as the CSI of C2 9B among them), and a control code is shown
// as '?', never sent. Padded with spaces to `width` characters.
std::string shown_name(std::string_view name, size_t width) {
    std::string shown;
    size_t characters = 0;
    for (const unsigned char c : name) {
        if (c < 0x20 || c == 0x7F) {
            shown += '?';
        } else {
            char glyph[4];
            shown.append(glyph, cp437_utf8_encode(cp437_to_unicode(c), glyph));
        }
        ++characters;
    }
    if (characters < width) shown.append(width - characters, ' ');
    return shown;
}

// --list: every session socket in the directory, with its caller and time.
// Only sessions that pass the checks of an attach are listed; a directory
// that is missing or refused is an error.
int list_sessions(const char* directory_argument) {
    std::string directory;
    std::optional<uid_t> expected;
    if (directory_argument != nullptr) {
        directory = directory_argument;
    } else {
        const std::string pattern = default_pattern();
        directory = pattern.substr(0, pattern.rfind('/'));
        expected = geteuid();
    }
    struct stat st {};
    if (directory_argument == nullptr && lstat(directory.c_str(), &st) != 0 && errno == ENOENT) {
        // No session of this user has run yet.
        std::printf("No sessions are running (looked in %s).\n", directory.c_str());
        return 0;
    }
    std::string error;
    const std::optional<uid_t> owner = directory_owner(directory, expected, error);
    if (!owner) {
        std::fprintf(stderr, "tessavane-sysop: %s\n", error.c_str());
        return 1;
    }
    DIR* dir = opendir(directory.c_str());
    std::vector<std::string> names;
    if (dir == nullptr) {
        std::fprintf(stderr, "tessavane-sysop: %s: %s\n", directory.c_str(), std::strerror(errno));
        return 1;
    }
    while (const dirent* entry = readdir(dir)) {
        const std::string_view name(entry->d_name);
        if (name.size() > 5 && name.substr(name.size() - 5) == ".sock") names.emplace_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    struct Row {
        uint16_t node;
        std::string caller;
        int16_t time_left;
    };
    std::vector<Row> rows;
    std::array<uint8_t, ATTACH_FRAME_MAX + 1> buffer{};
    static AttachFrame welcome;
    for (const std::string& name : names) {
        const std::string path = directory + "/" + name;
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
        uid_t door_uid = 0;
        std::string error;
        Descriptor fd(connect_and_greet(path, owner, ATTACH_LIST_ONLY, door_uid, welcome, buffer, error));
        if (!fd.valid()) continue;  // refused, or a socket left by a session that was killed
        rows.push_back(Row{welcome.node, welcome.name, welcome.time_left});
    }
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.node < b.node; });
    if (rows.empty()) {
        std::printf("No sessions are running (looked in %s).\n", directory.c_str());
        return 0;
    }
    std::printf("%-5s %-35s %s\n", "Node", "Caller", "Time left");
    for (const Row& row : rows)
        std::printf("%-5u %s %d min\n", row.node, shown_name(row.caller, ATTACH_NAME_MAX).c_str(), row.time_left);
    return 0;
}

// Puts the session's picture, whole or what changed, in the console's cells
// (and on the terminal).
void show(const AttachFrame& frame, bool present) {
    if (frame.type == ATTACH_SCREEN)
        std::memcpy(plat_video().memory(), frame.cells, ATTACH_SCREEN_CELL_BYTES);
    else
        attach_apply_changes(frame, std::span<uint8_t>(plat_video().memory(), ATTACH_SCREEN_CELL_BYTES));
    plat_video().set_cursor(frame.cursor_column, frame.cursor_row);
    plat_video().set_cursor_shape(frame.cursor_shape);
    if (present) plat_video().present();
}

enum class ShellOutcome { done, session_gone };

// The session's frames while its shell runs: the picture is kept up to date
// in the console's cells, and the shell is ended when the session ends (or
// goes wrong).
struct ShellWatch {
    int fd;
    std::array<uint8_t, ATTACH_FRAME_MAX + 1>& buffer;
    bool session_gone = false;
};

bool take_session_frame(void* context) {
    ShellWatch& watch = *static_cast<ShellWatch*>(context);
    static AttachFrame frame;
    const Received got = receive_frame(watch.fd, watch.buffer, frame);
    if (got == Received::gone) {
        watch.session_gone = true;
        return false;
    }
    if (got == Received::frame && (frame.type == ATTACH_SCREEN || frame.type == ATTACH_CHANGES)) show(frame, false);
    return true;
}

// The session's shell request: this user's own shell ($SHELL, else /bin/sh)
// on this terminal, run by the platform's process service, which hands it
// the terminal and its keyboard signals and takes them back. It starts in
// the session's directory only when the session runs as this user, so that
// a session of another user cannot lead root's shell into a directory of
// its choosing.
ShellOutcome run_shell(int fd, const AttachFrame& request, bool same_user,
                       std::array<uint8_t, ATTACH_FRAME_MAX + 1>& buffer) {
    const char* shell = std::getenv("SHELL");
    if (shell == nullptr || shell[0] != '/') shell = "/bin/sh";
    const std::string directory = same_user ? request.directory : std::string();

    plat_video().suspend();
    std::fputs("\r\n[tessavane-sysop: the session's shell; exit it to return to the session]\r\n", stdout);
    std::fflush(stdout);
    const char* name = std::strrchr(shell, '/');
    const char* const argv[] = {name != nullptr ? name + 1 : shell, nullptr};
    ShellWatch watch{fd, buffer};
    PlatChild child{shell, argv, nullptr, PLAT_CHILD_STDIO_INHERIT};
    child.directory = directory.empty() ? nullptr : directory.c_str();
    child.watch = PlatChildWatch{fd, take_session_frame, &watch};
    const int result = plat_processes().run(child);
    if (watch.session_gone) return ShellOutcome::session_gone;
    std::array<uint8_t, 16> done{};
    send_frame(fd, done.data(), attach_encode_shell_done(done, static_cast<int16_t>(result)));
    return ShellOutcome::done;
}

// Attached: the session's screen here, this terminal's keys there.
int attach(const std::string& path, std::optional<uid_t> expected, bool watch_only) {
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        std::fputs("tessavane-sysop: standard input and output must be a terminal\n", stderr);
        return 1;
    }
    uid_t door_uid = 0;
    std::string error;
    std::array<uint8_t, ATTACH_FRAME_MAX + 1> buffer{};
    static AttachFrame frame;
    Descriptor fd(connect_and_greet(path, expected, watch_only ? 0 : ATTACH_WANTS_KEYS, door_uid, frame, buffer,
                                    error));
    if (!fd.valid()) {
        std::fprintf(stderr, "tessavane-sysop: %s: %s\n", path.c_str(), error.c_str());
        return 1;
    }
    const bool typing = frame.role == ATTACH_ROLE_TYPE;
    const uint16_t node = frame.node;
    if (plat_console_open(PLAT_CONSOLE_TERMINAL, STDIN_FILENO, STDOUT_FILENO) != PLAT_CONSOLE_TERMINAL) {
        std::fputs("tessavane-sysop: this terminal cannot be used (check TERM)\n", stderr);
        return 1;
    }
    const char* ending = "the session ended";
    // The wait is the console's own: it ends when the session or the
    // terminal has something, and also when the key decoder's delay is up,
    // so that an Esc typed alone goes out as Esc without waiting for the
    // next key.
    plat_wait_add_fd(fd.get());
    for (;;) {
        plat_clock().wait(-1);
        std::array<pollfd, 2> watch{{{fd.get(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}}};
        const int ready = poll(watch.data(), watch.size(), 0);
        if (ready < 0 && errno != EINTR) break;
        if (ready > 0 && (watch[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            const Received got = receive_frame(fd.get(), buffer, frame);
            if (got == Received::gone) break;
            if (got == Received::nothing) {
                // woken for nothing: go on to the keys
            } else if (frame.type == ATTACH_SCREEN || frame.type == ATTACH_CHANGES) {
                show(frame, true);
            } else if (frame.type == ATTACH_SHELL && typing) {
                if (run_shell(fd.get(), frame, door_uid == geteuid(), buffer) == ShellOutcome::session_gone) break;
            } else {
                ending = "the session sent something that is no frame";
                break;
            }
        }
        if (ready > 0 && (watch[1].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 &&
            (watch[1].revents & POLLIN) == 0) {
            ending = "the terminal hung up";
            break;
        }
        // Keys (and a change of the terminal's size) are taken in after every wake.
        std::array<uint16_t, ATTACH_KEYS_MAX> keys{};
        size_t count = 0;
        bool detach = false;
        PlatformKeyboard& keyboard = plat_keyboard();
        while (keyboard.key_waiting()) {
            const uint16_t code = keyboard.read_key();
            if (code == kDetachKey) {
                detach = true;
                break;
            }
            if (!typing || code == 0) continue;
            keys[count++] = code;
            if (count == keys.size()) {
                send_frame(fd.get(), buffer.data(), attach_encode_keys(buffer, std::span(keys.data(), count)));
                count = 0;
            }
        }
        if (count != 0) send_frame(fd.get(), buffer.data(), attach_encode_keys(buffer, std::span(keys.data(), count)));
        if (detach) {
            ending = nullptr;
            break;
        }
        plat_video().present();
    }
    plat_wait_remove_fd(fd.get());
    plat_console_close(false);
    if (ending == nullptr)
        std::printf("Detached from node %u; the session goes on.\n", node);
    else
        std::printf("Node %u: %s.\n", node, ending);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    plat_signals_ignore_broken_pipe();
    bool watch_only = false;
    bool list = false;
    bool options_done = false;
    std::vector<std::string_view> operands;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        if (options_done || arg.empty() || arg[0] != '-') {
            operands.push_back(arg);
        } else if (arg == "--") {
            options_done = true;
        } else if (arg == "--help" || arg == "-h") {
            usage(stdout);
            return 0;
        } else if (arg == "--version" || arg == "-V") {
            std::printf("tessavane-sysop %s (Tessavane door runtime)\n", TESSAVANE_VERSION);
            return 0;
        } else if (arg == "--watch") {
            watch_only = true;
        } else if (arg == "--list") {
            list = true;
        } else {
            // An option misspelt is never taken for a node or a path.
            std::fprintf(stderr, "tessavane-sysop: unknown option %s\n", argv[i]);
            usage(stderr);
            return 2;
        }
    }
    if (list) {
        if (watch_only || operands.size() > 1) {
            usage(stderr);
            return 2;
        }
        return list_sessions(operands.empty() ? nullptr : std::string(operands[0]).c_str());
    }
    if (operands.size() != 1) {
        usage(stderr);
        return 2;
    }
    const std::string_view target = operands[0];
    const std::string path = socket_for(target);
    if (path.empty()) {
        std::fprintf(stderr, "tessavane-sysop: %s: no such node\n", std::string(target).c_str());
        return 1;
    }
    // A node number names a session of this user's own; a path names the
    // session of whoever owns it (checked in connect_to).
    const std::optional<uid_t> expected =
        all_digits(target) ? std::optional<uid_t>(geteuid()) : std::optional<uid_t>();
    return attach(path, expected, watch_only);
}
