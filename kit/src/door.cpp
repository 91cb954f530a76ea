// The C++ door kit's session: the command line split between the runtime and
// the door, the start, the end as an exception that unwinds, and output.
#include "tessavane/door.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "door/config/config.h"
#include "door/console/screen.h"
#include "door/core/command_line.h"
#include "door/core/door_control.h"
#include "door/core/log.h"
#include "door/core/startup.h"
#include "door/dropfile/door_exit.h"
#include "door/kernel/kernel_link.h"
#include "door/terminal/output.h"
#include "door/util/strings.h"
#include "kit/src/kit_internal.h"

namespace tessavane {

namespace {

// The open session, set by the constructor and cleared by the destructor. The end and terminate
// handlers are plain functions that get no object, so this is how they reach the Door; it also
// enforces one session at a time.
Door* current_door = nullptr;
std::terminate_handler previous_terminate = nullptr;

// The runtime's own short options, which a door's option must not take.
constexpr std::string_view kRuntimeLetters = "dnltTchV";

// An exception left main (no tessavane::run around the door): the session
// still ends in order, with its errorlevel, and nothing is printed on the
// caller's line.
[[noreturn]] void end_at_terminate() {
    if (current_door != nullptr) {
        int errorlevel = 0;
        const std::exception_ptr escaped = std::current_exception();
        if (escaped != nullptr) {
            // The type of the escaped exception shows only by throwing it again. A SessionEnded
            // just hands over its errorlevel, as the session has already ended; anything else goes
            // through fail(), which logs it and ends the session.
            try {
                std::rethrow_exception(escaped);
            } catch (const SessionEnded& ended) {
                errorlevel = ended.errorlevel();
            } catch (const std::exception& error) {
                errorlevel = current_door->fail(error.what());
            } catch (...) {
                errorlevel = current_door->fail("an exception of unknown type");
            }
            // _Exit runs no destructors or exit handlers and need not flush stdio, so buffered
            // output is pushed out by hand first.
            std::fflush(stdout);
            std::_Exit(errorlevel);
        }
    }
    if (previous_terminate != nullptr) previous_terminate();
    std::abort();
}

// An option with letter 's', name "score" and value name "FILE" is shown as "-s, --score=FILE".
// Without a letter four blanks stand in for "-s, ", which keeps the long names in one column.
std::string with_dashes(const Option& option) {
    std::string shown = option.letter != 0 ? std::string("-") + option.letter + ", " : std::string("    ");
    shown += "--" + option.name;
    if (!option.value_name.empty()) shown += "=" + option.value_name;
    return shown;
}

void print_help(const DoorInfo& info) {
    door_print_usage(info.name.c_str(), info.description.c_str());
    if (info.options.empty()) return;
    std::printf("\nOptions of %s:\n", info.name.c_str());
    size_t width = 0;
    for (const auto& option : info.options) width = std::max(width, with_dashes(option).size());
    for (const auto& option : info.options)
        std::printf("  %-*s  %s\n", static_cast<int>(width), with_dashes(option).c_str(), option.help.c_str());
}

}  // namespace

// The runtime calls this when it ends the session. The end is recorded before the throw, so
// finish(), fail() and the destructor, which may run while the exception unwinds, find the session
// over and do not end it twice. A call that arrives while finish() is inside door_exit returns
// quietly, since the door itself asked for that end.
void session_end_handler(std::uint8_t errorlevel) {
    Door* door_object = current_door;
    if (door_object == nullptr || door_object->finishing_) return;
    door_object->ended_ = true;
    const auto reason = static_cast<EndReason>(kernel_link_exit_reason());
    door_object->end_.emplace(reason, errorlevel);
    throw SessionEnded(reason, errorlevel);
}

std::string_view end_reason_text(EndReason reason) {
    switch (reason) {
        case EndReason::finished: return "the door finished";
        case EndReason::failed: return "the door failed";
        case EndReason::carrier_lost: return "the caller hung up";
        case EndReason::hang_up: return "the sysop hung up";
        case EndReason::time_up: return "the caller's time ran out";
        case EndReason::inactivity: return "the caller was inactive";
        case EndReason::drop_to_bbs: return "the sysop sent the caller back to the BBS";
        case EndReason::terminated: return "the door was told to end";
    }
    return "the session ended";
}

// data() is usable as a C string only because end_reason_text returns views of whole string
// literals; a view of part of a text would lack the terminating zero.
const char* SessionEnded::what() const noexcept { return end_reason_text(reason_).data(); }

Door::Door(int argc, char** argv, DoorInfo info) : info_(std::move(info)) {
    if (current_door != nullptr) throw std::logic_error("tessavane::Door: a session is already open");
    // Keys taken off the line are kept outside the Door, so what an earlier session in this
    // process left unread must be dropped.
    detail::forget_taken_keys();
    for (const auto& option : info_.options)
        if (option.letter != 0 && kRuntimeLetters.find(option.letter) != std::string_view::npos)
            throw std::logic_error("tessavane::Door: option -" + std::string(1, option.letter) +
                                   " is the runtime's");

    // The door's own options are taken out; the rest is the runtime's.
    std::vector<const char*> rest;
    rest.push_back(argc > 0 && argv[0] != nullptr ? argv[0] : info_.name.c_str());
    bool help = false;
    bool version = false;
    bool options_ended = false;
    std::string own_error;
    // Returns a pointer into info_.options, which stays valid because the list does not change
    // while the arguments are parsed.
    const auto find_long = [this](std::string_view name) -> const Option* {
        for (const auto& option : info_.options)
            if (option.name == name) return &option;
        return nullptr;
    };
    for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
        const std::string_view argument = argv[i];
        // A lone "-", a word without a dash and everything after "--" belong to the runtime and
        // keep their order.
        if (options_ended || argument.size() < 2 || argument[0] != '-') {
            rest.push_back(argv[i]);
            continue;
        }
        if (argument == "--") {
            options_ended = true;
            rest.push_back(argv[i]);
            continue;
        }
        const Option* own = nullptr;
        std::optional<std::string> value;
        if (argument[1] == '-') {
            const std::string_view text = argument.substr(2);
            const size_t equals = text.find('=');
            // "--score=5" gives the name "score" and the value "5". Without '=' the position is
            // npos and substr takes the whole text as the name.
            own = find_long(text.substr(0, equals));
            // Help and version are noticed only when the door declares no option of that name, so
            // a door can take either for itself.
            if (own == nullptr && equals == std::string_view::npos) {
                help = help || text == "help";
                version = version || text == "version";
            }
            if (own != nullptr && equals != std::string_view::npos) {
                if (own->value_name.empty()) {
                    // Only the first mistake is kept, and parsing goes on, so a later --help still
                    // prints the help instead of the error.
                    if (own_error.empty()) own_error = "Option takes no value '" + std::string(argument) + "' (try --help).";
                    continue;
                }
                value = std::string(text.substr(equals + 1));
            }
        } else {
            for (const auto& option : info_.options)
                if (option.letter == argument[1]) own = &option;
            if (own == nullptr) {
                help = help || argument == "-h";
                version = version || argument == "-V";
            }
            // A short option takes its value attached, "-s5", or as the next argument. Flags
            // cannot be bundled: text after the letter of an option without a value is an error.
            if (own != nullptr && argument.size() > 2) {
                if (own->value_name.empty()) {
                    if (own_error.empty()) own_error = "Unknown option '" + std::string(argument) + "' (try --help).";
                    continue;
                }
                value = std::string(argument.substr(2));
            }
        }
        if (own == nullptr) {
            rest.push_back(argv[i]);
            continue;
        }
        // The next argument is taken whatever it looks like, so "--score -5" gives "-5"; advancing
        // i keeps it from being parsed again as an option.
        if (!own->value_name.empty() && !value) {
            if (i + 1 >= argc || argv[i + 1] == nullptr) {
                if (own_error.empty()) own_error = "Missing value for '" + std::string(argument) + "' (try --help).";
                continue;
            }
            value = argv[++i];
        }
        // Repeated options are all kept in order: flag() asks whether there is one, option()
        // returns the last. A flag is stored with an empty value.
        given_.emplace_back(own->name, value.value_or(""));
    }

    // Help and version leave before current_door is set or a handler installed, so no session has
    // to be ended.
    if (help) {
        print_help(info_);
        std::fflush(stdout);
        std::exit(0);
    }
    if (version) {
        if (info_.version.empty())
            std::printf("%s (Tessavane door runtime %s)\n", info_.name.c_str(), TESSAVANE_VERSION);
        else
            std::printf("%s %s (Tessavane door runtime %s)\n", info_.name.c_str(), info_.version.c_str(),
                        TESSAVANE_VERSION);
        std::fflush(stdout);
        std::exit(0);
    }

    current_door = this;
    str_copy_bounded(door.program_name, info_.name.c_str(), sizeof door.program_name);
    door.config_reader_hook = cfg_read;
    door_take_command_line(static_cast<int>(rest.size()), rest.data(), info_.name.c_str(), info_.description.c_str());
    // The door's own mistake is reported only once the runtime has taken its share of the command
    // line.
    if (!own_error.empty()) door_command_line_fail(own_error.c_str());
    door_exit_set_end_handler(session_end_handler);
    previous_terminate = std::set_terminate(end_at_terminate);
    door_start();
}

// A session still open here ends now: as a failure when the Door is destroyed by an exception
// passing through, otherwise with errorlevel 0. The handlers are removed only afterwards, because
// the last flush may still need the end handler to report a lost caller.
Door::~Door() {
    if (!ended_) {
        if (std::uncaught_exceptions() > 0)
            fail("an exception left the door");
        else
            finish(0);
    }
    door_exit_set_end_handler(nullptr);
    std::set_terminate(previous_terminate);
    previous_terminate = nullptr;
    current_door = nullptr;
}

int Door::finish(int errorlevel) {
    // Ending twice is harmless. If the runtime ended the session, its errorlevel wins over the one
    // passed in, even when the body swallowed the SessionEnded and returned normally.
    if (ended_) return end_ ? end_->errorlevel() : errorlevel;
    // What the door wrote last goes out first; the line may end the
    // session while it does.
    try {
        flush();
    } catch (const SessionEnded& ended) {
        return ended.errorlevel();
    }
    // Both flags are set before door_exit: ended_ stops any further output or second end, and
    // finishing_ keeps session_end_handler from throwing out of this call.
    ended_ = true;
    finishing_ = true;
    door_exit(static_cast<std::uint8_t>(errorlevel), false);
    finishing_ = false;
    return errorlevel;
}

int Door::fail(std::string_view why) {
    if (ended_) return end_ ? end_->errorlevel() : info_.failure_errorlevel;
    // The reason may hold any bytes; made visible, a line feed in it becomes "^J" and the log
    // entry stays on one line.
    const std::string line = "Door failed: " + visible_text(why);
    log_text(line.c_str());
    return finish(info_.failure_errorlevel);
}

// The gate of the output and input calls. If the runtime ended the session, the stored end is
// thrown again, so a door that caught and ignored it meets it at its next call. During unwinding
// it returns false instead, because a second exception leaving a destructor would terminate the
// program. After an ordinary finish() there is no stored end, and calls simply do nothing.
bool Door::live() const {
    if (!ended_) return true;
    if (end_ && std::uncaught_exceptions() == 0) throw *end_;
    return false;
}

bool Door::flag(std::string_view name) const {
    return std::any_of(given_.begin(), given_.end(), [name](const auto& given) { return given.first == name; });
}

std::optional<std::string> Door::option(std::string_view name) const {
    std::optional<std::string> value;
    for (const auto& given : given_)
        if (given.first == name) value = given.second;
    return value;
}

User Door::user() const {
    User u;
    u.name = door.user_name;
    u.alias = door.user_alias;
    u.location = door.user_location;
    u.security = door.user_security;
    u.time_left = time_left();
    // Tested from RIP down, so a caller with several of these flags is reported by the first that
    // is set.
    u.terminal = door.user_rip     ? Terminal::rip
                 : door.user_avatar ? Terminal::avatar
                 : door.user_ansi   ? Terminal::ansi
                                    : Terminal::plain;
    u.utf8 = door.caller_charset == CALLER_CHARSET_UTF8;
    u.node = door.node_number;
    u.screen_rows = door.user_screen_lines > 0 ? door.user_screen_lines : 24;
    u.local = door.baud == 0;
    return u;
}

std::chrono::minutes Door::time_left() const { return std::chrono::minutes(std::max<int>(door.time_left, 0)); }

void Door::add_time(std::chrono::minutes minutes) {
    // A negative amount takes time away: 10 minutes left and -30 added gives 0. The sum is limited
    // to one day in a wide type before it is narrowed to int16_t.
    const long long left = std::clamp<long long>(door.time_left + minutes.count(), 0, 1440);
    door.time_left = static_cast<int16_t>(left);
}

Door& Door::flush() {
    if (pending_length_ == 0 || !live()) {
        pending_length_ = 0;
        return *this;
    }
    const size_t length = pending_length_;
    // Emptied before the write, since term_write may throw when the session ends; the flush in a
    // later finish() then cannot send the same text again.
    pending_length_ = 0;
    term_write(pending_.data(), length);
    return *this;
}

Door& Door::write(std::string_view text) {
    if (!live() || text.empty()) return *this;
    // Text that would overflow the buffer first pushes out what is waiting, which keeps the order.
    // After that a long text goes straight to the terminal, and a shorter one fits the empty
    // buffer, so the copy below stays within the limit.
    if (pending_length_ + text.size() > kGatherLimit) {
        flush();
        if (text.size() >= kGatherLimit) {
            term_write(text.data(), text.size());
            return *this;
        }
    }
    std::copy(text.begin(), text.end(), pending_.begin() + static_cast<std::ptrdiff_t>(pending_length_));
    pending_length_ += text.size();
    return *this;
}

Door& Door::write_visible(std::string_view text) {
    if (!live()) return *this;
    return write(visible_text(text));
}

Door& Door::write_piped(std::string_view text) {
    if (!live()) return *this;
    size_t start = 0;
    // "Hi |12Bob" writes "Hi ", sets colour 12 and writes "Bob". A '|' without two digits after
    // it, or with a number pipe_colour does not accept, stays ordinary text.
    for (size_t i = 0; i + 2 < text.size(); ++i) {
        if (text[i] != '|') continue;
        const char high = text[i + 1];
        const char low = text[i + 2];
        if (high < '0' || high > '9' || low < '0' || low > '9') continue;
        const auto changed = pipe_colour((high - '0') * 10 + (low - '0'), current_colour());
        if (!changed) continue;
        if (i > start) write(text.substr(start, i - start));
        set_colour(*changed);
        // The code is three characters long: the next run starts after it, and i moves by two here
        // and by one in the loop.
        start = i + 3;
        i += 2;
    }
    if (start < text.size()) write(text.substr(start));
    return *this;
}

Door& Door::set_colour(Colour colour) {
    if (!live()) return *this;
    // An unchanged colour costs no bytes and no flush unless full_colour_codes asks for every
    // code. A negative current_colour matches no attribute, so the first colour is then sent.
    if (door.current_colour == colour.attribute && !door.full_colour_codes) return *this;
    // The gathered text was written under the old colour and must leave before the new one takes
    // effect.
    flush();
    term_set_colour(colour.attribute);
    return *this;
}

Colour Door::current_colour() const {
    return Colour{static_cast<std::uint8_t>(door.current_colour >= 0 ? door.current_colour : 0x07)};
}

Door& Door::goto_xy(int column, int row) {
    if (!live()) return *this;
    flush();
    // Within 80 by 25, or the larger screen the caller's terminal told of
    // (probe_screen_size); the local screen is 80 by 25.
    const auto [columns, rows] = screen_size();
    // With a probed screen of 132 by 50, column 140 and row 60 become 132 and 50. The upper limit
    // of 255 lets each fit the single byte the AVATAR code has for it.
    column = std::clamp(column, 1, std::clamp(columns, 80, 255));
    row = std::clamp(row, 1, std::clamp(rows, 25, 255));
    // AVATAR takes the row before the column, as raw bytes; ANSI takes the same order as decimal
    // text.
    if (door.user_avatar) {
        const char avatar[] = {0x16, 0x08, static_cast<char>(row), static_cast<char>(column)};
        term_send_raw(avatar, sizeof avatar, 0);
    } else if (door.user_ansi || door.user_rip) {
        write_raw(fmt::format("\x1B[{};{}H", row, column));
    } else {
        // A plain terminal cannot move its cursor, so the local one stays put too and both screens
        // keep agreeing.
        return *this;
    }
    scr_goto(static_cast<uint8_t>(std::min(column, 80)), static_cast<uint8_t>(std::min(row, 25)));
    return *this;
}

void Door::write_raw(std::string_view bytes) {
    flush();
    while (!bytes.empty()) {
        // The length parameter is 16 bits wide, so long data is split: 70000 bytes go out as
        // 32767, 32767 and 4466.
        const size_t piece = std::min<size_t>(bytes.size(), 0x7FFF);
        term_send_raw(bytes.data(), static_cast<uint16_t>(piece), 0);
        bytes.remove_prefix(piece);
    }
}

Door& Door::clear() {
    if (!live()) return *this;
    flush();
    term_clear_screen();
    return *this;
}

// Splits the format so that its literal text may hold pipe colour codes while the formatted values
// may not: values go through write_visible, where "|12" or an escape sequence in a user's name is
// shown, not obeyed. A value cannot complete a code begun in the literal either, as the two are
// written separately.
void Door::print_formatted(fmt::string_view format, fmt::format_args args) {
    if (!live()) return;
    const std::string_view text(format.data(), format.size());
    std::string literal;
    int next_index = 0;
    // An automatic field "{}" (also one nested for a width) with its index
    // made explicit, so that each field can be formatted on its own.
    const auto numbered = [&next_index](std::string_view field) {
        std::string out = "{";
        size_t at = 0;
        // As the first field, "{:>{}}" becomes "{0:>{1}}", and the next automatic field gets index
        // 2. A field that already names its argument keeps that name.
        if (field.empty() || field.front() == ':' || field.front() == '!') out += std::to_string(next_index++);
        while (at < field.size()) {
            if (field[at] == '{' && at + 1 < field.size() && field[at + 1] == '}') {
                out += "{" + std::to_string(next_index++) + "}";
                at += 2;
            } else {
                out += field[at++];
            }
        }
        return out + "}";
    };
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '{' && i + 1 < text.size() && text[i + 1] == '{') {
            literal += '{';
            i += 2;
        } else if (c == '}' && i + 1 < text.size() && text[i + 1] == '}') {
            literal += '}';
            i += 2;
        } else if (c == '{') {
            size_t end = i + 1;
            int depth = 1;
            for (; end < text.size() && depth > 0; ++end) {
                if (text[end] == '{') ++depth;
                if (text[end] == '}') --depth;
            }
            // The loop leaves end one past the closing brace, so the two braces are taken off the
            // length: "{:>5}" at 0 ends at 5 and yields the three characters ":>5".
            const std::string_view field = text.substr(i + 1, end - i - 2);
            write_piped(literal);
            literal.clear();
            write_visible(fmt::vformat(numbered(field), args));
            i = end;
        } else {
            literal += c;
            ++i;
        }
    }
    write_piped(literal);
}

std::string visible_text(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            shown += '^';
            // Flipping bit 0x40 gives the usual caret form: ESC (0x1B) becomes "^[" and DEL (0x7F)
            // "^?". Bytes from 0x80 up pass unchanged, as they are printable characters in code
            // page 437.
            shown += static_cast<char>(byte ^ 0x40);
        } else {
            shown += c;
        }
    }
    return shown;
}

// Turns every way out of the body into an errorlevel. SessionEnded is caught first because a
// caller who hangs up is an ordinary end and must not be logged as a failure.
int run(Door& door_object, const std::function<int(Door&)>& body) {
    try {
        const int errorlevel = body(door_object);
        return door_object.finish(errorlevel);
    } catch (const SessionEnded& ended) {
        return ended.errorlevel();
    } catch (const std::exception& error) {
        return door_object.fail(error.what());
    } catch (...) {
        return door_object.fail("an exception of unknown type");
    }
}

}  // namespace tessavane
