/*
 * Checks the two status rows at the bottom of an 80x25 console, by drawing them into an in-memory
 * screen and reading characters, attributes and cursor back. The fixture fills the global door
 * record by hand instead of running start-up, then each test changes some fields, switches the
 * mode and compares whole rows. A mode switch passes through three shared states that the tests
 * watch together: the current mode, the console window that bounds the door area, and the
 * personality pointer that does the drawing. Columns and rows are 1-based in the helpers and in
 * scr_goto, but 0-based in the console and video fields.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

#include "door/console/boxes.h"
#include "door/console/screen.h"
#include "door/core/door_control.h"
#include "door/core/startup.h"
#include "door/status/status.h"
#include "platform/testing/headless_video.h"

namespace {

// The node number goes in the blanks after "[Node:", which starts at column 70, so the digits
// begin at column 77.
constexpr const char* kRow24 = "                                                                     [Node:     ";
constexpr const char* kRow25 = "Security:        Time:                                               [F9]=Help ";
constexpr const char* kHelp = "  Alt: [C]hat [H]angup [L]ockout [J]Dos [K]eyboard-Off [D]rop to BBS            ";
// This text is 79 columns wide, one less than kHelp, so the help test adds a blank for the last
// cell.
constexpr const char* kBanner = "  Tessavane 6.00                                                               ";

// One piece of an expected row. The column is the one scr_goto would take, so compose subtracts
// one to get the string index.
struct Placed {
    int column;  // 1-based
    std::string text;
};

// An 80-column row of blanks with the texts put at their columns.
std::string compose(std::initializer_list<Placed> parts) {
    std::string row(80, ' ');
    // Replacing as many characters as the text has keeps the row at 80, provided the text ends by
    // column 80; a longer one would make the string grow and the comparison fail. {77, "3]"}
    // overwrites indexes 76 and 77. Where parts overlap, the later one wins.
    for (const Placed& part : parts) row.replace(static_cast<size_t>(part.column - 1), part.text.size(), part.text);
    return row;
}

// The expected attribute codes of a row: 70h except the flag columns in F0h.
std::string attribute_row(std::initializer_list<std::pair<int, int>> flag_columns) {
    std::string codes(80, 'n');
    // Both ends of a range are included: {58, 67} marks ten cells, the width of "[Keyboard]", and
    // {57, 67} marks eleven for "[Want-Chat]".
    for (const auto& [first, last] : flag_columns)
        for (int c = first; c <= last; ++c) codes[static_cast<size_t>(c - 1)] = 'F';
    return codes;
}

// A console with a whole-screen window, as before the first status mode, and
// the status-line texts in place.
class Status : public ::testing::Test {
protected:
    // The order matters: the runtime is reset first, the headless screen is installed before
    // scr_init sets up the console on it, and the door is marked as started because door_start is
    // not called here. The texts that start-up would supply are therefore assigned below.
    void SetUp() override {
        door_reset_runtime();
        plat_set_video(&video);
        door_set_started(true);
        scr_init();
        door.status_line_enabled = 1;
        // The mode switch draws through this pointer, so it has to be set before a test picks a
        // mode.
        status_use_personality(status_personality);
        door.status_text_row24 = kRow24;
        door.status_format_caller = "%s of %s at %lu BPS";
        door.status_text_row25 = kRow25;
        door.status_format_time = "%d mins   ";
        door.status_text_sysop_next = "[SN] ";
        door.status_text_want_chat = "[Want-Chat]";
        door.status_text_keyboard_off = "[Keyboard]";
        door.status_text_help = kHelp;
        door.status_text_banner = kBanner;

        std::snprintf(door.user_name, sizeof door.user_name, "Ann Lee");
        std::snprintf(door.user_location, sizeof door.user_location, "Oulu");
        door.connect_speed = 38400;
        door.node_number = 3;
        door.user_security = 100;
        door.time_left = 45;
        door.user_keyboard_on = 1;
    }
    void TearDown() override {
        door_reset_runtime();
        // The screen is a member of the fixture, so the platform must let go of it before the
        // fixture is destroyed.
        plat_set_video(nullptr);
    }
    std::string row(int row_1based) const { return video.text(0, row_1based - 1, VIDEO_COLUMNS); }
    // Attribute of each cell of a row, one char per cell ('n' 70h, 'F' F0h, '7' 07h, '?' other).
    std::string attributes(int row_1based) const {
        std::string codes;
        for (int x = 0; x < 80; ++x) {
            const uint8_t a = video.attr_at(x, row_1based - 1);
            codes += a == 0x70 ? 'n' : a == 0xF0 ? 'F' : a == 0x07 ? '7' : '?';
        }
        return codes;
    }
    // What the kernel does to refresh the fields of the current mode.
    static void kernel_refresh() {
        // The window is saved first because with a status line shown it ends at row 23, and the
        // fields lie on rows 24 and 25. Opening it to the full screen makes them reachable, and
        // restoring gives the door its area back.
        scr_save_state();
        scr_set_window(1, 1, 80, 25);
        scr_set_cursor_visible(0);
        // A refresh code is the mode plus ten: mode 0 is refreshed with code 10, mode 7 with code
        // 17.
        status_run_personality(static_cast<uint8_t>(status_mode() + 10));
        scr_restore_state();
        scr_set_cursor_visible(1);
    }
    void write_numbered_lines() {
        for (int r = 1; r <= 25; ++r) {
            scr_goto(1, static_cast<uint8_t>(r));
            char text[32];
            std::snprintf(text, sizeof text, "line %d", r);
            scr_write_string(text);
        }
    }

    HeadlessVideo video;
};

// One switch turns all the flags on or off; the four strings are the complete expected rows, so a
// stray character or attribute in a column between the fields fails too.
struct LayoutCase {
    const char* name;
    bool flags_on;
    std::string row24;
    std::string row25;
    std::string attributes24;
    std::string attributes25;
};

// Status already derives from the test base class, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second copy of that base.
class MainLayout : public Status, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(MainLayout, DrawsEveryFieldAtItsColumn) {
    const LayoutCase& c = GetParam();
    door.user_ansi = c.flags_on;
    door.user_avatar = c.flags_on;
    door.sysop_next = c.flags_on;
    door.wants_chat = c.flags_on;
    // This flag runs the other way: "[Keyboard]" is displayed when the caller's keyboard is off.
    door.user_keyboard_on = !c.flags_on;
    scr_goto(1, 1);
    scr_write_string("top line");
    scr_goto(1, 23);
    scr_write_string("line 23");
    // A cursor position and colour unlike the ones used for drawing, so the checks below show that
    // the switch puts both back. Column 5, row 10 reads back as 4 and 9.
    scr_goto(5, 10);
    scr_set_attribute(0x1E);

    status_set_mode(0);

    EXPECT_EQ(status_mode(), 0);
    EXPECT_EQ(row(24), c.row24);
    EXPECT_EQ(row(25), c.row25);
    EXPECT_EQ(attributes(24), c.attributes24);
    EXPECT_EQ(attributes(25), c.attributes25);
    EXPECT_EQ(row(1).substr(0, 8), "top line") << "the door area is not touched";
    EXPECT_EQ(row(23).substr(0, 7), "line 23");
    EXPECT_EQ(scr_console().window_top, 0);
    EXPECT_EQ(scr_console().window_bottom, 22) << "the door area is rows 1-23";
    EXPECT_EQ(scr_console().attribute, 0x1E);
    EXPECT_EQ(scr_console().cursor_column, 4);
    EXPECT_EQ(scr_console().cursor_row, 9);
    EXPECT_EQ(video.cursor_column, 4);
    EXPECT_EQ(video.cursor_row, 9);
    EXPECT_EQ(scr_console().cursor_visible, 1);
    EXPECT_EQ(scr_console().scrolling_enabled, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Flags, MainLayout,
    ::testing::Values(
        LayoutCase{"all_on", true,
                   compose({{1, "Ann Lee of Oulu at 38400 BPS"}, {58, "[Keyboard]"}, {70, "[Node:"}, {77, "3]"}}),
                   compose({{1, "Security:"},
                            {11, "100"},
                            {18, "Time:"},
                            {24, "45 mins"},
                            {35, "[SN] "},
                            {40, "[ANSI]"},
                            {47, "[AVT]"},
                            {57, "[Want-Chat]"},
                            {70, "[F9]=Help "}}),
                   attribute_row({{58, 67}}), attribute_row({{57, 67}})},
        LayoutCase{"all_off", false, compose({{1, "Ann Lee of Oulu at 38400 BPS"}, {70, "[Node:"}, {77, "3]"}}),
                   compose({{1, "Security:"}, {11, "100"}, {18, "Time:"}, {24, "45 mins"}, {70, "[F9]=Help "}}),
                   attribute_row({}), attribute_row({})}),
    [](const auto& info) { return std::string(info.param.name); });

struct NodeCase {
    uint16_t node;
    const char* shown;
};

// Three digits and the bracket just fit: "999]" takes columns 77 to 80. With 1000 the bracket
// would fall on column 81, so a question mark stands in for numbers above 999.
class NodeNumber : public Status, public ::testing::WithParamInterface<NodeCase> {};

TEST_P(NodeNumber, IsShownAtColumn77) {
    door.node_number = GetParam().node;
    status_set_mode(0);
    const std::string shown = GetParam().shown;
    EXPECT_EQ(row(24).substr(69), compose({{70, "[Node:"}, {77, shown}}).substr(69));
}

INSTANTIATE_TEST_SUITE_P(Nodes, NodeNumber,
                         ::testing::Values(NodeCase{1, "1]"}, NodeCase{999, "999]"}, NodeCase{1000, "?]"},
                                           NodeCase{65535, "?]"}));

TEST_F(Status, LongCallerLineIsCutAtTheBufferAndTheNodeStillLandsAt77) {
    const std::string name(35, 'N');
    const std::string location(25, 'L');
    // copy writes no terminator but returns the number of characters copied, which is the index
    // where the terminator belongs. The limit of size minus one keeps room for it.
    door.user_name[name.copy(door.user_name, sizeof door.user_name - 1)] = '\0';
    door.user_location[location.copy(door.user_location, sizeof door.user_location - 1)] = '\0';
    door.connect_speed = 4294967295u;
    scr_goto(1, 23);
    scr_write_string("line 23");

    status_set_mode(0);

    // The full line is 35 + 4 + 25 + 18 = 82 characters, so the cut drops "PS". The node then
    // overwrites the last two digits of the speed, at columns 77 and 78, and the row ends in
    // "429496723] B".
    std::string expected = (name + " of " + location + " at 4294967295 BPS").substr(0, 80);
    expected.replace(76, 2, "3]");
    EXPECT_EQ(row(24), expected);
    EXPECT_EQ(row(25).substr(0, 9), "Security:");
    EXPECT_EQ(row(23).substr(0, 7), "line 23") << "nothing scrolled";
}

// The caller's name and place come from the drop file: control codes in
// them are shown as ^X pairs and move nothing on the status rows.
TEST_F(Status, ControlCodesInTheNameAndPlaceAreShownNotObeyed) {
    // Bell, backspace, carriage return, line feed and an escape sequence would each ring, move the
    // cursor or scroll if obeyed. Shown as pairs, code 7 becomes ^G and 7Fh becomes ^?, and the
    // line comes to 40 characters, so ten blanks complete the 50 compared below.
    std::snprintf(door.user_name, sizeof door.user_name, "A\a\b\b\rB\n\x1b[6n");
    std::snprintf(door.user_location, sizeof door.user_location, "O\tu\x7f");
    scr_goto(1, 23);
    scr_write_string("line 23");

    status_set_mode(0);

    EXPECT_EQ(row(24).substr(0, 50), std::string("A^G^H^H^MB^J^[[6n of O^Iu^? at 38400 BPS") + std::string(10, ' '));
    EXPECT_EQ(row(25).substr(0, 9), "Security:");
    EXPECT_EQ(row(23).substr(0, 7), "line 23") << "nothing scrolled";
    EXPECT_EQ(video.bells, 0);
}

TEST_F(Status, HelpModeShowsTheKeysAndTheBanner) {
    status_set_mode(7);
    EXPECT_EQ(status_mode(), 7);
    EXPECT_EQ(row(24), kHelp);
    EXPECT_EQ(row(25), std::string(kBanner) + " ");
    EXPECT_EQ(attributes(24), attribute_row({}));
    EXPECT_EQ(attributes(25), attribute_row({}));
}

TEST_F(Status, ModeOffBlanksRowsWithoutScrolling) {
    status_set_mode(0);
    scr_goto(1, 1);
    scr_write_string("top line");
    scr_goto(3, 12);
    scr_set_attribute(0x1E);

    status_set_mode(STATUS_MODE_OFF);

    // Turning the line off hands rows 24 and 25 back to the door: they are blanked in the ordinary
    // 07h and the window grows to the bottom row, while the door's cursor and colour stay as they
    // were.
    EXPECT_EQ(status_mode(), STATUS_MODE_OFF);
    EXPECT_EQ(row(24), std::string(80, ' '));
    EXPECT_EQ(row(25), std::string(80, ' '));
    EXPECT_EQ(attributes(24), std::string(80, '7'));
    EXPECT_EQ(attributes(25), std::string(80, '7'));
    EXPECT_EQ(row(1).substr(0, 8), "top line") << "nothing scrolled";
    EXPECT_EQ(scr_console().window_bottom, 24) << "the door area is the whole screen";
    EXPECT_EQ(scr_console().attribute, 0x1E);
    EXPECT_EQ(scr_console().cursor_column, 2);
    EXPECT_EQ(scr_console().cursor_row, 11);
}

// Values on both sides of the accepted modes, from just outside to the 16-bit extremes. They fall
// back to mode 0 instead of being refused.
class OutOfRangeMode : public Status, public ::testing::WithParamInterface<StatusMode> {};

TEST_P(OutOfRangeMode, ActsAsTheMainMode) {
    status_set_mode(GetParam());
    EXPECT_EQ(status_mode(), 0);
    EXPECT_EQ(row(25).substr(0, 9), "Security:");
}

INSTANTIATE_TEST_SUITE_P(Modes, OutOfRangeMode, ::testing::Values(9, -1, 100, -32768, 32767));

TEST_F(Status, TheCurrentModeAgainDrawsNothing) {
    status_set_mode(0);
    // A cell is two bytes, character then attribute, so this offset is the first character of row
    // 24. The mark is planted behind the console's back: a redraw would replace it with the "A" of
    // the caller's name.
    video.cells[(23 * 80) * 2] = 'Q';
    status_set_mode(0);
    status_set_mode(9);  // taken as 0
    EXPECT_EQ(video.char_at(0, 23), 'Q');
}

TEST_F(Status, NothingChangesWhileTheStatusLineIsDisabled) {
    // With the line disabled a request for a mode is dropped altogether, so the door keeps all 25
    // rows as its area.
    door.status_line_enabled = 0;
    status_set_mode(0);
    EXPECT_EQ(status_mode(), STATUS_MODE_OFF);
    EXPECT_EQ(row(25), std::string(80, ' '));
    EXPECT_EQ(scr_console().window_bottom, 24);
}

struct MoveCase {
    uint8_t cursor_row;
    int first_line;  // the line now on row 1
    uint8_t cursor_row_after;
};

class LeavingModeOff : public Status, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(LeavingModeOff, KeepsTheCursorsLineInView) {
    const MoveCase& c = GetParam();
    write_numbered_lines();
    scr_goto(8, c.cursor_row);

    status_set_mode(0);

    char expected[32];
    std::snprintf(expected, sizeof expected, "line %d", c.first_line);
    EXPECT_EQ(row(1).substr(0, std::strlen(expected) + 1), std::string(expected) + " ");
    std::snprintf(expected, sizeof expected, "line %d", c.first_line + 22);
    EXPECT_EQ(row(23).substr(0, std::strlen(expected) + 1), std::string(expected) + " ");
    EXPECT_EQ(scr_console().cursor_row, c.cursor_row_after - 1);
    EXPECT_EQ(scr_console().cursor_column, 7);
    EXPECT_EQ(video.cursor_row, c.cursor_row_after - 1);
    // Writing a character proves that output continues at the moved cursor, right after the seven
    // characters of a two-digit line, and not only that the position fields agree.
    scr_write_string("X");
    EXPECT_EQ(video.char_at(7, c.cursor_row_after - 1), 'X');
}

INSTANTIATE_TEST_SUITE_P(CursorRows, LeavingModeOff,
                         ::testing::Values(MoveCase{25, 3, 23}, MoveCase{24, 2, 23}, MoveCase{23, 1, 23},
                                           MoveCase{10, 1, 10}));

TEST_F(Status, SwitchingBetweenShownModesMovesNoText) {
    status_set_mode(0);
    write_numbered_lines();  // rows 1-23 of the door area
    // The cursor is on the last row of the door area, where a wrongly repeated move would show.
    // Both modes use the same 23 rows, so there is nothing to make room for.
    scr_goto(8, 23);
    status_set_mode(7);
    status_set_mode(0);
    EXPECT_EQ(row(1).substr(0, 7), "line 1 ");
    EXPECT_EQ(scr_console().cursor_row, 22);
}

TEST_F(Status, RefreshRedrawsOnlyTheChangingFields) {
    door.user_ansi = 1;
    door.sysop_next = 1;
    door.wants_chat = 1;
    status_set_mode(0);

    // Name, node and security are changed along with the live fields, yet the rows below still
    // show the old values: they are drawn on a mode switch, not on a refresh. The flags that were
    // on go off and the other way round, so erasing is tested as well as drawing.
    std::snprintf(door.user_name, sizeof door.user_name, "Zed");
    door.node_number = 9;
    door.user_security = 5;
    door.time_left = 44;
    door.user_ansi = 0;
    door.user_avatar = 1;
    door.sysop_next = 0;
    door.wants_chat = 0;
    door.user_keyboard_on = 0;
    kernel_refresh();

    EXPECT_EQ(row(24),
              compose({{1, "Ann Lee of Oulu at 38400 BPS"}, {58, "[Keyboard]"}, {70, "[Node:"}, {77, "3]"}}));
    EXPECT_EQ(row(25), compose({{1, "Security:"},
                                {11, "100"},
                                {18, "Time:"},
                                {24, "44 mins"},
                                {47, "[AVT]"},
                                {70, "[F9]=Help "}}));
    EXPECT_EQ(attributes(24), attribute_row({{58, 67}}));
    EXPECT_EQ(attributes(25), attribute_row({}));

    door.user_ansi = 1;
    door.user_avatar = 0;
    door.sysop_next = 1;
    door.wants_chat = 1;
    door.user_keyboard_on = 1;
    // One digit after two: the blanks at the end of the time format wipe what is left of "44
    // mins".
    door.time_left = 7;
    kernel_refresh();

    EXPECT_EQ(row(24), compose({{1, "Ann Lee of Oulu at 38400 BPS"}, {70, "[Node:"}, {77, "3]"}}));
    EXPECT_EQ(row(25), compose({{1, "Security:"},
                                {11, "100"},
                                {18, "Time:"},
                                {24, "7 mins"},
                                {35, "[SN] "},
                                {40, "[ANSI]"},
                                {57, "[Want-Chat]"},
                                {70, "[F9]=Help "}}));
    EXPECT_EQ(attributes(24), attribute_row({}));
    EXPECT_EQ(attributes(25), attribute_row({{57, 67}}));
}

TEST_F(Status, IgnoredCodesDrawNothing) {
    status_set_mode(0);
    const auto before = video.cells;
    // The full window and the changed time make an unwanted drawing visible; with the door's
    // 23-row window it might miss the status rows, and with the old time it might look the same.
    scr_set_window(1, 1, 80, 25);
    door.time_left = 1;
    for (int code : {1, 6, 8, 11, 17, 21, 255}) status_personality(static_cast<uint8_t>(code));
    EXPECT_TRUE(before == video.cells);
    EXPECT_EQ(door.key_chat, 0) << "only code 20 fills the keys";
}

TEST_F(Status, InitialisingFillsTheSysopKeys) {
    // Values other than the expected ones, so that the checks prove these fields are set and not
    // merely left alone.
    door.paging_status_mode = 3;
    door.key_status_modes[4] = 0x1234;
    status_personality(20);
    // The pairs hold copies of the key fields, so the table has to be built after the initialising
    // call; built earlier it would hold the old keys.
    const std::array<std::pair<uint16_t, uint16_t>, 9> keys = {{{door.key_chat, 0x2E00},
                                                                 {door.key_dos_shell, 0x2400},
                                                                 {door.key_drop_to_bbs, 0x2000},
                                                                 {door.key_hangup, 0x2300},
                                                                 {door.key_keyboard_off, 0x2500},
                                                                 {door.key_less_time, 0x5000},
                                                                 {door.key_lockout, 0x2600},
                                                                 {door.key_more_time, 0x4800},
                                                                 {door.key_sysop_next, 0x3100}}};
    for (const auto& [actual, expected] : keys) EXPECT_EQ(actual, expected);
    // Modes 0, 7 and 8 get a key; the others are cleared, including the value planted in mode 4.
    const std::array<uint16_t, 9> modes = {0x3B00, 0, 0, 0, 0, 0, 0, 0x4300, 0x4400};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(door.key_status_modes[i], modes[i]) << "mode " << i;
    EXPECT_EQ(door.paging_status_mode, -1);
    EXPECT_EQ(row(24), std::string(80, ' ')) << "initialising draws nothing";
}

// The 0xFF defaults match none of the expected values, so a field that was not recorded is
// noticed.
struct SeenByPersonality {
    int calls = 0;
    uint8_t code = 0xFF;
    uint8_t window[4] = {};
    uint8_t cursor_visible = 0xFF;
    uint8_t scrolling = 0xFF;
};
// A personality is a plain function that receives just a code, so what it sees has to leave
// through a variable outside it. The test resets it before use.
SeenByPersonality seen;

void recording_personality(uint8_t code) {
    ++seen.calls;
    seen.code = code;
    seen.window[0] = scr_console().window_left;
    seen.window[1] = scr_console().window_top;
    seen.window[2] = scr_console().window_right;
    seen.window[3] = scr_console().window_bottom;
    seen.cursor_visible = scr_console().cursor_visible;
    seen.scrolling = scr_console().scrolling_enabled;
}

TEST_F(Status, PersonalityIsCalledThroughThePointerOnTheWholeScreen) {
    seen = SeenByPersonality{};
    status_use_personality(recording_personality);
    // The mode number itself is the drawing code. During the call the window is the full screen
    // and the cursor and scrolling are off, so a text that reaches the last cell cannot push the
    // screen up; afterwards both are on again and the window ends at row 23.
    status_set_mode(3);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.code, 3);
    EXPECT_EQ(seen.window[0], 0);
    EXPECT_EQ(seen.window[1], 0);
    EXPECT_EQ(seen.window[2], 79);
    EXPECT_EQ(seen.window[3], 24);
    EXPECT_EQ(seen.cursor_visible, 0);
    EXPECT_EQ(seen.scrolling, 0);
    EXPECT_EQ(scr_console().cursor_visible, 1);
    EXPECT_EQ(scr_console().scrolling_enabled, 1);
    EXPECT_EQ(scr_console().window_bottom, 22);
    EXPECT_EQ(row(24), std::string(80, ' ')) << "the built-in personality was not used";
    status_set_mode(STATUS_MODE_OFF);
    EXPECT_EQ(seen.calls, 1) << "mode 8 is drawn by the mode switch itself";
}

// This test runs without the fixture, so it sets the enabled flag and the personality itself and
// clears the flag by hand. The mode must really be on first, or finding it off after the reset
// would prove nothing. The reset also drops the personality pointer, so one has to be chosen again
// before the next drawing.
TEST(StatusState, ResetPutsTheModeBackToOff) {
    door.status_line_enabled = 1;
    status_use_personality(status_personality);
    started::status_set_mode(0);
    ASSERT_EQ(status_mode(), 0);
    status_reset_state();
    door.status_line_enabled = 0;
    EXPECT_EQ(status_mode(), STATUS_MODE_OFF);
    EXPECT_EQ(status_personality_used(), nullptr);
}

}  // namespace
