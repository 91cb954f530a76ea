// The C++ door kit: one Door object is the session with the caller, from
// the command line and the drop file to the errorlevel the BBS gets back.
//
//     #include <tessavane/door.hpp>
//
//     int main(int argc, char** argv) {
//         tessavane::Door door(argc, argv, {.name = "hello-door", .description = "Says hello."});
//         return tessavane::run(door, [](tessavane::Door& d) {
//             d.print("|14Hello, {}!|07\r\n", d.user().name);
//             d.key();
//             return 0;
//         });
//     }
//
// Text is code page 437 throughout, as the runtime's: a caller on a UTF-8
// terminal gets it in UTF-8 and types UTF-8 that arrives as code page 437.
// Only one Door exists at a time (the runtime holds one session).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#ifndef FMT_HEADER_ONLY
#define FMT_HEADER_ONLY
#endif
#include <fmt/format.h>

#include "tessavane/colour.hpp"
#include "tessavane/key.hpp"
#include "tessavane/shared_file.hpp"

namespace tessavane {

// Why a session ended before the door finished it. The values are the
// runtime's exit reasons; the errorlevel is reason - 1 unless door.cfg sets
// custom errorlevels.
enum class EndReason : std::uint8_t {
    finished = 0,       // the door ended it (Door::finish)
    failed = 1,         // the door failed: an exception no one caught
    carrier_lost = 2,   // the caller hung up (or the line was hung up)
    hang_up = 3,        // the sysop hung up on the caller, or locked the caller out
    time_up = 4,        // the caller's time ran out
    inactivity = 5,     // the caller typed nothing (or read nothing) for too long
    drop_to_bbs = 6,    // the sysop sent the caller back to the BBS
    terminated = 7,     // the door was told to terminate (SIGTERM and the like)
};

std::string_view end_reason_text(EndReason reason);

// Thrown from the call that found the session over (a key wait, output to a
// caller who hung up, ...), once the runtime has ended it in order: the
// drop file is written back, the log says why, the line and the screens are
// given back. Let it pass up to tessavane::run (or out of main), so that
// the destructors on the way run. It is not a std::exception, so that a
// `catch (const std::exception&)` in the door does not swallow the end.
class SessionEnded {
public:
    SessionEnded(EndReason reason, int errorlevel) : reason_(reason), errorlevel_(errorlevel) {}
    EndReason reason() const { return reason_; }
    int errorlevel() const { return errorlevel_; }
    const char* what() const noexcept;

private:
    EndReason reason_;
    int errorlevel_;
};

// An option of the door's own, beside the runtime's (--node, --line, ...).
// `--name`, `--name=VALUE` or `--name VALUE`, and `-x` when `letter` is set.
struct Option {
    std::string name = {};        // without the dashes: "level"
    std::string help = {};        // one line for --help
    std::string value_name = {};  // "N" for an option that takes a value; empty for a switch
    char letter = 0;         // the short form, or 0; must not be one of the runtime's (d n l t T c h V)
};

struct DoorInfo {
    std::string name = {};            // the program's name, in --help, the log and failures
    std::string description = {};     // one line for --help
    std::vector<Option> options = {};
    std::string version = "";         // --version; empty: the runtime's
    // The errorlevel of a door that fails (an exception other than
    // SessionEnded escapes it); distinct from the runtime's 0-6.
    int failure_errorlevel = 7;
};

enum class Terminal : std::uint8_t { plain, ansi, avatar, rip };

// The caller, from the drop file. Text is code page 437 as the drop file has
// it; show it with Door::print or visible(), which keep its control codes
// off the caller's terminal.
struct User {
    std::string name = {};
    std::string alias = {};
    std::string location = {};
    unsigned security = 0;
    std::chrono::minutes time_left{0};
    Terminal terminal = Terminal::plain;
    bool utf8 = false;  // the caller's terminal takes UTF-8
    int node = 0;
    int screen_rows = 24;  // the caller's rows for the door's text (the drop file's, or 24)
    bool local = false;    // no caller's line: the sysop is at the keyboard
};

// Output helpers for Door::operator<<.
struct NewLine {};
inline constexpr NewLine nl{};
struct ClearScreen {};
inline constexpr ClearScreen cls{};
struct Piped { std::string_view text; };  // text with pipe codes: |00-|15 foreground, |16-|23 background
constexpr Piped piped(std::string_view text) { return Piped{text}; }
struct Visible { std::string_view text; };  // text with control codes shown as ^X
constexpr Visible visible(std::string_view text) { return Visible{text}; }
struct Position { int column, row; };  // 1-based
constexpr Position at(int column, int row) { return Position{column, row}; }

using Timeout = std::optional<std::chrono::milliseconds>;  // none: wait as long as it takes
inline constexpr Timeout forever = std::nullopt;

struct LineOptions {
    bool echo = true;              // show what is typed
    char mask = 0;                 // show this instead of each character (a password: '*')
    std::string_view allowed = {}; // only these characters are taken; empty: every printable one
    bool upper = false;            // letters a-z are taken as A-Z
    std::string initial = {};      // the text the field starts with, the cursor at its end
    Timeout timeout = forever;     // the longest wait for each key
};

// What Door::show_file did.
enum class Shown : std::uint8_t {
    all,        // the whole file went out
    stopped,    // the caller stopped it (a key while it went out, or N at the "more" prompt)
    not_found,  // no file of the name (in any of the forms the caller's terminal takes)
};

struct MenuItem {
    std::string text = {};
    char hotkey = 0;  // a key that chooses the item at once (letters without regard to case); 0 for none
};

struct MenuOptions {
    int column = 1, row = 1;        // where the first item goes (1-based)
    int width = 0;                  // the bar's width; 0: the longest item's
    Colour normal{0x07};            // an item
    Colour highlight{0x1F};         // the item under the bar
    std::size_t selected = 0;       // the item the bar starts on
    Timeout timeout = forever;      // the longest wait for each key
};

struct BoxOptions {
    Colour frame{0x07};
    Colour title_colour{0x0F};
    Colour inside{0x07};
    bool fill = true;  // blank the inside
};

namespace detail {
// Takes the printable characters of the caller's at the front of the input
// queue, up to `capacity`; how many.
std::size_t take_queued_characters(char* characters, std::size_t capacity);
// Forgets the caller's keys taken off the line and not yet handed out: they
// were an earlier session's.
void forget_taken_keys();
}  // namespace detail

class Door {
public:
    // Reads the command line (the runtime's options, then the door's own;
    // --help lists both and ends, as --version does), then door.cfg and the
    // drop file, and opens the caller's line. A start-up failure (no drop
    // file, a bad command line) ends the program as the runtime does: one
    // line on standard output, logged, errorlevel 0 (or door.cfg's).
    Door(int argc, char** argv, DoorInfo info);
    ~Door();  // finish(0) when the door did not finish itself
    Door(const Door&) = delete;
    Door& operator=(const Door&) = delete;

    // Ends the session: what is queued for the caller goes out, the drop
    // file is written back, the log says so and the line and screens are
    // given back. Returns `errorlevel` for main to return. Once.
    int finish(int errorlevel = 0);
    // Ends the session as failed for `why` (logged): the failure errorlevel.
    int fail(std::string_view why);
    bool ended() const { return ended_; }

    // The door's own options.
    bool flag(std::string_view name) const;                         // a switch was given
    std::optional<std::string> option(std::string_view name) const;  // the value given last

    // The caller.
    User user() const;
    std::chrono::minutes time_left() const;
    void add_time(std::chrono::minutes minutes);  // negative takes time away

    // Output, code page 437. Text is gathered and goes out in one piece
    // when the door waits for a key (or changes colour, moves the cursor,
    // flushes, ends), so that an echo of many keys is one write.
    Door& flush();
    Door& write(std::string_view text);          // as it is
    Door& write_piped(std::string_view text);    // pipe codes act as colours
    Door& write_visible(std::string_view text);  // control codes shown as ^X
    Door& set_colour(Colour colour);
    Colour current_colour() const;
    Door& goto_xy(int column, int row);  // 1-based; on a terminal without ANSI or AVATAR nothing
    Door& clear();
    Door& operator<<(std::string_view text) { return write(text); }
    Door& operator<<(const char* text) { return write(text != nullptr ? std::string_view(text) : std::string_view()); }
    Door& operator<<(const std::string& text) { return write(text); }
    Door& operator<<(char c) {
        if (pending_length_ < kGatherLimit && !ended_) {
            pending_[pending_length_++] = c;
            return *this;
        }
        return write(std::string_view(&c, 1));
    }
    template <class T>
        requires(std::is_arithmetic_v<T> && !std::is_same_v<T, char> && !std::is_same_v<T, bool>)
    Door& operator<<(T number) { return write(fmt::format("{}", number)); }
    Door& operator<<(Colour c) { return set_colour(c); }
    Door& operator<<(NewLine) { return write("\r\n"); }
    Door& operator<<(ClearScreen) { return clear(); }
    Door& operator<<(Piped p) { return write_piped(p.text); }
    Door& operator<<(Visible v) { return write_visible(v.text); }
    Door& operator<<(Position p) { return goto_xy(p.column, p.row); }

    // Formats as fmt / std::format do. The pipe codes of `format` act as
    // colours; the arguments are shown as text (their control codes as ^X,
    // their pipe codes as they are), so a caller's name cannot colour or
    // steer the caller's terminal.
    template <class... Args>
    Door& print(fmt::format_string<Args...> format, Args&&... args) {
        print_formatted(fmt::string_view(format), fmt::make_format_args(args...));
        return *this;
    }

    // Input. A key from the caller or the sysop; none when `timeout` passed
    // first. Named keys (arrows, Home, F1, ...) come as one Key. A character
    // the caller already typed (a paste) is taken without a wait.
    std::optional<Key> key(Timeout timeout) {
        if (auto typed = typed_ahead()) return typed;
        return wait_key(timeout);
    }
    std::optional<Key> key() {
        if (auto typed = typed_ahead()) return typed;
        return wait_key_forever();
    }
    // The printable characters the caller has already typed (a paste), as
    // many as are there up to a block, taken without a wait: a door that
    // echoes or collects text handles them whole instead of key by key.
    // Empty when the next key is not a character of the caller's (key()
    // gives it) or nothing was typed.
    std::string_view typed_characters() {
        if (ahead_next_ == ahead_count_ && !ended_) {
            ahead_next_ = 0;
            ahead_count_ = detail::take_queued_characters(ahead_.data(), ahead_.size());
        }
        const std::string_view typed(ahead_.data() + ahead_next_, ahead_count_ - ahead_next_);
        ahead_next_ = ahead_count_;
        if (!typed.empty()) after_enter_ = false;
        return typed;
    }
    // Drops the keys typed ahead.
    void clear_keys();
    // A line of at most `max` characters, edited as a terminal user expects:
    // Backspace, Ctrl+U (the whole line), Ctrl+W (a word), Left and Right,
    // Home and End (Ctrl+A, Ctrl+E), Delete. Enter ends it (and moves to the
    // next line); none when a key did not come within the time-out.
    std::optional<std::string> line(std::size_t max, const LineOptions& options = {});
    // Shows `prompt` and " [Y/n] " (or " [y/N] "); Y or N answers, Enter the default.
    bool yes_no(std::string_view prompt, bool default_yes = true);
    // Waits for one of `keys` (letters without regard to case) and returns it
    // as given there; none on time-out.
    std::optional<char> hotkey(std::string_view keys, Timeout timeout = forever);

    // Screens.
    // Shows the text file `name`. Without an extension the form the
    // caller's terminal takes is chosen: NAME.RIP, NAME.AVT, NAME.ANS and
    // NAME.ASC, the richest first, each found without regard to letter case.
    // Its SAUCE record (and what follows DOS's end-of-file mark) is left
    // out. When the caller wants page pausing, every full screen waits at
    // the "more" prompt (door.cfg's page prompt: Y or Enter goes on, N
    // stops, = goes on without pausing); a key the caller presses while it
    // goes out stops it.
    Shown show_file(std::string_view name);
    // A lightbar menu: Up and Down (or Left and Right) move the bar, Enter
    // chooses, an item's hotkey chooses at once. The index chosen; none on
    // Escape or when a key did not come within the time-out. A caller whose
    // terminal cannot place the cursor gets a numbered list and chooses by
    // hotkey or number.
    std::optional<std::size_t> menu(const std::vector<MenuItem>& items, const MenuOptions& options = {});
    // A box framed in the PC's line characters, `title` in its top edge;
    // the cursor is left inside it, at its first row.
    Door& box(int column, int row, int width, int height, std::string_view title = {}, const BoxOptions& options = {});
    // Asks the caller's terminal where a cursor put far down and right
    // ends (the ANSI cursor-position report): its columns and rows, or none
    // when it does not answer within `timeout` or takes no ANSI. The answer
    // is kept: screen_size gives it from then on.
    std::optional<std::pair<int, int>> probe_screen_size(std::chrono::milliseconds timeout = std::chrono::seconds(2));
    // The caller's columns and rows: the probe's answer when there was one,
    // else 80 and the drop file's rows.
    std::pair<int, int> screen_size() const;

private:
    void print_formatted(fmt::string_view format, fmt::format_args args);
    std::optional<Key> wait_key(Timeout timeout);
    std::optional<Key> wait_key_forever();
    // A character the caller typed ahead, taken without a wait.
    std::optional<Key> typed_ahead() {
        if (ahead_next_ == ahead_count_ && !ended_) {
            ahead_next_ = 0;
            ahead_count_ = detail::take_queued_characters(ahead_.data(), ahead_.size());
        }
        if (ahead_next_ == ahead_count_) return std::nullopt;
        after_enter_ = false;
        return Key{KeyName::character, ahead_[ahead_next_++], false};
    }
    void write_raw(std::string_view bytes);  // to the caller only, as they are (terminal controls)
    bool live() const;  // the session still runs; throws SessionEnded when over and not unwinding

    DoorInfo info_;
    std::vector<std::pair<std::string, std::string>> given_;  // the door's own options as given
    bool ended_ = false;
    bool finishing_ = false;
    bool after_enter_ = false;  // the caller's last byte was CR: a LF or NUL after it is the same Enter
    std::optional<std::pair<int, int>> probed_size_;
    static constexpr std::size_t kGatherLimit = 16384;  // gathered output past this goes out at once
    std::array<char, kGatherLimit> pending_;  // output gathered, not yet handed to the runtime
    std::size_t pending_length_ = 0;
    std::array<char, 4096> ahead_{};  // the caller's characters typed ahead, not yet handed out
    std::size_t ahead_next_ = 0, ahead_count_ = 0;
    std::optional<SessionEnded> end_;
    friend void session_end_handler(std::uint8_t);
};

// Runs `body` (int(Door&), or void(Door&) for errorlevel 0) and ends the
// session: with the errorlevel `body` returns; with the reason's errorlevel
// when the session ended under it (SessionEnded); as failed, logged, when
// another exception escaped it. Returns the errorlevel for main to return.
int run(Door& door, const std::function<int(Door&)>& body);
template <class Body>
    requires std::is_void_v<std::invoke_result_t<Body, Door&>>
int run(Door& door, Body&& body) {
    return run(door, std::function<int(Door&)>([&body](Door& d) {
                   body(d);
                   return 0;
               }));
}

}  // namespace tessavane
