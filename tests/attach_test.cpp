// The attach layer of a running session, over a sysop link the test drives:
// who is greeted as what, what each peer is sent and when, whose keys count,
// what a peer's bad bytes cost (the peer, nothing else), and the shell on the
// typist's terminal.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "door/attach/attach.h"
#include "door/attach/attach_frame.h"
#include "door/config/config.h"
#include "door/core/door_control.h"
#include "door/kernel/input_queue.h"
#include "door/kernel/kernel.h"
#include "door/kernel/kernel_link.h"
#include "door/terminal/output.h"
#include "door/util/timer.h"
#include "platform/keyboard.h"
#include "platform/testing/fake_sysop_link.h"
#include "tests/support/config_text.h"
#include "tests/support/local_door.h"
#include "tests/support/log_lines.h"

namespace {

// Special keys carry their scan code in the high byte and zero in the low byte; a plain character
// such as 'a' is the other way round. In these tests Alt-H hangs up, Alt-J opens the shell and Up
// adds a minute.
constexpr uint16_t kAltH = 0x2300, kAltJ = 0x2400, kUp = 0x4800, kDown = 0x5000;

std::vector<uint8_t> hello(uint8_t flags, uint8_t version = ATTACH_PROTOCOL_VERSION) {
    std::vector<uint8_t> frame(ATTACH_FRAME_MAX);
    frame.resize(attach_encode_hello(frame, flags));
    // The encoder takes no version, so it is written over byte 3, the first after the header. The
    // flags must be ones the encoder accepts, or there is no byte 3; a test that needs an unknown
    // flag patches it in afterwards.
    frame[3] = version;
    return frame;
}

std::vector<uint8_t> keys_frame(std::vector<uint16_t> codes) {
    std::vector<uint8_t> frame(ATTACH_FRAME_MAX);
    frame.resize(attach_encode_keys(frame, codes));
    return frame;
}

std::vector<uint8_t> shell_done(int16_t result) {
    std::vector<uint8_t> frame(16);
    frame.resize(attach_encode_shell_done(frame, result));
    return frame;
}

// The frames of one type a peer was sent, decoded.
std::vector<AttachFrame> sent_of(const FakeSysopLink::Peer& peer, uint8_t type) {
    std::vector<AttachFrame> frames;
    // Each message to a peer has to be exactly one whole frame. Every message is decoded, not just
    // those of the wanted type, so a malformed one fails whichever test is looking.
    for (const auto& bytes : peer.to_peer) {
        AttachFrame frame{};
        size_t used = 0;
        EXPECT_EQ(attach_frame_decode(bytes, frame, used), ATTACH_DECODE_OK);
        EXPECT_EQ(used, bytes.size());
        if (frame.type == type) frames.push_back(frame);
    }
    return frames;
}

// What a peer saw after each picture frame it was sent (a whole screen, or
// the changes put on the picture before), with the frame's type and size.
struct Picture {
    std::array<uint8_t, ATTACH_SCREEN_CELL_BYTES> cells;
    uint8_t column, row;
    uint8_t type;
    size_t bytes;
};
std::vector<Picture> pictures_of(const FakeSysopLink::Peer& peer) {
    std::vector<Picture> pictures;
    std::array<uint8_t, ATTACH_SCREEN_CELL_BYTES> cells{};
    for (const auto& bytes : peer.to_peer) {
        AttachFrame frame{};
        size_t used = 0;
        if (attach_frame_decode(bytes, frame, used) != ATTACH_DECODE_OK) continue;
        if (frame.type == ATTACH_SCREEN)
            std::memcpy(cells.data(), frame.cells, cells.size());
        else if (frame.type == ATTACH_CHANGES)
            attach_apply_changes(frame, cells);
        else
            continue;
        EXPECT_FALSE(frame.type == ATTACH_CHANGES && pictures.empty()) << "changes before a whole screen";
        pictures.push_back(Picture{cells, frame.cursor_column, frame.cursor_row, frame.type, bytes.size()});
    }
    return pictures;
}

class AttachSession : public LocalDoorTest<> {
protected:
    void SetUp() override {
        LocalDoorTest::SetUp();
        plat_set_sysop_link(&link);
        plat_clock().wait(0);  // the door's first wait for the caller makes the socket
        kernel_poll();
    }
    // A peer that has said hello (and been served one poll).
    FakeSysopLink::Peer& attach(int id, uint8_t flags) {
        FakeSysopLink::Peer& peer = link.connect(id);
        peer.to_door.push_back(hello(flags));
        kernel_poll();
        return peer;
    }
    std::vector<InputEvent> queued() {
        std::vector<InputEvent> events;
        while (input_queue_has_event(door_input_queue())) {
            InputEvent event{};
            input_queue_get(door_input_queue(), &event, 1);
            events.push_back(event);
        }
        return events;
    }

    FakeSysopLink link;
};

TEST_F(AttachSession, ListensAtThePathOfItsNode) {
    struct Case {
        const char* pattern;  // SysopSocket
        const char* runtime;  // XDG_RUNTIME_DIR, nullptr = unset
        uint16_t node;
        std::string expected;
    } const cases[] = {
        {"/srv/bbs/sysop%N.sock", nullptr, 7, "/srv/bbs/sysop7.sock"},
        {"/srv/bbs/100%%-%N", nullptr, 12, "/srv/bbs/100%-12"},
        {"", "/run/user/1000", 2, "/run/user/1000/tessavane/node2.sock"},
        {"", "relative/dir", 2, "/tmp/tessavane-" + std::to_string(geteuid()) + "/node2.sock"},
        {"", nullptr, 1, "/tmp/tessavane-" + std::to_string(geteuid()) + "/node1.sock"},
    };
    for (const Case& c : cases) {
        test_support::config_line("SysopSocket", c.pattern);
        env.values.erase("XDG_RUNTIME_DIR");
        if (c.runtime != nullptr) env.values["XDG_RUNTIME_DIR"] = c.runtime;
        door.node_number = c.node;
        attach_open(cfg_settings().sysop_socket, cfg_settings().no_sysop_socket != 0);
        plat_clock().wait(0);
        EXPECT_EQ(link.listened_path, c.expected) << c.pattern;
        EXPECT_TRUE(attach_listening());
    }
    test_support::config_lines("NoSysopSocket\r\n");
    link.listened_path.clear();
    attach_open(cfg_settings().sysop_socket, cfg_settings().no_sysop_socket != 0);
    plat_clock().wait(0);
    EXPECT_FALSE(attach_listening());
    EXPECT_EQ(link.listened_path, "") << "NoSysopSocket still listened";
}

// The socket is made when the door first waits for the caller, not before:
// a run that prints and ends makes none. SysopSocketAtStart makes it at
// once.
TEST_F(AttachSession, TheSocketIsMadeAtTheFirstWaitForTheCaller) {
    for (const bool at_start : {false, true}) {
        link = FakeSysopLink{};
        attach_open("/srv/bbs/node%N.sock", false, at_start);
        if (!at_start) {
            term_print("output alone");
            kernel_poll();
            plat_clock().release_time_slice();  // a wait for room on the line is no wait for the caller
            plat_clock().sleep(100);
            EXPECT_EQ(link.listened_path, "") << "made before the door waited for the caller";
            EXPECT_FALSE(attach_listening());
            EXPECT_EQ(link.accept_calls, 0) << "a session with no socket looked for peers";
            sys_wait_for_input(nullptr);
        }
        EXPECT_EQ(link.listened_path, "/srv/bbs/node" + std::to_string(door.node_number) + ".sock") << at_start;
        EXPECT_TRUE(attach_listening()) << at_start;
        link.listened_path.clear();
        sys_wait_for_input(nullptr);
        EXPECT_EQ(link.listened_path, "") << "listened again at the next wait";
    }
}

TEST_F(AttachSession, NobodyIsSentAnythingUntilAHelloAndThenOnlyChanges) {
    FakeSysopLink::Peer& silent = link.connect(1);
    term_print("before anyone looks");
    kernel_poll();
    EXPECT_TRUE(silent.to_peer.empty()) << "a peer that said nothing was sent the screen";

    FakeSysopLink::Peer& watcher = attach(2, 0);
    const auto welcome = sent_of(watcher, ATTACH_WELCOME);
    ASSERT_EQ(welcome.size(), 1u);
    EXPECT_EQ(welcome[0].role, ATTACH_ROLE_WATCH);
    EXPECT_EQ(welcome[0].node, door.node_number);
    EXPECT_EQ(welcome[0].time_left, door.time_left);
    EXPECT_STREQ(welcome[0].name, "Ann Lee");
    auto screens = pictures_of(watcher);
    ASSERT_EQ(screens.size(), 1u);
    EXPECT_EQ(screens[0].type, ATTACH_SCREEN);
    EXPECT_EQ(std::memcmp(screens[0].cells.data(), video.cells.data(), VIDEO_BYTES), 0);
    EXPECT_EQ(video.text(0, 0, 19), "before anyone looks");
    EXPECT_EQ(screens[0].cells[24 * 160 + 1], 0x70) << "the status line's attribute";

    kernel_poll();
    kernel_poll();
    EXPECT_EQ(pictures_of(watcher).size(), 1u) << "an unchanged screen was sent again";
    term_print("\r\nmore");
    kernel_poll();
    screens = pictures_of(watcher);
    ASSERT_EQ(screens.size(), 2u);
    EXPECT_EQ(screens[1].type, ATTACH_CHANGES);
    EXPECT_EQ(std::memcmp(screens[1].cells.data(), video.cells.data(), VIDEO_BYTES), 0);
    EXPECT_EQ(screens[1].cells[1 * 160], 'm');
    EXPECT_EQ(screens[1].row, 1);
    EXPECT_EQ(screens[1].column, 4);
    EXPECT_LE(screens[1].bytes, 3u + 4 + 3 + 4 * 2) << "more than the four cells that changed";
    EXPECT_TRUE(silent.to_peer.empty());

    // The silent peer holds its place for a few seconds only.
    EXPECT_TRUE(silent.open);
    fake.clock.advance_seconds(6);
    kernel_poll();
    EXPECT_FALSE(silent.open);
    EXPECT_TRUE(watcher.open);
}

// Watchers in step get only what changed; a newcomer gets the whole screen
// once, and a peer of the first protocol version whole screens always. What
// each one sees is the local screen after every change.
TEST_F(AttachSession, WatchersGetWhatChangedAndANewcomerTheWholeScreen) {
    FakeSysopLink::Peer& watcher = attach(1, 0);
    FakeSysopLink::Peer& first_version = link.connect(2);
    first_version.to_door.push_back(hello(0, 1));
    kernel_poll();
    ASSERT_EQ(sent_of(first_version, ATTACH_WELCOME).size(), 1u);
    EXPECT_EQ(sent_of(first_version, ATTACH_WELCOME)[0].version, 1) << "the version spoken with it";
    EXPECT_EQ(sent_of(watcher, ATTACH_WELCOME)[0].version, ATTACH_PROTOCOL_VERSION);

    auto expect_in_step = [&](const FakeSysopLink::Peer& peer, uint8_t type, const char* step) {
        const auto seen = pictures_of(peer);
        ASSERT_FALSE(seen.empty()) << step;
        EXPECT_EQ(seen.back().type, type) << step;
        EXPECT_EQ(std::memcmp(seen.back().cells.data(), video.cells.data(), VIDEO_BYTES), 0) << step;
        uint8_t column = 0, row = 0;
        video.get_cursor(column, row);
        EXPECT_EQ(seen.back().column, column) << step;
        EXPECT_EQ(seen.back().row, row) << step;
    };
    term_print("k");
    kernel_poll();
    expect_in_step(watcher, ATTACH_CHANGES, "a key's echo");
    expect_in_step(first_version, ATTACH_SCREEN, "a key's echo");
    EXPECT_LE(pictures_of(watcher).back().bytes, 50u) << "a key's echo";

    FakeSysopLink::Peer& newcomer = attach(3, 0);
    expect_in_step(newcomer, ATTACH_SCREEN, "joining");
    const size_t watcher_frames = watcher.to_peer.size();
    term_print("\r\n\x1b[1;33myellow");
    kernel_poll();
    for (const auto* peer : {&watcher, &newcomer}) expect_in_step(*peer, ATTACH_CHANGES, "a coloured line");
    expect_in_step(first_version, ATTACH_SCREEN, "a coloured line");
    EXPECT_EQ(watcher.to_peer.size(), watcher_frames + 1);
}

TEST_F(AttachSession, ANewWatcherSeesTheStatusLineAsItIsNow) {
    door.time_left = 17;  // not drawn yet: the next refresh is seconds away
    // Greeting a watcher has to redraw the status line before the screen is sent, or the first
    // picture would show the old time until the next refresh.
    FakeSysopLink::Peer& watcher = attach(1, 0);
    const auto screens = sent_of(watcher, ATTACH_SCREEN);
    ASSERT_EQ(screens.size(), 1u);
    std::string time;
    // The 13 characters lie in columns 17 to 29 of row 24. Doubling the cell index skips the
    // attributes, so the first one is read at (1920 + 17) * 2 = 3874.
    for (int x = 17; x < 30; ++x) time += static_cast<char>(screens[0].cells[(24 * 80 + x) * 2]);
    EXPECT_EQ(time, "Time: 17 mins");
}

TEST_F(AttachSession, AWatcherIsSomebodyLookingAndThePeerThatSaidNothingIsNot) {
    door.inactivity_timeout = 0;
    kernel_poll();
    kernel_link_status_changed();
    link.connect(1);
    kernel_poll();
    kernel_link_status_changed();
    EXPECT_GT(kernel_next_due_ms(), 0) << "a refresh for nobody is due at once";
    EXPECT_FALSE(plat_video().on_screen());
    attach(2, 0);
    EXPECT_TRUE(plat_video().on_screen());
    kernel_link_status_changed();
    EXPECT_EQ(kernel_next_due_ms(), 0);
}

TEST_F(AttachSession, OnlyTheTypistsKeysCountAndTheyAreTheConsoles) {
    FakeSysopLink::Peer& typist = attach(1, ATTACH_WANTS_KEYS);
    FakeSysopLink::Peer& second = attach(2, ATTACH_WANTS_KEYS);
    FakeSysopLink::Peer& watcher = attach(3, 0);
    EXPECT_EQ(sent_of(typist, ATTACH_WELCOME)[0].role, ATTACH_ROLE_TYPE);
    EXPECT_EQ(sent_of(second, ATTACH_WELCOME)[0].role, ATTACH_ROLE_WATCH) << "two may not type at once";
    EXPECT_EQ(attach_watcher_count(), 3);

    const int16_t minutes = door.time_left;
    second.to_door.push_back(keys_frame({kDown, 'x'}));
    watcher.to_door.push_back(keys_frame({kDown, kAltH}));
    kernel_poll();
    EXPECT_EQ(door.time_left, minutes);
    EXPECT_TRUE(queued().empty());
    EXPECT_EQ(kernel_view().exit_reason, 0);

    typist.to_door.push_back(keys_frame({kUp, 'a'}));
    EXPECT_EQ(attach_keys_pending(), 0);
    attach_service();
    EXPECT_EQ(attach_keys_pending(), 2) << "the keys of one frame are all waiting";
    kernel_poll();
    kernel_poll();
    EXPECT_EQ(attach_keys_pending(), 0);
    EXPECT_EQ(door.time_left, minutes + 1);
    const auto events = queued();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].key, 'a');
    EXPECT_EQ(events[0].source, INPUT_SOURCE_LOCAL);

    // The typist goes; its role is free again, and keys it left are dropped.
    typist.to_door.push_back(keys_frame({kAltH}));
    typist.hung_up = true;
    typist.to_door.clear();
    kernel_poll();
    EXPECT_FALSE(attach_has_typist());
    EXPECT_EQ(attach_watcher_count(), 2);
    FakeSysopLink::Peer& next = attach(4, ATTACH_WANTS_KEYS);
    EXPECT_EQ(sent_of(next, ATTACH_WELCOME)[0].role, ATTACH_ROLE_TYPE);
    next.to_door.push_back(keys_frame({kAltH}));
    kernel_poll();
    EXPECT_EQ(kernel_view().exit_reason, EXIT_REASON_HANGUP);
}

TEST_F(AttachSession, BadBytesCostThePeerAndNothingElse) {
    auto with = [](std::vector<uint8_t> frame, size_t at, uint8_t value) {
        frame[at] = value;
        return frame;
    };
    auto longer = [](std::vector<uint8_t> frame) {
        frame.push_back(0);
        return frame;
    };
    auto twice = [](std::vector<uint8_t> frame) {
        std::vector<uint8_t> both = frame;
        both.insert(both.end(), frame.begin(), frame.end());
        return both;
    };
    std::vector<uint8_t> welcome(64);
    welcome.resize(attach_encode_welcome(welcome, ATTACH_ROLE_TYPE, 1, 60, "x"));
    struct Case {
        const char* label;
        bool after_hello;
        std::vector<uint8_t> message;
    } const cases[] = {
        {"keys before hello", false, keys_frame({kAltH})},
        {"no frame at all", false, {'Z', 0, 0}},
        {"empty message", false, {}},
        {"a later version", false, hello(0, ATTACH_PROTOCOL_VERSION + 1)},
        {"version 0", false, hello(0, 0)},
        {"an unknown flag", false, with(hello(0), 4, 0x80)},
        {"hello cut short", false, {ATTACH_HELLO, 2, 0, 1}},
        {"a trailing byte", false, longer(hello(0))},
        {"two frames in one message", true, twice(keys_frame({'a'}))},
        {"a second hello", true, hello(0)},
        {"a welcome from the peer", true, welcome},
        {"a zero key", true, {ATTACH_KEYS, 2, 0, 0, 0}},
        {"an odd keys length", true, {ATTACH_KEYS, 3, 0, 'a', 0, 'b'}},
        {"a length past the message", true, {ATTACH_KEYS, 0xFF, 0xFF, 'a', 0}},
    };
    FakeSysopLink::Peer& bystander = attach(99, 0);
    int id = 1;
    for (const Case& c : cases) {
        FakeSysopLink::Peer& peer = link.connect(id);
        if (c.after_hello) peer.to_door.push_back(hello(ATTACH_WANTS_KEYS));
        peer.to_door.push_back(c.message);
        peer.to_door.push_back(keys_frame({kAltH}));  // never carried out: the peer is gone by then
        kernel_poll();
        EXPECT_FALSE(link.peers[id].open) << c.label;
        EXPECT_EQ(kernel_view().exit_reason, 0) << c.label;
        EXPECT_FALSE(attach_has_typist()) << c.label;
        ++id;
    }
    EXPECT_TRUE(bystander.open);
    const size_t frames = bystander.to_peer.size();
    term_print("still here");
    kernel_poll();
    EXPECT_EQ(bystander.to_peer.size(), frames + 1) << "the other watcher is no longer served";
}

TEST_F(AttachSession, AWatcherThatStopsReadingIsDroppedNotWaitedFor) {
    FakeSysopLink::Peer& stuck = attach(1, 0);
    FakeSysopLink::Peer& reading = attach(2, 0);
    stuck.room = 0;
    term_print("change");
    kernel_poll();
    EXPECT_FALSE(stuck.open);
    EXPECT_EQ(pictures_of(reading).size(), 2u);
    EXPECT_EQ(attach_watcher_count(), 1);
}

TEST_F(AttachSession, AListPeerIsToldWhoIsOnAndClosed) {
    door.time_left = 33;
    // Listing wins over the wish for keys: the role is the lister's, the typing place stays free,
    // and the peer is closed once its single welcome has gone out.
    FakeSysopLink::Peer& lister = attach(1, ATTACH_LIST_ONLY | ATTACH_WANTS_KEYS);
    const auto welcome = sent_of(lister, ATTACH_WELCOME);
    ASSERT_EQ(welcome.size(), 1u);
    EXPECT_EQ(welcome[0].role, ATTACH_ROLE_LIST);
    EXPECT_EQ(welcome[0].time_left, 33);
    EXPECT_EQ(lister.to_peer.size(), 1u) << "a lister was sent the screen";
    EXPECT_FALSE(lister.open);
    EXPECT_FALSE(attach_has_typist());
}

TEST_F(AttachSession, TheShellIsTheTypistsWhenTheTypistAskedForIt) {
    FakeSysopLink::Peer& typist = attach(1, ATTACH_WANTS_KEYS);
    // A shell key from the console itself runs the usual way.
    keys.keys.push_back('q');
    plat_keyboard().read_key();
    EXPECT_EQ(attach_shell_executor(), nullptr);

    connect_caller();
    line.sent.clear();
    link.on_wait = [&] {
        if (!sent_of(typist, ATTACH_SHELL).empty() && typist.to_door.empty()) typist.to_door.push_back(shell_done(0));
    };
    typist.to_door.push_back(keys_frame({kAltJ}));
    kernel_poll();
    const auto requests = sent_of(typist, ATTACH_SHELL);
    ASSERT_EQ(requests.size(), 1u);
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    EXPECT_STREQ(requests[0].directory, here);
    EXPECT_NE(line.sent.find("Please wait a moment..."), std::string::npos) << line.sent;
    EXPECT_NE(line.sent.find("...Thanks for waiting"), std::string::npos) << line.sent;
    EXPECT_EQ(kernel_view().exit_reason, 0);
    EXPECT_EQ(link.waited_for, 1) << "the shell's wait is on the typist";

    // The typist goes during the shell: the wait ends, the door carries on.
    link.on_wait = [&] {
        if (sent_of(typist, ATTACH_SHELL).size() == 2) typist.hung_up = true;
    };
    line.sent.clear();
    typist.to_door.push_back(keys_frame({kAltJ}));
    kernel_poll();
    EXPECT_EQ(sent_of(typist, ATTACH_SHELL).size(), 2u);
    EXPECT_NE(line.sent.find("...Thanks for waiting"), std::string::npos) << line.sent;
    EXPECT_FALSE(attach_has_typist());
    EXPECT_EQ(attach_run_shell("/bin/sh", nullptr, nullptr), -1) << "a shell with no typist";
}

// The log says who came and went (a list probe is nobody) and, when the
// socket could not be made, its path and why.
TEST_F(AttachSession, TheLogSaysWhoAttachedAndWhyThereIsNoSocket) {
    auto sysop_lines = [&] {
        std::vector<std::string> lines;
        for (const std::string& text : log_of_node(dir.read("DOOR.LOG"), door.node_number))
            if (text.starts_with("Sysop ")) lines.push_back(text);
        return lines;
    };
    FakeSysopLink::Peer& typist = attach(1, ATTACH_WANTS_KEYS);
    attach(2, 0);
    attach(3, ATTACH_LIST_ONLY);
    link.connect(4);  // says nothing and is dropped
    kernel_poll();
    fake.clock.advance_seconds(6);
    kernel_poll();
    typist.hung_up = true;
    kernel_poll();
    EXPECT_EQ(sysop_lines(), (std::vector<std::string>{"Sysop attached to type", "Sysop attached to watch",
                                                       "Sysop detached"}));

    struct Case {
        SysopListenError error;
        std::string text;
    } const cases[] = {
        {{SYSOP_LISTEN_IN_USE, 0}, "another session of this node listens on it"},
        {{SYSOP_LISTEN_NOT_OURS, 0}, "its directory is not the door user's own, or others may write to it"},
        {{SYSOP_LISTEN_OCCUPIED, 0}, "something else is at the path (a link, a file or another user's socket)"},
        {{SYSOP_LISTEN_NO_DIRECTORY, ENOENT}, "its directory cannot be made (" + std::string(strerror(ENOENT)) + ")"},
        {{SYSOP_LISTEN_SYSTEM, EACCES}, "it could not be made (" + std::string(strerror(EACCES)) + ")"},
    };
    test_support::config_line("SysopSocket", "/srv/bbs/node%N.sock");
    link.listen_succeeds = false;
    for (const Case& c : cases) {
        link.failure = c.error;
        attach_open(cfg_settings().sysop_socket, false, true);
        EXPECT_FALSE(attach_listening());
        const std::vector<std::string> lines = sysop_lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "Sysop socket /srv/bbs/node" + std::to_string(door.node_number) +
                                    ".sock not made: " + c.text);
    }
}

TEST_F(AttachSession, TheEndOfTheSessionShowsTheLastPictureAndClosesEveryone) {
    FakeSysopLink::Peer& watcher = attach(1, 0);
    const size_t before = pictures_of(watcher).size();
    kernel_exit(EXIT_REASON_DROP_TO_BBS);
    const auto screens = pictures_of(watcher);
    ASSERT_GT(screens.size(), before);
    EXPECT_FALSE(watcher.open);
    EXPECT_FALSE(link.is_listening);
    EXPECT_FALSE(attach_listening());
    EXPECT_NE(&plat_video(), nullptr);
}

}  // namespace
