// The C++ kit's screens: a text or art file in the form the caller's
// terminal takes, without its SAUCE record, paged; the lightbar menu; the
// framed box; the terminal's size from its cursor-position report.
#include <gtest/gtest.h>

#include "tessavane/door.hpp"
#include "tessavane/testing.hpp"

namespace {

using namespace std::chrono_literals;
using tessavane::Door;
using tessavane::Shown;
using tessavane::Terminal;
using tessavane::testing::Caller;
using tessavane::testing::Session;

// A SAUCE record of 128 bytes, with `comments` comment lines before it.
std::string sauce(int comments) {
    std::string block;
    if (comments > 0) block = "COMNT" + std::string(64 * comments, 'c');
    // 7 bytes of "SAUCE00", 5 of the title and 116 zeros make the 128 of the record.
    std::string record = "SAUCE00" + std::string("Title") + std::string(128 - 12, '\0');
    // Byte 104 tells how many comment lines stand before the record, so that a reader can find
    // where the COMNT block starts: 5 + 2 * 64 = 133 bytes earlier for two.
    record[104] = static_cast<char>(comments);
    return block + record;
}

// What the caller got from show_file, and what it said.
std::pair<Shown, std::string> shown(Session& session, const std::string& name) {
    Shown result = Shown::all;
    session.run([&](Door& door) {
        result = door.show_file(name);
        return 0;
    });
    // The text is taken after the run, so it also holds whatever the session's end sent; callers
    // search in it rather than compare the whole.
    return {result, session.text()};
}

TEST(ShowFile, TheFormTheTerminalTakesFoundWithoutRegardToCase) {
    struct Case {
        Terminal terminal;
        std::vector<std::string> files;
        std::string name;
        Shown result;
        const char* seen;
    };
    // A name without extension picks the file by terminal: ANSI prefers .ANS and falls back to
    // .ASC, plain takes .ASC although an .ANS is there, and RIP prefers .RIP. A name with its
    // extension finds just that file, in either case of letters.
    for (const Case& c : {Case{Terminal::ansi, {"NEWS.ANS", "NEWS.ASC"}, "NEWS", Shown::all, "ans art"},
                          Case{Terminal::plain, {"NEWS.ANS", "NEWS.ASC"}, "NEWS", Shown::all, "asc text"},
                          Case{Terminal::ansi, {"news.asc"}, "NEWS", Shown::all, "asc text"},
                          Case{Terminal::rip, {"NEWS.RIP", "NEWS.ANS"}, "NEWS", Shown::all, "rip scene"},
                          Case{Terminal::ansi, {"NEWS.ANS"}, "news.ans", Shown::all, "ans art"},
                          Case{Terminal::ansi, {"OTHER.ASC"}, "NEWS", Shown::not_found, ""}}) {
        Session session({.terminal = c.terminal});
        for (const auto& file : c.files) {
            // The content names the form it stands for, so the text seen tells which file was
            // chosen. A lower-case news.asc matches neither test and gets the plain text, as it
            // should.
            std::string content = file.find("ANS") != std::string::npos ? "ans art" : file.find("RIP") != std::string::npos ? "rip scene" : "asc text";
            session.file(file, content);
        }
        const auto [result, text] = shown(session, c.name);
        EXPECT_EQ(result, c.result) << c.name;
        // An empty string is found in any text, so the case without a file checks only the result.
        if (*c.seen != '\0') {
            EXPECT_NE(text.find(c.seen), std::string::npos) << text;
        }
    }
}

TEST(ShowFile, TheSauceRecordAndWhatFollowsTheEndMarkAreLeftOut) {
    struct Case {
        const char* what;
        std::string file;
        std::string content;
        std::string shown;
    };
    // The record is dropped with or without an end mark before it, and its comment block goes with
    // it. In the Avatar file the first 0x1A is the colour argument of the 0x16 0x01 sequence and
    // must go out; only the second one ends the text.
    for (const Case& c : {Case{"sauce", "A.ANS", "art\r\n" + sauce(0), "art\r\n"},
                          Case{"sauce_with_comments", "A.ANS", "art\x1A" + sauce(2), "art"},
                          Case{"end_mark_without_sauce", "A.ASC", "text\x1Ajunk", "text"},
                          Case{"avatar_keeps_a_code_byte", "A.AVT", std::string("x\x16\x01\x1Ay\x1A") + sauce(0),
                               std::string("x\x16\x01\x1Ay")}}) {
        Session session({.terminal = Terminal::ansi});
        session.file(c.file, c.content);
        size_t before = 0;
        std::string got;
        session.run([&](Door& door) {
            before = session.output().size();
            door.show_file(c.file);
            // Taken inside the body, before the session's end adds its own output, so that the
            // comparison can be exact.
            got = session.output().substr(before);
            return 0;
        });
        EXPECT_EQ(got, c.shown) << c.what;
    }
}

std::string lines(int count) {
    std::string text;
    for (int i = 1; i <= count; ++i) text += "line " + std::to_string(i) + "\r\n";
    return text;
}

TEST(ShowFile, PagesAtTheMorePromptOfAFullScreen) {
    struct Case {
        const char* what;
        std::vector<std::string> answers;  // one at each prompt's wait
        Shown result;
        int last_line;
        int prompts;
    };
    for (const Case& c : {Case{"stop", {"n"}, Shown::stopped, 23, 1}, Case{"go_on", {"\r", "Y"}, Shown::all, 50, 2},
                          Case{"non_stop", {"="}, Shown::all, 50, 1},
                          Case{"other_keys_wait", {"x", "y", "\r"}, Shown::all, 50, 2}}) {
        Session session({.screen_rows = 24});
        session.file("LONG.ASC", lines(50));
        // Each answer is typed as a step of its own, because a key that already waits while lines
        // go out would stop the file instead of answering a prompt.
        for (const auto& answer : c.answers) session.type(answer);
        Shown result = Shown::all;
        session.run([&](Door& door) {
            result = door.show_file("LONG");
            return 0;
        });
        const std::string text = session.text();
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_NE(text.find("line " + std::to_string(c.last_line) + "\n"), std::string::npos) << c.what;
        EXPECT_EQ(text.find("line " + std::to_string(c.last_line + 1) + "\n"), std::string::npos) << c.what;
        size_t prompts = 0;
        // Moving on by one from each match keeps the search from finding the same prompt again.
        for (size_t at = 0; (at = text.find("Continue? [Y/n/=]", at)) != std::string::npos; ++at) ++prompts;
        EXPECT_EQ(prompts, static_cast<size_t>(c.prompts)) << c.what;
    }
}

TEST(ShowFile, AKeyWhileItGoesOutStopsIt) {
    Session session({.screen_rows = 24});
    session.file("LONG.ASC", lines(10));
    // Typed in one piece, so that the b is already waiting when show_file starts.
    session.type("ab");
    Shown result = Shown::all;
    session.run([&](Door& door) {
        door.key();  // takes the a; the b waits
        result = door.show_file("LONG");
        return 0;
    });
    EXPECT_EQ(result, Shown::stopped);
    // The waiting key is noticed before the second line goes out, not just at a page's end; ten
    // lines would never reach a prompt on 24 rows.
    EXPECT_EQ(session.text().find("line 2"), std::string::npos) << session.text();
}

struct MenuCase {
    const char* what;
    Terminal terminal;
    std::string keys;
    // The item's index from 0, or empty when the caller chose nothing.
    std::optional<std::size_t> chosen;
};

class Menu : public ::testing::TestWithParam<MenuCase> {};

TEST_P(Menu, ChoosesByBarHotkeyOrNumber) {
    const MenuCase& c = GetParam();
    Session session({.terminal = c.terminal});
    // The pause lets a lone Escape be told from the start of an arrow key, and keeps the script
    // from running out, which would end the session as a lost carrier. It stays well below the
    // menu's time-out of 30 seconds.
    session.type(c.keys).pause(1s);
    // 99 is neither an item nor empty, so a menu that never set the result fails in the Escape
    // case too.
    std::optional<std::size_t> chosen = 99;
    session.run([&](Door& door) {
        chosen = door.menu({{"Play", 'P'}, {"Scores", 'S'}, {"Help"}, {"Quit", 'Q'}},
                           {.column = 5, .row = 3, .timeout = 30s});
        return 0;
    });
    EXPECT_EQ(chosen, c.chosen);
}

// The bar starts on item 0 and wraps both ways: Up goes to 3, and four Downs go 1, 2, 3, 0.
// Hotkeys work in lower case and without Enter. On the plain terminal only Help, which has no
// hotkey, answers to its number: of "23" the 2 is passed over, since Scores has its S, and the 3
// chooses index 2.
INSTANTIATE_TEST_SUITE_P(
    Keys, Menu,
    ::testing::Values(MenuCase{"enter_on_the_first", Terminal::ansi, "\r", 0},
                      MenuCase{"down_down_enter", Terminal::ansi, "\x1B[B\x1B[B\r", 2},
                      MenuCase{"up_wraps", Terminal::ansi, "\x1B[A\r", 3},
                      MenuCase{"down_wraps", Terminal::ansi, "\x1B[B\x1B[B\x1B[B\x1B[B\r", 0},
                      MenuCase{"end_then_home", Terminal::ansi, "\x1B[F\x1B[H\r", 0},
                      MenuCase{"hotkey", Terminal::ansi, "s", 1},
                      MenuCase{"escape", Terminal::ansi, "\x1B", std::nullopt},
                      MenuCase{"plain_hotkey", Terminal::plain, "q", 3},
                      MenuCase{"plain_number_of_an_item_without_hotkey", Terminal::plain, "23", 2}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(Menu, TheBarIsDrawnInItsColourAndATimeOutChoosesNothing) {
    Session session({.terminal = Terminal::ansi});
    // Down puts the bar on Scores, then 40 seconds of silence outlast the menu's 30.
    session.type("\x1B[B").pause(40s);
    std::optional<std::size_t> chosen = 99;
    session.run([&](Door& door) {
        chosen = door.menu({{"Play", 'P'}, {"Scores", 'S'}}, {.column = 5, .row = 3, .timeout = 30s});
        EXPECT_EQ(session.screen_row(3), "    Play");
        EXPECT_EQ(session.screen_row(4), "    Scores");
        EXPECT_EQ(session.screen_colour(5, 4).attribute, 0x1F);
        // The item the bar has left must be drawn again in the normal colour.
        EXPECT_EQ(session.screen_colour(5, 3).attribute, 0x07);
        // "Scores" has six letters from column 5, so the bar's last cell is 5 + 6 - 1 = 10.
        EXPECT_EQ(session.screen_colour(10, 4).attribute, 0x1F) << "the bar is as wide as the longest item";
        return 0;
    });
    EXPECT_EQ(chosen, std::nullopt);
}

TEST(Box, FramedWithItsTitleInTheTopEdge) {
    Session session({.terminal = Terminal::ansi});
    session.run([&](Door& door) {
        door.clear();
        // Column 3, row 2, 12 wide and 4 high, frame included: columns 3 to 14 and rows 2 to 5,
        // with 10 by 2 cells inside.
        door.box(3, 2, 12, 4, "Scores", {.frame = tessavane::colour("bright cyan"), .title_colour = tessavane::colour("yellow")});
        // Written without placing the cursor: box() leaves it on the first cell inside, column 4
        // of row 3.
        door << "in";
        door.flush();
        EXPECT_EQ(session.screen_row(2), "  \xDA\xC4 Scores \xC4\xBF");
        EXPECT_EQ(session.screen_row(3), "  \xB3in        \xB3");
        EXPECT_EQ(session.screen_row(5), "  \xC0\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xD9");
        EXPECT_EQ(session.screen_colour(3, 2).attribute, 0x0B);
        // Corner, line and blank fill columns 3 to 5, so column 6 is the S of the title.
        EXPECT_EQ(session.screen_colour(6, 2).attribute, 0x06);
        return 0;
    });
}

TEST(ScreenSize, FromTheTerminalsCursorPositionReport) {
    struct Case {
        const char* what;
        Terminal terminal;
        std::string answer;
        std::optional<std::pair<int, int>> size;
        std::pair<int, int> kept;
    };
    // The report gives the row first and the size has the columns first, so 40;132 becomes 132 by
    // 40. Letters and another escape sequence ahead of the report do not hide it. Without an
    // answer the size is empty and screen_size() stays at 80 by 24.
    for (const Case& c : {Case{"answer", Terminal::ansi, "\x1B[40;132R", std::pair{132, 40}, {132, 40}},
                          Case{"keys_before_it", Terminal::ansi, "ab\x1B[x\x1B[50;100R", std::pair{100, 50}, {100, 50}},
                          Case{"no_answer", Terminal::ansi, "", std::nullopt, {80, 24}},
                          Case{"plain_terminal", Terminal::plain, "\x1B[40;132R", std::nullopt, {80, 24}}}) {
        Session session({.terminal = c.terminal, .screen_rows = 24});
        if (!c.answer.empty()) session.type(c.answer);
        // Longer than the probe's 2 seconds, so that a missing answer ends in its time-out and not
        // in the end of the script.
        session.pause(5s);
        std::optional<std::pair<int, int>> size;
        std::pair<int, int> kept;
        size_t before = 0;
        session.run([&](Door& door) {
            before = session.output().size();
            size = door.probe_screen_size(2s);
            kept = door.screen_size();
            return 0;
        });
        EXPECT_EQ(size, c.size) << c.what;
        EXPECT_EQ(kept, c.kept) << c.what;
        const bool asked = session.output().find("\x1B[6n", before) != std::string::npos;
        // A plain terminal would show the query as stray characters, so it must not be sent one.
        EXPECT_EQ(asked, c.terminal != Terminal::plain) << c.what;
    }
}

}  // namespace

namespace {

// The cursor reaches the whole of a larger screen the terminal told of;
// without that, 80 by 25.
TEST(Screens, TheCursorGoesAsFarAsTheCallersScreen) {
    for (const bool probed : {false, true}) {
        Session session({.terminal = Terminal::ansi, .screen_rows = 24});
        if (probed) session.type("\x1B[40;132R");
        session.pause(5s);
        size_t before = 0;
        session.run([&](Door& door) {
            // Probed before the output is measured, so that only the two cursor moves are
            // compared.
            if (probed) door.probe_screen_size(2s);
            before = session.output().size();
            door.goto_xy(120, 38);
            // Beyond both screens: it is held at 132, 40 after the probe and at 80, 25 without it.
            // The move before it fits only the probed screen.
            door.goto_xy(200, 60);
            return 0;
        });
        const std::string sent = session.output().substr(before);
        EXPECT_NE(sent.find(probed ? "\x1B[38;120H\x1B[40;132H" : "\x1B[25;80H\x1B[25;80H"), std::string::npos)
            << probed;
    }
}

}  // namespace
