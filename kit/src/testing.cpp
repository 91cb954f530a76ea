// The kit's in-process test session: the runtime's test doubles (a driven
// clock, a capturing serial driver, a screen of cells, a scripted keyboard,
// an empty environment) put in place of the machine, a drop file and
// door.cfg in a directory of the session's own, and a script that the
// door's waits play out.
#include "tessavane/testing.hpp"

#include <deque>
#include <fstream>
#include <random>
#include <sstream>
#include <variant>

#include "door/core/startup.h"
#include "platform/testing/capture_serial.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/fake_environment.h"
#include "platform/testing/headless_video.h"
#include "platform/testing/scripted_keyboard.h"

namespace tessavane::testing {

namespace {

// Plays a caller's visit to a door without a terminal, line or real clock. The session's calls
// queue steps; `run` writes the drop file and configuration, installs the doubles and runs the
// door, and the clock's release callback then feeds one step at a time into the serial line, the
// keyboard or the clock. What the door sent, drew and wrote can be read back until the session is
// destroyed. Configuration and steps have to be given before `run`, which takes them as they
// stand.
struct Typed { std::string bytes; };
struct SysopKey { std::uint16_t code; };
struct Pause { std::chrono::seconds seconds; };
struct HangUp {};
using Step = std::variant<Typed, SysopKey, Pause, HangUp>;

// A false result without an error means the name is already taken, so the loop draws another
// number; a real error throws.
std::filesystem::path make_directory() {
    std::random_device random;
    const auto base = std::filesystem::temp_directory_path();
    for (;;) {
        const auto path = base / ("tessavane-door-test-" + std::to_string(random()));
        std::error_code error;
        if (std::filesystem::create_directory(path, error)) {
            // The session's files are its user's alone, whatever the umask.
            std::filesystem::permissions(path, std::filesystem::perms::owner_all, error);
            if (error) throw std::filesystem::filesystem_error("cannot make the session's directory", path, error);
            return path;
        }
        if (error) throw std::filesystem::filesystem_error("cannot make the session's directory", path, error);
    }
}

// A file that cannot be opened gives an empty string, not an error.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

const char* graphics_word(Terminal terminal) {
    switch (terminal) {
        case Terminal::plain: return "NG";
        case Terminal::rip: return "RIP";
        default: return "GR";  // DOOR.SYS has no word for AVATAR: the caller gets ANSI
    }
}

}  // namespace

std::string door_sys(const Caller& c) {
    const std::string speed = "38400";
    const std::vector<std::string> lines = {
        "COM1:", speed, "8", std::to_string(c.node), speed, "Y", "Y", "Y", "Y", c.name,                  // 1-10
        c.location, "555-1212", "555-1213", "SECRET", std::to_string(c.security), "12",                  // 11-16
        "12-01-26", std::to_string(c.minutes * 60), std::to_string(c.minutes), graphics_word(c.terminal),  // 17-20
        std::to_string(c.screen_rows), "Y", "1,2,3", "7", "12-31-27", "42", "Z", "3", "4", "100",        // 21-30
        "9999", "01-02-90", "C:\\BBS\\", "C:\\BBS\\", "Sysop", c.alias,                                  // 31-36
        "00:00", "Y", "Y", "Y", "14", "0", "10:00", "09:00", "32768", "0", "5", "10", "", "0", "7", "0"};  // 37-52
    std::string text;
    for (const auto& line : lines) text += line + "\r\n";
    return text;
}

// The doubles live on the heap with the session's data, because the platform and the clock's
// callback hold plain pointers to them.
struct Session::Impl {
    Caller caller;
    std::vector<std::string> arguments;
    std::filesystem::path directory;
    std::deque<Step> script;
    std::string config = "NoSysopSocket\r\n";
    ScopedFakeClock fake;
    FakeEnvironment environment;
    HeadlessVideo video;
    ScriptedKeyboard keyboard;
    CaptureSerial line;

    int waits_seen = 0;

    // At each wait of the door for input: the next step once what came
    // before is read. Waits for output or a drain take no step.
    void on_wait() {
        // The callback can come without a new counted wait; comparing the counts keeps such a call
        // from using up a step.
        if (fake.clock.waits == waits_seen) return;
        waits_seen = fake.clock.waits;
        if (!line.input.empty() || !keyboard.keys.empty() || !line.carrier) return;
        // A door still waiting after the last step loses its carrier, so a script that is too
        // short ends the call instead of waiting for ever.
        if (script.empty()) {
            line.carrier = false;
            return;
        }
        const Step step = std::move(script.front());
        script.pop_front();
        if (const auto* typed = std::get_if<Typed>(&step))
            line.input.insert(line.input.end(), typed->bytes.begin(), typed->bytes.end());
        else if (const auto* key = std::get_if<SysopKey>(&step))
            keyboard.keys.push_back(key->code);
        else if (const auto* pause = std::get_if<Pause>(&step))
            fake.clock.advance_seconds(pause->seconds.count());
        else
            line.carrier = false;
    }
};

Session::Session(Caller caller, std::vector<std::string> arguments) : impl_(std::make_unique<Impl>()) {
    impl_->caller = std::move(caller);
    impl_->arguments = std::move(arguments);
    // The directory is made here, not in `run`, so that `file` can put screens and data in it
    // beforehand.
    impl_->directory = make_directory();
    impl_->fake.clock.on_release = [impl = impl_.get()] { impl->on_wait(); };
}

// The runtime is reset while the doubles are still in place, and they are unhooked before `impl_`
// frees them. Errors in removing the directory are ignored, as a destructor must not throw.
Session::~Session() {
    door_reset_runtime();
    plat_set_video(nullptr);
    plat_set_keyboard(nullptr);
    plat_set_serial_driver(nullptr);
    std::error_code ignored;
    std::filesystem::remove_all(impl_->directory, ignored);
}

// The bytes are copied and arrive together as one step; the next step waits until they are read.
Session& Session::type(std::string_view bytes) {
    impl_->script.emplace_back(Typed{std::string(bytes)});
    return *this;
}

Session& Session::sysop_key(std::uint16_t pc_key) {
    impl_->script.emplace_back(SysopKey{pc_key});
    return *this;
}

Session& Session::pause(std::chrono::seconds seconds) {
    impl_->script.emplace_back(Pause{seconds});
    return *this;
}

Session& Session::hang_up() {
    impl_->script.emplace_back(HangUp{});
    return *this;
}

// Text is appended as given after the default line, so the caller supplies the line ends.
Session& Session::config(std::string_view text) {
    impl_->config += std::string(text);
    return *this;
}

// Replaces a file of the same name. `run` writes DOOR.SYS and door.cfg itself, over what was put
// there.
Session& Session::file(const std::string& name, std::string_view content) {
    std::ofstream out(impl_->directory / name, std::ios::binary);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    return *this;
}

int Session::run(const std::function<int(Door&)>& body, const DoorInfo& info) {
    file("DOOR.SYS", door_sys(impl_->caller));
    file("door.cfg", impl_->config);
    door_reset_runtime();
    plat_set_video(&impl_->video);
    plat_set_keyboard(&impl_->keyboard);
    plat_set_serial_driver(&impl_->line);

    // The door runs in its directory, as a BBS starts it.
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(impl_->directory);
    // Declared before the door object and so destroyed after it: the door's own clean-up still
    // runs in the session's directory, and an exception restores the old one too.
    struct BackTo {
        std::filesystem::path path;
        ~BackTo() {
            std::error_code ignored;
            std::filesystem::current_path(path, ignored);
        }
    } back_to{previous};

    std::vector<std::string> argument_text = {info.name, "DOOR.SYS"};
    argument_text.insert(argument_text.end(), impl_->arguments.begin(), impl_->arguments.end());
    // The pointers lead into `argument_text`, which must not grow from here on. The closing null
    // is not part of the argument count.
    std::vector<char*> argv;
    for (auto& argument : argument_text) argv.push_back(argument.data());
    argv.push_back(nullptr);
    Door door_object(static_cast<int>(argument_text.size()), argv.data(), info);
    return tessavane::run(door_object, body);
}

const std::string& Session::output() const { return impl_->line.sent; }

// Colour and cursor codes, form feeds and carriage returns are left out and line feeds kept: ESC
// `[1;33mHi` with CR LF becomes `Hi` and a line feed.
std::string Session::text() const {
    const std::string& bytes = impl_->line.sent;
    std::string text;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '\x1B' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
            i += 2;
            while (i < bytes.size() && !(bytes[i] >= 0x40 && bytes[i] <= 0x7E)) ++i;
        } else if (c == '\x16' && i + 1 < bytes.size()) {
            // AVATAR: ^V ^A colour, ^V ^H row column, ^V and one byte for the rest.
            const char command = bytes[i + 1];
            // These steps stop on the code's last byte, and the loop's own `++i` passes it: a
            // colour code takes 3 bytes in all, a position 4.
            i += command == '\x01' ? 2 : command == '\x08' ? 3 : 1;
        } else if (c == '\x0C') {
            continue;
        } else if (c == '\r') {
            continue;
        } else {
            text += c;
        }
    }
    return text;
}

// Rows count from 1 here and from 0 in the video double. Blanks at the end are trimmed, those at
// the start stay.
std::string Session::screen_row(int row) const {
    if (row < 1 || row > 25) return {};
    std::string text = impl_->video.text(0, row - 1, 80);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
    return text;
}

char Session::screen_char(int column, int row) const {
    if (column < 1 || column > 80 || row < 1 || row > 25) return 0;
    return static_cast<char>(impl_->video.char_at(column - 1, row - 1));
}

// A place off the 80 by 25 screen gives a default colour, not an error.
Colour Session::screen_colour(int column, int row) const {
    if (column < 1 || column > 80 || row < 1 || row > 25) return {};
    return Colour{impl_->video.attr_at(column - 1, row - 1)};
}

std::string Session::log() const { return read_file(impl_->directory / "DOOR.LOG"); }

std::string Session::drop_file() const { return read_file(impl_->directory / "DOOR.SYS"); }

const std::filesystem::path& Session::directory() const { return impl_->directory; }

// Read from the driven clock, so it does not tell how long the test really took.
std::chrono::milliseconds Session::elapsed() const { return std::chrono::milliseconds(impl_->fake.clock.ms); }

}  // namespace tessavane::testing
