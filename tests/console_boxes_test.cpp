/*
 * Drives the console's box, popup, area-copy, edit-field and saved-state calls against an
 * in-memory video back end and compares the cells, attributes and cursor they leave with literal
 * expectations. The fixture installs a fresh back end and starts the console before each test.
 * Coordinates passed to the console calls are 1-based and relative to the current window, while
 * cells and the hardware cursor are 0-based on the whole screen, so expected positions add the
 * window's offset and subtract one. Opening a box or popup returns a block that must go back to
 * the matching close call, which puts the covered cells back.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "door/console/boxes.h"
#include "door/console/screen.h"
#include "door/kernel/input_queue.h"
#include "door/util/timer.h"
#include "platform/testing/headless_video.h"

namespace {

// Bytes expected in the cells: the four corners, the horizontal and vertical frame pieces, and
// FILL, which pads the unused places of an edit field.
constexpr uint8_t TL = 0xD6, TR = 0xB7, BL = 0xD3, BR = 0xBD, H = 0xC4, V = 0xBA, FILL = 0xB1;

// The order in SetUp matters: old console state is dropped, the back end is installed, and only
// then is the console started, because starting it ties the console to the memory of the installed
// back end.
class ConsoleBoxes : public ::testing::Test {
protected:
    void SetUp() override {
        scr_reset_state();
        sys_set_multitasker(MULTITASKER_NONE);
        plat_set_video(&video);
        scr_init();
    }
    void TearDown() override {
        // The back end is a member of the fixture and is destroyed with it, so the console state
        // is reset and the back end detached first; otherwise the next test would start with
        // pointers into a dead object.
        scr_reset_state();
        plat_set_video(nullptr);
    }

    // Characters of screen row y (0-based) from column x0 to x1 inclusive.
    std::string row_text(int y, int x0, int x1) const { return video.text(x0, y, x1 - x0 + 1); }
    static std::string repeat(uint8_t character, int count) {
        return std::string(static_cast<size_t>(count), static_cast<char>(character));
    }
    static std::string chr(uint8_t character) { return std::string(1, static_cast<char>(character)); }
    void expect_attributes(int y, int x0, int x1, uint8_t attribute) const {
        for (int x = x0; x <= x1; ++x) EXPECT_EQ(video.attr_at(x, y), attribute) << x << "," << y;
    }
    // Every cell different in character or attribute from its neighbours.
    void fill_pattern() {
        // The character runs from 33 to 122, so it is never a space and a blank drawn by a box
        // always differs from what it covers. Cell (79,24) gets 33 + (79 + 72) % 90 = 94 and the
        // attribute 865 cut to a byte, 97.
        for (int y = 0; y < VIDEO_ROWS; ++y) {
            for (int x = 0; x < VIDEO_COLUMNS; ++x) {
                video.cells[(y * VIDEO_COLUMNS + x) * 2] = static_cast<uint8_t>('!' + (x + y * 3) % 90);
                video.cells[(y * VIDEO_COLUMNS + x) * 2 + 1] = static_cast<uint8_t>(x * 7 + y * 13);
            }
        }
    }
    // True when every cell outside the 0-based rectangle equals the snapshot.
    bool unchanged_outside(const std::array<uint8_t, VIDEO_BYTES>& before, int x0, int y0, int x1, int y1) const {
        // The bounds are inclusive. The search stops at the first changed cell, so a misplaced box
        // gives one failure with its position instead of thousands.
        for (int y = 0; y < VIDEO_ROWS; ++y) {
            for (int x = 0; x < VIDEO_COLUMNS; ++x) {
                if (x >= x0 && x <= x1 && y >= y0 && y <= y1) continue;
                const int i = (y * VIDEO_COLUMNS + x) * 2;
                if (video.cells[i] != before[i] || video.cells[i + 1] != before[i + 1]) {
                    ADD_FAILURE() << "cell " << x << "," << y << " changed";
                    return false;
                }
            }
        }
        return true;
    }
    // The values are 0-based screen positions. A hidden cursor is expected at column 80, row 25,
    // one past the last column and the last row.
    void expect_hardware_cursor(int column, int row) const {
        EXPECT_EQ(video.cursor_column, column);
        EXPECT_EQ(video.cursor_row, row);
    }

    HeadlessVideo video;
};

TEST_F(ConsoleBoxes, TitledBoxHasEvenRunsAroundTheTitle) {
    // The box covers 0-based columns 9 to 69 and rows 7 to 14. Between the corners are 59 columns;
    // the title with a space on each side takes 11, and the other 48 split into two runs of 24.
    // The title's attribute therefore covers columns 34 to 44, its two spaces included.
    ScreenSaveBlock* box = scr_open_box(10, 8, 70, 15, 0x19, "Tessavane", 0x1E);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->left, 10);
    EXPECT_EQ(box->top, 8);
    EXPECT_EQ(box->right, 70);
    EXPECT_EQ(box->bottom, 15);
    // The saved cells begin directly behind the block's header, so header and cells are expected
    // to be one piece of memory.
    EXPECT_EQ(box->cells, reinterpret_cast<uint8_t*>(box + 1));

    EXPECT_EQ(row_text(7, 9, 69), chr(TL) + repeat(H, 24) + " Tessavane " + repeat(H, 24) + chr(TR));
    expect_attributes(7, 9, 33, 0x19);
    expect_attributes(7, 34, 44, 0x1E);
    expect_attributes(7, 45, 69, 0x19);
    for (int y = 8; y <= 13; ++y) {
        EXPECT_EQ(row_text(y, 9, 69), chr(V) + std::string(59, ' ') + chr(V)) << y;
        expect_attributes(y, 9, 69, 0x19);
    }
    EXPECT_EQ(row_text(14, 9, 69), chr(BL) + repeat(H, 59) + chr(BR));
    expect_attributes(14, 9, 69, 0x19);
    // The cursor rests just right of the bottom right corner, which is at column 69, and the box's
    // attribute stays the current one.
    expect_hardware_cursor(70, 14);
    EXPECT_EQ(scr_console().attribute, 0x19);
    scr_close_box(box);
}

// The expected line includes both corners, so its length is right - left + 1 and it also fixes
// where the corners stand.
struct TitleCase {
    uint8_t left, right;
    const char* title;
    std::string top_line;  // characters from left to right
};

class ConsoleBoxTitle : public ConsoleBoxes, public ::testing::WithParamInterface<TitleCase> {};

// Besides the title line, this checks on a patterned screen that neither the box nor a long title
// spills over its rectangle, and that closing brings back every covered cell.
TEST_P(ConsoleBoxTitle, TopLineStaysBetweenTheCorners) {
    const TitleCase& c = GetParam();
    fill_pattern();
    const auto before = video.cells;
    ScreenSaveBlock* box = scr_open_box(c.left, 3, c.right, 5, 0x70, c.title, 0x0F);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(row_text(2, c.left - 1, c.right - 1), c.top_line);
    EXPECT_TRUE(unchanged_outside(before, c.left - 1, 2, c.right - 1, 4));
    scr_close_box(box);
    EXPECT_EQ(video.cells, before);
}

// A title needs a space on each side, so a box from 1 to 10, with 8 columns inside, shows at most
// 6 characters. "AB" takes 4 of the 8 and leaves 2 and 2; "ABC" takes 5 and leaves 1 and 2. From
// 20 to 23 only 2 columns are inside, just the two spaces, and the line stays plain. In the
// literals the space after a hex escape also ends it; a letter from A to F placed directly behind
// would be read as part of the number.
INSTANTIATE_TEST_SUITE_P(
    Titles, ConsoleBoxTitle,
    ::testing::Values(TitleCase{1, 10, "", "\xD6\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xB7"},
                      TitleCase{1, 10, "AB", "\xD6\xC4\xC4 AB \xC4\xC4\xB7"},
                      TitleCase{1, 10, "ABC", "\xD6\xC4 ABC \xC4\xC4\xB7"},        // the odd column goes right
                      TitleCase{1, 10, "ABCDEF", "\xD6 ABCDEF \xB7"},              // exactly fills
                      TitleCase{1, 10, "ABCDEFGHIJKL", "\xD6 ABCDEF \xB7"},        // cut to fit
                      TitleCase{20, 24, "Title", "\xD6 T \xB7"},
                      TitleCase{20, 23, "Title", "\xD6\xC4\xC4\xB7"},              // no room for any of it
                      TitleCase{20, 22, "T", "\xD6\xC4\xB7"},
                      TitleCase{20, 21, "T", "\xD6\xB7"},
                      TitleCase{70, 80, "", "\xD6\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xB7"}));

// The box reaches row 25, so the lowest rows of the screen have to be saved and restored like the
// others. The check that the cells differ while the box is open keeps the final comparison from
// passing on a box that was never drawn.
TEST_F(ConsoleBoxes, CloseRestoresCharactersAndAttributesIncludingTheStatusRows) {
    fill_pattern();
    const auto before = video.cells;
    ScreenSaveBlock* box = scr_open_box(5, 20, 75, 25, 0x4F, "Status", 0x4E);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(video.char_at(4, 24), BL);
    EXPECT_NE(video.cells, before);
    scr_close_box(box);
    EXPECT_EQ(video.cells, before);
}

// Writing a character into the window's last cell normally wraps and scrolls the window up.
// Drawing the bottom right corner there must not do that, and scrolling must be enabled again once
// the box is drawn.
TEST_F(ConsoleBoxes, BoxInTheWindowsLastCellDoesNotScroll) {
    fill_pattern();
    const auto before = video.cells;
    ScreenSaveBlock* box = scr_open_box(70, 22, 80, 25, 0x1F, "", 0x1F);
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(unchanged_outside(before, 69, 21, 79, 24));
    EXPECT_EQ(video.char_at(79, 24), BR);
    EXPECT_EQ(video.char_at(69, 21), TL);
    EXPECT_EQ(scr_console().scrolling_enabled, 1);
    scr_close_box(box);
    EXPECT_EQ(video.cells, before);
}

// The boxes overlap in columns 30 to 50 and rows 10 to 15, so the inner block holds part of the
// outer frame. Closing the outer box first would let the inner block put that piece of frame back
// on the screen.
TEST_F(ConsoleBoxes, NestedBoxesClosedInReverseOrderRestoreTheScreen) {
    fill_pattern();
    const auto before = video.cells;
    ScreenSaveBlock* outer = scr_open_box(10, 5, 50, 15, 0x19, "Outer", 0x19);
    ScreenSaveBlock* inner = scr_open_box(30, 10, 70, 20, 0x70, "Inner", 0x70);
    ASSERT_NE(outer, nullptr);
    ASSERT_NE(inner, nullptr);
    scr_close_box(inner);
    scr_close_box(outer);
    EXPECT_EQ(video.cells, before);
}

// With the window's corner at 11,3, box position 1,1 is screen column 10, row 2 in 0-based terms.
// The screen was blank before, so closing leaves five spaces.
TEST_F(ConsoleBoxes, BoxCoordinatesAreWindowRelative) {
    scr_set_window(11, 3, 80, 23);
    ScreenSaveBlock* box = scr_open_box(1, 1, 5, 3, 0x07, "", 0x07);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(row_text(2, 10, 14), chr(TL) + repeat(H, 3) + chr(TR));
    EXPECT_EQ(row_text(3, 10, 14), chr(V) + "   " + chr(V));
    EXPECT_EQ(row_text(4, 10, 14), chr(BL) + repeat(H, 3) + chr(BR));
    scr_close_box(box);
    EXPECT_EQ(row_text(2, 10, 14), "     ");
}

struct BadBox {
    uint8_t left, top, right, bottom;
};

class ConsoleBadBox : public ConsoleBoxes, public ::testing::WithParamInterface<BadBox> {};

// A refused box returns null and has drawn nothing, so there is no block to close.
TEST_P(ConsoleBadBox, IsRefusedAndNothingIsDrawn) {
    const BadBox& c = GetParam();
    scr_set_window(1, 1, 80, 23);
    fill_pattern();
    const auto before = video.cells;
    EXPECT_EQ(scr_open_box(c.left, c.top, c.right, c.bottom, 0x19, "Title", 0x19), nullptr);
    EXPECT_EQ(video.cells, before);
}

// The window is 80 by 23, so column 81 and row 24 are outside, as is 0 on either axis. A box also
// needs its right and bottom edges strictly beyond its left and top ones: 10 to 10 is refused,
// while the title cases accept 20 to 21.
INSTANTIATE_TEST_SUITE_P(OutsideTheWindow, ConsoleBadBox,
                         ::testing::Values(BadBox{0, 1, 10, 5}, BadBox{1, 0, 10, 5}, BadBox{70, 1, 81, 5},
                                           BadBox{1, 20, 10, 24}, BadBox{10, 5, 10, 8}, BadBox{10, 5, 20, 5},
                                           BadBox{20, 5, 10, 8}));

// Ten characters plus a space on each side make 12 columns inside the frame and 14 in all. They
// stand in columns 32 to 45, with 32 free columns to the left and 34 to the right.
TEST_F(ConsoleBoxes, PopupOfTenCharactersIsCentred) {
    scr_set_window(1, 1, 80, 23);
    scr_set_attribute(0x0E);
    scr_goto(7, 4);
    fill_pattern();
    const auto before = video.cells;

    ScreenSaveBlock* popup = scr_popup_message("0123456789");
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(row_text(9, 32, 45), chr(TL) + repeat(H, 12) + chr(TR));
    EXPECT_EQ(row_text(10, 32, 45), chr(V) + std::string(12, ' ') + chr(V));
    EXPECT_EQ(row_text(11, 32, 45), chr(V) + " 0123456789 " + chr(V));
    EXPECT_EQ(row_text(13, 32, 45), chr(BL) + repeat(H, 12) + chr(BR));
    for (int y = 9; y <= 13; ++y) expect_attributes(y, 32, 45, 0x19);
    EXPECT_TRUE(unchanged_outside(before, 32, 9, 45, 13));

    // The console state is as before, with the cursor hidden and parked.
    ScreenTextInfo info{};
    scr_get_text_info(&info);
    EXPECT_EQ(info.window_bottom, 23);
    EXPECT_EQ(info.attribute, 0x0E);
    EXPECT_EQ(info.cursor_column, 7);
    EXPECT_EQ(info.cursor_row, 4);
    EXPECT_EQ(scr_console().cursor_visible, 0);
    expect_hardware_cursor(80, 25);

    // Closing also shows the cursor again, at the place it had before: 7,4 in a window that starts
    // at 1,1 is 6,3 on the hardware.
    scr_close_popup(popup);
    EXPECT_EQ(video.cells, before);
    EXPECT_EQ(scr_console().cursor_visible, 1);
    EXPECT_EQ(scr_console().attribute, 0x0E);
    expect_hardware_cursor(6, 3);
}

// The 73 characters that are kept, two spaces and two frame columns make 77, which fills columns 2
// to 78. One blank column remains on the left and two on the right, as the expected 80-character
// row spells out.
TEST_F(ConsoleBoxes, LongPopupTextIsCutTo73Characters) {
    scr_set_window(1, 1, 80, 23);
    std::string text;
    for (int i = 0; i < 100; ++i) text += static_cast<char>('A' + i % 26);
    ScreenSaveBlock* popup = scr_popup_message(text.c_str());
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->left, 2);
    EXPECT_EQ(popup->right, 78);
    EXPECT_EQ(row_text(11, 0, 79), " " + chr(V) + " " + text.substr(0, 73) + " " + chr(V) + "  ");
    EXPECT_EQ(row_text(9, 1, 77), chr(TL) + repeat(H, 75) + chr(TR));
    scr_close_popup(popup);
}

// A popup that could not be opened leaves null to close. The cursor hidden by the caller must then
// stay hidden and parked, so the null case may not fall through to showing it.
TEST_F(ConsoleBoxes, ClosingANullPopupDoesNothing) {
    scr_goto(5, 5);
    scr_set_cursor_visible(0);
    scr_close_popup(nullptr);
    EXPECT_EQ(scr_console().cursor_visible, 0);
    expect_hardware_cursor(80, 25);
}

TEST_F(ConsoleBoxes, SaveAndRestoreCopyCellsExactlyWithoutTheCursor) {
    fill_pattern();
    scr_set_window(11, 6, 60, 20);
    scr_goto(3, 3);
    // Three columns by two rows, two bytes a cell: the character, then its attribute. Rows follow
    // one another without a gap, so the second one starts at byte 6.
    std::array<uint8_t, 3 * 2 * 2> buffer{};
    EXPECT_EQ(scr_save_area(2, 1, 4, 2, buffer.data()), 1);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(buffer[i * 2], video.char_at(11 + i, 5));
        EXPECT_EQ(buffer[i * 2 + 1], video.attr_at(11 + i, 5));
        EXPECT_EQ(buffer[6 + i * 2], video.char_at(11 + i, 6));
        EXPECT_EQ(buffer[6 + i * 2 + 1], video.attr_at(11 + i, 6));
    }
    // An attribute different from the saved ones proves that the restore writes the stored
    // attributes and not the current one.
    scr_set_attribute(0x55);
    EXPECT_EQ(scr_restore_area(10, 10, 12, 11, buffer.data()), 1);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(video.char_at(19 + i, 14), buffer[i * 2]);
        EXPECT_EQ(video.attr_at(19 + i, 14), buffer[i * 2 + 1]);
        EXPECT_EQ(video.char_at(19 + i, 15), buffer[6 + i * 2]);
    }
    // Neither copy moves the cursor: 3,3 in the window starting at 11,6 is still 12,7 on the
    // hardware.
    expect_hardware_cursor(12, 7);
}

// Restoring a single cell at 80,25 must neither scroll the screen nor move the cursor from 5,5.
TEST_F(ConsoleBoxes, LastScreenCellIsWrittenWithoutScrolling) {
    fill_pattern();
    const auto before = video.cells;
    const uint8_t blank[2] = {' ', 0x07};
    scr_goto(5, 5);
    EXPECT_EQ(scr_restore_area(80, 25, 80, 25, blank), 1);
    EXPECT_EQ(video.char_at(79, 24), ' ');
    EXPECT_EQ(video.attr_at(79, 24), 0x07);
    EXPECT_TRUE(unchanged_outside(before, 79, 24, 79, 24));
    expect_hardware_cursor(4, 4);
}

// The area is 10 columns by 2 rows, but only columns 76 to 80 of its first row are on the screen.
// That is 5 cells or 10 bytes, so from byte 10 on the buffer must keep its 0xEE marks. The restore
// skips the same places.
TEST_F(ConsoleBoxes, AreaPastTheScreenEdgeTouchesOnlyScreenCells) {
    fill_pattern();
    const auto before = video.cells;
    std::vector<uint8_t> buffer(10 * 2 * 2, 0xEE);
    scr_save_area(76, 25, 85, 26, buffer.data());
    for (int i = 0; i < 5; ++i) EXPECT_EQ(buffer[i * 2], video.char_at(75 + i, 24));
    for (size_t i = 10; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 0xEE) << i;
    std::fill(buffer.begin(), buffer.end(), 'q');
    scr_restore_area(76, 25, 85, 26, buffer.data());
    EXPECT_EQ(row_text(24, 75, 79), "qqqqq");
    EXPECT_TRUE(unchanged_outside(before, 75, 24, 79, 24));
}

// Source and destination overlap. Rows must be copied from the top down, or row 5 would be
// overwritten before it had been moved to row 3. The lowest two rows are not part of the
// destination and keep their old content.
TEST_F(ConsoleBoxes, MoveOfRows3To25ToRow1Succeeds) {
    fill_pattern();
    const auto before = video.cells;
    EXPECT_EQ(scr_move_area(1, 3, 80, 25, 1, 1), 1);
    for (int y = 0; y <= 22; ++y) {
        for (int x = 0; x < VIDEO_COLUMNS; ++x) {
            const int from = ((y + 2) * VIDEO_COLUMNS + x) * 2;
            ASSERT_EQ(video.char_at(x, y), before[from]) << x << "," << y;
            ASSERT_EQ(video.attr_at(x, y), before[from + 1]) << x << "," << y;
        }
    }
    EXPECT_TRUE(unchanged_outside(before, 0, 0, 79, 22));
}

// The destination starts inside the source. Copying cell by cell from the left would read cells
// already overwritten and repeat "ab" along the line; the whole source has to survive until it is
// read.
TEST_F(ConsoleBoxes, OverlappingMoveToTheRightKeepsTheSource) {
    scr_write_string("abcdefgh");
    EXPECT_EQ(scr_move_area(1, 1, 8, 1, 3, 1), 1);
    EXPECT_EQ(row_text(0, 0, 10), "ababcdefgh ");
}

struct MoveCase {
    uint8_t left, top, right, bottom, destination_left, destination_top;
};

class ConsoleBadMove : public ConsoleBoxes, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(ConsoleBadMove, IsRefusedAndMovesNothing) {
    const MoveCase& c = GetParam();
    scr_set_window(1, 1, 40, 20);
    fill_pattern();
    const auto before = video.cells;
    EXPECT_EQ(scr_move_area(c.left, c.top, c.right, c.bottom, c.destination_left, c.destination_top), 0);
    EXPECT_EQ(video.cells, before);
}

// In a window of 40 by 20 each case breaks one rule: a source edge at 0 or past the window, a
// destination corner past it, or edges in the wrong order.
INSTANTIATE_TEST_SUITE_P(OutsideTheWindow, ConsoleBadMove,
                         ::testing::Values(MoveCase{0, 1, 10, 5, 1, 1}, MoveCase{1, 1, 41, 5, 1, 1},
                                           MoveCase{1, 1, 10, 5, 41, 1}, MoveCase{1, 0, 10, 5, 1, 1},
                                           MoveCase{1, 1, 10, 21, 1, 1}, MoveCase{1, 1, 10, 5, 1, 21},
                                           MoveCase{10, 1, 5, 5, 1, 1}, MoveCase{1, 5, 10, 1, 1, 1}));

struct EditCase {
    const char* name;
    const char* old_text;
    uint8_t maximum_length;
    std::vector<uint8_t> keys;
    const char* result;
    bool keys_left = false;  // keys after the end of the edit stay queued
};

// The queue is made after the console has started and is taken out of use before it is destroyed,
// so the program's current queue does not point at freed memory.
class ConsoleEditField : public ConsoleBoxes, public ::testing::WithParamInterface<EditCase> {
protected:
    void SetUp() override {
        ConsoleBoxes::SetUp();
        ASSERT_EQ(input_queue_create(&queue, 128), RC_OK);
        door_input_queue_use(queue);
    }
    void TearDown() override {
        door_input_queue_use(nullptr);
        input_queue_destroy(queue);
        ConsoleBoxes::TearDown();
    }
    // A fatal assertion here leaves only this helper, not the test that called it.
    void type(const std::vector<uint8_t>& keys) {
        for (uint8_t key : keys) {
            const InputEvent event{0, INPUT_SOURCE_LOCAL, key};
            ASSERT_EQ(input_queue_put(queue, &event), RC_OK);
        }
    }

    InputQueue* queue = nullptr;
};

// The field takes one cell more than its maximum length, which gives the cursor a place when the
// field is full. With a maximum of 3 and "abc", the text is in columns 4 to 6, a fill character in
// column 7, and the cursor on it. The dots on both sides show that nothing more is drawn.
TEST_P(ConsoleEditField, BufferHoldsExactlyWhatTheFieldShows) {
    const EditCase& c = GetParam();
    for (int i = 0; i < VIDEO_BYTES; i += 2) video.cells[i] = '.';
    scr_set_attribute(0x1F);
    char buffer[64] = {};
    std::strcpy(buffer, c.old_text);
    type(c.keys);

    scr_edit_field(5, 3, buffer, c.maximum_length, input_queue_next_key, queue);

    EXPECT_STREQ(buffer, c.result);
    const std::string shown = c.result;
    EXPECT_EQ(row_text(2, 4, 4 + c.maximum_length), shown + repeat(FILL, c.maximum_length + 1 - shown.size()));
    expect_attributes(2, 4, 4 + c.maximum_length, 0x1F);
    EXPECT_EQ(video.char_at(5 + c.maximum_length, 2), '.');
    EXPECT_EQ(video.char_at(3, 2), '.');
    EXPECT_EQ(input_queue_has_event(queue), c.keys_left);
    expect_hardware_cursor(4 + static_cast<int>(shown.size()), 2);
}

// The first character typed replaces the old text, but a backspace first keeps it for editing:
// "Sysop" less two and an X gives "SysX". An extended key is a 0 followed by its scan code. Unlike
// a control key it counts as the first key, so 'z' after it is appended to "name". The split
// literals keep a following letter out of the hex escape.
INSTANTIATE_TEST_SUITE_P(
    Keys, ConsoleEditField,
    ::testing::Values(
        EditCase{"FirstKeysReplaceTheOldText", "Sysop Name", 35, {'A', 'B', 13}, "AB"},
        EditCase{"EnterKeepsTheOldText", "Sysop Name", 35, {13}, "Sysop Name"},
        EditCase{"LineFeedEnds", "", 35, {'a', 'b', 10, 'c', 13}, "ab", true},
        EditCase{"BackspaceFirstEditsTheOldText", "Sysop", 35, {8, 8, 'X', 13}, "SysX"},
        EditCase{"BackspaceAtTheStartDoesNothing", "", 10, {8, 8, 'a', 8, 8, 'b', 13}, "b"},
        // Control keys are dropped, and a key dropped is not the first key.
        EditCase{"ControlKeysAreIgnoredAndAreNotTheFirstKey", "old", 35, {27, 9, 1, 'a', 127, 'b', 13}, "a\x7F" "b"},
        // Code page 437 has letters beyond ASCII (Zoë, Åsa), and glyphs.
        EditCase{"CodePageLettersAreTaken", "Sysop", 35, {'Z', 'o', 0x89, 13}, "Zo\x89"},
        EditCase{"ACodePageLetterFirstReplacesTheOldText", "Sysop", 35, {0x8F, 's', 'a', 13}, "\x8F" "sa"},
        EditCase{"EveryCodeFrom32UpIsACharacter", "old", 35, {0xC8, 27, 0x80, 0xFF, 13}, "\xC8\x80\xFF"},
        EditCase{"ExtendedKeyIsIgnoredWithItsScanCode", "name", 35, {0, 'H', 'z', 0, 'K', 13}, "namez"},
        EditCase{"MaximumLengthStopsInput", "", 3, {'a', 'b', 'c', 'd', 'e', 13}, "abc"},
        EditCase{"BackspaceAtTheMaximumFreesAPlace", "", 3, {'a', 'b', 'c', 8, 'x', 'y', 13}, "abx"},
        EditCase{"OldTextLongerThanTheFieldIsCut", "ABCDEFGH", 4, {13}, "ABCD"},
        EditCase{"EmptyField", "abc", 0, {'x', 13}, ""}),
    [](const ::testing::TestParamInfo<EditCase>& info) { return std::string(info.param.name); });

// With no queue there is no key to wait for: the field is drawn, keeps its text and returns.
TEST_F(ConsoleBoxes, EditFieldWithoutAQueueKeepsTheText) {
    door_input_queue_use(nullptr);
    char buffer[16] = "keep";
    scr_edit_field(1, 1, buffer, 8, input_queue_next_key, door_input_queue());
    EXPECT_STREQ(buffer, "keep");
    EXPECT_EQ(row_text(0, 0, 8), "keep" + repeat(FILL, 5));
}

// The field asks only the source it is given, and a source that runs dry ends
// the field with what it shows, wherever that source takes its keys from.
TEST_F(ConsoleBoxes, EditFieldTakesItsKeysFromItsSourceUntilItRunsDry) {
    struct Keys {
        std::vector<uint8_t> left;
        int asked = 0;
    } keys{{'x', 0, 'K', 'y'}};
    const ScreenKeySource source = [](void* user, uint8_t* key) {
        auto& k = *static_cast<Keys*>(user);
        ++k.asked;
        if (k.left.empty()) return false;
        *key = k.left.front();
        k.left.erase(k.left.begin());
        return true;
    };
    char buffer[16] = "old";
    scr_edit_field(1, 1, buffer, 8, source, &keys);
    EXPECT_STREQ(buffer, "xy");
    EXPECT_EQ(row_text(0, 0, 8), "xy" + repeat(FILL, 7));
    // Four bytes delivered plus the one refusal make five calls. The scan code after the 0 comes
    // from the same source, and after the refusal the source is not asked again.
    EXPECT_EQ(keys.asked, 5);
}

TEST_F(ConsoleBoxes, SavedStateBringsBackWindowAttributeAndCursor) {
    scr_set_window(3, 2, 60, 20);
    scr_set_attribute(0x3B);
    scr_goto(17, 9);
    scr_save_state();
    EXPECT_EQ(scr_saved_state().window_left, 3);
    EXPECT_EQ(scr_saved_state().cursor_column, 17);

    // Window, attribute and cursor are all changed, so the checks below can pass only if the
    // restore brings each of them back.
    scr_set_window(1, 1, 80, 25);
    scr_set_attribute(0x07);
    scr_goto(1, 25);
    scr_restore_state();

    ScreenTextInfo info{};
    scr_get_text_info(&info);
    EXPECT_EQ(info.window_left, 3);
    EXPECT_EQ(info.window_top, 2);
    EXPECT_EQ(info.window_right, 60);
    EXPECT_EQ(info.window_bottom, 20);
    EXPECT_EQ(info.attribute, 0x3B);
    EXPECT_EQ(info.cursor_column, 17);
    EXPECT_EQ(info.cursor_row, 9);
    // Column 17, row 9 in the window at 3,2 is 18,9 in 0-based screen terms.
    expect_hardware_cursor(18, 9);
}

}  // namespace
