/*
 * Checks the console's text output on an in-memory back end: starting in a video mode, control
 * characters, wrapping, scrolling, windows, cursor handling and formatted printing. Tests write
 * through the console and then read the back end's cells and cursor, sometimes changing these
 * directly to play the part of other code. Window and cursor arguments are 1-based, hardware
 * positions 0-based. A separate group compares scrolling that is held back with a simple model
 * that scrolls at every line.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door/console/boxes.h"
#include "door/console/screen.h"
#include "door/util/timer.h"
#include "platform/testing/headless_video.h"
#include "platform/video.h"

namespace {

// The headless back end is built at compile time: it must still start as a
// freshly set text mode does, every cell a blank in attribute 7. This test
// comes first, before any other has drawn on the program's back end.
constinit HeadlessVideo constant_video;

// With no back end set, plat_video() gives the program's own one, and it must look the same as the
// constant-initialised object. The cast gives both pointers one type, which the braced list needs.
TEST(HeadlessBackEnd, StartsBlankInModeThree) {
    plat_set_video(nullptr);
    for (PlatformVideo* video : {&plat_video(), static_cast<PlatformVideo*>(&constant_video)}) {
        EXPECT_EQ(video->mode(), 3);
        EXPECT_EQ(video->cursor_shape(), 0x0607);
        const uint8_t* cells = video->memory();
        int wrong = 0;
        for (int i = 0; i < VIDEO_BYTES; i += 2) wrong += cells[i] != ' ' || cells[i + 1] != 0x07;
        EXPECT_EQ(wrong, 0);
    }
}

// Counts mode sets so a kept mode can be told from a mode set to itself.
class CountingVideo : public HeadlessVideo {
public:
    // The count goes up before the base class does the real work, so the mode still changes as it
    // would without the counter.
    void set_mode(uint8_t mode) override {
        ++mode_sets;
        HeadlessVideo::set_mode(mode);
    }
    int mode_sets = 0;
};

// The back end is installed before the console starts and detached before the member is destroyed.
// Every test thus begins with a full-screen window, attribute 7, scrolling on and the cursor in
// the top left corner.
class ConsoleScreen : public ::testing::Test {
protected:
    void SetUp() override {
        scr_reset_state();
        sys_set_multitasker(MULTITASKER_NONE);
        plat_set_video(&video);
        scr_init();
    }
    void TearDown() override {
        scr_reset_state();
        plat_set_video(nullptr);
    }

    // Characters of screen row y (0-based) from column x0 to x1 inclusive.
    std::string row_text(int y, int x0 = 0, int x1 = VIDEO_COLUMNS - 1) const { return video.text(x0, y, x1 - x0 + 1); }
    // Writes the cells directly, past the console, so neither the console's attribute nor its
    // cursor changes.
    void fill_screen(uint8_t character, uint8_t attribute) {
        for (int i = 0; i < VIDEO_BYTES; i += 2) {
            video.cells[i] = character;
            video.cells[i + 1] = attribute;
        }
    }
    void expect_hardware_cursor(int column, int row) const {
        EXPECT_EQ(video.cursor_column, column);
        EXPECT_EQ(video.cursor_row, row);
    }

    CountingVideo video;
};

struct ModeCase {
    uint8_t start_mode;
    uint8_t final_mode;
    int mode_sets;  // 0: the mode was kept and the console cleared the old picture
};

class ConsoleScreenInit : public ::testing::TestWithParam<ModeCase> {};

// The old picture, a hidden cursor and an odd cursor position are planted first, so that each
// later check fails if the start leaves one of them alone. The outcome must be the same whether
// the mode was kept or set.
TEST_P(ConsoleScreenInit, KeepsOrSetsTheModeAndClearsWhenKept) {
    const ModeCase& c = GetParam();
    CountingVideo video;
    // Assigning the field does not go through set_mode, so the counter still stands at 0 when the
    // console starts.
    video.video_mode = c.start_mode;
    for (int i = 0; i < VIDEO_BYTES; i += 2) {
        video.cells[i] = 'X';
        video.cells[i + 1] = 0x1E;
    }
    video.shape = 0xE607;  // hidden, with stray flag bits
    video.cursor_column = 40;
    video.cursor_row = 12;
    scr_reset_state();
    plat_set_video(&video);

    EXPECT_EQ(scr_init(), 0);

    EXPECT_EQ(video.video_mode, c.final_mode);
    EXPECT_EQ(video.mode_sets, c.mode_sets);
    for (int y = 0; y < VIDEO_ROWS; ++y) {
        for (int x = 0; x < VIDEO_COLUMNS; ++x) {
            ASSERT_EQ(video.char_at(x, y), ' ') << x << "," << y;
            ASSERT_EQ(video.attr_at(x, y), 0x07) << x << "," << y;
        }
    }
    EXPECT_EQ(video.shape, 0x0607);
    EXPECT_EQ(video.cursor_column, 0);
    EXPECT_EQ(video.cursor_row, 0);
    EXPECT_EQ(scr_console().screen_base, video.memory());

    ScreenTextInfo info{};
    scr_get_text_info(&info);
    EXPECT_EQ(info.window_left, 1);
    EXPECT_EQ(info.window_top, 1);
    EXPECT_EQ(info.window_right, 80);
    EXPECT_EQ(info.window_bottom, 25);
    EXPECT_EQ(info.attribute, 0x07);
    EXPECT_EQ(info.cursor_column, 1);
    EXPECT_EQ(info.cursor_row, 1);
    EXPECT_EQ(scr_console().scrolling_enabled, 1);

    // The back end is a local here, so the console and the platform layer must let go of it before
    // the function ends.
    scr_reset_state();
    plat_set_video(nullptr);
}

// Modes 2, 3 and 7 are kept, and 0x83 as well, since it is 3 with bit 7 set. The others lead to
// one mode set: 0, 1 and 0x13 end in mode 3, while 0x21 ends in mode 7.
INSTANTIATE_TEST_SUITE_P(Modes, ConsoleScreenInit,
                         ::testing::Values(ModeCase{1, 3, 1},     // 40 columns: switched to 80
                                           ModeCase{0, 3, 1},
                                           ModeCase{0x13, 3, 1},  // graphics
                                           ModeCase{2, 2, 0},
                                           ModeCase{3, 3, 0},
                                           ModeCase{7, 7, 0},      // monochrome kept
                                           ModeCase{0x83, 0x83, 0},  // bit 7 is not part of the mode
                                           ModeCase{0x21, 7, 1}));

// The wrap happens with the 80th character itself and does not wait for the 81st, so the cursor is
// already at the start of the next line.
TEST_F(ConsoleScreen, EightyCharactersWrapAtOnce) {
    scr_write_string(std::string(80, 'A').c_str());
    EXPECT_EQ(row_text(0), std::string(80, 'A'));
    expect_hardware_cursor(0, 1);
    scr_write_string("B");
    EXPECT_EQ(video.char_at(0, 1), 'B');
}

// Because the wrap is immediate, filling the last line scrolls once: "top" is lost, "second" moves
// to the first row, and the Z line ends one row above the foot.
TEST_F(ConsoleScreen, EightyCharactersOnTheLastLineScrollOnce) {
    scr_goto(1, 1);
    scr_write_string("top");
    scr_goto(1, 2);
    scr_write_string("second");
    scr_set_attribute(0x1F);
    scr_goto(1, 25);
    scr_write_string(std::string(80, 'Z').c_str());

    EXPECT_EQ(row_text(0, 0, 5), "second");
    EXPECT_EQ(row_text(23), std::string(80, 'Z'));
    EXPECT_EQ(row_text(24), std::string(80, ' '));
    EXPECT_EQ(video.attr_at(0, 24), 0x1F);  // scrolled in with the current attribute
    expect_hardware_cursor(0, 24);
}

// Without scrolling, a wrap on the last line goes back to its first column, so "ab" lands on the
// first two Zs. A line feed there has nowhere to go and leaves the cursor where it is.
TEST_F(ConsoleScreen, WithScrollingOffTheLastLineIsOverwritten) {
    scr_set_scrolling(0);
    scr_goto(1, 1);
    scr_write_string("top");
    scr_goto(1, 25);
    scr_write_string((std::string(80, 'Z') + "ab").c_str());
    EXPECT_EQ(row_text(0, 0, 2), "top");
    EXPECT_EQ(row_text(24), "ab" + std::string(78, 'Z'));
    expect_hardware_cursor(2, 24);

    scr_write_string("\n");
    EXPECT_EQ(row_text(0, 0, 2), "top");
    expect_hardware_cursor(2, 24);
}

// A line feed moves down only, and a carriage return goes to the first column. On the last line
// the text moves up instead: the x written at 5,25 is then one row higher, and the cursor stays in
// the column after it.
TEST_F(ConsoleScreen, LineFeedKeepsTheColumnAndScrollsOnTheLastLine) {
    scr_write_string("abc\n");
    expect_hardware_cursor(3, 1);
    scr_write_string("\r");
    expect_hardware_cursor(0, 1);
    scr_goto(5, 25);
    scr_write_string("x\n");
    EXPECT_EQ(video.char_at(4, 23), 'x');
    expect_hardware_cursor(5, 24);
}

// At the top left corner a backspace has no effect. Elsewhere it only moves the cursor, and the
// next character overwrites the cell.
TEST_F(ConsoleScreen, BackspaceMovesBackWithoutErasing) {
    scr_write_string("\b");
    expect_hardware_cursor(0, 0);
    scr_write_string("AB\b");
    EXPECT_EQ(row_text(0, 0, 2), "AB ");
    expect_hardware_cursor(1, 0);
    scr_write_string("C");
    EXPECT_EQ(row_text(0, 0, 2), "AC ");
}

struct TabCase {
    uint8_t window_right;  // 1-based screen column
    uint8_t start_column;  // 1-based
    int column;            // 0-based hardware cursor after the tab
    int row;
};

class ConsoleScreenTab : public ConsoleScreen, public ::testing::WithParamInterface<TabCase> {};

// Stops are at 0-based columns 8, 16, 24 and so on, and a tab on a stop goes to the next one. If
// that stop is not inside the window, the line breaks.
TEST_P(ConsoleScreenTab, MovesToTheNextStopOrBreaksTheLine) {
    const TabCase& c = GetParam();
    scr_set_window(1, 1, c.window_right, 25);
    scr_goto(c.start_column, 1);
    scr_put_char(9);
    expect_hardware_cursor(c.column, c.row);
    EXPECT_EQ(row_text(0), std::string(80, ' '));  // a tab writes no cell
}

// In a window 20 wide, start column 16 is 0-based 15 and moves to 16. Column 17 is already on that
// stop; the next is 24, outside the window, so the cursor goes to the start of row 1. Columns 72
// and 73 show the same border at width 80.
INSTANTIATE_TEST_SUITE_P(Stops, ConsoleScreenTab,
                         ::testing::Values(TabCase{80, 1, 8, 0}, TabCase{80, 8, 8, 0}, TabCase{80, 9, 16, 0},
                                           TabCase{80, 72, 72, 0}, TabCase{80, 73, 0, 1}, TabCase{80, 80, 0, 1},
                                           TabCase{20, 16, 16, 0}, TabCase{20, 17, 0, 1}));

TEST_F(ConsoleScreen, TabInARunPutsTheNextCharacterOnTheStop) {
    scr_write_string("a\tb");
    EXPECT_EQ(video.char_at(0, 0), 'a');
    EXPECT_EQ(video.char_at(8, 0), 'b');
    EXPECT_EQ(row_text(0, 1, 7), std::string(7, ' '));
}

// The run contains a zero, so it is passed with its length; as a string it would end at the third
// byte.
TEST_F(ConsoleScreen, VerticalTabFormFeedAndZeroAreGlyphs) {
    const char run[] = {'\x0b', '\x0c', '\0', 'x'};
    scr_write_chars(run, 4);
    EXPECT_EQ(video.char_at(0, 0), 0x0B);
    EXPECT_EQ(video.char_at(1, 0), 0x0C);
    EXPECT_EQ(video.char_at(2, 0), 0x00);
    EXPECT_EQ(video.char_at(3, 0), 'x');
    expect_hardware_cursor(4, 0);
}

// The bell byte must not advance the cursor, so A and B are neighbours. The string call and the
// single-character call both sound it.
TEST_F(ConsoleScreen, BellSoundsAndTakesNoCell) {
    scr_write_string("A\aB");
    EXPECT_EQ(row_text(0, 0, 2), "AB ");
    EXPECT_EQ(video.bells, 1);
    scr_put_char(7);
    EXPECT_EQ(video.bells, 2);
    expect_hardware_cursor(2, 0);
}

// Where char is signed these bytes are negative. They must reach the cells as 0xB1 and 0xFF and
// not be taken for control codes.
TEST_F(ConsoleScreen, CharactersAbove127AreOrdinary) {
    scr_set_attribute(0x4E);
    scr_write_string("\xB1\xFF");
    EXPECT_EQ(video.char_at(0, 0), 0xB1);
    EXPECT_EQ(video.char_at(1, 0), 0xFF);
    EXPECT_EQ(video.attr_at(1, 0), 0x4E);
}

// Positions count from the window's corner. 200,200 is held at the window's last cell, 30,10 on
// the screen; 2,3 inside the window at 5,3 is 0-based 5,4.
TEST_F(ConsoleScreen, GotoBeyondTheWindowStopsAtItsLastCell) {
    scr_set_window(5, 3, 30, 10);
    scr_goto(200, 200);
    expect_hardware_cursor(29, 9);
    scr_goto(2, 3);
    expect_hardware_cursor(5, 4);
}

// The old position 50,20 lies outside the new window, so each coordinate is lowered to the
// window's limit, 40 and 10.
TEST_F(ConsoleScreen, SmallerWindowLowersTheCursor) {
    scr_goto(50, 20);
    scr_set_window(1, 1, 40, 10);
    expect_hardware_cursor(39, 9);
    ScreenTextInfo info{};
    scr_get_text_info(&info);
    EXPECT_EQ(info.cursor_column, 40);
    EXPECT_EQ(info.cursor_row, 10);
    EXPECT_EQ(info.window_right, 40);
    EXPECT_EQ(info.window_bottom, 10);
}

TEST_F(ConsoleScreen, OutputStaysInsideTheWindow) {
    fill_screen('.', 0x07);
    scr_set_window(11, 6, 20, 8);  // 10 columns, 3 rows
    scr_set_attribute(0x1F);
    scr_clear();
    // The window holds 30 characters and 32 are written. The 30th wraps at the foot and scrolls
    // once, so the digits vanish and "uv" begins the last row.
    scr_write_string("0123456789abcdefghijKLMNOPQRSTuv");

    for (int y = 0; y < VIDEO_ROWS; ++y) {
        for (int x = 0; x < VIDEO_COLUMNS; ++x) {
            if (x >= 10 && x <= 19 && y >= 5 && y <= 7) continue;
            ASSERT_EQ(video.char_at(x, y), '.') << x << "," << y;
            ASSERT_EQ(video.attr_at(x, y), 0x07) << x << "," << y;
        }
    }
    EXPECT_EQ(row_text(5, 10, 19), "abcdefghij");
    EXPECT_EQ(row_text(6, 10, 19), "KLMNOPQRST");
    EXPECT_EQ(row_text(7, 10, 19), "uv        ");
    EXPECT_EQ(video.attr_at(19, 7), 0x1F);
    expect_hardware_cursor(12, 7);
}

TEST_F(ConsoleScreen, OneLineWindowNeverWritesOutsideIt) {
    fill_screen('.', 0x07);
    scr_set_window(1, 5, 10, 5);
    // In a window of one row every line break scrolls that row away. The digits go at the wrap and
    // "ABCDE" at the line feed, which keeps column 5; the tab then moves to column 8, where the X
    // is put.
    scr_write_string("0123456789ABCDE\n\tX");
    for (int y = 0; y < VIDEO_ROWS; ++y) {
        if (y == 4) continue;
        ASSERT_EQ(row_text(y), std::string(80, '.')) << y;
    }
    EXPECT_EQ(row_text(4, 10), std::string(70, '.'));
    EXPECT_EQ(row_text(4, 0, 9), "        X ");

    // With scrolling off the wrap returns to the start of the same row, so "AB" replaces the first
    // two digits.
    scr_set_scrolling(0);
    scr_goto(1, 1);
    scr_write_string("0123456789AB");
    EXPECT_EQ(row_text(4, 0, 9), "AB23456789");
    EXPECT_EQ(row_text(3), std::string(80, '.'));
    EXPECT_EQ(row_text(5), std::string(80, '.'));
}

TEST_F(ConsoleScreen, FollowsTheHardwareCursorMovedByOthers) {
    scr_set_window(1, 3, 80, 23);
    // The console takes its position from the hardware cursor before it writes. Screen position
    // 10,5 is column 11, row 4 of the window starting at row 3, and writing the X moves the column
    // to 12.
    video.set_cursor(10, 5);
    scr_write_string("X");
    EXPECT_EQ(video.char_at(10, 5), 'X');
    ScreenTextInfo info{};
    scr_get_text_info(&info);
    EXPECT_EQ(info.cursor_column, 12);
    EXPECT_EQ(info.cursor_row, 4);

    video.set_cursor(0, 0);  // above the window: the nearest window cell
    scr_write_string("Y");
    EXPECT_EQ(video.char_at(0, 2), 'Y');

    scr_set_window(11, 3, 80, 23);
    video.set_cursor(2, 6);  // left of the window
    scr_write_string("Z");
    EXPECT_EQ(video.char_at(10, 6), 'Z');
}

// While the cursor is hidden the console keeps its own position and leaves the hardware cursor
// alone. Output therefore goes on from 3,2 although the hardware cursor was put at 0,0, and
// showing the cursor again places it at the console's current position.
TEST_F(ConsoleScreen, HiddenCursorIsParkedAndOutputStillAdvances) {
    scr_goto(3, 2);
    scr_set_cursor_visible(0);
    EXPECT_EQ(video.shape, 0x2607);
    expect_hardware_cursor(80, 25);

    video.set_cursor(0, 0);  // ignored while hidden
    scr_write_string("AB");
    scr_goto(10, 10);
    scr_write_string("C");
    EXPECT_EQ(row_text(1, 2, 3), "AB");
    EXPECT_EQ(video.char_at(9, 9), 'C');
    expect_hardware_cursor(0, 0);  // not moved by the console

    ScreenTextInfo info{};
    scr_get_text_info(&info);
    EXPECT_EQ(info.cursor_column, 11);
    EXPECT_EQ(info.cursor_row, 10);

    scr_set_cursor_visible(1);
    EXPECT_EQ(video.shape, 0x0607);
    expect_hardware_cursor(10, 9);
}

// Hiding sets the bit 0x2000 in whatever shape is present, so 0x0D0E becomes 0x2D0E. A repeated
// call changes nothing: the planted column 7 would become 80 if the second hide parked the cursor
// again.
TEST_F(ConsoleScreen, CursorVisibilityChangesOnlyOnARealChange) {
    video.shape = 0x0D0E;
    scr_set_cursor_visible(1);  // already shown: the shape is left alone
    EXPECT_EQ(video.shape, 0x0D0E);
    scr_set_cursor_visible(0);
    EXPECT_EQ(video.shape, 0x2D0E);
    video.cursor_column = 7;
    scr_set_cursor_visible(0);
    EXPECT_EQ(video.cursor_column, 7);
}

TEST_F(ConsoleScreen, ClearFillsOnlyTheWindowWithTheAttribute) {
    fill_screen('#', 0x70);
    scr_set_window(2, 2, 3, 3);
    scr_set_attribute(0x17);
    scr_goto(2, 2);
    scr_clear();
    EXPECT_EQ(row_text(0, 0, 4), "#####");
    EXPECT_EQ(row_text(1, 0, 4), "#  ##");
    EXPECT_EQ(row_text(2, 0, 4), "#  ##");
    EXPECT_EQ(row_text(3, 0, 4), "#####");
    EXPECT_EQ(video.attr_at(1, 1), 0x17);
    EXPECT_EQ(video.attr_at(0, 1), 0x70);
    // Clearing also sends the cursor to the window's first cell, from 2,2 back to 1,1, which is
    // 1,1 on the hardware because the window starts at 2,2.
    expect_hardware_cursor(1, 1);
}

// The window is 4 columns by 3 rows, so 12 characters fill it and the last one causes a scroll.
// The dots around it show that whole screen lines are not moved.
TEST_F(ConsoleScreen, ScrollUpMovesOnlyTheWindowColumns) {
    fill_screen('.', 0x07);
    scr_set_window(3, 2, 6, 4);
    scr_goto(1, 1);
    scr_write_string("aaaabbbbcccc");  // the last wrap scrolls once
    EXPECT_EQ(row_text(1, 0, 7), "..bbbb..");
    EXPECT_EQ(row_text(2, 0, 7), "..cccc..");
    EXPECT_EQ(row_text(3, 0, 7), "..    ..");
    EXPECT_EQ(row_text(0, 0, 7), "........");
    EXPECT_EQ(row_text(4, 0, 7), "........");
    scr_goto(2, 1);
    scr_scroll_up();
    EXPECT_EQ(row_text(1, 0, 7), "..cccc..");
    expect_hardware_cursor(3, 1);  // scrolling leaves the cursor alone
}

// Scrolling is held back and done when the cells are looked at. Whatever
// the number of lines, the window and what is done next, the picture must be
// the one that scrolling at every line would have left.
struct HeldScrollCase {
    uint8_t left, top, right, bottom;  // 1-based window
    int lines;                         // numbered lines written, each ended by CR LF
};

// GoogleTest calls this to print the parameter in failure messages. The bounds are bytes and would
// be printed as characters without the conversion to int.
void PrintTo(const HeldScrollCase& c, std::ostream* out) {
    *out << "window " << int(c.left) << "," << int(c.top) << "-" << int(c.right) << "," << int(c.bottom) << ", "
         << c.lines << " lines";
}

class ConsoleScreenHeldScroll : public ConsoleScreen, public ::testing::WithParamInterface<HeldScrollCase> {
protected:
    // The window's rows as scrolling at every line leaves them, with the
    // text of each line cut at the window's width.
    static std::vector<std::string> expected_rows(const HeldScrollCase& c) {
        const size_t width = c.right - c.left + 1;
        const size_t height = c.bottom - c.top + 1;
        std::vector<std::string> rows(height, std::string(width, ' '));
        size_t row = 0;
        for (int n = 1; n <= c.lines; ++n) {
            std::string text = "L" + std::to_string(n);
            // Pads a short line with blanks or cuts a long one, so each row compares at exactly
            // the window's width.
            text.resize(width, ' ');
            rows[row] = text;
            if (row + 1 < height) {
                ++row;
            } else {
                rows.erase(rows.begin());
                rows.emplace_back(width, ' ');
            }
        }
        return rows;
    }
    // A screen of dots, the case's window cleared on it, and its numbered
    // lines written into the window.
    void write_into_window(const HeldScrollCase& c) {
        fill_screen('.', 0x07);
        scr_set_window(c.left, c.top, c.right, c.bottom);
        scr_clear();
        for (int n = 1; n <= c.lines; ++n) scr_write_string(("L" + std::to_string(n) + "\r\n").c_str());
    }
    // Reads through the back end's text function, one of the looks at the cells that must first
    // bring held lines up to date.
    void expect_window(const HeldScrollCase& c, const std::vector<std::string>& rows) const {
        for (size_t r = 0; r < rows.size(); ++r)
            EXPECT_EQ(row_text(c.top - 1 + static_cast<int>(r), c.left - 1, c.right - 1), rows[r]) << "row " << r;
    }
    void expect_outside_untouched(const HeldScrollCase& c) const {
        for (int y = 0; y < VIDEO_ROWS; ++y)
            for (int x = 0; x < VIDEO_COLUMNS; ++x) {
                if (x >= c.left - 1 && x <= c.right - 1 && y >= c.top - 1 && y <= c.bottom - 1) continue;
                ASSERT_EQ(video.char_at(x, y), '.') << x << "," << y;
            }
    }
};

TEST_P(ConsoleScreenHeldScroll, PictureIsThatOfScrollingAtEveryLine) {
    const HeldScrollCase& c = GetParam();
    write_into_window(c);
    expect_window(c, expected_rows(c));
    expect_outside_untouched(c);
}

// A write at the top comes while scrolled lines may still be held. The mark must replace the first
// character of the row that is on top after all scrolling, not of the row that was there earlier.
TEST_P(ConsoleScreenHeldScroll, WritingAboveTheFootLandsInTheScrolledPicture) {
    const HeldScrollCase& c = GetParam();
    write_into_window(c);
    scr_goto(1, 1);
    scr_write_string("#");
    std::vector<std::string> rows = expected_rows(c);
    rows[0][0] = '#';
    expect_window(c, rows);
}

// Saving reads cells through the console and not through the back end's text function, so it needs
// the held lines done as well. The buffer is packed row by row, two bytes a cell, which gives the
// index (r * width + x) * 2.
TEST_P(ConsoleScreenHeldScroll, SavedAreaHoldsTheScrolledPicture) {
    const HeldScrollCase& c = GetParam();
    write_into_window(c);
    const uint8_t width = static_cast<uint8_t>(c.right - c.left + 1);
    const uint8_t height = static_cast<uint8_t>(c.bottom - c.top + 1);
    std::vector<uint8_t> saved(static_cast<size_t>(width) * height * 2);
    ASSERT_NE(scr_save_area(1, 1, width, height, saved.data()), 0);
    const std::vector<std::string> rows = expected_rows(c);
    for (size_t r = 0; r < rows.size(); ++r)
        for (size_t x = 0; x < width; ++x) ASSERT_EQ(saved[(r * width + x) * 2], rows[r][x]) << r << "," << x;
}

// The cells are read here straight from the array, which brings nothing up to date by itself. The
// call to picture() must therefore have done all the held scrolling.
TEST_P(ConsoleScreenHeldScroll, ReadingThePicturePutsEverythingIntoTheCells) {
    const HeldScrollCase& c = GetParam();
    write_into_window(c);
    video.picture();  // what a back end reads before it shows the cells
    const std::vector<std::string> rows = expected_rows(c);
    for (size_t r = 0; r < rows.size(); ++r)
        for (size_t x = 0; x < rows[r].size(); ++x)
            ASSERT_EQ(video.cells[((c.top - 1 + r) * VIDEO_COLUMNS + c.left - 1 + x) * 2], rows[r][x]) << r << "," << x;
}

// The line counts lie around the first scroll: 25 and 26 in 25 rows, and 4, 5 and 6 in 5 rows. The
// larger counts, 77 and 13, replace the window's content several times over, and the last case is
// a window of a single row.
INSTANTIATE_TEST_SUITE_P(Windows, ConsoleScreenHeldScroll,
                         ::testing::Values(HeldScrollCase{1, 1, 80, 25, 3}, HeldScrollCase{1, 1, 80, 25, 25},
                                           HeldScrollCase{1, 1, 80, 25, 26}, HeldScrollCase{1, 1, 80, 25, 77},
                                           HeldScrollCase{1, 1, 80, 23, 40}, HeldScrollCase{11, 6, 30, 10, 4},
                                           HeldScrollCase{11, 6, 30, 10, 5}, HeldScrollCase{11, 6, 30, 10, 6},
                                           HeldScrollCase{11, 6, 30, 10, 13}, HeldScrollCase{5, 20, 9, 20, 7}));

TEST_F(ConsoleScreen, HeldScrollBlanksInTheAttributeOfItsTimeAndFlushesForANewWindow) {
    // The dots show which cells were written at all. "two" and "four" keep dots behind them, since
    // they went onto dotted rows, while "three" has blanks behind it, since its row had been
    // scrolled in.
    fill_screen('.', 0x07);
    scr_set_attribute(0x1F);
    scr_goto(1, 25);
    scr_write_string("two\r\n");  // scrolls: the new foot line is blank in 0x1F
    scr_set_attribute(0x4E);
    scr_write_string("three\r\n");  // written in 0x4E over that line; the next foot line is blank in 0x4E
    // A smaller window flushes the held lines before it changes what scrolls.
    scr_set_window(1, 1, 80, 10);
    scr_goto(1, 10);
    scr_write_string("four\r\n");

    EXPECT_EQ(row_text(22, 0, 4), "two..");
    EXPECT_EQ(video.attr_at(0, 22), 0x1F);
    EXPECT_EQ(row_text(23, 0, 7), "three   ");
    EXPECT_EQ(video.attr_at(0, 23), 0x4E);
    EXPECT_EQ(video.attr_at(5, 23), 0x1F);  // blanked in while 0x1F was current
    EXPECT_EQ(row_text(24), std::string(80, ' '));
    EXPECT_EQ(video.attr_at(0, 24), 0x4E);
    EXPECT_EQ(row_text(8, 0, 4), "four.");
    EXPECT_EQ(row_text(9), std::string(80, ' '));
    EXPECT_EQ(video.attr_at(0, 9), 0x4E);
}

// The result is the number of characters written, after the cut: 7 for "node=12" and 80 for the
// text of 100. The 80 characters fill row 3 and wrap, so the row below stays blank with the cursor
// at its start.
TEST_F(ConsoleScreen, PrintfFormatsAndCutsAtEightyCharacters) {
    EXPECT_EQ(scr_printf("%s=%d", "node", 12), 7);
    EXPECT_EQ(row_text(0, 0, 6), "node=12");

    scr_goto(1, 3);
    const std::string long_text(100, 'x');
    EXPECT_EQ(scr_printf("%s", long_text.c_str()), 80);
    EXPECT_EQ(row_text(2), std::string(80, 'x'));
    EXPECT_EQ(row_text(3), std::string(80, ' '));
    expect_hardware_cursor(0, 3);
}

// After a reset the console has no screen until it is started again, so writing, clearing and
// scrolling must leave the cells alone even though a back end is installed.
TEST_F(ConsoleScreen, NothingIsWrittenBeforeStart) {
    scr_reset_state();
    fill_screen('.', 0x07);
    scr_write_string("abc");
    scr_clear();
    scr_scroll_up();
    EXPECT_EQ(row_text(0, 0, 2), "...");
}

}  // namespace
