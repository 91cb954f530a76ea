// Drives a program in a tmux pane, as a person at that terminal would: a
// private tmux server on a socket in the test's own directory, keys through
// send-keys, the screen through capture-pane with its colours.
#pragma once

#include <poll.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

inline int64_t tmux_now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Polls the condition every 20 ms until it holds or the time is up.
template <typename Condition>
bool wait_until(Condition condition, int timeout_ms = 5000) {
    const int64_t deadline = tmux_now_ms() + timeout_ms;
    for (;;) {
        if (condition()) return true;
        if (tmux_now_ms() > deadline) return false;
        poll(nullptr, 0, 20);
    }
}

inline std::string shell_quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') quoted += "'\\''";
        else quoted += c;
    }
    return quoted + "'";
}

inline std::string run_shell(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[4096];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
    return out;
}

// One cell of a captured pane. Colours are 0-15 (8-15 the bright ones) or
// 256-colour indexes; -1 is the terminal's default.
struct TmuxCell {
    std::string glyph = " ";
    int fg = -1;
    int bg = -1;
    bool bold = false;
    bool blink = false;

    // The foreground as 0-15, a bold normal colour taken as its bright form.
    int bright_fg() const { return bold && fg >= 0 && fg < 8 ? fg + 8 : fg; }
};

// A captured pane (capture-pane -p -e -N), cells addressed 1-based.
class TmuxScreen {
public:
    TmuxScreen() = default;
    explicit TmuxScreen(std::string capture) : raw(std::move(capture)) { parse(); }

    int rows() const { return static_cast<int>(lines_.size()); }
    // The cell at (column, row); a blank default cell off the captured part.
    const TmuxCell& cell(int column, int row) const {
        static const TmuxCell blank;
        if (row < 1 || row > rows()) return blank;
        const auto& line = lines_[static_cast<size_t>(row - 1)];
        if (column < 1 || column > static_cast<int>(line.size())) return blank;
        return line[static_cast<size_t>(column - 1)];
    }
    // `length` characters from (column, row), blanks included.
    std::string text(int column, int row, int length) const {
        std::string s;
        for (int x = column; x < column + length; ++x) s += cell(x, row).glyph;
        return s;
    }
    // The whole row without trailing blanks.
    std::string row(int row) const {
        std::string s = text(1, row, 80);
        while (!s.empty() && s.back() == ' ') s.pop_back();
        return s;
    }
    // The first row (1-based) containing the text, 0 when none does.
    int find_row(const std::string& needle) const {
        for (int y = 1; y <= rows(); ++y)
            if (text(1, y, 80).find(needle) != std::string::npos) return y;
        return 0;
    }
    // The screen as plain text, for failure messages.
    std::string dump() const {
        std::string s;
        for (int y = 1; y <= rows(); ++y) s += "|" + row(y) + "\n";
        return s;
    }

    std::string raw;

private:
    void parse() {
        lines_.assign(1, {});
        TmuxCell pen;
        size_t i = 0;
        while (i < raw.size()) {
            const unsigned char c = static_cast<unsigned char>(raw[i]);
            if (c == '\n') {
                lines_.emplace_back();
                ++i;
                continue;
            }
            if (c == 0x1B && i + 1 < raw.size() && raw[i + 1] == '[') {
                size_t end = i + 2;
                while (end < raw.size() && !(raw[end] >= 0x40 && raw[end] <= 0x7E)) ++end;
                if (end < raw.size() && raw[end] == 'm') apply_sgr(raw.substr(i + 2, end - i - 2), pen);
                i = end + 1;
                continue;
            }
            const size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
            TmuxCell cell = pen;
            cell.glyph = raw.substr(i, length);
            lines_.back().push_back(cell);
            i += length;
        }
        // The capture ends every row with a line end; the empty piece after
        // the last one is no row.
        if (!lines_.empty() && lines_.back().empty()) lines_.pop_back();
    }

    static void apply_sgr(const std::string& text, TmuxCell& pen) {
        std::vector<int> params;
        std::string number;
        for (size_t k = 0; k <= text.size(); ++k) {
            if (k == text.size() || text[k] == ';' || text[k] == ':') {
                params.push_back(number.empty() ? 0 : std::atoi(number.c_str()));
                number.clear();
            } else {
                number += text[k];
            }
        }
        for (size_t k = 0; k < params.size(); ++k) {
            const int p = params[k];
            if (p == 0) pen = TmuxCell{};
            else if (p == 1) pen.bold = true;
            else if (p == 5) pen.blink = true;
            else if (p == 22) pen.bold = false;
            else if (p == 25) pen.blink = false;
            else if (p >= 30 && p <= 37) pen.fg = p - 30;
            else if (p == 39) pen.fg = -1;
            else if (p >= 40 && p <= 47) pen.bg = p - 40;
            else if (p == 49) pen.bg = -1;
            else if (p >= 90 && p <= 97) pen.fg = p - 90 + 8;
            else if (p >= 100 && p <= 107) pen.bg = p - 100 + 8;
            else if ((p == 38 || p == 48) && k + 2 < params.size() && params[k + 1] == 5) {
                (p == 38 ? pen.fg : pen.bg) = params[k + 2];
                k += 2;
            }
        }
    }

    std::vector<std::vector<TmuxCell>> lines_;
};

// A tmux server of its own with one session "main" of one pane.
class TmuxPane {
public:
    explicit TmuxPane(const std::string& directory) : socket_(directory + "/tmux.sock") {}
    ~TmuxPane() { command("kill-server"); }
    TmuxPane(const TmuxPane&) = delete;
    TmuxPane& operator=(const TmuxPane&) = delete;

    static bool available() { return std::system("command -v tmux >/dev/null 2>&1") == 0; }

    // Any tmux command on this server; its standard output.
    std::string command(const std::string& args) {
        return run_shell("env -u TMUX tmux -S " + shell_quote(socket_) + " -f /dev/null " + args + " 2>/dev/null");
    }

    // Starts `shell_command` (run by sh) in a pane of the given size.
    bool start(const std::string& shell_command, int columns = 80, int rows = 25) {
        command("new-session -d -s main -x " + std::to_string(columns) + " -y " + std::to_string(rows) + " " +
                shell_quote(shell_command));
        command("set-option -g status off");
        return display("#{pane_width}x#{pane_height}") == std::to_string(columns) + "x" + std::to_string(rows);
    }

    // Keys by tmux's names (Enter, F9, M-h, Up, BSpace, Escape, ...).
    void keys(const std::string& names) { command("send-keys -t main " + names); }
    // Text typed as it stands.
    void type(const std::string& text) { command("send-keys -t main -l " + shell_quote(text)); }

    TmuxScreen capture() { return TmuxScreen(command("capture-pane -p -e -N -t main")); }

    // A pane format such as #{cursor_x}, expanded.
    std::string display(const std::string& format) {
        std::string s = command("display-message -p -t main " + shell_quote(format));
        while (!s.empty() && s.back() == '\n') s.pop_back();
        return s;
    }

    // Everything the program writes to the pane from now on goes to the file too.
    void log_output(const std::string& path) { command("pipe-pane -t main -o " + shell_quote("cat >> " + shell_quote(path))); }

    // Waits until the captured screen satisfies the condition; returns the last capture.
    template <typename Condition>
    bool wait_screen(Condition condition, TmuxScreen& last, int timeout_ms = 5000) {
        return wait_until([&] {
            last = capture();
            return condition(last);
        }, timeout_ms);
    }

private:
    std::string socket_;
};
