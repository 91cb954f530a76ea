// The session kernel: one poll, run from wherever the door waits or writes,
// that watches the caller's line, carries out the sysop's keys, refreshes the
// status line and enforces the inactivity time-out and the time limit. The
// units it serves reach it through the link it installs (kernel_link.h).
//
// Parts, in order: the shell and the signals; the sysop's keys; why a
// session must end (a stalled line, a lost carrier, a pending end) and a poll
// from inside a running one; the status line's refresh; the kernel's side of
// the link; kernel_init and the next due time; kernel_poll; ending the
// session and queueing keys; the caller's time; reset and hooks.
#include "door/kernel/kernel.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "door/attach/attach.h"
#include "door/console/boxes.h"
#include "door/console/screen.h"
#include "door/core/log.h"
#include "door/dropfile/door_exit.h"
#include "door/kernel/chat.h"
#include "door/kernel/input_queue.h"
#include "door/kernel/kernel_link.h"
#include "door/serial/port.h"
#include "door/spawn/spawn.h"
#include "door/status/status.h"
#include "door/terminal/charset.h"
#include "door/terminal/output.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/environment.h"
#include "platform/keyboard.h"
#include "platform/video.h"
#include "platform/signals.h"

namespace {

KernelState kernel_state{};

}  // namespace

const KernelState& kernel_view() { return kernel_state; }

namespace {

constexpr uint8_t kEscape = 27;
constexpr int16_t kMaximumMinutes = 1440;
constexpr size_t kReadBlock = 256;  // the caller's bytes taken from the line at a time

int64_t now() { return plat_clock().calendar_time(); }

// Sends a kernel text to the caller and the local screen, or hands it to the
// program's hook when it has one.
void send_text(const char* text) {
    if (text == nullptr) return;
    if (door.hook_kernel_message != nullptr)
        door.hook_kernel_message(text);
    else
        started::term_print_nowait(text);  // never waits: nothing inside the poll could end the wait
}

// The command interpreter for the sysop's shell: COMSPEC, else SHELL, else /bin/sh.
const char* command_interpreter() {
    if (const char* comspec = plat_env().get("COMSPEC"); comspec != nullptr && comspec[0] != '\0') return comspec;
    if (const char* shell = plat_env().get("SHELL"); shell != nullptr && shell[0] != '\0') return shell;
    return "/bin/sh";
}

// Signals of the operating system: a hang-up of the caller's line or of the
// sysop's terminal is a lost carrier; a request to terminate ends the door in
// order, as a program that ends without finishing its session.
int exit_reason_for_signal(int signal_number) {
    return signal_number == PLAT_SIGNAL_HANGUP ? EXIT_REASON_CARRIER_LOST : EXIT_REASON_PROGRAM_END;
}

bool handle_signals() {
    int signal_number = kernel_state.pending_signal;
    kernel_state.pending_signal = 0;
    if (signal_number == 0) signal_number = plat_take_signal();
    if (signal_number == 0) return false;
    kernel_exit(static_cast<ExitReason>(exit_reason_for_signal(signal_number)));
    return true;
}

void dos_shell() {
    kernel_call_hook(door.hook_before_shell);
    if (door.text_shell_wait != nullptr) started::term_print_nowait(door.text_shell_wait);
    log_event(LOG_SHELL_START);
    kernel_state.in_dos_shell = 1;
    // Asked for by the attached sysop, the shell runs on that sysop's terminal.
    started::spawn_run_with(attach_shell_executor(), command_interpreter(), nullptr, nullptr);
    kernel_state.in_dos_shell = 0;
    log_event(LOG_SHELL_END);
    // A hang-up or termination request ended the shell: the door ends now.
    if (plat_signal_pending()) return;
    if (door.text_shell_back != nullptr) started::term_print_nowait(door.text_shell_back);
    kernel_call_hook(door.hook_after_shell);
}

enum class KeyOutcome { next_key, end_loop, session_ended };

// Acts on one local key as the sysop-key table says.
KeyOutcome handle_local_key(uint16_t code) {
    if (code == door.key_hangup && code != 0) {
        kernel_exit(EXIT_REASON_HANGUP);
        return KeyOutcome::session_ended;
    }
    if (code == door.key_drop_to_bbs && code != 0) {
        kernel_exit(EXIT_REASON_DROP_TO_BBS);
        return KeyOutcome::session_ended;
    }
    if (code == door.key_dos_shell && code != 0) {
        if (!kernel_state.in_hook) dos_shell();
        if (handle_signals()) return KeyOutcome::session_ended;
        return KeyOutcome::next_key;
    }
    if (code == door.key_chat && code != 0) {
        if (door.in_chat) {
            chat_request_end();
        } else {
            kernel_state.in_kernel = 0;
            started::chat_run();
            kernel_state.in_kernel = 1;
        }
        return KeyOutcome::next_key;
    }
    if (code == door.key_sysop_next && code != 0) {
        door.sysop_next = !door.sysop_next;
        return KeyOutcome::end_loop;
    }
    if (door.in_chat && (code & 0xFF) == kEscape) {
        door.in_chat = 0;
        return KeyOutcome::next_key;
    }
    if (code == door.key_lockout && code != 0) {
        door.user_security = 0;
        kernel_exit(EXIT_REASON_HANGUP);
        return KeyOutcome::session_ended;
    }
    if (code == door.key_keyboard_off && code != 0) {
        door.user_keyboard_on = !door.user_keyboard_on;
        return KeyOutcome::end_loop;
    }
    if (code == door.key_more_time && code != 0) {
        if (door.time_left < kMaximumMinutes) ++door.time_left;
        return KeyOutcome::end_loop;
    }
    if (code == door.key_less_time && code != 0) {
        if (door.time_left > 0) --door.time_left;
        return KeyOutcome::end_loop;
    }
    for (int mode = 0; mode <= STATUS_MODE_OFF; ++mode) {
        if (door.key_status_modes[mode] != 0 && code == door.key_status_modes[mode]) {
            if (mode != status_mode() && door.status_line_enabled) started::status_set_mode(static_cast<StatusMode>(mode));
            return KeyOutcome::next_key;
        }
    }
    for (int i = 0; i < door.custom_key_count && i < CUSTOM_KEY_MAX; ++i) {
        if (door.custom_keys[i] != 0 && code == door.custom_keys[i]) {
            door.last_custom_key = code;
            if (status_personality_used() != nullptr) status_run_personality(STATUS_CODE_CUSTOM_KEY);
            if (door.custom_key_handlers[i] != nullptr) door.custom_key_handlers[i]();
            return KeyOutcome::next_key;
        }
    }
    if (door.hook_local_key != nullptr) door.hook_local_key(code);
    kernel_queue_local_key(code);
    return KeyOutcome::next_key;
}

// A writer has waited this long with the line taking nothing: a caller who
// stopped reading is as gone as one who stopped typing.
bool line_stalled_too_long(int64_t t) {
    return door.inactivity_timeout != 0 && door_port() != nullptr && door_port()->tx_stalled_since != 0 &&
           t > door_port()->tx_stalled_since + door.inactivity_timeout;
}

// Why the session has to end now, as a full poll would find it, or 0. A
// termination signal is taken and kept for the poll that acts on it.
uint8_t reason_to_end() {
    if (kernel_state.pending_signal == 0) kernel_state.pending_signal = plat_take_signal();
    if (kernel_state.pending_signal != 0)
        return static_cast<uint8_t>(exit_reason_for_signal(kernel_state.pending_signal));
    if (door.baud != 0 && door_port() != nullptr) {
        uint8_t carrier = 0;
        port_carrier(door_port(), &carrier);
        if (!carrier) return EXIT_REASON_CARRIER_LOST;
    }
    const int64_t t = now();
    if (door.time_left <= 0 || (!door.in_chat && t >= kernel_state.next_minute && door.time_left <= 1))
        return EXIT_REASON_TIME_UP;
    if (door.inactivity_timeout != 0) {
        // The keyboard's clock counts only once a full poll has started it
        // for this time-out.
        if (door_input_queue() != nullptr && door.inactivity_timeout == kernel_state.last_inactivity_timeout &&
            t > input_queue_last_activity(door_input_queue()) + door.inactivity_timeout)
            return EXIT_REASON_INACTIVITY;
        if (line_stalled_too_long(t)) return EXIT_REASON_INACTIVITY;
    }
    return 0;
}

// A poll made while a poll runs (from a wait inside it: a program's hook
// writing to the caller, the session's end) returns without serving the line
// or the keys. It still must not let that wait hold the session: when the
// session has to end, the port's waits are cancelled, so that the wait
// returns and the running poll ends the session.
void watch_from_inside() {
    if (door_port() == nullptr || door_port()->waits_cancelled) return;
    const uint8_t reason = reason_to_end();
    if (reason == 0) return;
    if (kernel_state.exit_reason == 0 && kernel_state.pending_exit == 0) kernel_state.pending_exit = reason;
    port_cancel_waits(door_port());
}

// Ends the session for the reason a poll from inside found, with the texts
// and settlement a full poll would give it.
void end_pending_session() {
    const auto reason = static_cast<ExitReason>(kernel_state.pending_exit);
    kernel_state.pending_exit = 0;
    if (handle_signals()) return;
    if (reason == EXIT_REASON_TIME_UP || reason == EXIT_REASON_INACTIVITY) {
        kernel_check_time();
        if (kernel_state.exit_reason != 0) return;
        if (reason == EXIT_REASON_INACTIVITY) send_text(door.text_inactivity_end);
        if (reason == EXIT_REASON_TIME_UP) send_text(door.text_time_expired);
    }
    kernel_exit(reason);
}

// A refused key counts as activity: while the queue is full, bytes that
// keep arriving on the line touch it as the keys would have.
void watch_typing_into_full_queue(bool queue_full) {
    if (!queue_full) {
        kernel_state.full_queue_watched = false;
        return;
    }
    uint32_t arrivals = 0;
    port_rx_arrivals(door_port(), &arrivals);
    if (kernel_state.full_queue_watched && arrivals != kernel_state.full_queue_arrivals)
        input_queue_touch(door_input_queue());
    kernel_state.full_queue_watched = true;
    kernel_state.full_queue_arrivals = arrivals;
}

// Bytes read from the caller's line: decoded into keys where they lie (for
// a UTF-8 caller) and queued as the caller's. Bytes that complete no key
// (part of a character) are typing all the same.
void queue_caller_bytes(uint8_t* bytes, size_t count) {
    const size_t keys = charset_decode_caller_keys(bytes, count);
    if (!door.user_keyboard_on) return;
    if (keys > 0) input_queue_put_keys(door_input_queue(), bytes, keys, INPUT_SOURCE_REMOTE);
    if (keys < count) input_queue_touch(door_input_queue());
}

void refresh_status_line() {
    kernel_state.next_status_refresh = now() + 3;
    kernel_state.status_update_due = 0;
    if (!door.status_line_enabled || status_mode() == STATUS_MODE_OFF || status_personality_used() == nullptr)
        return;
    scr_save_state();
    scr_set_window(1, 1, SCR_COLUMNS, SCR_ROWS);
    scr_set_cursor_visible(0);
    status_run_personality(status_refresh_code(status_mode()));
    scr_restore_state();
    scr_set_cursor_visible(1);
}

// Whether the status line's refresh shows anywhere: it is drawn on the
// sysop's screen only, and a headless console has nobody looking at it. A
// refresh that nobody sees is left to the next poll that runs anyway.
bool status_line_on_screen() {
    return door.status_line_enabled && status_mode() != STATUS_MODE_OFF && status_personality_used() != nullptr &&
           plat_video().on_screen();
}

void poll_if_due() {
    if (timer_elapsed(kernel_state.poll_due_timer)) started::kernel_poll();
}

uint8_t exit_reason() { return kernel_state.exit_reason; }

// The caller's time stood still: the minute runs out that much later.
void time_stood_still(int64_t seconds) { kernel_state.next_minute += seconds; }

void status_changed() { kernel_state.status_update_due = 1; }

// What the units below the kernel reach it through. The kernel's state is
// its own, so the user pointer is not needed to find it.
constexpr KernelLink kLink = {
    .user = nullptr,
    .poll = [](void*) { started::kernel_poll(); },
    .poll_if_due = [](void*) { poll_if_due(); },
    .next_due_ms = [](void*) { return kernel_next_due_ms(); },
    .idle = [](void*) { plat_console_present_while_idle(); },
    .exit_reason = [](void*) { return exit_reason(); },
    .time_stood_still = [](void*, int64_t seconds) { time_stood_still(seconds); },
    .status_changed = [](void*) { status_changed(); },
    .call_hook = [](void*, void (*hook)()) { kernel_call_hook(hook); },
    .take_caller_keys = [](void*, uint8_t* keys, size_t capacity) { return kernel_take_caller_keys(keys, capacity); },
};

}  // namespace

void kernel_init() {
    const int64_t t = now();
    kernel_state.next_status_refresh = t + 3;
    kernel_state.next_minute = t + 60;
    door.status_line_enabled = 1;
    kernel_state.previous_status_enabled = 1;
    kernel_state.in_kernel = 0;
    kernel_link_install(&kLink);
}

int64_t kernel_next_due_ms() {
    // No poll can run (a poll running, a shell, polls held, the end of the
    // session): nothing is due for one.
    if (kernel_state.in_kernel || kernel_link_polls_held() || kernel_state.exit_reason != 0) return -1;
    // Keys the last poll left for the next (a key that ends the key loop
    // leaves the rest of its burst or frame behind) are due now: nothing
    // would wake the wait for them.
    if (plat_keyboard().key_held()) return 0;
    const bool status_shown = status_line_on_screen();
    if ((kernel_state.status_update_due && status_shown) || door.time_left <= 0 ||
        door.inactivity_timeout != kernel_state.last_inactivity_timeout ||
        door.status_line_enabled != kernel_state.previous_status_enabled)
        return 0;
    // The calendar second at which each of the poll's time checks first
    // comes true; the wait then ends in that second, not before it.
    int64_t due = -1;
    const auto consider = [&due](int64_t second) {
        if (due < 0 || second < due) due = second;
    };
    if (status_shown) consider(kernel_state.next_status_refresh + 1);  // now > next_status_refresh
    if (!door.in_chat) consider(kernel_state.next_minute);                      // now >= next_minute
    if (door.inactivity_timeout != 0 && door_input_queue() != nullptr) {
        const int64_t last = input_queue_last_activity(door_input_queue());
        consider(last + door.inactivity_timeout + 1);  // now > last + timeout: the end
        if (!kernel_state.inactivity_warned)           // now + warning > last + timeout: the warning
            consider(last + door.inactivity_timeout - door.inactivity_warning + 1);
    }
    if (due < 0) return -1;
    const int64_t ms = due * 1000 - plat_clock().calendar_ms();
    return ms > 0 ? ms : 0;
}

namespace started {
void kernel_poll() {
    if (kernel_state.in_kernel || kernel_link_polls_held()) {
        watch_from_inside();
        return;
    }
    kernel_state.in_kernel = 1;
    if (door.hook_kernel != nullptr) door.hook_kernel();

    if (handle_signals()) return;

    if (door.baud != 0 && door_port() != nullptr) {
        uint8_t carrier = 0;
        port_carrier(door_port(), &carrier);
        if (!carrier) {
            kernel_exit(EXIT_REASON_CARRIER_LOST);
            return;
        }
        // Bytes are taken only while the queue has room for them: the rest
        // stay in the line's buffer (and the sender is held back) instead of
        // being lost, as a pasted burst longer than the queue would be. A
        // caller whose keyboard is off has every byte read and dropped.
        // Bytes left on the line because the door does not read its keys
        // are no activity of their own; but a caller who goes on typing into
        // the full queue is active all the same (a stuck session is ended by
        // the rule for a line that takes no output).
        // They are read in blocks of what the queue takes; a block shorter
        // than asked for was all the line had, and the line is not asked
        // again until the next poll (a key typed meanwhile wakes the wait).
        uint8_t bytes[kReadBlock];
        bool queue_full = false;
        kernel_state.line_drained = false;
        for (bool first = true;; first = false) {
            const size_t room = door.user_keyboard_on ? input_queue_room(door_input_queue()) : sizeof bytes;
            if (room == 0) {
                // Full before this poll read anything: the door is not
                // taking its keys (a queue this poll filled is a paste).
                queue_full = first;
                break;
            }
            const auto wanted = static_cast<int16_t>(std::min(room, sizeof bytes));
            int16_t got = 0;
            port_get_block(door_port(), bytes, wanted, &got);
            if (got <= 0) {
                kernel_state.line_drained = true;
                break;
            }
            queue_caller_bytes(bytes, static_cast<size_t>(got));
            if (got < wanted) {
                kernel_state.line_drained = true;
                break;
            }
        }
        watch_typing_into_full_queue(queue_full);
    }

    bool refresh_forced = false;
    PlatformKeyboard& keyboard = plat_keyboard();
    while (keyboard.key_waiting()) {
        const KeyOutcome outcome = handle_local_key(keyboard.read_key());
        if (outcome == KeyOutcome::session_ended) return;
        if (outcome == KeyOutcome::end_loop) {
            refresh_forced = true;
            break;
        }
    }

    if (attach_take_newcomer()) kernel_state.status_update_due = 1;

    if (door.status_line_enabled != kernel_state.previous_status_enabled) {
        started::status_set_mode(STATUS_MODE_MAIN);
        kernel_state.previous_status_enabled = door.status_line_enabled;
    }

    if (refresh_forced || now() > kernel_state.next_status_refresh || kernel_state.status_update_due)
        refresh_status_line();

    kernel_check_time();
    if (kernel_state.exit_reason != 0) return;
    if (kernel_state.pending_exit != 0) {
        end_pending_session();
        return;
    }

    // The sysop's screen is drawn when the door waits; a door that streams
    // output without waiting gets it drawn here, at the poll's rate.
    plat_video().present();

    timer_start(kernel_state.poll_due_timer, 250);
    kernel_state.in_kernel = 0;
}
}  // namespace started

void kernel_exit(ExitReason reason) {
    kernel_state.in_kernel = 1;
    kernel_state.exit_reason = reason;
    const bool hang_up = reason == EXIT_REASON_HANGUP || reason == EXIT_REASON_INACTIVITY;
    const uint8_t errorlevel =
        door.custom_errorlevels_enabled ? door.custom_errorlevels[reason - 1] : static_cast<uint8_t>(reason - 1);
    kernel_state.exit_errorlevel = errorlevel;
    if (reason >= EXIT_REASON_CARRIER_LOST && reason <= EXIT_REASON_DROP_TO_BBS)
        log_event(static_cast<LogMessage>(LOG_CARRIER_LOST + (reason - EXIT_REASON_CARRIER_LOST)));
    started::door_exit(errorlevel, hang_up);
}

void kernel_queue_key(uint8_t key, uint8_t source) { kernel_queue_keys(&key, 1, source); }

void kernel_queue_keys(const uint8_t* keys, size_t count, uint8_t source) {
    // The caller's keys go nowhere while the caller's keyboard is off.
    if (source != INPUT_SOURCE_REMOTE || door.user_keyboard_on)
        input_queue_put_keys(door_input_queue(), keys, count, source);
}

size_t kernel_take_caller_keys(uint8_t* keys, size_t capacity) {
    if (keys == nullptr || door.baud == 0 || door_port() == nullptr || !door.user_keyboard_on ||
        door_input_queue() == nullptr || input_queue_has_event(door_input_queue()) || kernel_state.in_kernel ||
        kernel_link_polls_held() || kernel_state.exit_reason != 0 || kernel_state.line_drained)
        return 0;
    size_t taken = 0;
    bool came = false;
    while (taken < capacity) {
        const auto wanted = static_cast<int16_t>(std::min<size_t>(capacity - taken, INT16_MAX));
        int16_t got = 0;
        port_get_block(door_port(), keys + taken, wanted, &got);
        if (got <= 0) {
            kernel_state.line_drained = true;
            break;
        }
        came = true;
        taken += charset_decode_caller_keys(keys + taken, static_cast<size_t>(got));
        if (got < wanted) {
            kernel_state.line_drained = true;
            break;
        }
    }
    if (came) input_queue_touch(door_input_queue());
    return taken;
}

void kernel_queue_local_key(uint16_t code) {
    const auto character = static_cast<uint8_t>(code & 0xFF);
    if (character == 0) {
        kernel_queue_key(0, INPUT_SOURCE_LOCAL);
        kernel_queue_key(static_cast<uint8_t>(code >> 8), INPUT_SOURCE_LOCAL);
    } else {
        kernel_queue_key(character, INPUT_SOURCE_LOCAL);
    }
}

void kernel_check_time() {
    const int64_t t = now();
    if (door.inactivity_timeout != kernel_state.last_inactivity_timeout) {
        if (kernel_state.last_inactivity_timeout == 0 && door_input_queue() != nullptr) input_queue_touch(door_input_queue());
        kernel_state.last_inactivity_timeout = door.inactivity_timeout;
    }

    if (line_stalled_too_long(t)) {
        send_text(door.text_inactivity_end);
        kernel_exit(EXIT_REASON_INACTIVITY);
        return;
    }

    if (door_input_queue() != nullptr) {
        const int64_t last = input_queue_last_activity(door_input_queue());
        if (t > last + door.inactivity_timeout) {
            if (door.inactivity_timeout != 0) {
                send_text(door.text_inactivity_end);
                kernel_exit(EXIT_REASON_INACTIVITY);
                return;
            }
        } else if (t + door.inactivity_warning > last + door.inactivity_timeout) {
            if (!kernel_state.inactivity_warned && door.inactivity_timeout != 0) {
                send_text(door.text_inactivity_warning);
                kernel_state.inactivity_warned = 1;
            }
        } else {
            kernel_state.inactivity_warned = 0;
        }
    }

    if (door.in_chat) kernel_state.next_minute = t + 60;

    if (t >= kernel_state.next_minute) {
        kernel_state.next_minute += 60;
        kernel_state.status_update_due = 1;
        --door.time_left;
        if (door.time_left >= 1 && door.time_left <= 3 && door.text_time_warning != nullptr) {
            std::snprintf(kernel_state.warning_buffer, sizeof kernel_state.warning_buffer, door.text_time_warning,
                          static_cast<int>(door.time_left));
            send_text(kernel_state.warning_buffer);
        }
    }

    if (door.time_left <= 0) {
        send_text(door.text_time_expired);
        kernel_exit(EXIT_REASON_TIME_UP);
    }
}

void kernel_reset_state() {
    kernel_state = KernelState{};
    // The kernel stays linked: its poll works before kernel_init too.
    kernel_link_install(&kLink);
    kernel_link_hold_polls(false);
}

void kernel_call_hook(void (*hook)()) {
    if (hook == nullptr) return;
    kernel_state.in_hook = 1;
    hook();
    kernel_state.in_hook = 0;
}
