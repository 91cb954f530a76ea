// Holding the notice on the caller's screen until a key or a number of
// seconds (NoticeHold, NoticeHoldPrompt in door.cfg).
#include "notifier/notice_hold.h"

#include <cstring>
#include <string>
#include <string_view>

#include "door/config/config.h"
#include "door/core/door_control.h"
#include "door/kernel/input_queue.h"
#include "door/terminal/input.h"
#include "door/terminal/output.h"
#include "door/util/strings.h"
#include "door/util/timer.h"
#include "platform/clock.h"

NoticeHoldSettings notice_hold{};

namespace {

constexpr int16_t kPromptColour = 0x07;

// How long the hold may last, in milliseconds: the seconds set, cut short
// where the inactivity time-out would otherwise warn the caller (and then
// hang up) while the door waits for the very key it asked for.
uint32_t hold_ms() {
    int64_t seconds = notice_hold.seconds;
    if (door.inactivity_timeout != 0 && door_input_queue() != nullptr) {
        const int64_t warning_at = input_queue_last_activity(door_input_queue()) + door.inactivity_timeout -
                                   door.inactivity_warning;
        const int64_t until_warning = warning_at - plat_clock().calendar_time();
        if (until_warning < seconds) seconds = until_warning;
    }
    return seconds > 0 ? static_cast<uint32_t>(seconds) * 1000u : 0u;
}

// The line feed or NUL that a terminal sends after the CR of its Enter: the
// tail of the Enter that brought the caller here, never a key of its own.
constexpr bool is_enter_tail(uint8_t key) { return key == '\n' || key == 0; }

}  // namespace

void notice_hold_config_line(const char* keyword, const char* value) {
    if (keyword == nullptr || value == nullptr) return;
    const std::string_view word(keyword);
    if (word == "NOTICEHOLD") {
        if (value[0] < '0' || value[0] > '9') {
            cfg_note_value((std::string("NoticeHold ") + value + ": not a number; the notice is not held").c_str());
            notice_hold.seconds = 0;
            return;
        }
        const uint32_t seconds = cfg_number(value);
        if (seconds > NOTICE_HOLD_MAX_SECONDS)
            cfg_note_value((std::string("NoticeHold ") + value + ": out of range (0-" +
                            std::to_string(NOTICE_HOLD_MAX_SECONDS) + "); taken as " +
                            std::to_string(NOTICE_HOLD_MAX_SECONDS))
                               .c_str());
        notice_hold.seconds = seconds < NOTICE_HOLD_MAX_SECONDS ? seconds : NOTICE_HOLD_MAX_SECONDS;
    } else if (word == "NOTICEHOLDPROMPT") {
        // Shown to the caller: no byte of it may act on the caller's terminal.
        str_make_visible(notice_hold.prompt, value, sizeof notice_hold.prompt);
    }
}

void notice_hold_wait() {
    if (notice_hold.seconds == 0) return;
    const uint32_t limit_ms = hold_ms();
    if (limit_ms == 0) return;

    // Only a key pressed once the prompt is there ends the hold: what was
    // typed before goes, and only before the prompt is written, so that a
    // key that answers it at once is never thrown away.
    term_clear_input();
    const size_t prompt_length = std::strlen(notice_hold.prompt);
    // The notice's blue stops at its own end: the new line and the prompt
    // are in the plain colour.
    term_set_colour(kPromptColour);
    if (prompt_length > 0) {
        term_print("\r\n");
        term_print(notice_hold.prompt);
    }

    Timer limit{};
    timer_start(limit, limit_ms);
    for (;;) {
        const int64_t remaining = timer_remaining_ms(limit);
        if (remaining <= 0 || timer_elapsed(limit)) break;
        InputEvent event{};
        // The wait runs the kernel: a hang-up, a termination request or the
        // end of the caller's time ends the door from inside it.
        if (input_queue_get(door_input_queue(), &event, static_cast<uint32_t>(remaining)) != RC_OK) break;
        if (!is_enter_tail(event.key)) break;
    }

    if (prompt_length > 0) {
        const std::string blank = "\r" + std::string(prompt_length, ' ') + "\r";
        term_print(blank.c_str());
    }
}

void notice_hold_reset_state() { notice_hold = NoticeHoldSettings{}; }
