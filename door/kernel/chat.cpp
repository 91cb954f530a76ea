// The sysop's chat: both sides type, each in its own colour, with a simple
// word wrap at the right margin, while the caller's time stands still.
#include "door/kernel/chat.h"

#include <cstring>

#include "door/core/door_control.h"
#include "door/core/log.h"
#include "door/kernel/kernel_link.h"
#include "door/terminal/input.h"
#include "door/terminal/output.h"
#include "door/util/timer.h"

namespace {

constexpr int kWordMax = 70;
constexpr int kWrapColumn = 75;

struct ChatState {
    char word[79];
    uint8_t word_length;
    uint8_t column;
    int16_t chat_saved_colour;
    uint8_t chat_last_side_local;
};
ChatState chat{};

void clear_word() {
    std::memset(chat.word, 0, sizeof chat.word);
    chat.word_length = 0;
}

// The column passed the margin: the partly typed word moves to a new line.
void wrap() {
    if (chat.word_length == 0 || chat.word_length >= kWordMax) {
        started::term_print("\n\r");
        chat.column = 0;
    } else {
        char blank[2 * 69 + 1];
        std::memset(blank, '\b', chat.word_length);
        std::memset(blank + chat.word_length, ' ', chat.word_length);
        blank[2 * chat.word_length] = '\0';
        started::term_print(blank);
        started::term_print("\n\r");
        started::term_print(chat.word);
        chat.column = chat.word_length;
    }
    clear_word();
}

void typed(uint8_t c) {
    if (c >= 32) {
        started::term_put_char(c);
        if (c == ' ') {
            clear_word();
        } else if (chat.word_length < kWordMax) {
            chat.word[chat.word_length++] = static_cast<char>(c);
            chat.word[chat.word_length] = '\0';
        }
        if (chat.column < kWrapColumn)
            ++chat.column;
        else
            wrap();
    } else if (c == 8) {
        started::term_print("\b \b");
        if (chat.word_length > 0) chat.word[--chat.word_length] = '\0';
        if (chat.column > 0) --chat.column;
    } else if (c == 13) {
        started::term_print("\n\r");
        clear_word();
        chat.column = 0;
    } else if (door.in_chat && kernel_link_exit_reason() == 0) {
        // Nothing typed: give the processor away until a key can have arrived
        // or the kernel has something due, so that a chat in which nobody
        // types costs no processor time. A chat that the poll just ended
        // (the sysop's Esc or chat key) ends now, not after that wait.
        sys_wait_for_input(nullptr);
    }
}

}  // namespace

namespace started {
void chat_run() {
    clear_word();
    chat.column = 0;
    chat.chat_saved_colour = door.current_colour;
    door.wants_chat = 0;
    kernel_link_status_changed();
    kernel_link_poll();

    door.in_chat = 1;
    log_event(LOG_CHAT_START);
    kernel_link_call_hook(door.hook_before_chat);
    if (!door.in_chat) {
        chat_finish();
        return;
    }
    started::term_set_colour(door.chat_sysop_colour);
    if (door.text_chat_start != nullptr) started::term_print(door.text_chat_start);
    chat.chat_last_side_local = 1;

    while (door.in_chat && kernel_link_exit_reason() == 0) {
        const uint8_t c = started::term_get_key(0);
        // The colour follows the side that typed; with no key there is no
        // side, so nothing is switched (not even before the first key).
        if (c != 0 && door.last_key_was_local != chat.chat_last_side_local) {
            started::term_set_colour(door.last_key_was_local ? door.chat_sysop_colour : door.chat_user_colour);
            chat.chat_last_side_local = door.last_key_was_local;
        }
        if (c == 27) {
            if (door.last_key_was_local) break;
            continue;
        }
        typed(c);
    }
    if (kernel_link_exit_reason() != 0) return;
    chat_finish();
}
}  // namespace started

void chat_finish() {
    started::term_set_colour(door.chat_sysop_colour);
    if (door.text_chat_end != nullptr) started::term_print(door.text_chat_end);
    log_event(LOG_CHAT_END);
    kernel_link_call_hook(door.hook_after_chat);
    started::term_set_colour(chat.chat_saved_colour);
    door.in_chat = 0;
}

void chat_request_end() { door.in_chat = 0; }

void chat_reset_state() { chat = ChatState{}; }
