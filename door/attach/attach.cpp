// The attach layer: a video back end and a keyboard that sit between the
// door and the local console's own. The video shows the console's picture to
// every attached watcher whenever the console is presented (and only while
// someone watches); the keyboard hands the kernel the local console's keys
// and then those of the attached sysop who types.
#include "door/attach/attach.h"


#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <utility>

#include "door/attach/attach_frame.h"
#include "door/core/door_control.h"
#include "door/core/log.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/keyboard.h"
#include "platform/signals.h"
#include "platform/sysop_link.h"
#include "platform/video.h"

namespace {

// Messages read from one peer in one service: a peer that sends without
// end cannot keep the door from its work.
constexpr int kMessagesPerService = 16;
constexpr int kKeyBuffer = 32;
constexpr size_t kPathSize = 256;
// A peer that has not said hello this long after connecting is closed, so
// that a program that connects and says nothing cannot hold a place.
constexpr int64_t kHelloSeconds = 5;

struct Peer {
    int id = -1;           // the link's peer id; -1 = free slot
    int64_t connected = 0; // calendar seconds
    bool greeted = false;  // its hello has come
    uint8_t role = ATTACH_ROLE_WATCH;
    uint8_t version = ATTACH_PROTOCOL_VERSION;  // the protocol spoken with it
    bool needs_screen = false;
};

struct AttachState {
    std::array<Peer, ATTACH_PEERS_MAX> peers{};
    int typist = -1;  // index into peers
    std::array<uint16_t, kKeyBuffer> keys{};
    int key_head = 0;
    int key_count = 0;
    bool last_key_attached = false;
    bool newcomer = false;  // greeted since attach_take_newcomer last asked
    uint8_t sent_column = 0;
    uint8_t sent_row = 0;
    uint16_t sent_shape = 0;
    bool sent_valid = false;
    bool shell_running = false;
    bool shell_done = false;
    int16_t shell_result = -1;
    bool open = false;       // the attach layer stands between the door and the console
    bool listening = false;  // the socket is made
    bool listen_pending = false;  // made at the first wait for the caller
    std::array<char, kPathSize> pattern{};  // SysopSocket as start-up gave it
};

AttachState state;
// The picture last sent to the watchers (meaningful while sent_valid). Kept
// out of the state record, so that a session nobody watches never touches
// its pages when the record is reset.
std::array<uint8_t, VIDEO_BYTES> sent_picture;
std::array<uint8_t, ATTACH_FRAME_MAX> frame_buffer{};
std::array<uint8_t, ATTACH_FRAME_MAX> changes_buffer{};
std::array<uint8_t, ATTACH_FRAME_MAX + 1> receive_buffer{};

void present_to_watchers();
bool anyone_watching();

// The console's video with the watchers behind it.
class AttachVideo final : public PlatformVideo {
public:
    PlatformVideo* inner = nullptr;
    uint8_t* memory() override { return inner->memory(); }
    uint8_t mode() override { return inner->mode(); }
    void set_mode(uint8_t mode) override { inner->set_mode(mode); }
    uint8_t page() override { return inner->page(); }
    void get_cursor(uint8_t& column, uint8_t& row) override { inner->get_cursor(column, row); }
    void set_cursor(uint8_t column, uint8_t row) override { inner->set_cursor(column, row); }
    uint16_t cursor_shape() override { return inner->cursor_shape(); }
    void set_cursor_shape(uint16_t shape) override { inner->set_cursor_shape(shape); }
    void bell() override { inner->bell(); }
    void present() override {
        inner->present();
        present_to_watchers();
    }
    void suspend() override { inner->suspend(); }
    void resume() override { inner->resume(); }
    // An attached watcher looks at the picture as a terminal would.
    bool on_screen() override { return inner->on_screen() || anyone_watching(); }
};

// The console's keys first, then the attached typist's.
class AttachKeyboard final : public PlatformKeyboard {
public:
    PlatformKeyboard* inner = nullptr;
    bool key_waiting() override {
        attach_service();
        return state.key_count > 0 || inner->key_waiting();
    }
    bool key_held() override { return attach_keys_pending() || inner->key_held(); }
    uint16_t read_key() override {
        if (inner->key_waiting()) {
            state.last_key_attached = false;
            return inner->read_key();
        }
        if (state.key_count == 0) return 0;
        const uint16_t code = state.keys[static_cast<size_t>(state.key_head)];
        state.key_head = (state.key_head + 1) % kKeyBuffer;
        --state.key_count;
        state.last_key_attached = true;
        return code;
    }
};

void start_listening();

// The clock with the socket's start in its wait: a run that never waits for
// the caller (a notifier that prints and ends) makes no socket at all, and a
// session makes it when it first waits.
class AttachClock final : public PlatformClock {
public:
    PlatformClock* inner = nullptr;
    int32_t ticks() override { return inner->ticks(); }
    int64_t calendar_time() override { return inner->calendar_time(); }
    int64_t tick_ms() override { return inner->tick_ms(); }
    int64_t calendar_ms() override { return inner->calendar_ms(); }
    void release_time_slice() override { inner->release_time_slice(); }
    void wait(int64_t timeout_ms) override {
        if (state.listen_pending) start_listening();
        inner->wait(timeout_ms);
    }
    bool sleep(int64_t timeout_ms) override { return inner->sleep(timeout_ms); }
    bool sleep_watching(int fd, int64_t timeout_ms) override { return inner->sleep_watching(fd, timeout_ms); }
};

AttachVideo attach_video;
AttachKeyboard attach_keyboard;
AttachClock attach_clock;

void drop_peer(int index) {
    Peer& peer = state.peers[static_cast<size_t>(index)];
    if (peer.id < 0) return;
    if (peer.greeted) log_text("Sysop detached");
    plat_sysop_link().close_peer(peer.id);
    peer = Peer{};
    if (state.typist == index) {
        state.typist = -1;
        state.key_count = 0;  // keys of a sysop who left are not carried out
        if (state.shell_running) {
            state.shell_done = true;
            state.shell_result = -1;
        }
    }
}

// Sends one frame; a peer whose buffer is full has stopped reading and is
// dropped, so that it can never hold the door up.
bool send_to(int index, size_t size, const std::array<uint8_t, ATTACH_FRAME_MAX>& buffer = frame_buffer) {
    if (size == 0) {
        drop_peer(index);
        return false;
    }
    const Peer& peer = state.peers[static_cast<size_t>(index)];
    if (plat_sysop_link().send(peer.id, std::span<const uint8_t>(buffer.data(), size)) != SYSOP_LINK_OK) {
        drop_peer(index);
        return false;
    }
    return true;
}

void push_key(uint16_t code) {
    if (state.key_count == kKeyBuffer) return;  // a full buffer drops the key, as the PC's does
    state.keys[static_cast<size_t>((state.key_head + state.key_count) % kKeyBuffer)] = code;
    ++state.key_count;
}

void greet(int index, const AttachFrame& hello) {
    Peer& peer = state.peers[static_cast<size_t>(index)];
    if (hello.version < ATTACH_PROTOCOL_OLDEST || hello.version > ATTACH_PROTOCOL_VERSION) {
        drop_peer(index);
        return;
    }
    peer.version = hello.version;
    if ((hello.flags & ATTACH_LIST_ONLY) != 0)
        peer.role = ATTACH_ROLE_LIST;
    else if ((hello.flags & ATTACH_WANTS_KEYS) != 0 && state.typist < 0)
        peer.role = ATTACH_ROLE_TYPE;
    else
        peer.role = ATTACH_ROLE_WATCH;
    // The name as the status line shows it; a name that does not fit is cut.
    char name[ATTACH_NAME_MAX + 1];
    const size_t name_length = strnlen(door.user_name, std::min(sizeof door.user_name, ATTACH_NAME_MAX));
    std::memcpy(name, door.user_name, name_length);
    name[name_length] = '\0';
    const size_t size = attach_encode_welcome(frame_buffer, peer.role, door.node_number, door.time_left, name);
    if (size != 0) frame_buffer[3] = peer.version;  // the version spoken with this peer
    if (!send_to(index, size)) return;
    if (peer.role == ATTACH_ROLE_LIST) {
        drop_peer(index);
        return;
    }
    if (peer.role == ATTACH_ROLE_TYPE) state.typist = index;
    peer.greeted = true;
    log_text(peer.role == ATTACH_ROLE_TYPE ? "Sysop attached to type" : "Sysop attached to watch");
    peer.needs_screen = true;
    // Whoever comes to look sees the status line as it is now: the poll
    // that is running refreshes it before the picture goes out.
    state.newcomer = true;
}

// Acts on one message; false when the peer was dropped.
bool handle_message(int index, std::span<const uint8_t> message) {
    static AttachFrame frame;
    size_t used = 0;
    if (attach_frame_decode(message, frame, used) != ATTACH_DECODE_OK || used != message.size()) {
        drop_peer(index);
        return false;
    }
    Peer& peer = state.peers[static_cast<size_t>(index)];
    if (!peer.greeted) {
        if (frame.type != ATTACH_HELLO) {
            drop_peer(index);
            return false;
        }
        greet(index, frame);
        return state.peers[static_cast<size_t>(index)].id >= 0;
    }
    switch (frame.type) {
    case ATTACH_KEYS:
        // A watcher's keys, and keys typed while the shell runs, are nobody's.
        if (index == state.typist && !state.shell_running)
            for (int k = 0; k < frame.key_count; ++k) push_key(frame.keys[k]);
        return true;
    case ATTACH_SHELL_DONE:
        if (index == state.typist && state.shell_running) {
            state.shell_done = true;
            state.shell_result = frame.result;
        }
        return true;
    default:
        drop_peer(index);
        return false;
    }
}

void read_peer(int index) {
    for (int n = 0; n < kMessagesPerService; ++n) {
        const Peer& peer = state.peers[static_cast<size_t>(index)];
        if (peer.id < 0) return;
        size_t got = 0;
        const SysopLinkResult result = plat_sysop_link().receive(peer.id, receive_buffer, got);
        if (result == SYSOP_LINK_NONE) return;
        if (result != SYSOP_LINK_OK) {
            drop_peer(index);
            return;
        }
        if (!handle_message(index, std::span<const uint8_t>(receive_buffer.data(), got))) return;
    }
}

void accept_peers() {
    PlatformSysopLink& link = plat_sysop_link();
    for (int id = link.accept_peer(); id >= 0; id = link.accept_peer()) {
        bool placed = false;
        for (Peer& peer : state.peers)
            if (peer.id < 0) {
                peer = Peer{};
                peer.id = id;
                peer.connected = plat_clock().calendar_time();
                placed = true;
                break;
            }
        if (!placed) link.close_peer(id);
    }
}

bool anyone_watching() {
    for (const Peer& peer : state.peers)
        if (peer.id >= 0 && peer.greeted) return true;
    return false;
}

void present_to_watchers() {
    if (!state.open || !anyone_watching()) return;
    PlatformVideo& video = *attach_video.inner;
    uint8_t column = 0;
    uint8_t row = 0;
    video.get_cursor(column, row);
    // A parked cursor (off the screen) is sent as it is: the watcher hides it.
    column = column > 80 ? 80 : column;
    row = row > 25 ? 25 : row;
    const uint16_t shape = video.cursor_shape();
    const uint8_t* cells = video.picture();
    const bool changed = !state.sent_valid || column != state.sent_column || row != state.sent_row ||
                         shape != state.sent_shape || std::memcmp(cells, sent_picture.data(), VIDEO_BYTES) != 0;
    bool anyone_needs = false;
    for (const Peer& peer : state.peers) anyone_needs = anyone_needs || (peer.id >= 0 && peer.needs_screen);
    if (!changed && !anyone_needs) return;

    // Watchers in step with the last picture get what changed; one who has
    // just come, or speaks the first version, the whole screen. Each frame
    // is made once, when the first watcher needs it.
    size_t screen_size = 0;
    size_t changes_size = 0;
    bool changes_made = false;
    const std::span<const uint8_t> picture(cells, VIDEO_BYTES);
    for (int i = 0; i < ATTACH_PEERS_MAX; ++i) {
        Peer& peer = state.peers[static_cast<size_t>(i)];
        if (peer.id < 0 || !peer.greeted || (!changed && !peer.needs_screen)) continue;
        if (!peer.needs_screen && peer.version >= 2 && state.sent_valid) {
            if (!changes_made) {
                changes_size = attach_encode_changes(changes_buffer, column, row, shape, sent_picture, picture);
                changes_made = true;
            }
            if (changes_size != 0) {
                send_to(i, changes_size, changes_buffer);
                continue;
            }
        }
        if (screen_size == 0) screen_size = attach_encode_screen(frame_buffer, column, row, shape, picture);
        if (send_to(i, screen_size)) peer.needs_screen = false;
    }
    std::memcpy(sent_picture.data(), cells, VIDEO_BYTES);
    state.sent_column = column;
    state.sent_row = row;
    state.sent_shape = shape;
    state.sent_valid = true;
}

// The configured path with the node number in it, or the default one.
bool socket_path(char (&path)[kPathSize], const char* socket_pattern) {
    char pattern[kPathSize];
    if (socket_pattern[0] != '\0') {
        std::memcpy(pattern, socket_pattern, sizeof pattern);
    } else if (!attach_default_pattern(pattern, sizeof pattern, plat_env().get("XDG_RUNTIME_DIR"),
                                       plat_user_id())) {
        return false;
    }
    return attach_socket_path(path, sizeof path, pattern, door.node_number);
}

// The log line of a socket that could not be made: the path and why.
void log_listen_failure(const char* path, SysopListenError error) {
    const char* why = "it could not be made";
    switch (error.failure) {
    case SYSOP_LISTEN_BAD_PATH: why = "the path is empty or too long"; break;
    case SYSOP_LISTEN_NOT_OURS: why = "its directory is not the door user's own, or others may write to it"; break;
    case SYSOP_LISTEN_NO_DIRECTORY: why = "its directory cannot be made"; break;
    case SYSOP_LISTEN_IN_USE: why = "another session of this node listens on it"; break;
    case SYSOP_LISTEN_OCCUPIED: why = "something else is at the path (a link, a file or another user's socket)"; break;
    case SYSOP_LISTEN_SYSTEM:
    case SYSOP_LISTEN_NO_FAILURE: break;
    }
    std::string line = std::string("Sysop socket ") + path + " not made: " + why;
    if (error.system_error != 0) line += std::string(" (") + std::strerror(error.system_error) + ")";
    log_text(line.c_str());  // a line too long for the log is cut there
}

void start_listening() {
    state.listen_pending = false;
    char path[kPathSize];
    if (!socket_path(path, state.pattern.data())) {
        log_text("Sysop socket not made: its path does not fit");
        return;
    }
    if (!plat_sysop_link().listen(path)) {
        log_listen_failure(path, plat_sysop_link().listen_error());
        return;
    }
    state.listening = true;
}

}  // namespace

void attach_open(const char* socket_pattern, bool socket_off, bool at_start) {
    attach_close();
    if (socket_off) return;
    state = AttachState{};
    if (socket_pattern != nullptr) {
        const size_t length = strnlen(socket_pattern, state.pattern.size());
        if (length == state.pattern.size()) {
            // Cut, it would name another place.
            log_text("Sysop socket not made: its path does not fit");
            return;
        }
        std::memcpy(state.pattern.data(), socket_pattern, length + 1);
    }
    state.open = true;
    state.listen_pending = true;
    attach_video.inner = &plat_video();
    attach_keyboard.inner = &plat_keyboard();
    attach_clock.inner = &plat_clock();
    plat_set_video(&attach_video);
    plat_set_keyboard(&attach_keyboard);
    plat_set_clock(&attach_clock);
    if (at_start) start_listening();
}

void attach_close() {
    if (!state.open) return;
    present_to_watchers();
    for (int i = 0; i < ATTACH_PEERS_MAX; ++i) drop_peer(i);
    if (state.listening) plat_sysop_link().close();
    if (&plat_clock() == &attach_clock) plat_set_clock(attach_clock.inner);
    if (&plat_video() == &attach_video) plat_set_video(attach_video.inner);
    if (&plat_keyboard() == &attach_keyboard) plat_set_keyboard(attach_keyboard.inner);
    state = AttachState{};
}

void attach_service() {
    if (!state.listening) return;
    accept_peers();
    for (int i = 0; i < ATTACH_PEERS_MAX; ++i) read_peer(i);
    const int64_t now = plat_clock().calendar_time();
    for (int i = 0; i < ATTACH_PEERS_MAX; ++i) {
        const Peer& peer = state.peers[static_cast<size_t>(i)];
        if (peer.id >= 0 && !peer.greeted && now - peer.connected > kHelloSeconds) drop_peer(i);
    }
}

bool attach_listening() { return state.listening; }

int attach_watcher_count() {
    int count = 0;
    for (const Peer& peer : state.peers) count += peer.id >= 0 && peer.greeted ? 1 : 0;
    return count;
}

bool attach_has_typist() { return state.typist >= 0; }
int attach_keys_pending() { return state.key_count; }

bool attach_last_key_was_attached() { return state.last_key_attached; }

bool attach_take_newcomer() { return std::exchange(state.newcomer, false); }

AttachShellRunner attach_shell_executor() {
    return state.open && state.typist >= 0 && state.last_key_attached ? attach_run_shell : nullptr;
}

int attach_run_shell(const char*, const char* const*, const char* const*) {
    if (!state.open || state.typist < 0) return -1;
    char directory[ATTACH_DIRECTORY_MAX + 1];
    std::string current;
    directory[0] = '\0';
    if (plat_getcwd(current) && current.size() < sizeof directory)
        std::memcpy(directory, current.c_str(), current.size() + 1);
    if (!send_to(state.typist, attach_encode_shell(frame_buffer, directory))) return -1;
    state.shell_running = true;
    state.shell_done = false;
    state.shell_result = -1;
    // Watchers who come meanwhile still get the picture; a hang-up or a
    // request to end the door does not wait for the shell: closing the
    // socket at the end of the door ends it.
    while (!state.shell_done && !plat_signal_pending()) {
        plat_video().present();
        plat_sysop_link().wait_for(state.peers[static_cast<size_t>(state.typist)].id);
        attach_service();
    }
    state.shell_running = false;
    return state.shell_done ? state.shell_result : -1;
}

void attach_reset_state() {
    attach_close();
    state = AttachState{};
}
