// The session kernel: one poll, run from wherever the door waits or writes,
// that watches the caller's line, carries out the sysop's keys, refreshes the
// status line and enforces the inactivity time-out and the time limit.
#include "door/kernel/kernel.h"

#include <signal.h>

#include <cstdio>

#include "door/attach/attach.h"
#include "door/console/boxes.h"
#include "door/console/screen.h"
#include "door/core/startup.h"
#include "door/dropfile/door_exit.h"
#include "door/kernel/chat.h"
#include "door/kernel/input_queue.h"
#include "door/serial/port.h"
#include "door/spawn/spawn.h"
#include "door/status/status.h"
#include "door/terminal/output.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/keyboard.h"
#include "platform/video.h"
#include "platform/signals.h"

KernelState kernel_state{};

namespace {

constexpr uint8_t kEscape = 27;
constexpr int16_t kMaximumMinutes = 1440;

int64_t now() { return plat_clock().calendar_time(); }

// Sends a kernel text to the caller and the local screen, or hands it to the
// program's hook when it has one.
void send_text(const char* text) {
    if (text == nullptr) return;
    if (door.hook_kernel_message != nullptr)
        door.hook_kernel_message(text);
    else
        term_print(text);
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
bool handle_signals() {
    const int signal_number = plat_take_signal();
    if (signal_number == 0) return false;
    kernel_exit(signal_number == SIGHUP ? EXIT_REASON_CARRIER_LOST : EXIT_REASON_PROGRAM_END);
    return true;
}

void dos_shell() {
    kernel_call_hook(door.hook_before_shell);
    if (door.text_shell_wait != nullptr) term_print(door.text_shell_wait);
    kernel_state.in_dos_shell = 1;
    // Asked for by the attached sysop, the shell runs on that sysop's terminal.
    spawn_run_with(attach_shell_executor(), command_interpreter(), nullptr, nullptr);
    kernel_state.in_dos_shell = 0;
    // A hang-up or termination request ended the shell: the door ends now.
    if (plat_signal_pending()) return;
    if (door.text_shell_back != nullptr) term_print(door.text_shell_back);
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
            chat_run();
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
            if (mode != status_current_mode && door.status_line_enabled) status_set_mode(static_cast<StatusMode>(mode));
            return KeyOutcome::next_key;
        }
    }
    for (int i = 0; i < door.custom_key_count && i < CUSTOM_KEY_MAX; ++i) {
        if (door.custom_keys[i] != 0 && code == door.custom_keys[i]) {
            door.last_custom_key = code;
            if (status_personality_in_use != nullptr) status_personality_in_use(21);
            if (door.custom_key_handlers[i] != nullptr) door.custom_key_handlers[i]();
            return KeyOutcome::next_key;
        }
    }
    if (door.hook_local_key != nullptr) door.hook_local_key(code);
    kernel_queue_local_key(code);
    return KeyOutcome::next_key;
}

void refresh_status_line() {
    kernel_state.next_status_refresh = now() + 3;
    kernel_state.status_update_due = 0;
    if (!door.status_line_enabled || status_current_mode == STATUS_MODE_OFF || status_personality_in_use == nullptr)
        return;
    scr_save_state();
    scr_set_window(1, 1, 80, 25);
    scr_set_cursor_visible(0);
    status_personality_in_use(static_cast<uint8_t>(status_current_mode + 10));
    scr_restore_state();
    scr_set_cursor_visible(1);
}

}  // namespace

void kernel_init() {
    const int64_t t = now();
    kernel_state.next_status_refresh = t + 3;
    kernel_state.next_minute = t + 60;
    door.status_line_enabled = 1;
    kernel_state.previous_status_enabled = 1;
    kernel_state.in_kernel = 0;
}

void kernel_poll() {
    if (!door_started) door_start();
    if (kernel_state.in_kernel) return;
    kernel_state.in_kernel = 1;
    if (door.hook_kernel != nullptr) door.hook_kernel();

    if (handle_signals()) return;

    if (door.baud != 0 && door_port != nullptr) {
        uint8_t carrier = 0;
        port_carrier(door_port, &carrier);
        if (!carrier) {
            kernel_exit(EXIT_REASON_CARRIER_LOST);
            return;
        }
        // Bytes are taken only while the queue has room for them: the rest
        // stay in the line's buffer (and the sender is held back) instead of
        // being lost, as a pasted burst longer than the queue would be. A
        // caller whose keyboard is off has every byte read and dropped.
        uint8_t byte = 0;
        while ((!door.user_keyboard_on || input_queue_has_room(door_input_queue)) &&
               port_get_byte(door_port, &byte, false) == RC_OK)
            kernel_queue_key(byte, INPUT_SOURCE_REMOTE);
        // Input still waiting counts as activity, so a caller typing into a
        // full queue is not timed out for inactivity.
        int16_t waiting = 0;
        if (door_input_queue != nullptr && port_rx_waiting(door_port, &waiting) == RC_OK && waiting != 0)
            input_queue_touch(door_input_queue);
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

    if (door.status_line_enabled != kernel_state.previous_status_enabled) {
        status_set_mode(0);
        kernel_state.previous_status_enabled = door.status_line_enabled;
    }

    if (refresh_forced || now() > kernel_state.next_status_refresh || kernel_state.status_update_due)
        refresh_status_line();

    kernel_check_time();
    if (kernel_state.exit_reason != 0) return;

    // The sysop's screen is drawn when the door waits; a door that streams
    // output without waiting gets it drawn here, at the poll's rate.
    plat_video().present();

    timer_start(kernel_state.poll_due_timer, 250);
    kernel_state.in_kernel = 0;
}

void kernel_exit(ExitReason reason) {
    kernel_state.in_kernel = 1;
    kernel_state.exit_reason = reason;
    const bool hang_up = reason == EXIT_REASON_HANGUP || reason == EXIT_REASON_INACTIVITY;
    const uint8_t errorlevel =
        door.custom_errorlevels_enabled ? door.custom_errorlevels[reason - 1] : static_cast<uint8_t>(reason - 1);
    kernel_state.exit_errorlevel = errorlevel;
    door_exit(errorlevel, hang_up);
}

void kernel_queue_key(uint8_t key, uint8_t source) {
    if (source == INPUT_SOURCE_REMOTE && !door.user_keyboard_on) return;
    if (door_input_queue == nullptr) return;
    const InputEvent event{0, source, key};
    input_queue_put(door_input_queue, &event);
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
        if (kernel_state.last_inactivity_timeout == 0 && door_input_queue != nullptr) input_queue_touch(door_input_queue);
        kernel_state.last_inactivity_timeout = door.inactivity_timeout;
    }

    if (door_input_queue != nullptr) {
        const int64_t last = input_queue_last_activity(door_input_queue);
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

void kernel_reset_state() { kernel_state = KernelState{}; }

void kernel_call_hook(void (*hook)()) {
    if (hook == nullptr) return;
    kernel_state.in_hook = 1;
    hook();
    kernel_state.in_hook = 0;
}
