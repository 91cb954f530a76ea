// The sysop's status line on rows 24 and 25: switching between its modes and
// the built-in personality that draws the main line and the help line.
//
// Mode 8 means no status line: the door's output area is the whole screen.
// Every other mode leaves rows 1-23 to the door and lets the personality draw
// rows 24-25. The screen's last cell (80,25) is only ever written as a saved
// cell, never through character output, so that nothing wraps or scrolls.
#include "door/status/status.h"

#include <cstdint>

#include "door/console/boxes.h"
#include "door/console/screen.h"
#include "door/core/door_control.h"
#include "door/util/strings.h"
#include "platform/keyboard.h"

namespace {

// Everything the status line keeps, as at program start; status_reset_state
// puts it back by value.
struct StatusState {
    StatusMode current_mode = STATUS_MODE_OFF;
    StatusPersonality personality_in_use = nullptr;
};
StatusState status_state{};

}  // namespace

StatusMode status_mode() { return status_state.current_mode; }

StatusPersonality status_personality_used() { return status_state.personality_in_use; }

void status_use_personality(StatusPersonality personality) { status_state.personality_in_use = personality; }

void status_run_personality(uint8_t code) {
    if (status_state.personality_in_use != nullptr) status_state.personality_in_use(code);
}

namespace {

constexpr uint8_t kScreenColumns = SCR_COLUMNS;
constexpr uint8_t kScreenRows = SCR_ROWS;
constexpr uint8_t kDoorAreaRows = SCR_ROWS_ABOVE_STATUS;
constexpr uint8_t kRow24 = 24;
constexpr uint8_t kRow25 = 25;

constexpr uint8_t kStatusAttribute = 0x70;   // black on light grey
constexpr uint8_t kFlagAttribute = 0xF0;     // blinking black on light grey
constexpr uint8_t kBlankedAttribute = 0x07;  // rows 24-25 with the status line off

constexpr uint16_t kNodeShownMax = 999;

constexpr StatusMode kMainMode = 0;

// The codes the built-in personality answers.
constexpr uint8_t kCodeMain = status_draw_code(kMainMode);
constexpr uint8_t kCodeHelp = status_draw_code(STATUS_MODE_HELP);
constexpr uint8_t kCodeRefreshMain = status_refresh_code(kMainMode);
constexpr uint8_t kCodeInitialise = STATUS_CODE_INITIALISE;

constexpr const char* kSpaces80 =
    "                                                                                ";

void write_text(const char* text) {
    if (text != nullptr) scr_write_string(text);
}

void write_spaces(uint16_t count) { scr_write_chars(kSpaces80, count < kScreenColumns ? count : kScreenColumns); }

void write_at(uint8_t column, uint8_t row, const char* text) {
    scr_goto(column, row);
    write_text(text);
}

void write_flag_at(uint8_t column, uint8_t row, const char* text) {
    scr_set_attribute(kFlagAttribute);
    write_at(column, row, text);
    scr_set_attribute(kStatusAttribute);
}

// Puts one blank cell in the given attribute at the screen's last cell.
void blank_last_cell(uint8_t attribute) {
    const uint8_t cell[2] = {' ', attribute};
    scr_restore_area(kScreenColumns, kScreenRows, kScreenColumns, kScreenRows, cell);
}

void write_time_left() {
    scr_goto(24, kRow25);
    if (door.status_format_time != nullptr) scr_printf(door.status_format_time, static_cast<int>(door.time_left));
}

void draw_main() {
    scr_set_attribute(kStatusAttribute);
    write_at(1, kRow24, door.status_text_row24);
    scr_goto(1, kRow24);
    // The name and the place come from the drop file: their control codes
    // are shown, not obeyed, so that they cannot move the cursor about the
    // status rows or ring the bell. The formatted line is cut at the format
    // buffer's 80 characters.
    if (door.status_format_caller != nullptr) {
        char name[2 * sizeof door.user_name];
        char location[2 * sizeof door.user_location];
        str_make_visible(name, door.user_name, sizeof name);
        str_make_visible(location, door.user_location, sizeof location);
        scr_printf(door.status_format_caller, name, location, static_cast<unsigned long>(door.connect_speed));
    }
    scr_goto(77, kRow24);
    if (door.node_number > kNodeShownMax)
        scr_write_string("?]");
    else
        scr_printf("%d]", static_cast<int>(door.node_number));

    write_at(1, kRow25, door.status_text_row25);
    blank_last_cell(kStatusAttribute);
    scr_goto(11, kRow25);
    scr_printf("%u", static_cast<unsigned>(door.user_security));
    write_time_left();

    if (door.user_ansi) write_at(40, kRow25, "[ANSI]");
    if (door.user_avatar) write_at(47, kRow25, "[AVT]");
    if (door.sysop_next) write_at(35, kRow25, door.status_text_sysop_next);
    if (door.wants_chat) write_flag_at(57, kRow25, door.status_text_want_chat);
    if (!door.user_keyboard_on) write_flag_at(58, kRow24, door.status_text_keyboard_off);
}

void draw_help() {
    scr_set_attribute(kStatusAttribute);
    blank_last_cell(kStatusAttribute);
    write_at(1, kRow24, door.status_text_help);
    write_at(1, kRow25, door.status_text_banner);
}

// Redraws only the fields of the main line that change during a session.
void refresh_main() {
    scr_set_attribute(kStatusAttribute);
    write_time_left();
    scr_goto(35, kRow25);
    if (door.sysop_next)
        write_text(door.status_text_sysop_next);
    else
        write_spaces(5);
    if (door.user_ansi)
        scr_write_string("[ANSI] ");
    else
        write_spaces(7);
    if (door.user_avatar)
        scr_write_string("[AVT] ");
    else
        write_spaces(6);
    if (door.user_keyboard_on) {
        scr_goto(58, kRow24);
        write_spaces(10);
    } else {
        write_flag_at(58, kRow24, door.status_text_keyboard_off);
    }
    if (door.wants_chat) {
        write_flag_at(57, kRow25, door.status_text_want_chat);
    } else {
        scr_goto(57, kRow25);
        write_spaces(11);
    }
}

void fill_sysop_keys() {
    door.paging_status_mode = -1;
    door.key_chat = PC_KEY_ALT_C;
    door.key_dos_shell = PC_KEY_ALT_J;
    door.key_drop_to_bbs = PC_KEY_ALT_D;
    door.key_hangup = PC_KEY_ALT_H;
    door.key_keyboard_off = PC_KEY_ALT_K;
    door.key_less_time = PC_KEY_DOWN;
    door.key_lockout = PC_KEY_ALT_L;
    door.key_more_time = PC_KEY_UP;
    for (uint16_t& key : door.key_status_modes) key = 0;
    door.key_status_modes[STATUS_MODE_MAIN] = PC_KEY_F1;
    door.key_status_modes[STATUS_MODE_HELP] = PC_KEY_F9;
    door.key_status_modes[STATUS_MODE_OFF] = PC_KEY_F10;
    door.key_sysop_next = PC_KEY_ALT_N;
}

// Blanks rows 24-25 for a door area of the whole screen.
void blank_status_rows() {
    scr_set_attribute(kBlankedAttribute);
    scr_goto(1, kRow24);
    write_spaces(kScreenColumns);
    blank_last_cell(kBlankedAttribute);
    scr_goto(1, kRow25);
    write_spaces(kScreenColumns - 1);
}

}  // namespace

namespace started {
void status_set_mode(StatusMode mode) {
    if (!door.status_line_enabled) return;
    if (mode < 0 || mode > STATUS_MODE_OFF) mode = kMainMode;
    if (mode == status_state.current_mode) return;

    scr_save_state();
    // A local copy: the personality is free to use the shared saved state.
    ScreenTextInfo saved = scr_saved_state();
    scr_set_window(1, 1, kScreenColumns, kScreenRows);

    // The door area shrinks from 25 to 23 rows: when the cursor is below the
    // new last row, the text moves up with it so its line stays in view.
    if (status_state.current_mode == STATUS_MODE_OFF && saved.cursor_row > kDoorAreaRows) {
        const auto shift = static_cast<uint8_t>(saved.cursor_row - kDoorAreaRows);
        scr_move_area(1, static_cast<uint8_t>(1 + shift), kScreenColumns, static_cast<uint8_t>(kDoorAreaRows + shift),
                      1, 1);
        saved.cursor_row = kDoorAreaRows;
    }

    status_state.current_mode = mode;

    if (mode == STATUS_MODE_OFF) {
        blank_status_rows();
    } else {
        scr_set_cursor_visible(0);
        scr_set_scrolling(0);
        StatusPersonality personality =
            status_state.personality_in_use != nullptr ? status_state.personality_in_use : status_personality;
        personality(status_draw_code(mode));
        scr_set_cursor_visible(1);
        scr_set_scrolling(1);
        scr_set_window(1, 1, kScreenColumns, kDoorAreaRows);
    }

    scr_set_attribute(saved.attribute);
    scr_goto(saved.cursor_column, saved.cursor_row);
}
}  // namespace started

void status_personality(uint8_t code) {
    switch (code) {
        case kCodeMain:
            draw_main();
            break;
        case kCodeHelp:
            draw_help();
            break;
        case kCodeRefreshMain:
            refresh_main();
            break;
        case kCodeInitialise:
            fill_sysop_keys();
            break;
        default:
            break;
    }
}

void status_reset_state() { status_state = StatusState{}; }
