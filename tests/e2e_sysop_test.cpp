// The sysop's side of a door, end to end: the real programs run in an 80x25
// tmux pane, which is the sysop's console (status line, sysop keys, local
// login, chat, shell), while the caller sits on a pseudo-terminal that the
// test holds and names in door.cfg as the door's line.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/drop_files.h"
#include "tests/support/game_files.h"
#include "tests/support/run_program.h"
#include "tests/support/log_lines.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tmux.h"

namespace {

const std::string kHelpText =
    "  Alt: [C]hat [H]angup [L]ockout [J]Dos [K]eyboard-Off [D]rop to BBS            ";

// The caller's end of the line: the master side of a pseudo-terminal whose
// slave the door opens by name. A reader thread takes in everything the door
// sends, unless the test wants the line to back up.
class CallerLine {
public:
    CallerLine() {
        winsize size{25, 80, 0, 0};
        if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) return;
        char name[256];
        if (ttyname_r(slave_, name, sizeof name) == 0) path_ = name;
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
        // Neither end may leak into the programs the test starts (the tmux
        // server above all): the line must go when the caller hangs up.
        fcntl(master_, F_SETFD, FD_CLOEXEC);
        fcntl(slave_, F_SETFD, FD_CLOEXEC);
        // The far end of the line carries bytes as they are, as a modem or a
        // telnet bridge does.
        termios modes{};
        tcgetattr(slave_, &modes);
        cfmakeraw(&modes);
        tcsetattr(slave_, TCSANOW, &modes);
    }
    ~CallerLine() {
        stop_reading();
        if (master_ >= 0) close(master_);
        if (slave_ >= 0) close(slave_);
    }
    CallerLine(const CallerLine&) = delete;
    CallerLine& operator=(const CallerLine&) = delete;

    const std::string& path() const { return path_; }
    int master() const { return master_; }

    void start_reading() {
        if (reader_.joinable() || master_ < 0) return;
        stop_ = false;
        reader_ = std::thread([this] {
            char buffer[4096];
            while (!stop_) {
                pollfd fd{master_, POLLIN, 0};
                if (poll(&fd, 1, 20) <= 0) continue;
                const ssize_t n = read(master_, buffer, sizeof buffer);
                if (n > 0) {
                    std::lock_guard<std::mutex> lock(mutex_);
                    received_.append(buffer, static_cast<size_t>(n));
                } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                    poll(nullptr, 0, 20);  // no slave open at the moment
                }
            }
        });
    }
    void stop_reading() {
        stop_ = true;
        if (reader_.joinable()) reader_.join();
    }

    // The caller hangs up: the line's far end goes away.
    void hang_up() {
        stop_reading();
        if (master_ >= 0) close(master_);
        master_ = -1;
    }

    void send(const std::string& bytes) { ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }

    std::string received() {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }
    size_t mark() { return received().size(); }
    // What arrived after a mark.
    std::string since(size_t mark) {
        const std::string all = received();
        return mark < all.size() ? all.substr(mark) : std::string();
    }
    bool wait_for(const std::string& needle, size_t from = 0, int timeout_ms = 5000) {
        return wait_until([&] { return since(from).find(needle) != std::string::npos; }, timeout_ms);
    }

private:
    int master_ = -1;
    int slave_ = -1;
    std::string path_;
    std::thread reader_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::string received_;
};



bool is_status_colour(const TmuxCell& c) { return c.fg == 0 && c.bg == 7; }
bool is_bright_white_on_blue(const TmuxCell& c) { return c.bright_fg() == 15 && c.bg == 4; }
// Attribute 07h, or the terminal's defaults.
bool is_plain(const TmuxCell& c) { return (c.fg == 7 || c.fg == -1) && (c.bg == 0 || c.bg == -1) && !c.blink; }

// One program run in a tmux pane, in a fresh directory, its exit code written
// to a file by the shell around it.
class SysopScreen : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TmuxPane::available()) GTEST_SKIP() << "tmux is not installed";
        ASSERT_FALSE(caller.path().empty()) << "no pseudo-terminal for the caller";
    }

    // Runs the program in a pane of the given rows; `environment` holds shell assignments.
    void run(const std::string& program, const std::string& arguments, const std::string& environment = "",
             int rows = 25) {
        std::string script = "cd " + shell_quote(dir.path()) +
                             " || exit 99\n"
                             "unset TASK COMSPEC RA QUICK PCB BBS\n"
                             "export ASAN_OPTIONS=detect_leaks=0\n" +
                             environment + "\n" +
                             // The program's pid goes to door.pid: it replaces the shell that wrote it.
                             "sh -c 'echo $$ > door.pid.tmp && mv door.pid.tmp door.pid && exec \"$0\" \"$@\"' " +
                             shell_quote(program_path(program.c_str())) + " " + arguments +
                             "\necho $? > rc.tmp && mv rc.tmp rc\nexec sleep 120\n";
        dir.write("pane.sh", script);
        ASSERT_TRUE(pane.start("sh " + shell_quote(dir.file("pane.sh")), 80, rows))
            << "the pane is not 80x" << rows;
    }

    // A door with the caller on the test's pseudo-terminal.
    void run_door(const std::string& environment = "", int rows = 25) {
        // A socket place of its own: doors of tests run side by side are
        // all on node 3.
        dir.write("door.cfg",
                  "PortDevice " + caller.path() + "\r\nSysopSocket " + dir.file("run/node%N.sock") + "\r\n");
        dir.write("DOOR.SYS", door_sys());
        caller.start_reading();
        run("echo-door", "DOOR.SYS", environment, rows);
        ASSERT_TRUE(caller.wait_for("Type anything")) << caller.received();
        ASSERT_TRUE(pane.wait_screen([](const TmuxScreen& s) {
            return s.row(1) == "Hello, John Smith!" && s.row(24).rfind("John Smith of", 0) == 0;
        }, screen)) << screen.dump();
    }

    // The program's process, once it has started; -1 when it has not in time.
    pid_t program_pid() {
        if (!wait_until([&] { return dir.exists("door.pid"); }, 5000)) return -1;
        return static_cast<pid_t>(std::atoi(dir.read("door.pid").c_str()));
    }

    // The exit code once the program has ended; -1 when it did not in time.
    int exit_code(int timeout_ms = 8000) {
        if (!wait_until([&] { return dir.exists("rc"); }, timeout_ms)) return -1;
        return std::atoi(dir.read("rc").c_str());
    }

    bool screen_shows(const std::string& text, int timeout_ms = 5000) {
        return pane.wait_screen([&](const TmuxScreen& s) { return s.find_row(text) != 0; }, screen, timeout_ms);
    }

    TempDir dir{false};
    TmuxPane pane{dir.path()};
    CallerLine caller;
    TmuxScreen screen;
};

// ---------------------------------------------------------------------------
// Local login

struct LoginCase {
    const char* label;
    std::vector<std::string> steps;  // "keys:<tmux key names>" or "type:<text>"
    std::string field_before_enter;  // what the name field shows before Enter
    bool turn_expected;
};

void PrintTo(const LoginCase& c, std::ostream* out) { *out << c.label; }

// The 36 cells of the name field: the text, then medium-shade fill.
std::string field_showing(const std::string& text) {
    std::string cells = text;
    size_t characters = 0;  // of the UTF-8 text: every byte that does not continue a character
    for (unsigned char c : text) characters += (c & 0xC0) != 0x80 ? 1 : 0;
    for (size_t i = characters; i < 36; ++i) cells += "▒";
    return cells;
}

class LocalLogin : public SysopScreen, public ::testing::WithParamInterface<LoginCase> {};

TEST_P(LocalLogin, PromptEditsTheNameAndTheScanUsesIt) {
    const LoginCase& c = GetParam();
    dir.write("door.cfg", "LocalMode\r\n");
    dir.write("data/games.dat", game_index({4, 9}));
    dir.write("data/game4.dat", game_record("Opponent", "Sysop", 1, 0));
    dir.write("data/game9.dat", game_record("John Smith", "Opponent", 0, 0));
    run("vorna-notify", "");

    ASSERT_TRUE(pane.wait_screen([](const TmuxScreen& s) { return s.text(12, 14, 10) == "Your name:"; }, screen))
        << screen.dump();
    // The frame from column 10, row 8 to column 70, row 15, bright blue on
    // blue, the title in the middle of its top edge.
    std::string dashes;
    for (int i = 0; i < 24; ++i) dashes += "─";
    std::string bottom;
    for (int i = 0; i < 59; ++i) bottom += "─";
    EXPECT_EQ(screen.text(10, 8, 61), "╓" + dashes + " Tessavane " + dashes + "╖") << screen.dump();
    EXPECT_EQ(screen.text(10, 15, 61), "╙" + bottom + "╜") << screen.dump();
    for (int y = 9; y <= 14; ++y) {
        EXPECT_EQ(screen.cell(10, y).glyph, "║") << "left edge, row " << y;
        EXPECT_EQ(screen.cell(70, y).glyph, "║") << "right edge, row " << y;
        EXPECT_EQ(screen.cell(9, y).glyph, " ") << "outside the box, row " << y;
        EXPECT_EQ(screen.cell(71, y).glyph, " ") << "outside the box, row " << y;
    }
    for (int y = 8; y <= 15; ++y)
        for (int x = 10; x <= 70; ++x) {
            const TmuxCell& cell = screen.cell(x, y);
            EXPECT_EQ(cell.bg, 4) << "column " << x << " row " << y;  // terminal colours: blue is 4
            if (y == 8 || y == 15 || x == 10 || x == 70) {
                EXPECT_EQ(cell.bright_fg(), 12) << "frame, column " << x << " row " << y;
            }
        }
    EXPECT_EQ(screen.text(12, 9, 44), "This program has been started in local mode,");
    EXPECT_EQ(screen.text(12, 10, 53), "independently of a BBS system. When operating in this");
    EXPECT_EQ(screen.text(12, 11, 54), "mode, you may specify what name you should be known to");
    EXPECT_EQ(screen.text(12, 12, 15), "the program by.");
    EXPECT_EQ(screen.text(23, 14, 36), field_showing("Sysop"));

    for (const std::string& step : c.steps) {
        if (step.rfind("keys:", 0) == 0) pane.keys(step.substr(5));
        else pane.type(step.substr(5));
    }
    const std::string field = field_showing(c.field_before_enter);
    ASSERT_TRUE(pane.wait_screen([&](const TmuxScreen& s) { return s.text(23, 14, 36) == field; }, screen))
        << c.label << "\n" << screen.dump();
    pane.keys("Enter");

    EXPECT_EQ(exit_code(), 0) << c.label;
    screen = pane.capture();
    if (c.turn_expected) {
        EXPECT_EQ(screen.text(1, 1, static_cast<int>(kNotice.size())), kNotice) << c.label << "\n" << screen.dump();
        for (int x = 1; x <= static_cast<int>(kNotice.size()); ++x)
            EXPECT_TRUE(is_bright_white_on_blue(screen.cell(x, 1)))
                << c.label << ": column " << x << " fg " << screen.cell(x, 1).fg << " bg " << screen.cell(x, 1).bg;
    } else {
        EXPECT_EQ(screen.find_row("Vorna"), 0) << c.label << "\n" << screen.dump();
    }
    EXPECT_EQ(screen.find_row("Your name:"), 0) << "the prompt was not closed\n" << screen.dump();
}

INSTANTIATE_TEST_SUITE_P(
    Names, LocalLogin,
    ::testing::Values(LoginCase{"enter_keeps_the_sysop_name", {}, "Sysop", true},
                      // The first printable key drops the shown name; Backspace takes back a letter.
                      LoginCase{"typed_name_with_backspace", {"type:Jox", "keys:BSpace", "type:hn Smith"}, "John Smith", true},
                      LoginCase{"typed_name_without_a_turn", {"type:Bob"}, "Bob", false},
                      // Typed on the UTF-8 terminal, letters that code page 437 has are the name's;
                      // such a letter first replaces the shown name.
                      LoginCase{"code_page_letter_in_the_name", {"type:Zoë"}, "Zoë", false},
                      LoginCase{"code_page_letter_first", {"type:Åsa"}, "Åsa", false}),
    [](const auto& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------
// Status line and sysop keys

TEST_F(SysopScreen, StatusLineLayoutAndModeKeys) {
    run_door();
    // Main layout.
    EXPECT_EQ(screen.text(1, 24, 38), "John Smith of Springfield at 38400 BPS");
    EXPECT_EQ(screen.text(70, 24, 6), "[Node:");
    EXPECT_EQ(screen.text(77, 24, 2), "3]");
    EXPECT_EQ(screen.text(1, 25, 9), "Security:");
    EXPECT_EQ(screen.text(11, 25, 3), "75 ");
    EXPECT_EQ(screen.text(18, 25, 5), "Time:");
    EXPECT_EQ(screen.text(24, 25, 8), "45 mins ");
    EXPECT_EQ(screen.text(35, 25, 5), "     ");
    EXPECT_EQ(screen.text(40, 25, 6), "[ANSI]");
    EXPECT_EQ(screen.text(70, 25, 11), "[F9]=Help  ");
    EXPECT_EQ(screen.text(58, 24, 10), std::string(10, ' '));
    for (int y = 24; y <= 25; ++y)
        for (int x = 1; x <= 80; ++x)
            EXPECT_TRUE(is_status_colour(screen.cell(x, y)))
                << "row " << y << " column " << x << " fg " << screen.cell(x, y).fg << " bg " << screen.cell(x, y).bg;

    // F9: the help line and the banner.
    pane.keys("F9");
    ASSERT_TRUE(pane.wait_screen([](const TmuxScreen& s) { return s.text(1, 24, 80) == kHelpText; }, screen))
        << screen.dump();
    EXPECT_EQ(screen.text(1, 25, 80), "  Tessavane 6.00" + std::string(64, ' '));
    EXPECT_TRUE(is_status_colour(screen.cell(1, 25)) && is_status_colour(screen.cell(80, 25)));

    // F10: both rows blank in the plain attribute, nothing scrolled.
    pane.keys("F10");
    ASSERT_TRUE(pane.wait_screen([](const TmuxScreen& s) { return s.row(24).empty() && s.row(25).empty(); }, screen))
        << screen.dump();
    EXPECT_EQ(screen.row(1), "Hello, John Smith!");
    EXPECT_EQ(screen.row(2), "Type anything and it comes back to you. Q ends.");
    for (int y = 24; y <= 25; ++y)
        for (int x = 1; x <= 80; ++x)
            EXPECT_TRUE(is_plain(screen.cell(x, y))) << "row " << y << " column " << x;

    // F1: the main line again.
    pane.keys("F1");
    ASSERT_TRUE(pane.wait_screen([](const TmuxScreen& s) { return s.text(70, 25, 10) == "[F9]=Help "; }, screen))
        << screen.dump();
    EXPECT_EQ(screen.text(1, 24, 38), "John Smith of Springfield at 38400 BPS");
    EXPECT_EQ(screen.row(1), "Hello, John Smith!");

    // Alt+N: the sysop-next mark.
    pane.keys("M-n");
    ASSERT_TRUE(pane.wait_screen([](const TmuxScreen& s) { return s.text(35, 25, 5) == "[SN] "; }, screen))
        << screen.dump();
    EXPECT_EQ(screen.text(40, 25, 6), "[ANSI]");

    // Up and Down move the minutes left.
    pane.keys("Up");
    pane.keys("Up");
    ASSERT_TRUE(pane.wait_screen([](const TmuxScreen& s) { return s.text(24, 25, 8) == "47 mins "; }, screen))
        << screen.dump();
    pane.keys("Down");
    ASSERT_TRUE(pane.wait_screen([](const TmuxScreen& s) { return s.text(24, 25, 8) == "46 mins "; }, screen))
        << screen.dump();
}

TEST_F(SysopScreen, KeyboardOffKeepsTheCallersKeysFromTheDoor) {
    run_door();
    caller.send("abc");
    ASSERT_TRUE(screen_shows("abc")) << screen.dump();
    const size_t mark = caller.mark();

    pane.keys("M-k");
    ASSERT_TRUE(pane.wait_screen([](const TmuxScreen& s) { return s.text(58, 24, 10) == "[Keyboard]"; }, screen))
        << screen.dump();
    for (int x = 58; x <= 67; ++x) {
        EXPECT_TRUE(screen.cell(x, 24).blink) << "column " << x;
        EXPECT_TRUE(is_status_colour(screen.cell(x, 24))) << "column " << x;
    }
    caller.send("xyz");
    // The sysop's own keys still reach the door.
    pane.type("L");
    ASSERT_TRUE(screen_shows("abcL")) << screen.dump();

    pane.keys("M-k");
    ASSERT_TRUE(pane.wait_screen([](const TmuxScreen& s) { return s.text(58, 24, 10) == std::string(10, ' '); }, screen))
        << screen.dump();
    caller.send("k");
    ASSERT_TRUE(caller.wait_for("k", mark)) << caller.since(mark);
    EXPECT_EQ(caller.since(mark).find('x'), std::string::npos) << caller.since(mark);
    ASSERT_TRUE(screen_shows("abcLk")) << screen.dump();
    EXPECT_EQ(screen.find_row("xyz"), 0) << screen.dump();

    caller.send("q");
    EXPECT_EQ(exit_code(), 0);
}

// A 0 from the sysop's keyboard starts an extended key (its scan code
// follows and is no letter); a 0 from the caller is a key of its own and
// takes nothing with it.
TEST_F(SysopScreen, OnlyTheSysopsZeroStartsAnExtendedKey) {
    run_door();
    const size_t mark = caller.mark();
    caller.send(std::string("a\0b", 3));
    ASSERT_TRUE(caller.wait_for("b", mark)) << "the key after the caller's NUL was lost: " << caller.since(mark);
    pane.keys("Home");  // 0 and scan code 47h, which is 'G'
    pane.type("c");
    ASSERT_TRUE(caller.wait_for("c", mark)) << caller.since(mark);
    EXPECT_EQ(caller.since(mark), "abc");
    ASSERT_TRUE(screen_shows("abc")) << screen.dump();
    caller.send("q");
    EXPECT_EQ(exit_code(), 0);
}

// ---------------------------------------------------------------------------
// Ways the door ends

struct EndingCase {
    const char* label;
    std::string sysop_key;  // empty: the caller types Q
    int exit_code;
    std::string popup;
    std::string security;  // DOOR.SYS line 15 written back
};

void PrintTo(const EndingCase& c, std::ostream* out) { *out << c.label; }

class Ending : public SysopScreen, public ::testing::WithParamInterface<EndingCase> {};

TEST_P(Ending, ExitCodePopupAndDropFile) {
    const EndingCase& c = GetParam();
    run_door();
    // The popup is up only while the door ends: what reached the pane is
    // recorded as it is written.
    pane.log_output(dir.file("pane.log"));
    caller.send("w1w2");
    ASSERT_TRUE(screen_shows("w1w2")) << screen.dump();

    if (c.sysop_key.empty()) caller.send("Q");
    else pane.keys(c.sysop_key);
    EXPECT_EQ(exit_code(), c.exit_code) << c.label;
    ASSERT_TRUE(wait_until([&] { return dir.read("pane.log").find(c.popup) != std::string::npos; }, 2000))
        << c.label << ": the popup never reached the sysop's screen";
    const std::string log = dir.read("pane.log");
    EXPECT_EQ(log.find(c.popup == "Ending call..." ? "Program is exiting..." : "Ending call..."), std::string::npos)
        << c.label << ": the other popup was shown";

    const std::string back = dir.read("DOOR.SYS");
    EXPECT_EQ(line_of(back, 10), "JOHN SMITH") << c.label << ": not written back";
    EXPECT_EQ(line_of(back, 15), c.security) << c.label;
    EXPECT_EQ(line_of(back, 19), "45") << c.label;
    EXPECT_EQ(line_of(back, 20), "GR") << c.label;
    EXPECT_EQ(line_of(back, 36), "JOHNNY") << c.label;
    EXPECT_EQ(line_of(back, 52), "0") << c.label;
}

INSTANTIATE_TEST_SUITE_P(
    Keys, Ending,
    ::testing::Values(EndingCase{"hang_up", "M-h", 2, "Ending call...", "75"},
                      EndingCase{"lock_out", "M-l", 2, "Ending call...", "0"},
                      EndingCase{"drop_to_bbs", "M-d", 5, "Program is exiting...", "75"},
                      EndingCase{"caller_quits", "", 0, "Program is exiting...", "75"}),
    [](const auto& info) { return std::string(info.param.label); });

// The picture echo-door leaves when the caller ends with Q: the call's
// screen with the status line on rows 24-25, whole on a terminal of 25 rows
// or more. The cursor is left below it, or at the start of the last row
// when there is no row below.
class PictureLeftBehind : public SysopScreen, public ::testing::WithParamInterface<int> {};

TEST_P(PictureLeftBehind, StaysWholeOnTheTerminal) {
    const int rows = GetParam();
    run_door("", rows);
    caller.send("w1w2");
    ASSERT_TRUE(screen_shows("w1w2")) << screen.dump();
    caller.send("Q");
    EXPECT_EQ(exit_code(), 0);
    ASSERT_TRUE(pane.wait_screen([&](const TmuxScreen& s) {
        return pane.display("#{alternate_on}") == "0" && s.find_row("Goodbye.") != 0;
    }, screen)) << screen.dump();
    EXPECT_EQ(screen.row(1), "Hello, John Smith!") << rows << " rows:\n" << screen.dump();
    EXPECT_EQ(screen.row(2), "Type anything and it comes back to you. Q ends.") << rows << " rows";
    EXPECT_EQ(screen.row(4), "w1w2") << rows << " rows";
    EXPECT_EQ(screen.row(5), "Goodbye.") << rows << " rows";
    EXPECT_EQ(screen.text(1, 24, 38), "John Smith of Springfield at 38400 BPS") << rows << " rows";
    EXPECT_EQ(screen.text(1, 25, 9), "Security:") << rows << " rows";
    EXPECT_TRUE(is_status_colour(screen.cell(1, 25))) << rows << " rows";
    const int cursor_row = rows == 25 ? 24 : 25;  // 0-based
    EXPECT_EQ(pane.display("#{cursor_x},#{cursor_y}"), "0," + std::to_string(cursor_row)) << rows << " rows";
}

INSTANTIATE_TEST_SUITE_P(TerminalRows, PictureLeftBehind, ::testing::Values(25, 26, 30),
                         [](const auto& info) { return std::to_string(info.param) + "_rows"; });

TEST_F(SysopScreen, CallerHangingUpInTheMiddleOfOutputEndsTheDoorAtOnce) {
    run_door();
    // The caller keeps typing at a pace the door can echo, but nobody reads
    // the echo any more: once the line's buffers are full the door waits for
    // room in the middle of its output, and its local screen stands still
    // although keys keep coming. A slow build (the sanitizers) echoes slowly
    // and takes a while to fill the buffers.
    caller.stop_reading();
    std::string pattern;
    for (char c = 'a'; c <= 'z'; ++c)
        if (c != 'q') pattern += c;  // q would end the door
    for (char c = '0'; c <= '9'; ++c) pattern += c;
    std::string chunk;
    while (chunk.size() < 48) chunk += pattern;
    chunk.resize(48);
    size_t written = 0;
    std::string last_rows;
    int64_t unchanged_since = tmux_now_ms();
    bool stuck = false;
    const int64_t deadline = tmux_now_ms() + 40000;
    while (!stuck && tmux_now_ms() < deadline) {
        for (int i = 0; i < 25; ++i) {
            const ssize_t n = write(caller.master(), chunk.data(), chunk.size());
            if (n > 0) written += static_cast<size_t>(n);
            poll(nullptr, 0, 2);
        }
        const TmuxScreen now = pane.capture();
        std::string rows;
        for (int y = 1; y <= 23; ++y) rows += now.text(1, y, 80);
        if (rows != last_rows) {
            last_rows = rows;
            unchanged_since = tmux_now_ms();
        }
        stuck = written > 8 * 1024 && tmux_now_ms() - unchanged_since > 500;
    }
    ASSERT_TRUE(stuck) << "the door never backed up; " << written << " bytes typed";
    EXPECT_TRUE(last_rows.find("abcdef") != std::string::npos) << "the echo never reached the screen";
    EXPECT_FALSE(dir.exists("rc")) << "the door ended before the caller hung up";

    const int64_t hung_up = tmux_now_ms();
    caller.hang_up();
    ASSERT_TRUE(wait_until([&] { return dir.exists("rc"); }, 5000)) << "the door did not end";
    EXPECT_LE(tmux_now_ms() - hung_up, 1000) << "the door took too long to notice that the line had gone";
    EXPECT_EQ(exit_code(), 1);
    const std::string back = dir.read("DOOR.SYS");
    EXPECT_EQ(line_of(back, 10), "JOHN SMITH");
    EXPECT_EQ(line_of(back, 18), "2700");
    EXPECT_EQ(line_of(back, 19), "45");
}

// ---------------------------------------------------------------------------
// Chat

TEST_F(SysopScreen, ChatCarriesBothSidesAndEndsWithEsc) {
    run_door();
    const size_t mark = caller.mark();
    pane.keys("M-c");
    ASSERT_TRUE(caller.wait_for("The system operator has placed you in chat mode to talk with you:", mark))
        << caller.since(mark);
    ASSERT_TRUE(screen_shows("The system operator has placed you in chat mode")) << screen.dump();

    pane.type("hello");
    ASSERT_TRUE(caller.wait_for("hello", mark)) << caller.since(mark);
    ASSERT_TRUE(screen_shows("hello")) << screen.dump();
    caller.send("hi there");
    ASSERT_TRUE(caller.wait_for("hi there", mark)) << caller.since(mark);
    ASSERT_TRUE(screen_shows("hellohi there")) << screen.dump();
    // The sysop's text in light red, the caller's in bright white.
    const int row = screen.find_row("hellohi there");
    const int column = static_cast<int>(screen.text(1, row, 80).find("hello")) + 1;
    EXPECT_EQ(screen.cell(column, row).bright_fg(), 9);  // terminal colours: red is 1
    EXPECT_EQ(screen.cell(column + 5, row).bright_fg(), 15);

    // The caller's Esc does not end the chat: the chat goes on past it.
    const size_t esc = caller.mark();
    caller.send("\x1b" "x1");
    ASSERT_TRUE(caller.wait_for("x1", esc)) << caller.since(esc);
    EXPECT_EQ(caller.since(esc).find("Chat mode ended."), std::string::npos) << caller.since(esc);
    ASSERT_TRUE(screen_shows("hellohi therex1")) << screen.dump();
    EXPECT_EQ(screen.cell(column + 13, row).bright_fg(), 15);

    // The sysop's Esc ends it.
    pane.keys("Escape");
    ASSERT_TRUE(caller.wait_for("Chat mode ended.", mark)) << caller.since(mark);
    ASSERT_TRUE(screen_shows("Chat mode ended.")) << screen.dump();

    // The door goes on.
    const size_t after = caller.mark();
    caller.send("z");
    ASSERT_TRUE(caller.wait_for("z", after)) << caller.since(after);
    caller.send("q");
    EXPECT_EQ(exit_code(), 0);
}

// ---------------------------------------------------------------------------
// The sysop's shell

// What is wrong with the door's screen after a shell, "" when nothing: it
// must be the screen from before cell for cell, colours included, except
// for the two texts the caller was sent, which the door also shows, each
// one line below where the output stood (`cursor_row`, 1-based).
std::string difference_after_shell(const TmuxScreen& before, int cursor_row, const TmuxScreen& after) {
    const int wait_row = cursor_row + 1;
    const int back_row = cursor_row + 3;
    if (after.rows() != 25) return "the pane shows " + std::to_string(after.rows()) + " rows";
    for (int y = 1; y <= 25; ++y) {
        if (y == wait_row || y == back_row) {
            const std::string text = y == wait_row ? "Please wait a moment..." : "...Thanks for waiting";
            if (after.text(1, y, 80) != text + std::string(80 - text.size(), ' '))
                return "row " + std::to_string(y) + " is not \"" + text + "\"";
            continue;
        }
        for (int x = 1; x <= 80; ++x) {
            const TmuxCell& was = before.cell(x, y);
            const TmuxCell& is = after.cell(x, y);
            if (was.glyph != is.glyph || was.fg != is.fg || was.bg != is.bg || was.bold != is.bold ||
                was.blink != is.blink)
                return "column " + std::to_string(x) + " row " + std::to_string(y) + " changed";
        }
    }
    return "";
}

struct ShellCase {
    const char* label;
    bool shell_exists;
};

void PrintTo(const ShellCase& c, std::ostream* out) { *out << c.label; }

class Shell : public SysopScreen, public ::testing::WithParamInterface<ShellCase> {};

TEST_P(Shell, CallerWaitsAndTheDoorComesBackAsItWas) {
    const ShellCase& c = GetParam();
    run_door(c.shell_exists ? "export COMSPEC=/bin/sh SHELL=/bin/sh"
                            : "export SHELL=/bin/sh COMSPEC=" + shell_quote(dir.file("no-such-shell")));
    caller.send("abc");
    ASSERT_TRUE(screen_shows("abc")) << screen.dump();
    const TmuxScreen before = pane.capture();
    ASSERT_EQ(pane.display("#{cursor_x},#{cursor_y}"), "3,3") << before.dump();
    const int cursor_row = 4;

    const size_t mark = caller.mark();
    pane.keys("M-j");
    ASSERT_TRUE(caller.wait_for("Please wait a moment...", mark)) << caller.since(mark);
    if (c.shell_exists) {
        // The shell has the sysop's terminal.
        pane.type("echo SHELL-$((40+2))");
        pane.keys("Enter");
        ASSERT_TRUE(screen_shows("SHELL-42")) << screen.dump();
        // The caller types while nobody listens.
        caller.send("zz");
        pane.type("exit");
        pane.keys("Enter");
    }
    ASSERT_TRUE(caller.wait_for("...Thanks for waiting", mark)) << caller.since(mark);

    std::string difference;
    EXPECT_TRUE(pane.wait_screen([&](const TmuxScreen& s) {
        difference = difference_after_shell(before, cursor_row, s);
        return difference.empty();
    }, screen)) << difference << "\nbefore:\n" << before.dump() << "after:\n" << screen.dump();
    EXPECT_EQ(pane.display("#{cursor_x},#{cursor_y}"), "0," + std::to_string(cursor_row + 4));

    // The door goes on, and what the caller typed meanwhile never reached it.
    const size_t back = caller.mark();
    caller.send("k");
    ASSERT_TRUE(caller.wait_for("k", back)) << caller.since(back);
    EXPECT_EQ(caller.since(mark).find('z'), std::string::npos) << caller.since(mark);
    ASSERT_TRUE(pane.wait_screen([&](const TmuxScreen& s) { return s.row(cursor_row + 5) == "k"; }, screen))
        << screen.dump();
    for (int y = 1; y <= 23; ++y) EXPECT_EQ(screen.row(y).find('z'), std::string::npos) << "row " << y;
    caller.send("q");
    EXPECT_EQ(exit_code(), 0);
    EXPECT_EQ(log_of_node(dir.read("DOOR.LOG"), 3),
              (std::vector<std::string>{"John Smith entering door", "Invoking operating system shell",
                                        "Returning from operating system shell", "Exiting door with errorlevel 0"}));
}

INSTANTIATE_TEST_SUITE_P(Interpreters, Shell,
                         ::testing::Values(ShellCase{"shell_runs", true}, ShellCase{"shell_missing", false}),
                         [](const auto& info) { return std::string(info.param.label); });

// A hang-up (SIGHUP) or termination request (SIGTERM) ends the door in order
// whenever it comes, the sysop's shell or not: exit code 1 for the hang-up,
// 6 for the request, the drop file written back. One that comes during the
// shell ends the shell first; the door does not wait for the sysop to leave it.
struct ShellSignalCase {
    const char* label;
    const char* when;  // "before", "during" or "after" the shell
    int signal_number;
    int exit_code;
};

void PrintTo(const ShellSignalCase& c, std::ostream* out) { *out << c.label; }

class SignalAroundTheShell : public SysopScreen, public ::testing::WithParamInterface<ShellSignalCase> {};

TEST_P(SignalAroundTheShell, EndsTheShellAndTheDoorInOrder) {
    const ShellSignalCase& c = GetParam();
    run_door("export COMSPEC=/bin/sh SHELL=/bin/sh");
    const pid_t door_pid = program_pid();
    ASSERT_GT(door_pid, 0);
    const std::string when = c.when;
    pid_t shell_pid = -1;
    if (when != "before") {
        const size_t mark = caller.mark();
        pane.keys("M-j");
        ASSERT_TRUE(caller.wait_for("Please wait a moment...", mark)) << caller.since(mark);
        pane.type("echo $$ > shell.pid; echo SHELL-$((40+2))");
        pane.keys("Enter");
        ASSERT_TRUE(screen_shows("SHELL-42")) << screen.dump();
        shell_pid = static_cast<pid_t>(std::atoi(dir.read("shell.pid").c_str()));
        ASSERT_GT(shell_pid, 0);
        if (when == "after") {
            pane.type("exit");
            pane.keys("Enter");
            ASSERT_TRUE(caller.wait_for("...Thanks for waiting", mark)) << caller.since(mark);
        }
    }
    const int64_t signalled = tmux_now_ms();
    ASSERT_EQ(kill(door_pid, c.signal_number), 0);
    EXPECT_EQ(exit_code(5000), c.exit_code) << c.label;
    EXPECT_LE(tmux_now_ms() - signalled, 2500) << c.label << ": the door waited";
    if (shell_pid > 0) {
        EXPECT_NE(kill(shell_pid, 0), 0) << c.label << ": the shell outlived the door";
    }
    const std::string back = dir.read("DOOR.SYS");
    EXPECT_EQ(line_of(back, 10), "JOHN SMITH") << c.label << ": not written back";
    EXPECT_EQ(line_of(back, 19), "45") << c.label;
}

INSTANTIATE_TEST_SUITE_P(
    Moments, SignalAroundTheShell,
    ::testing::Values(ShellSignalCase{"hang_up_before_the_shell", "before", SIGHUP, 1},
                      ShellSignalCase{"hang_up_during_the_shell", "during", SIGHUP, 1},
                      ShellSignalCase{"hang_up_after_the_shell", "after", SIGHUP, 1},
                      ShellSignalCase{"terminate_during_the_shell", "during", SIGTERM, 6}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
