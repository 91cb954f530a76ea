// The terminal back end of the local console.
//
// Parts, in order: terminal capabilities, colours and the UTF-8 locale;
// opening the terminal and restoring it (also from a signal) and closing
// it; drawing (the normal screen, cells, present, redraw); handing the
// terminal to a child and back; keys (the input pump, reading a key);
// whether a terminal type is usable; the terminal's own key sequences.
#include "platform/linux/terminal_console.h"

#include <curses.h>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <wchar.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/cp437.h"
#include "platform/linux/key_decode.h"

namespace {

// What a signal handler needs to put the terminal back without curses: the
// descriptor, the terminal modes from before, and the bytes that leave the
// curses screen (attributes off, cursor shown, keypad off, normal screen).
volatile sig_atomic_t signal_restore_armed = 0;
int signal_restore_fd = -1;
termios signal_restore_modes{};
char signal_restore_bytes[256];
size_t signal_restore_length = 0;

const char* capability(const char* name) {
    char* value = tigetstr(name);
    if (value == nullptr || value == reinterpret_cast<char*>(-1)) return nullptr;
    return value;
}

void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

// Curses colour number of a PC colour (bit 0 blue, bit 1 green, bit 2 red;
// curses has red in bit 0 and blue in bit 2).
constexpr short curses_colour(int pc) {
    int base = ((pc & 1) << 2) | (pc & 2) | ((pc & 4) >> 2);
    return static_cast<short>(base | (pc & 8));
}

// Code-page cells that show nothing: blanks on a black background.
constexpr bool blank_cell(uint8_t ch, uint8_t attr) {
    return (ch == ' ' || ch == 0x00 || ch == 0xFF) && (attr & 0x70) == 0;
}

// Switches the process to a UTF-8 character type when it can: the
// environment's own locale when that is UTF-8, else C.UTF-8 when no locale is
// configured at all. False when the configured locale uses another encoding.
bool select_utf8_ctype() {
    setlocale(LC_CTYPE, "");
    if (std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0) return true;
    const char* now = setlocale(LC_CTYPE, nullptr);
    if (now != nullptr && (std::strcmp(now, "C") == 0 || std::strcmp(now, "POSIX") == 0)) {
        if (setlocale(LC_CTYPE, "C.UTF-8") != nullptr && std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0)
            return true;
    }
    return false;
}

bool terminal_type_usable(int fd);

}  // namespace

TerminalConsole::TerminalConsole() { plat_video_blank(cells.data()); }

TerminalConsole::~TerminalConsole() { close(false); }

bool TerminalConsole::open(int in, int out) {
    if (is_open()) close(false);
    if (in < 0 || out < 0 || !isatty(in) || !isatty(out)) return false;

    termios modes{};
    if (tcgetattr(out, &modes) != 0) return false;

    if (!terminal_type_usable(out)) return false;
    const char* ctype = setlocale(LC_CTYPE, nullptr);
    std::snprintf(saved_ctype, sizeof saved_ctype, "%s", ctype != nullptr ? ctype : "C");
    unicode = select_utf8_ctype();

    in_fd = fcntl(in, F_DUPFD_CLOEXEC, 3);
    out_fd = fcntl(out, F_DUPFD_CLOEXEC, 3);
    if (in_fd >= 0) in_file = fdopen(in_fd, "r");
    if (out_fd >= 0) out_file = fdopen(out_fd, "w");
    if (in_file != nullptr && out_file != nullptr) curses_screen = newterm(nullptr, out_file, in_file);
    if (curses_screen == nullptr) {
        if (in_file != nullptr) fclose(in_file);
        else if (in_fd >= 0) ::close(in_fd);
        if (out_file != nullptr) fclose(out_file);
        else if (out_fd >= 0) ::close(out_fd);
        in_file = out_file = nullptr;
        in_fd = out_fd = -1;
        setlocale(LC_CTYPE, saved_ctype);
        return false;
    }
    set_term(curses_screen);
    raw();
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    // Curses hands every character over as it came: the key decoder decides
    // what an Esc starts, from the terminal's own key sequences.
    keypad(stdscr, FALSE);
    nodelay(stdscr, TRUE);
    leaveok(stdscr, FALSE);
    scrollok(stdscr, FALSE);

    colours = ColourMode::NONE;
    if (has_colors() && start_color() == OK) {
        if (COLORS >= 16 && COLOR_PAIRS >= 128) colours = ColourMode::SIXTEEN;
        else if (COLORS >= 8 && COLOR_PAIRS >= 64) colours = ColourMode::EIGHT;
    }
    if (colours != ColourMode::NONE) {
        int foregrounds = colours == ColourMode::SIXTEEN ? 16 : 8;
        // Pair 0 is black on black like every other pair of index bg * n + fg.
        assume_default_colors(COLOR_BLACK, COLOR_BLACK);
        for (int bg = 0; bg < 8; ++bg)
            for (int fg = 0; fg < foregrounds; ++fg)
                if (bg != 0 || fg != 0)
                    init_pair(static_cast<short>(bg * foregrounds + fg), curses_colour(fg), curses_colour(bg));
    }

    for (int code = 0; code < 256; ++code) {
        char32_t glyph = cp437_to_unicode(static_cast<uint8_t>(code));
        if (unicode && wcwidth(static_cast<wchar_t>(glyph)) == 1) glyphs[code] = static_cast<wchar_t>(glyph);
        else glyphs[code] = static_cast<wchar_t>(cp437_to_ascii(static_cast<uint8_t>(code)));
    }

    signal_restore_modes = modes;
    prepare_signal_restore();

    input_closed = false;
    suspended = false;
    key_head = key_count = 0;
    build_key_table();
    key_decoder_init(decoder, &key_table);
    werase(stdscr);
    shown_valid = false;
    shown_cursor_visible = -1;
    clearok(curscr, TRUE);
    present();
    keypad_transmit();
    return true;
}

// Puts the terminal's keypad in the mode that sends the sequences its
// description names (leaving the curses screen takes it out again).
void TerminalConsole::keypad_transmit() {
    if (const char* value = capability("smkx"); value != nullptr) write_all(out_fd, value);
}

void TerminalConsole::prepare_signal_restore() {
    signal_restore_length = 0;
    for (const char* name : {"sgr0", "cnorm", "rmkx", "rmcup"}) {
        const char* value = capability(name);
        if (value == nullptr) continue;
        size_t length = std::strlen(value);
        if (signal_restore_length + length > sizeof signal_restore_bytes) break;
        std::memcpy(signal_restore_bytes + signal_restore_length, value, length);
        signal_restore_length += length;
    }
    signal_restore_fd = out_fd;
    signal_restore_armed = 1;
}

void TerminalConsole::restore_from_signal() {
    if (!signal_restore_armed) return;
    signal_restore_armed = 0;
    size_t done = 0;
    while (done < signal_restore_length) {
        ssize_t n = write(signal_restore_fd, signal_restore_bytes + done, signal_restore_length - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    tcsetattr(signal_restore_fd, TCSANOW, &signal_restore_modes);
}

void TerminalConsole::close(bool keep_picture) {
    if (!is_open()) return;
    plat_wait_set_bound(this, -1);
    picture();  // the held writes into the cells: the picture left behind is complete
    set_term(curses_screen);
    if (!suspended) {
        present();
        endwin();
    }
    if (keep_picture) paint_normal_screen();
    signal_restore_armed = 0;
    delscreen(curses_screen);
    curses_screen = nullptr;
    fclose(out_file);
    fclose(in_file);
    out_file = in_file = nullptr;
    in_fd = out_fd = -1;
    suspended = false;
    setlocale(LC_CTYPE, saved_ctype);
}

// Paints the picture on the terminal's normal screen with terminfo strings:
// the screen is cleared, the rows up to the last one that shows anything are
// written from the top left, and the cursor is left on the line below them,
// where the shell's prompt will come. When the picture reaches the
// terminal's last row (a terminal of exactly 25 rows with the status line
// shown), a line end there would scroll the top row out of view: the cursor
// goes back to the start of that last row instead.
void TerminalConsole::paint_normal_screen() {
    winsize size{};
    int width = VIDEO_COLUMNS;
    int height = 0;  // unknown: every row gets its line end
    if (ioctl(out_fd, TIOCGWINSZ, &size) == 0) {
        if (size.ws_col > 0) width = std::min<int>(size.ws_col, VIDEO_COLUMNS);
        height = size.ws_row;
    }

    const char* clear = capability("clear");
    const char* reset = capability("sgr0");
    const char* bold = capability("bold");
    const char* blink = capability("blink");
    const char* reverse = capability("rev");
    const char* foreground = capability("setaf");
    const char* background = capability("setab");

    std::string out;
    out.reserve(16384);
    if (clear != nullptr) out += clear;
    else out += "\r\n";

    int last_row = -1;
    for (int y = 0; y < VIDEO_ROWS; ++y)
        for (int x = 0; x < width; ++x) {
            size_t i = static_cast<size_t>(y * VIDEO_COLUMNS + x) * 2;
            if (!blank_cell(cells[i], cells[i + 1])) last_row = y;
        }

    auto set_attribute = [&](uint8_t attr) {
        if (reset != nullptr) out += reset;
        if (attr == 0x07) return;  // the terminal's own colours stand for grey on black
        int fg = attr & 0x0F;
        int bg = (attr >> 4) & 0x07;
        if (blink != nullptr && (attr & 0x80) != 0) out += blink;
        if (colours != ColourMode::NONE && foreground != nullptr && background != nullptr) {
            if ((fg & 8) != 0 && colours == ColourMode::EIGHT && bold != nullptr) out += bold;
            int shown_fg = colours == ColourMode::SIXTEEN ? fg : (fg & 7);
            out += tiparm(foreground, curses_colour(shown_fg));
            out += tiparm(background, curses_colour(bg));
        } else {
            if ((fg & 8) != 0 && bold != nullptr) out += bold;
            if (bg != 0 && reverse != nullptr) out += reverse;
        }
    };

    for (int y = 0; y <= last_row; ++y) {
        int last_column = -1;
        for (int x = 0; x < width; ++x) {
            size_t i = static_cast<size_t>(y * VIDEO_COLUMNS + x) * 2;
            if (!blank_cell(cells[i], cells[i + 1])) last_column = x;
        }
        int current = 0x07;
        for (int x = 0; x <= last_column; ++x) {
            size_t i = static_cast<size_t>(y * VIDEO_COLUMNS + x) * 2;
            uint8_t attr = cells[i + 1];
            if (attr != current) {
                set_attribute(attr);
                current = attr;
            }
            char utf8[4];
            wchar_t glyph = glyphs[cells[i]];
            if (unicode) out.append(utf8, cp437_utf8_encode(static_cast<char32_t>(glyph), utf8));
            else out += static_cast<char>(glyph);
        }
        if (current != 0x07 && reset != nullptr) out += reset;
        const bool on_the_last_row = height > 0 && y + 1 >= height;
        out += (y == last_row && on_the_last_row) ? "\r" : "\r\n";
    }
    write_all(out_fd, out);
}

void TerminalConsole::set_mode(uint8_t mode) {
    video_mode = mode;
    plat_video_blank(cells.data());
}

void TerminalConsole::get_cursor(uint8_t& column, uint8_t& row) {
    column = cursor_column;
    row = cursor_row;
}

void TerminalConsole::set_cursor(uint8_t column, uint8_t row) {
    cursor_column = column;
    cursor_row = row;
}

void TerminalConsole::bell() {
    if (!is_open() || suspended) return;
    set_term(curses_screen);
    beep();
}

void TerminalConsole::draw_cell(int x, int y) {
    size_t i = static_cast<size_t>(y * VIDEO_COLUMNS + x) * 2;
    uint8_t attr = cells[i + 1];
    int fg = attr & 0x0F;
    int bg = (attr >> 4) & 0x07;
    attr_t look = (attr & 0x80) != 0 ? A_BLINK : A_NORMAL;
    short pair = 0;
    switch (colours) {
    case ColourMode::SIXTEEN:
        pair = static_cast<short>(bg * 16 + fg);
        break;
    case ColourMode::EIGHT:
        pair = static_cast<short>(bg * 8 + (fg & 7));
        if ((fg & 8) != 0) look |= A_BOLD;
        break;
    case ColourMode::NONE:
        if ((fg & 8) != 0) look |= A_BOLD;
        if (bg != 0) look |= A_REVERSE;
        break;
    }
    wchar_t text[2] = {glyphs[cells[i]], L'\0'};
    cchar_t cell;
    setcchar(&cell, text, look, pair, nullptr);
    mvwadd_wch(stdscr, y, x, &cell);
}

void TerminalConsole::present() {
    if (!is_open() || suspended) return;
    picture();  // the held writes into the cells before they are compared and drawn
    set_term(curses_screen);
    int rows = std::min(LINES, VIDEO_ROWS);
    int columns = std::min(COLS, VIDEO_COLUMNS);
    bool changed = false;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; ++x) {
            size_t i = static_cast<size_t>(y * VIDEO_COLUMNS + x) * 2;
            if (shown_valid && cells[i] == shown[i] && cells[i + 1] == shown[i + 1]) continue;
            draw_cell(x, y);
            shown[i] = cells[i];
            shown[i + 1] = cells[i + 1];
            changed = true;
        }
    shown_valid = true;

    int visible = (shape & 0x2000) == 0 && cursor_row < rows && cursor_column < columns ? 1 : 0;
    int x = visible ? cursor_column : 0;
    int y = visible ? cursor_row : 0;
    if (visible != shown_cursor_visible) {
        curs_set(visible);
        shown_cursor_visible = visible;
        changed = true;
    }
    if (changed || x != shown_cursor_x || y != shown_cursor_y) {
        wmove(stdscr, y, x);
        shown_cursor_x = x;
        shown_cursor_y = y;
        wnoutrefresh(stdscr);
        doupdate();
    }
}

void TerminalConsole::redraw_all() {
    werase(stdscr);
    shown_valid = false;
    shown_cursor_visible = -1;
    clearok(curscr, TRUE);
    present();
}

void TerminalConsole::suspend() {
    if (!is_open() || suspended) return;
    set_term(curses_screen);
    // What was held of a key sequence is decoded now: the decoder's delay
    // cannot run out while the terminal is away.
    std::array<uint16_t, 32> codes{};
    push_keys(std::span<const uint16_t>(codes.data(), key_decoder_flush(decoder, codes)));
    plat_wait_set_bound(this, -1);
    def_prog_mode();
    endwin();
    suspended = true;
}

void TerminalConsole::resume() {
    if (!is_open() || !suspended) return;
    set_term(curses_screen);
    reset_prog_mode();
    suspended = false;
    winsize size{};
    if (ioctl(out_fd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0 &&
        (size.ws_row != LINES || size.ws_col != COLS))
        resize_term(size.ws_row, size.ws_col);
    redraw_all();
    keypad_transmit();
}

void TerminalConsole::push_key(uint16_t code) {
    // A full buffer drops the new key, as the PC keyboard buffer does.
    if (key_count == kKeyBuffer) return;
    keys[static_cast<size_t>((key_head + key_count) % kKeyBuffer)] = code;
    ++key_count;
}

void TerminalConsole::push_keys(std::span<const uint16_t> codes) {
    for (uint16_t code : codes) push_key(code);
}

// While the decoder holds the start of a sequence, the door's waits end when
// its delay is up, so that a lone Esc comes out as the Esc key in time.
void TerminalConsole::settle_key_wait(int64_t now_ms) {
    const int64_t wait = key_decoder_wait_ms(decoder, now_ms);
    plat_wait_set_bound(this, wait < 0 ? -1 : static_cast<int>(std::max<int64_t>(1, wait)));
}

void TerminalConsole::pump_input() {
    if (!is_open() || suspended) return;
    bool hung_up = false;
    if (!input_closed) {
        pollfd probe{in_fd, POLLIN, 0};
        hung_up = poll(&probe, 1, 0) == 1 && (probe.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    }
    set_term(curses_screen);
    const int64_t now = plat_clock().tick_ms();
    std::array<KeyInput, 64> burst{};
    size_t count = 0;
    std::array<uint16_t, 128> codes{};
    auto decode = [&] {
        push_keys(std::span<const uint16_t>(
            codes.data(), key_decoder_feed(decoder, std::span<const KeyInput>(burst.data(), count), now, codes)));
        count = 0;
    };
    // The curses read also reports a change of the terminal's size, so it
    // runs even when no byte is waiting.
    bool got_any = false;
    for (;;) {
        wint_t value = 0;
        int result = wget_wch(stdscr, &value);
        if (result == ERR) break;
        got_any = true;
        if (result == KEY_CODE_YES && value == KEY_RESIZE) {
            redraw_all();
            continue;
        }
        burst[count++] = KeyInput{result == KEY_CODE_YES, static_cast<uint32_t>(value)};
        if (count == burst.size()) decode();
    }
    decode();
    settle_key_wait(now);
    // A hung-up terminal stays "ready" for ever: once what it still held is
    // read, stop waking the waits on it.
    if (hung_up && !got_any && !input_closed) stop_input();
}

void TerminalConsole::stop_input() {
    input_closed = true;
    plat_wait_remove_fd(in_fd);
}

bool TerminalConsole::key_waiting() {
    if (key_count == 0) pump_input();
    return key_count > 0;
}

uint16_t TerminalConsole::read_key() {
    if (key_count == 0) pump_input();
    if (key_count == 0) return 0;
    uint16_t code = keys[static_cast<size_t>(key_head)];
    key_head = (key_head + 1) % kKeyBuffer;
    --key_count;
    return code;
}

// Curses keeps a little memory when it fails to set up an unknown terminal
// type, so the type is looked up on its own first.
#include <term.h>

namespace {

bool terminal_type_usable(int fd) {
    TERMINAL* previous = cur_term;
    int status = 0;
    if (setupterm(nullptr, fd, &status) != OK) {
        set_curterm(previous);
        return false;
    }
    del_curterm(set_curterm(previous));
    return true;
}

}  // namespace

// The terminal's own key sequences are looked up by capability name,
// the standard names among them from the list that comes with term.h.
namespace {

// The key capabilities of a terminal description and the PC keys they are.
// With Shift, Alt or Ctrl (the suffixes 2-7 of the cursor and editing keys)
// they are the key itself, as the built-in control sequences are.
struct KeyCapability {
    const char* name;
    uint16_t code;
};

constexpr KeyCapability kKeyCapabilities[] = {
    {"kcuu1", PC_KEY_UP},    {"kcud1", PC_KEY_DOWN},   {"kcub1", PC_KEY_LEFT}, {"kcuf1", PC_KEY_RIGHT},
    {"khome", PC_KEY_HOME},  {"kend", PC_KEY_END},     {"kpp", PC_KEY_PGUP},   {"knp", PC_KEY_PGDN},
    {"kich1", PC_KEY_INS},   {"kdch1", PC_KEY_DEL},    {"kcbt", PC_KEY_SHIFT_TAB}, {"kent", PC_KEY_ENTER},
    {"ka1", PC_KEY_HOME},    {"kc1", PC_KEY_END},      {"ka3", PC_KEY_PGUP},   {"kc3", PC_KEY_PGDN},
    {"kri", PC_KEY_UP},      {"kind", PC_KEY_DOWN},
};

// Extended names of the modified cursor and editing keys: the name, then
// the suffixes 3-7 (Alt, Alt+Shift, Ctrl, Ctrl+Shift, Ctrl+Alt).
constexpr KeyCapability kModifiedKeys[] = {
    {"kUP", PC_KEY_UP},   {"kDN", PC_KEY_DOWN}, {"kLFT", PC_KEY_LEFT}, {"kRIT", PC_KEY_RIGHT},
    {"kHOM", PC_KEY_HOME}, {"kEND", PC_KEY_END}, {"kPRV", PC_KEY_PGUP}, {"kNXT", PC_KEY_PGDN},
    {"kIC", PC_KEY_INS},  {"kDC", PC_KEY_DEL},
};

// Extended names of keys that have no PC key (the keypad's other keys).
constexpr const char* kExtendedKeysWithoutCode[] = {"ka2", "kb1", "kb3", "kc2", "kp5", "kpADD", "kpCMA", "kpDIV",
                                                    "kpDOT", "kpMUL", "kpSUB", "kpZRO", "kFND5", "kFND6"};

}  // namespace

// The sequences of the keys that the terminal's description names, for the
// key decoder: the cursor, editing and keypad keys and F1-F22 (F13-F22 being
// Shift with F1-F10, as terminals that have them report them) as their PC
// keys, and every other key it names as no key, so that its sequence is
// dropped whole. The mouse's report is left to the decoder's control
// sequences, which take in all of it.
void TerminalConsole::build_key_table() {
    key_table = KeyTable{};
    auto add = [&](const char* name, uint16_t code) {
        if (const char* value = capability(name); value != nullptr) key_table_add(key_table, value, code);
    };
    for (const KeyCapability& key : kKeyCapabilities) add(key.name, key.code);
    for (int n = 1; n <= 22; ++n) {
        char name[8];
        std::snprintf(name, sizeof name, "kf%d", n);
        add(name, n <= 12 ? key_function_code(n) : static_cast<uint16_t>((0x54 + (n - 13)) << 8));
    }
    for (const KeyCapability& key : kModifiedKeys) {
        add(key.name, key.code);
        for (char suffix = '3'; suffix <= '7'; ++suffix) {
            char name[8];
            std::snprintf(name, sizeof name, "%s%c", key.name, suffix);
            add(name, key.code);
        }
    }
    for (size_t i = 0; strnames[i] != nullptr; ++i)
        if (strnames[i][0] == 'k' && std::strcmp(strnames[i], "kmous") != 0) add(strnames[i], 0);
    for (const char* name : kExtendedKeysWithoutCode) add(name, 0);
}
