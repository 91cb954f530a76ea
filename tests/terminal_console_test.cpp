// The terminal console end to end: in-process on a pseudo-terminal (modes,
// keys, what bytes reach the terminal), and as a separate program in a tmux
// pane (what the sysop actually sees, before and after the program ends).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "door/util/timer.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/video.h"

namespace {

std::string self_path;

int64_t now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void pause_ms(int ms) { poll(nullptr, 0, ms); }

void put_text(uint8_t* cells, int x, int y, const std::string& text, uint8_t attr) {
    for (size_t i = 0; i < text.size(); ++i) {
        size_t at = static_cast<size_t>(y * VIDEO_COLUMNS + x + static_cast<int>(i)) * 2;
        cells[at] = static_cast<uint8_t>(text[i]);
        cells[at + 1] = attr;
    }
}

const std::string kNotice = "    It Is Your Turn In Vorna      ";
const std::string kLongRow = "0123456789012345678901234567890123456789ABCDEFGHIJABCDEFGHIJABCDEFGHIJABCDEFGHIJ";

// The picture both kinds of test draw: the notice on row 1 in bright white on
// blue, a double-sided box in yellow and a row that fills the width.
void draw_picture(uint8_t* cells) {
    put_text(cells, 0, 0, kNotice, 0x1F);
    put_text(cells, 2, 3, "\xD6\xC4\xC4\xB7", 0x0E);
    put_text(cells, 2, 4, "\xBA" "ab" "\xBA", 0x0E);
    put_text(cells, 2, 5, "\xD3\xC4\xC4\xBD", 0x0E);
    put_text(cells, 0, 7, kLongRow, 0x07);
    put_text(cells, 1, 6, "Blink", 0xCC);
}

// ---------------------------------------------------------------------------
// The program run in the tmux pane: opens the console on its standard I/O,
// draws, reports keys, and ends the way the mode names.

bool file_exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

void write_file(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::trunc) << text;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

int run_child(const std::string& dir, const std::string& mode) {
    if (plat_console_open(PLAT_CONSOLE_TERMINAL, 0, 1) != PLAT_CONSOLE_TERMINAL) {
        write_file(dir + "/ready", "headless");
        return 2;
    }
    draw_picture(plat_video().memory());
    plat_video().set_cursor(5, 10);
    sys_release_time_slice();
    write_file(dir + "/pid", std::to_string(getpid()));
    write_file(dir + "/ready", "terminal");
    for (;;) {
        sys_release_time_slice();
        while (plat_keyboard().key_waiting()) {
            char line[16];
            std::snprintf(line, sizeof line, "%04x\n", plat_keyboard().read_key());
            std::ofstream(dir + "/keys", std::ios::app) << line;
        }
        if (file_exists(dir + "/quit")) break;
    }
    if (mode == "close") plat_console_close(true);
    if (mode == "abort") abort();
    std::exit(0);  // "exit" leaves the closing to the end-of-program handler
}

// ---------------------------------------------------------------------------
// In-process tests on a pseudo-terminal.

class PtyConsole : public ::testing::Test {
protected:
    void SetUp() override {
        const char* term = std::getenv("TERM");
        saved_term = term != nullptr ? term : "";
        had_term = term != nullptr;
        setenv("TERM", "xterm-256color", 1);
        winsize size{};
        size.ws_row = 25;
        size.ws_col = 80;
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
        tcgetattr(slave, &modes_before);
        plat_set_video(nullptr);
        plat_set_keyboard(nullptr);
        plat_video().set_mode(3);  // blank headless cells: nothing left from an earlier test
        plat_video().set_cursor(0, 0);
        plat_video().set_cursor_shape(0x0607);
        reader = std::thread([this] {
            char buffer[4096];
            for (;;) {
                pollfd fd{master, POLLIN, 0};
                int ready = poll(&fd, 1, 20);
                if (stop) return;
                if (ready <= 0) continue;
                ssize_t n = read(master, buffer, sizeof buffer);
                if (n <= 0) return;
                std::lock_guard<std::mutex> lock(mutex);
                output.append(buffer, static_cast<size_t>(n));
            }
        });
    }
    void TearDown() override {
        plat_console_close(false);
        stop = true;
        reader.join();
        close(slave);
        close(master);
        if (had_term) setenv("TERM", saved_term.c_str(), 1);
        else unsetenv("TERM");
        plat_set_video(nullptr);
    }

    // Everything the terminal received since the last call, once the output
    // has been quiet for a moment.
    std::string take_output() {
        std::string last;
        size_t seen = static_cast<size_t>(-1);
        for (int i = 0; i < 100; ++i) {
            pause_ms(20);
            std::lock_guard<std::mutex> lock(mutex);
            if (output.size() == seen) break;
            seen = output.size();
        }
        std::lock_guard<std::mutex> lock(mutex);
        last.swap(output);
        return last;
    }

    void type(const std::string& bytes) { ASSERT_EQ(write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }

    // Waits (through the door's own wait) until a key comes and reads it.
    uint16_t next_key() {
        for (int i = 0; i < 200; ++i) {
            if (plat_keyboard().key_waiting()) return plat_keyboard().read_key();
            plat_clock().release_time_slice();
        }
        return 0;
    }

    void open_console() {
        ASSERT_EQ(plat_console_open(PLAT_CONSOLE_TERMINAL, slave, slave), PLAT_CONSOLE_TERMINAL);
    }

    // The first key once it comes, then every key already waiting after it.
    std::vector<uint16_t> keys_now() {
        std::vector<uint16_t> keys;
        for (uint16_t key = next_key(); key != 0; key = plat_keyboard().key_waiting() ? plat_keyboard().read_key() : 0)
            keys.push_back(key);
        return keys;
    }

    // The keys that `bytes` typed on a console of terminal type `term` make.
    std::vector<uint16_t> keys_typed_on(const char* term, const std::string& bytes) {
        setenv("TERM", term, 1);
        open_console();
        type(bytes);
        std::vector<uint16_t> keys = keys_now();
        plat_console_close(false);
        take_output();
        return keys;
    }

    int master = -1;
    int slave = -1;
    termios modes_before{};
    std::string saved_term;
    bool had_term = false;
    std::thread reader;
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::string output;
};

TEST_F(PtyConsole, NoTerminalMeansHeadless) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    PlatformVideo* headless = &plat_video();
    EXPECT_EQ(plat_console_open(PLAT_CONSOLE_TERMINAL, fds[0], fds[1]), PLAT_CONSOLE_HEADLESS);
    EXPECT_EQ(plat_console_open(PLAT_CONSOLE_TERMINAL, slave, fds[1]), PLAT_CONSOLE_HEADLESS);
    EXPECT_EQ(plat_console_open(PLAT_CONSOLE_HEADLESS, slave, slave), PLAT_CONSOLE_HEADLESS);
    EXPECT_EQ(plat_console_open_device("/dev/null"), PLAT_CONSOLE_HEADLESS);
    EXPECT_EQ(plat_console_open_device("/nonexistent/tty"), PLAT_CONSOLE_HEADLESS);
    EXPECT_EQ(plat_console_open_device(nullptr), PLAT_CONSOLE_HEADLESS);
    EXPECT_EQ(plat_console_kind(), PLAT_CONSOLE_HEADLESS);
    EXPECT_EQ(&plat_video(), headless);
    EXPECT_EQ(take_output(), "");
    close(fds[0]);
    close(fds[1]);
}

TEST_F(PtyConsole, UnknownTerminalTypeIsHeadlessAndSilent) {
    setenv("TERM", "no-such-terminal-type", 1);
    int err[2];
    ASSERT_EQ(pipe(err), 0);
    int saved_stderr = dup(2);
    dup2(err[1], 2);
    PlatConsoleKind kind = plat_console_open(PLAT_CONSOLE_TERMINAL, slave, slave);
    dup2(saved_stderr, 2);
    close(saved_stderr);
    close(err[1]);
    EXPECT_EQ(kind, PLAT_CONSOLE_HEADLESS);
    char buffer[256];
    EXPECT_EQ(read(err[0], buffer, sizeof buffer), 0) << "something was written to standard error";
    close(err[0]);
    EXPECT_EQ(take_output(), "");
}

TEST_F(PtyConsole, TakesThePictureOverAndGivesItBack) {
    uint8_t* before = plat_video().memory();
    put_text(before, 3, 2, "Drawn before", 0x1E);
    plat_video().set_cursor(7, 9);
    plat_video().set_cursor_shape(0x0D0E);
    open_console();
    EXPECT_EQ(plat_console_kind(), PLAT_CONSOLE_TERMINAL);
    EXPECT_NE(plat_video().memory(), before);
    EXPECT_EQ(std::memcmp(plat_video().memory() + (2 * 80 + 3) * 2, "D\x1Er\x1E", 4), 0);
    uint8_t column = 0;
    uint8_t row = 0;
    plat_video().get_cursor(column, row);
    EXPECT_EQ(column, 7);
    EXPECT_EQ(row, 9);
    EXPECT_EQ(plat_video().cursor_shape(), 0x0D0E);
    EXPECT_NE(take_output().find("Drawn before"), std::string::npos);

    put_text(plat_video().memory(), 0, 20, "Drawn during", 0x4F);
    plat_video().set_cursor(1, 2);
    plat_console_close(false);
    EXPECT_EQ(plat_console_kind(), PLAT_CONSOLE_HEADLESS);
    uint8_t* after = plat_video().memory();
    EXPECT_EQ(std::memcmp(after + (2 * 80 + 3) * 2, "D\x1Er\x1E", 4), 0);
    EXPECT_EQ(std::memcmp(after + (20 * 80) * 2, "D\x4Fr\x4F", 4), 0);
    plat_video().get_cursor(column, row);
    EXPECT_EQ(column, 1);
    EXPECT_EQ(row, 2);
}

TEST_F(PtyConsole, ControlCodeCellsAreSentAsGlyphsNeverAsControls) {
    open_console();
    uint8_t* cells = plat_video().memory();
    for (int code = 0; code < 32; ++code) {
        cells[(2 * 80 + code) * 2] = static_cast<uint8_t>(code);
        cells[(2 * 80 + code) * 2 + 1] = 0x07;
    }
    cells[(2 * 80 + 32) * 2] = 0x7F;
    take_output();
    plat_video().present();
    std::string out = take_output();
    for (const char* glyph : {"☺", "☻", "♥", "♦", "♣", "♠", "•", "◘", "○", "◙", "♂", "♀", "♪", "♫", "☼", "►",
                              "◄", "↕", "‼", "¶", "§", "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼", "⌂"})
        EXPECT_NE(out.find(glyph), std::string::npos) << glyph;
    // Cursor movement may use backspace, tab, CR and LF; no other control
    // byte (above all no bell, form feed or shift-out) may reach the terminal.
    for (unsigned char byte : out) {
        bool allowed = byte >= 0x20 || byte == 0x1B || byte == 0x08 || byte == 0x09 || byte == 0x0A || byte == 0x0D;
        EXPECT_TRUE(allowed && byte != 0x7F) << "control byte " << int{byte};
    }
}

TEST_F(PtyConsole, OnlyPresentDrawsAndOnlyWhatChanged) {
    open_console();
    put_text(plat_video().memory(), 0, 1, "Unchanged text", 0x1E);
    plat_video().present();
    EXPECT_NE(take_output().find("Unchanged text"), std::string::npos);
    put_text(plat_video().memory(), 40, 12, "Q", 0x07);
    EXPECT_EQ(take_output(), "") << "a store into the memory must not draw";
    plat_video().present();
    std::string out = take_output();
    EXPECT_NE(out.find('Q'), std::string::npos);
    EXPECT_EQ(out.find("Unchanged"), std::string::npos) << "unchanged cells were sent again";
    EXPECT_LT(out.size(), 80u) << "more than the changed cell was sent: " << testing::PrintToString(out);
    plat_video().present();
    EXPECT_EQ(take_output(), "") << "nothing changed, nothing to send";

    // The door's waits present before they block; the clock's own wait
    // paints nothing.
    put_text(plat_video().memory(), 10, 5, "W", 0x07);
    plat_clock().release_time_slice();
    plat_clock().wait(0);
    EXPECT_EQ(take_output(), "") << "the clock drew the screen";
    struct Wait {
        const char* name;
        void (*wait)();
    } const waits[] = {
        {"sys_release_time_slice", [] { sys_release_time_slice(); }},
        {"sys_wait_for_input", [] {
             Timer none{};
             timer_start(none, 0);
             sys_wait_for_input(&none);
         }},
    };
    char mark = 'W';
    for (const Wait& w : waits) {
        put_text(plat_video().memory(), 10, 5, std::string(1, mark), 0x07);
        w.wait();
        EXPECT_NE(take_output().find(mark), std::string::npos) << w.name << " did not present";
        ++mark;
    }
}

// Cell writes held back by their writer (the local window's scrolling) go
// into the cells when the picture is read, before the terminal is drawn, before
// the picture is handed back to the headless cells, and before the picture is
// taken over when the console opens.
TEST_F(PtyConsole, HeldCellWritesAreFlushedBeforeTheCellsAreShownOrCopied) {
    struct Held {
        int row;
        const char* text;
    };
    static Held held{};  // what the writer holds back; no text once flushed
    plat_video_hold_writes([] {
        if (held.text == nullptr) return;
        put_text(plat_video().memory(), 0, held.row, held.text, 0x1E);
        held.text = nullptr;
    });
    held = {3, "Held before open"};
    open_console();
    EXPECT_NE(take_output().find("Held before open"), std::string::npos) << "not taken over at open";

    held = {5, "Held before present"};
    plat_video().present();
    EXPECT_NE(take_output().find("Held before present"), std::string::npos);

    held = {7, "Held before close"};
    plat_console_close(false);
    const auto* cells = plat_video().memory();  // the headless cells again
    std::string row;
    for (int x = 0; x < 17; ++x) row += static_cast<char>(cells[(7 * VIDEO_COLUMNS + x) * 2]);
    EXPECT_EQ(row, "Held before close") << "the picture handed back is not the flushed one";
    plat_video_hold_writes(nullptr);
}

TEST_F(PtyConsole, CursorShownWhereSetAndHiddenByShape) {
    open_console();
    plat_video().present();
    take_output();
    plat_video().set_cursor_shape(0x2000);
    plat_video().present();
    EXPECT_NE(take_output().find("\x1b[?25l"), std::string::npos);
    plat_video().set_cursor_shape(0x0607);
    plat_video().set_cursor(9, 4);
    plat_video().present();
    std::string out = take_output();
    EXPECT_NE(out.find("\x1b[?25h"), std::string::npos);
    EXPECT_NE(out.find("\x1b[5;10H"), std::string::npos) << "cursor not placed at row 5 column 10";
    // Off the screen (where a hidden console cursor is parked) it is not shown.
    plat_video().set_cursor(79, 25);
    plat_video().present();
    EXPECT_NE(take_output().find("\x1b[?25l"), std::string::npos);
}

TEST_F(PtyConsole, KeysArriveAsPcKeyCodes) {
    open_console();
    struct Case {
        const char* bytes;
        uint16_t code;
    };
    const Case cases[] = {
        {"\x1b" "c", 0x2E00},    // Alt+C
        {"\x1b" "H", 0x2300},    // Alt+Shift+H
        {"\x1b", 0x011B},        // Esc on its own
        {"\x1bOA", 0x4800},      // Up in keypad mode
        {"\x1b[B", 0x5000},      // Down in cursor mode
        {"\x1bOP", 0x3B00},      // F1
        {"\x1b[21~", 0x4400},    // F10
        {"\x1b[3~", 0x5300},     // Del
        {"\r", 0x1C0D},          // Enter stays CR
        {"\x7f", 0x0E08},        // Backspace
        {"\x03", 0x2E03},        // Ctrl+C is a key, not an interrupt
        {"\xc3\xa9", 0x0082},    // é typed in UTF-8
        {"x", 0x2D78},
    };
    for (const Case& c : cases) {
        type(c.bytes);
        EXPECT_EQ(next_key(), c.code) << "after typing " << testing::PrintToString(std::string(c.bytes));
        EXPECT_FALSE(plat_keyboard().key_waiting());
    }
}

// The same bytes are different keys on different terminal types: the
// application keypad's "ESC O x" keys and the console's "ESC Tab" are named
// by the terminal's own description, not by the bytes. A VT100's F5-F10 are
// its keypad keys, which a PC-style terminal's keypad sends for its corners.
TEST_F(PtyConsole, KeysNamedByTheTerminalTypeFollowItsDescription) {
    struct Case {
        const char* term;
        const char* bytes;
        std::vector<uint16_t> codes;
    };
    const Case cases[] = {
        {"xterm-256color", "\x1bOw", {0x4700}},        // keypad 7: Home
        {"vt100", "\x1bOw", {0x4300}},                 // F9
        {"rxvt-unicode", "\x1bOw", {0x4700}},          // Home
        {"xterm-256color", "\x1bOq", {0x4F00}},        // keypad 1: End
        {"vt100", "\x1bOq", {0x4700}},                 // Home
        {"xterm-256color", "\x1bOs", {0x5100}},        // keypad 3: PgDn
        {"vt100", "\x1bOs", {0x4900}},                 // PgUp
        {"vt100", "\x1bOt", {0x3F00}},                 // F5
        {"vt100", "\x1bOx", {0x4400}},                 // F10
        {"xterm-256color", "\x1bOM", {0x1C0D}},        // keypad Enter
        {"linux", "\x1b\t", {0x0F00}},                 // Shift+Tab
        {"xterm-256color", "\x1b\t", {0x011B, 0x0F09}},  // Esc, Tab
        {"xterm-256color", "\x1b[1;2P", {0x5400}},     // Shift+F1
        {"linux", "\x1b[25~", {0x5400}},               // Shift+F1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.term) + " " + testing::PrintToString(std::string(c.bytes)));
        EXPECT_EQ(keys_typed_on(c.term, c.bytes), c.codes);
    }
}

// Cursor and editing keys with Shift, Alt or Ctrl are the key itself, in the
// form each terminal type sends them; keys that have no PC key (the
// keypad's arithmetic keys) are dropped whole, taking nothing with them.
TEST_F(PtyConsole, ModifiedCursorKeysAreTheKeyAndKeysWithoutACodeAreDroppedWhole) {
    struct Case {
        const char* term;
        const char* bytes;
        std::vector<uint16_t> codes;
    };
    const Case cases[] = {
        {"xterm-256color", "\x1b[1;5Ax", {0x4800, 0x2D78}},   // Ctrl+Up
        {"xterm-256color", "\x1b[1;2Dx", {0x4B00, 0x2D78}},   // Shift+Left
        {"xterm-256color", "\x1b[3;5~x", {0x5300, 0x2D78}},   // Ctrl+Del
        {"rxvt-unicode", "\x1bOax", {0x4800, 0x2D78}},        // Ctrl+Up
        {"rxvt-unicode", "\x1b[dx", {0x4B00, 0x2D78}},        // Shift+Left
        {"rxvt-unicode", "\x1b[3$x", {0x5300, 0x2D78}},       // Shift+Del
        {"rxvt-unicode", "\x1b[7^x", {0x4700, 0x2D78}},       // Ctrl+Home
        {"xterm-256color", "\x1bOkx", {0x2D78}},              // keypad +
        {"xterm-256color", "\x1bOEx", {0x2D78}},              // keypad 5
        {"xterm-256color", "\x1b[1;5Px", {0x2D78}},           // Ctrl+F1
        {"vt100", "\x1bOrx", {0x2D78}},                       // keypad 5
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.term) + " " + testing::PrintToString(std::string(c.bytes)));
        EXPECT_EQ(keys_typed_on(c.term, c.bytes), c.codes);
    }
}

// A paste longer than one read of the terminal's input: an Alt key whose two
// bytes come at the turn must stay one key, not an Esc and a letter. Escape
// sequences that stand for no key make up most of the paste (they give no
// key, so the keyboard buffer does not fill) and move the Alt key across
// the turn.
TEST_F(PtyConsole, AnAltKeyAcrossTheTurnOfALongBurstStaysOneKey) {
    open_console();
    std::string unknown;
    for (int i = 0; i < 12; ++i) unknown += "\x1b[99~";  // 60 bytes, no key
    for (size_t before : {1u, 2u, 3u, 4u}) {
        type(unknown + std::string(before, 'x') + "\x1b" "c" "y");
        const std::vector<uint16_t> keys = keys_now();
        std::vector<uint16_t> expected(before, 0x2D78);
        expected.push_back(0x2E00);  // Alt+C
        expected.push_back(0x1579);  // y
        EXPECT_EQ(keys, expected) << before << " keys before the Alt key";
    }
}

// Keys of one burst are decoded together: those not read yet are held in
// the console, where no descriptor reports them, and the console says so,
// so that the door's wait does not block on them.
TEST_F(PtyConsole, KeysOfOneBurstNotYetReadAreHeld) {
    setenv("TERM", "xterm", 1);
    open_console();
    EXPECT_FALSE(plat_keyboard().key_held());
    type("\x1b" "n" "\x1b" "n" "\x1b[20~");  // Alt+N, Alt+N, F9
    EXPECT_EQ(next_key(), 0x3100);
    EXPECT_TRUE(plat_keyboard().key_held());
    EXPECT_EQ(plat_keyboard().read_key(), 0x3100);
    EXPECT_TRUE(plat_keyboard().key_held());
    EXPECT_EQ(plat_keyboard().read_key(), 0x4300);
    EXPECT_FALSE(plat_keyboard().key_held());
}

// A lone Esc is held for the rest of a sequence that may follow; the door's
// own wait ends when that delay is up, so the Esc key comes without a key
// behind it and without the door waking on a fixed slice.
TEST_F(PtyConsole, ALoneEscEndsTheDoorsWaitAsTheEscKey) {
    open_console();
    type("\x1b");
    int64_t start = now_ms();
    while (!plat_keyboard().key_waiting() && now_ms() - start < 2000) plat_clock().wait(2000);
    EXPECT_LT(now_ms() - start, 1000) << "the wait ran its whole limit: nothing bounded it by the Esc's delay";
    EXPECT_EQ(plat_keyboard().read_key(), 0x011B);
    // Once nothing is held, a wait runs its time again.
    start = now_ms();
    plat_clock().wait(150);
    EXPECT_GE(now_ms() - start, 140) << "the wait still ends early with nothing held";
}

// The terminal's keypad is put in the mode whose sequences its description
// names while the door has the terminal, and out of it while it has not.
TEST_F(PtyConsole, KeypadTransmitsTheDescribedKeysWhileTheConsoleHasTheTerminal) {
    for (const char* term : {"xterm-256color", "vt100"}) {
        SCOPED_TRACE(term);
        setenv("TERM", term, 1);
        const std::string on = "\x1b[?1h\x1b=";
        const std::string off = "\x1b[?1l\x1b>";
        open_console();
        std::string out = take_output();
        EXPECT_NE(out.find(on), std::string::npos) << testing::PrintToString(out);
        plat_video().suspend();
        out = take_output();
        EXPECT_NE(out.find(off), std::string::npos) << testing::PrintToString(out);
        EXPECT_EQ(out.find(on), std::string::npos) << testing::PrintToString(out);
        plat_video().resume();
        out = take_output();
        EXPECT_NE(out.find(on), std::string::npos) << testing::PrintToString(out);
        plat_console_close(false);
        out = take_output();
        EXPECT_NE(out.find(off), std::string::npos) << testing::PrintToString(out);
        EXPECT_EQ(out.find(on), std::string::npos) << testing::PrintToString(out);
    }
}

TEST_F(PtyConsole, TerminalModesRawWhileOpenRestoredAfter) {
    open_console();
    termios modes{};
    tcgetattr(slave, &modes);
    EXPECT_EQ(modes.c_lflag & (ICANON | ECHO | ISIG), 0u);
    plat_console_close(false);
    tcgetattr(slave, &modes);
    EXPECT_EQ(modes.c_lflag, modes_before.c_lflag);
    EXPECT_EQ(modes.c_iflag, modes_before.c_iflag);
    EXPECT_EQ(modes.c_oflag, modes_before.c_oflag);
}

TEST_F(PtyConsole, SuspendHandsTheTerminalBackResumeRedraws) {
    open_console();
    put_text(plat_video().memory(), 0, 3, "Kept across the shell", 0x07);
    plat_video().present();
    take_output();
    plat_video().suspend();
    termios modes{};
    tcgetattr(slave, &modes);
    EXPECT_NE(modes.c_lflag & ICANON, 0u);
    EXPECT_NE(modes.c_lflag & ECHO, 0u);
    // Waiting while the child runs neither draws nor takes its keys.
    take_output();
    put_text(plat_video().memory(), 0, 4, "Z", 0x07);
    plat_clock().release_time_slice();
    EXPECT_EQ(take_output().find('Z'), std::string::npos);
    plat_video().resume();
    tcgetattr(slave, &modes);
    EXPECT_EQ(modes.c_lflag & (ICANON | ECHO), 0u);
    std::string out = take_output();
    EXPECT_NE(out.find("Kept across the shell"), std::string::npos);
    EXPECT_NE(out.find('Z'), std::string::npos);
}

TEST_F(PtyConsole, BellRings) {
    open_console();
    take_output();
    plat_video().bell();
    EXPECT_NE(take_output().find('\a'), std::string::npos);
}

TEST_F(PtyConsole, OpenDeviceByPath) {
    char name[256];
    ASSERT_EQ(ttyname_r(slave, name, sizeof name), 0);
    put_text(plat_video().memory(), 0, 0, "On the device", 0x07);
    EXPECT_EQ(plat_console_open_device(name), PLAT_CONSOLE_TERMINAL);
    EXPECT_NE(take_output().find("On the device"), std::string::npos);
    type("\x1b" "j");
    EXPECT_EQ(next_key(), 0x2400);
    // Opening again closes the first console and keeps the picture.
    EXPECT_EQ(plat_console_open(PLAT_CONSOLE_TERMINAL, slave, slave), PLAT_CONSOLE_TERMINAL);
    EXPECT_NE(take_output().find("On the device"), std::string::npos);
}

TEST_F(PtyConsole, HungUpTerminalDoesNotKeepWaitsAwake) {
    open_console();
    take_output();
    stop = true;
    reader.join();
    reader = std::thread([] {});
    close(master);
    master = -1;
    EXPECT_FALSE(plat_keyboard().key_waiting());
    int64_t start = now_ms();
    for (int i = 0; i < 5; ++i) plat_clock().release_time_slice();
    EXPECT_GE(now_ms() - start, 40) << "the waits returned at once: the hung-up terminal still wakes them";
}

// ---------------------------------------------------------------------------
// In a tmux pane, as the sysop sees it.

struct Cell {
    std::string glyph;
    int fg = -1;
    int bg = -1;
    bool bold = false;
    bool blink = false;
};

// Reads the lines of `capture-pane -e` into cells with their colours.
std::vector<std::vector<Cell>> parse_capture(const std::string& text) {
    std::vector<std::vector<Cell>> lines(1);
    int fg = -1;
    int bg = -1;
    bool bold = false;
    bool blink = false;
    size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            lines.emplace_back();
            ++i;
            continue;
        }
        if (c == 0x1B && i + 1 < text.size() && text[i + 1] == '[') {
            size_t end = i + 2;
            while (end < text.size() && !(text[end] >= 0x40 && text[end] <= 0x7E)) ++end;
            if (end < text.size() && text[end] == 'm') {
                std::vector<int> params;
                std::string number;
                for (size_t k = i + 2; k <= end; ++k) {
                    if (text[k] == ';' || text[k] == ':' || text[k] == 'm') {
                        params.push_back(number.empty() ? 0 : std::atoi(number.c_str()));
                        number.clear();
                    } else {
                        number += text[k];
                    }
                }
                for (size_t k = 0; k < params.size(); ++k) {
                    int p = params[k];
                    if (p == 0) fg = bg = -1, bold = blink = false;
                    else if (p == 1) bold = true;
                    else if (p == 5) blink = true;
                    else if (p == 25) blink = false;
                    else if (p == 22) bold = false;
                    else if (p >= 30 && p <= 37) fg = p - 30;
                    else if (p == 39) fg = -1;
                    else if (p >= 40 && p <= 47) bg = p - 40;
                    else if (p == 49) bg = -1;
                    else if (p >= 90 && p <= 97) fg = p - 90 + 8;
                    else if (p >= 100 && p <= 107) bg = p - 100 + 8;
                    else if ((p == 38 || p == 48) && k + 2 < params.size() && params[k + 1] == 5) {
                        (p == 38 ? fg : bg) = params[k + 2];
                        k += 2;
                    }
                }
            }
            i = end + 1;
            continue;
        }
        size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        lines.back().push_back(Cell{text.substr(i, length), fg, bg, bold, blink});
        i += length;
    }
    return lines;
}

std::string line_text(const std::vector<Cell>& line) {
    std::string s;
    for (const Cell& c : line) s += c.glyph;
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

bool bright_white_on_blue(const Cell& c) { return (c.fg == 15 || (c.fg == 7 && c.bold)) && c.bg == 4; }

std::string run_command(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[4096];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
    return out;
}

class TmuxConsole : public ::testing::Test {
protected:
    void SetUp() override {
        if (system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
        char pattern[] = "/tmp/terminal_console_test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        new_server();
    }

    // A private tmux server of its own for each pane program (a server that
    // is still shutting down must not be reused).
    void new_server() {
        static int counter = 0;
        if (!socket.empty()) tmux("kill-server");
        socket = dir + "/tmux-" + std::to_string(++counter);
    }
    void TearDown() override {
        if (socket.empty() || dir.empty()) return;
        tmux("kill-server");
        run_command("rm -rf '" + dir + "'");
    }

    std::string tmux(const std::string& args) {
        return run_command("tmux -S " + socket + " -f /dev/null " + args + " 2>/dev/null");
    }

    // Starts the pane program in an 80x30 pane; the shell around it records
    // the terminal modes before and after and prints a mark where the next
    // prompt would appear.
    void start(const std::string& mode) {
        std::string inner = "stty -g > " + dir + "/modes_before; ASAN_OPTIONS=detect_leaks=0 " + self_path +
                            " --console-child " + dir + " " + mode + "; stty -g > " + dir +
                            "/modes_after; printf AFTER-MARK; sleep 60";
        tmux("new-session -d -x 80 -y 30 -s main \"sh -c '" + inner + "'\"");
        ASSERT_TRUE(wait_for([&] { return file_exists(dir + "/ready"); })) << "the pane program did not start";
        ASSERT_EQ(read_file(dir + "/ready"), "terminal");
    }

    template <typename Condition>
    bool wait_for(Condition condition) {
        for (int64_t start = now_ms(); now_ms() - start < 10000; pause_ms(20))
            if (condition()) return true;
        return false;
    }

    std::vector<std::vector<Cell>> capture() { return parse_capture(tmux("capture-pane -p -e -N -t main")); }
    std::string pane(const std::string& format) {
        std::string s = tmux("display-message -p -t main '" + format + "'");
        while (!s.empty() && s.back() == '\n') s.pop_back();
        return s;
    }

    bool screen_line_is(int row, const std::string& text) {
        auto lines = capture();
        return row < static_cast<int>(lines.size()) && line_text(lines[static_cast<size_t>(row)]) == text;
    }

    void expect_picture(const std::vector<std::vector<Cell>>& lines) {
        ASSERT_GE(lines.size(), 8u);
        EXPECT_EQ(line_text(lines[0]), "    It Is Your Turn In Vorna");
        ASSERT_GE(lines[0].size(), kNotice.size());
        for (size_t x = 0; x < kNotice.size(); ++x)
            EXPECT_TRUE(bright_white_on_blue(lines[0][x])) << "column " << x + 1 << " fg " << lines[0][x].fg
                                                           << " bg " << lines[0][x].bg;
        EXPECT_EQ(line_text(lines[3]), "  ╓──╖");
        EXPECT_EQ(line_text(lines[4]), "  ║ab║");
        EXPECT_EQ(line_text(lines[5]), "  ╙──╜");
        EXPECT_EQ(lines[4][2].fg, 11 - 8 * (lines[4][2].bold ? 1 : 0)) << "box not yellow";
        EXPECT_EQ(line_text(lines[7]), kLongRow);
        // Blinking bright red on red.
        ASSERT_EQ(line_text(lines[6]), " Blink");
        const Cell& blink = lines[6][1];
        EXPECT_TRUE(blink.blink);
        EXPECT_TRUE(blink.fg == 9 || (blink.fg == 1 && blink.bold)) << blink.fg;
        EXPECT_EQ(blink.bg, 1);
        EXPECT_FALSE(lines[7][0].blink);
    }

    // After the program ended: the picture is on the normal screen, the
    // prompt mark on the line below it, the terminal modes as they were.
    void expect_kept_picture() {
        ASSERT_TRUE(wait_for([&] { return pane("#{cursor_y}") == "8" && screen_line_is(8, "AFTER-MARK"); }))
            << tmux("capture-pane -p -t main");
        EXPECT_EQ(pane("#{alternate_on}"), "0");
        expect_picture(capture());
        EXPECT_EQ(read_file(dir + "/modes_after"), read_file(dir + "/modes_before"));
    }

    std::string dir;
    std::string socket;
};

TEST_F(TmuxConsole, PictureKeysResizeAndClose) {
    start("close");
    ASSERT_TRUE(wait_for([&] { return screen_line_is(7, kLongRow); }));
    expect_picture(capture());
    EXPECT_EQ(pane("#{alternate_on}"), "1");
    EXPECT_EQ(pane("#{cursor_x},#{cursor_y},#{cursor_flag}"), "5,10,1");

    tmux("send-keys -t main M-c Up F1 M-h");
    ASSERT_TRUE(wait_for([&] { return read_file(dir + "/keys").size() >= 20; }));
    EXPECT_EQ(read_file(dir + "/keys"), "2e00\n4800\n3b00\n2300\n");

    // A smaller terminal shows what fits, unwrapped; a larger one all of it again.
    tmux("resize-window -t main -x 40 -y 6");
    ASSERT_TRUE(wait_for([&] { return pane("#{pane_width}x#{pane_height}") == "40x6"; }));
    ASSERT_TRUE(wait_for([&] {
        auto lines = capture();
        return lines.size() >= 6 && line_text(lines[3]) == "  ╓──╖" && line_text(lines[0]) == line_text(lines[0]).substr(0, 40);
    }));
    auto small = capture();
    EXPECT_EQ(line_text(small[0]), "    It Is Your Turn In Vorna");
    EXPECT_EQ(line_text(small[5]), "  ╙──╜");
    tmux("resize-window -t main -x 80 -y 30");
    ASSERT_TRUE(wait_for([&] { return screen_line_is(7, kLongRow); }));
    expect_picture(capture());

    write_file(dir + "/quit", "");
    expect_kept_picture();
}

TEST_F(TmuxConsole, ExitWithoutClosingKeepsThePicture) {
    start("exit");
    write_file(dir + "/quit", "");
    expect_kept_picture();
}

TEST_F(TmuxConsole, SignalsRestoreTheTerminal) {
    struct Case {
        const char* mode;
        int signal;  // sent from outside; 0: the program aborts itself
    };
    const Case cases[] = {{"wait", SIGTERM}, {"wait", SIGHUP}, {"wait", SIGINT}, {"abort", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.signal));
        new_server();
        unlink((dir + "/ready").c_str());
        unlink((dir + "/quit").c_str());
        start(c.mode);
        ASSERT_TRUE(wait_for([&] { return pane("#{alternate_on}") == "1"; }));
        if (c.signal != 0) kill(std::atoi(read_file(dir + "/pid").c_str()), c.signal);
        else write_file(dir + "/quit", "");
        ASSERT_TRUE(wait_for([&] { return file_exists(dir + "/modes_after") && pane("#{alternate_on}") == "0"; }));
        ASSERT_TRUE(wait_for([&] { return capture().size() > 0 && tmux("capture-pane -p -t main").find("AFTER-MARK") != std::string::npos; }));
        EXPECT_EQ(pane("#{cursor_flag}"), "1");
        EXPECT_EQ(read_file(dir + "/modes_after"), read_file(dir + "/modes_before"));
        unlink((dir + "/modes_after").c_str());
    }
}

}  // namespace

int main(int argc, char** argv) {
    self_path = argv[0];
    if (argc == 4 && std::strcmp(argv[1], "--console-child") == 0) return run_child(argv[2], argv[3]);
    char resolved[4096];
    ssize_t n = readlink("/proc/self/exe", resolved, sizeof resolved - 1);
    if (n > 0) self_path.assign(resolved, static_cast<size_t>(n));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
