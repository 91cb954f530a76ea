// The session kernel. For now only the local-key step of the poll and the
// queueing of keys; carrier, sysop keys, the status refresh and the time
// checks follow.
#include "door/kernel/kernel.h"

#include <cstdlib>

#include "door/core/startup.h"
#include "door/kernel/input_queue.h"
#include "platform/clock.h"
#include "platform/keyboard.h"

KernelState kernel_state{};

void kernel_init() {
    const int64_t now = plat_clock().calendar_time();
    kernel_state.next_status_refresh = now + 3;
    kernel_state.next_minute = now + 60;
    door.status_line_enabled = 1;
    kernel_state.previous_status_enabled = 1;
    kernel_state.in_kernel = 0;
}

void kernel_poll() {
    if (!door_started) door_start();
    if (kernel_state.in_kernel) return;
    kernel_state.in_kernel = 1;
    PlatformKeyboard& keyboard = plat_keyboard();
    while (keyboard.key_waiting()) kernel_queue_local_key(keyboard.read_key());
    timer_start(kernel_state.poll_due_timer, 250);
    kernel_state.in_kernel = 0;
}

void kernel_exit(ExitReason /*reason*/) { std::exit(0); }

void kernel_queue_key(uint8_t key, uint8_t source) {
    if (source == INPUT_SOURCE_REMOTE && !door.user_keyboard_on) return;
    if (door_input_queue == nullptr) return;
    InputEvent event{0, source, key};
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

void kernel_check_time() {}

void kernel_reset_state() { kernel_state = KernelState{}; }
