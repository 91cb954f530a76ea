// The C++ door kit's screens: text and art files with paging, the lightbar
// menu and the framed box.
#include <algorithm>
#include <filesystem>

#include "door/core/door_control.h"
#include "door/util/files.h"
#include "tessavane/door.hpp"

namespace tessavane {

namespace {

// Turns a file name, a list of items or a rectangle into output on the caller's terminal. A screen
// file goes from its name to a found path, then to bytes without trailing data, and out line by
// line with stops for a key. The menu and the box draw at given positions and settle colour and
// cursor before they return. Nothing is sent once the door is no longer live.
constexpr char kEndOfFile = '\x1A';
constexpr std::size_t kSauceSize = 128;
constexpr std::size_t kCommentLine = 64;

// The file `name` in its directory, found as it is or without regard to
// letter case; empty when there is none.
std::string find_file(const std::filesystem::path& name) {
    // The exact name goes first, so the directory is scanned only when that fails. A directory
    // that cannot be read ends in the same empty result as one without a match.
    std::error_code error;
    if (std::filesystem::is_regular_file(name, error)) return name.string();
    const std::filesystem::path directory = name.has_parent_path() ? name.parent_path() : std::filesystem::path(".");
    const std::string wanted = name.filename().string();
    const auto fold = [](std::string text) {
        for (char& c : text)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        return text;
    };
    const std::string folded = fold(wanted);
    for (std::filesystem::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
        const std::string candidate = it->path().filename().string();
        if (fold(candidate) == folded) return (directory / candidate).string();
    }
    return {};
}

// The art without its SAUCE record (and the comment block before it) and
// without what follows DOS's end-of-file mark. In AVATAR and RIP a 0x1A can
// be part of a code, so there only a last one goes.
std::string_view art_of(std::string_view file, bool end_mark_ends_text) {
    // The record goes before the end mark is looked for: a mark standing just before the record
    // becomes the last byte only then, which the AVATAR and RIP case needs. The size test keeps
    // the subtraction from wrapping.
    if (file.size() >= kSauceSize && file.substr(file.size() - kSauceSize, 7) == "SAUCE00") {
        std::size_t end = file.size() - kSauceSize;
        // Byte 104 of the record counts the comment lines, and the cast keeps counts above 127
        // positive. A count of 2 makes a block of 5 + 64 * 2 = 133 bytes.
        const auto comments = static_cast<unsigned char>(file[end + 104]);
        const std::size_t block = 5 + kCommentLine * comments;
        if (comments > 0 && end >= block && file.substr(end - block, 5) == "COMNT") end -= block;
        file = file.substr(0, end);
    }
    if (end_mark_ends_text) {
        if (const std::size_t mark = file.find(kEndOfFile); mark != std::string_view::npos) file = file.substr(0, mark);
    } else if (!file.empty() && file.back() == kEndOfFile) {
        file.remove_suffix(1);
    }
    return file;
}

// The dot stays: `intro.Rip` gives `.RIP`, so a file found in another letter case is still told by
// its kind.
std::string upper_extension(const std::filesystem::path& path) {
    std::string extension = path.extension().string();
    for (char& c : extension)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return extension;
}

bool folded_equal(char a, char b) {
    const auto fold = [](char x) { return x >= 'a' && x <= 'z' ? static_cast<char>(x - 'a' + 'A') : x; };
    return fold(a) == fold(b);
}

}  // namespace

// A name with an extension is tried alone. Without one, the kinds the terminal takes are tried in
// the order below, with .ASC last; if the first file found cannot be read, no later kind is tried.
Shown Door::show_file(std::string_view name) {
    if (!live()) return Shown::stopped;
    const std::filesystem::path given{std::string(name)};
    std::vector<std::string> candidates;
    if (given.has_extension()) {
        candidates.push_back(given.string());
    } else {
        if (door.user_rip) candidates.push_back(given.string() + ".RIP");
        if (door.user_avatar) candidates.push_back(given.string() + ".AVT");
        if (door.user_ansi || door.user_avatar) candidates.push_back(given.string() + ".ANS");
        candidates.push_back(given.string() + ".ASC");
    }
    std::string path;
    for (const auto& candidate : candidates)
        if (path = find_file(candidate); !path.empty()) break;
    std::string content;
    if (path.empty() || !file_read_bounded(path.c_str(), TEXT_FILE_READ_LIMIT, content)) return Shown::not_found;
    const std::string extension = upper_extension(path);
    const std::string_view art = art_of(content, extension != ".AVT" && extension != ".RIP");

    // RIP scenes are drawn, not scrolled: they are never paged.
    bool pausing = door.page_pausing != 0 && extension != ".RIP";
    // One row is kept for the prompt: 25 rows give pages of 24 lines. The lower bound of 2 leaves
    // at least one line to a page.
    const int page_rows = std::max(2, screen_size().second) - 1;
    int rows = 0;
    std::size_t at = 0;
    while (at < art.size()) {
        const std::size_t line_end = art.find('\n', at);
        const std::size_t end = line_end == std::string_view::npos ? art.size() : line_end + 1;
        write(art.substr(at, end - at));
        at = end;
        if (line_end == std::string_view::npos) break;
        if (key(std::chrono::milliseconds(0))) {
            flush();
            return Shown::stopped;
        }
        // No prompt comes when nothing follows, so art of exactly 24 lines on 25 rows ends without
        // a question.
        if (!pausing || ++rows < page_rows || at >= art.size()) continue;
        rows = 0;
        const Colour colour = current_colour();
        const std::string prompt = door.page_prompt_text != nullptr ? door.page_prompt_text : "Continue? [Y/n/=]";
        set_colour(Colour{door.page_prompt_colour});
        write(prompt);
        std::optional<Key> answer;
        for (;;) {
            answer = key();
            if (!answer) continue;
            if (answer->is(KeyName::enter) || answer->is(door.page_prompt_yes_key) ||
                answer->is(door.page_prompt_stop_key) || answer->is(door.page_prompt_nonstop_key) ||
                answer->is(KeyName::escape))
                break;
        }
        // Blanks overwrite the prompt so the next line of art starts in its place. The art's
        // colour is put back afterwards, since later lines may rely on a colour set earlier.
        write("\r" + std::string(prompt.size(), ' ') + "\r");
        set_colour(colour);
        if (answer->is(door.page_prompt_stop_key) || answer->is(KeyName::escape)) return Shown::stopped;
        if (answer->is(door.page_prompt_nonstop_key)) pausing = false;
    }
    flush();
    return Shown::all;
}

// Gives an index into `items`, or nothing on Escape, a wait without a key, an empty list or a door
// that is not live. The timeout is passed to each wait anew, so it does not limit the whole menu.
std::optional<std::size_t> Door::menu(const std::vector<MenuItem>& items, const MenuOptions& options) {
    if (!live() || items.empty()) return std::nullopt;
    const auto by_hotkey = [&items](const Key& pressed) -> std::optional<std::size_t> {
        if (!pressed.printable()) return std::nullopt;
        for (std::size_t i = 0; i < items.size(); ++i)
            if (items[i].hotkey != 0 && folded_equal(items[i].hotkey, pressed.character)) return i;
        return std::nullopt;
    };
    if (!door.user_ansi && !door.user_avatar && !door.user_rip) {
        // A numbered list; an item without a hotkey of its own is chosen by its number.
        for (std::size_t i = 0; i < items.size(); ++i) {
            // The number is the place in the list, not a count of items without hotkeys: with Q on
            // the first of three, the labels are Q, 2 and 3. Places past nine get none.
            const char hotkey = items[i].hotkey != 0 ? items[i].hotkey : i < 9 ? static_cast<char>('1' + i) : 0;
            if (hotkey != 0) write(std::string("[") + hotkey + "] ");
            write(items[i].text);
            write("\r\n");
        }
        for (;;) {
            const auto pressed = key(options.timeout);
            if (!pressed || pressed->is(KeyName::escape)) return std::nullopt;
            if (const auto chosen = by_hotkey(*pressed)) return chosen;
            if (pressed->printable() && pressed->character >= '1' && pressed->character <= '9') {
                const auto index = static_cast<std::size_t>(pressed->character - '1');
                if (index < items.size() && items[index].hotkey == 0) return index;
            }
        }
    }
    std::size_t width = static_cast<std::size_t>(std::max(options.width, 0));
    if (width == 0)
        for (const auto& item : items) width = std::max(width, item.text.size());
    const Colour before = current_colour();
    // Cutting or padding to one width makes the bar equally long everywhere and lets a redraw
    // cover the old cells.
    const auto draw = [&](std::size_t index, bool lit) {
        goto_xy(options.column, options.row + static_cast<int>(index));
        set_colour(lit ? options.highlight : options.normal);
        std::string text = items[index].text.substr(0, width);
        text.resize(width, ' ');
        write(text);
    };
    // The list is not empty here, so `size() - 1` cannot wrap; a start past the end becomes the
    // last item.
    std::size_t selected = std::min(options.selected, items.size() - 1);
    for (std::size_t i = 0; i < items.size(); ++i) draw(i, i == selected);
    // The exits of the loop below go through here, so the old colour returns and the cursor lands
    // under the last item.
    const auto done = [&](std::optional<std::size_t> chosen) {
        set_colour(before);
        goto_xy(options.column, options.row + static_cast<int>(items.size()));
        return chosen;
    };
    for (;;) {
        const auto pressed = key(options.timeout);
        if (!pressed || pressed->is(KeyName::escape)) return done(std::nullopt);
        if (pressed->is(KeyName::enter)) return done(selected);
        if (const auto chosen = by_hotkey(*pressed)) {
            if (*chosen != selected) {
                draw(selected, false);
                draw(*chosen, true);
            }
            return done(chosen);
        }
        std::size_t next = selected;
        if (pressed->is(KeyName::up) || pressed->is(KeyName::left))
            next = selected == 0 ? items.size() - 1 : selected - 1;
        else if (pressed->is(KeyName::down) || pressed->is(KeyName::right))
            next = selected + 1 == items.size() ? 0 : selected + 1;
        else if (pressed->is(KeyName::home))
            next = 0;
        else if (pressed->is(KeyName::end))
            next = items.size() - 1;
        // Keys that move nothing, such as Home on the first item, cause no redraw.
        if (next == selected) continue;
        draw(selected, false);
        draw(next, true);
        selected = next;
    }
}

// The size includes the frame, so a width of 20 leaves 18 cells inside; sizes under 2 are raised
// to 2 to hold the corners. The cursor ends one cell in from the top left corner.
Door& Door::box(int column, int row, int width, int height, std::string_view title, const BoxOptions& options) {
    if (!live()) return *this;
    width = std::max(width, 2);
    height = std::max(height, 2);
    const Colour before = current_colour();
    const auto inner = static_cast<std::size_t>(width - 2);
    // The cut leaves room for a space on both sides. In 18 cells `Menu` takes 6 and leaves 6 on
    // either side; an odd cell goes to the right.
    std::string shown_title = title.empty() ? std::string() : " " + std::string(title.substr(0, inner > 2 ? inner - 2 : 0)) + " ";
    if (shown_title.size() > inner) shown_title.clear();
    const std::size_t before_title = (inner - shown_title.size()) / 2;
    goto_xy(column, row);
    set_colour(options.frame);
    write("\xDA" + std::string(before_title, '\xC4'));
    if (!shown_title.empty()) {
        set_colour(options.title_colour);
        write(shown_title);
        set_colour(options.frame);
    }
    write(std::string(inner - before_title - shown_title.size(), '\xC4') + "\xBF");
    for (int r = 1; r < height - 1; ++r) {
        goto_xy(column, row + r);
        write("\xB3");
        if (options.fill) {
            set_colour(options.inside);
            write(std::string(inner, ' '));
            set_colour(options.frame);
        } else {
            // Without fill the cursor jumps to the right edge, so what stands inside the box is
            // kept.
            goto_xy(column + width - 1, row + r);
        }
        write("\xB3");
    }
    goto_xy(column, row + height - 1);
    write("\xC0" + std::string(inner, '\xC4') + "\xD9");
    set_colour(options.fill ? options.inside : before);
    goto_xy(column + 1, row + 1);
    return flush();
}

}  // namespace tessavane
