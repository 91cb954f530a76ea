// Holding the notice on the caller's screen until a key or a number of
// seconds: many BBS packages clear the screen the moment a door ends, and
// some lose the output of a door that ends at once, so a notice shown by a
// door that is gone a few milliseconds later is never read. door.cfg sets
// it: NoticeHold <seconds> (0, the default, holds nothing) and
// NoticeHoldPrompt <text>.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

constexpr uint32_t NOTICE_HOLD_MAX_SECONDS = 3600;
constexpr int NOTICE_HOLD_PROMPT_SIZE = 80;  // 79 characters and the NUL

struct NoticeHoldSettings {
    uint32_t seconds = 0;  // 0: no hold
    // Shown on the line below the notice; its control codes are stored made
    // visible. Empty: the hold shows no prompt.
    char prompt[NOTICE_HOLD_PROMPT_SIZE] = "Press any key to continue";
};
extern NoticeHoldSettings notice_hold;

// The notifier's door.cfg keyword hook: takes NOTICEHOLD and
// NOTICEHOLDPROMPT (the keyword comes upper-cased), leaves every other line.
constexpr std::array<std::string_view, 2> NOTICE_HOLD_KEYWORDS{"NOTICEHOLD", "NOTICEHOLDPROMPT"};
void notice_hold_config_line(const char* keyword, const char* value);

// After the notice: shows the prompt on the next line and waits, with the
// kernel running (a hang-up, a termination request or the end of the
// caller's time ends the door at once; the sysop's keys are served), until a
// key of the caller or the sysop or until the seconds have passed; then the
// prompt is blanked again. Keys typed before the prompt, and the line feed
// or NUL that follows a terminal's Enter, do not end it. The hold never runs
// into the inactivity time-out: it ends before that would warn the caller.
// Nothing happens when no hold is set.
void notice_hold_wait();

void notice_hold_reset_state();
