// Key input: the caller's and the sysop's keys, in the order they arrived,
// from the one input queue that the kernel poll fills.
#include "door/terminal/input.h"

#include "door/core/door_control.h"
#include "door/kernel/input_queue.h"
#include "door/kernel/kernel_link.h"
#include "door/serial/port.h"
#include "door/terminal/charset.h"

namespace started {
uint8_t term_get_key(uint8_t wait) {
    uint8_t key = 0;
    term_get_keys(&key, 1, wait);
    return key;
}
}  // namespace started

namespace started {
size_t term_get_keys(uint8_t* keys, size_t capacity, uint8_t wait) {
    if (keys == nullptr || capacity == 0) return 0;
    // Keys typed since the last poll are queued, and sysop keys acted on.
    // While keys wait in the queue the keys handed out are the oldest
    // whatever a poll would find, so a paste is taken from the queue without
    // one: the poll runs again once the queue is empty (at most 127 keys
    // later), or sooner from the output, whose 250 ms timer keeps running.
    if (!input_queue_has_event(door_input_queue())) kernel_link_poll();
    if (!wait && !input_queue_has_event(door_input_queue())) return 0;
    InputEvent event{};
    // No time limit of its own: inactivity and carrier loss are watched by
    // the kernel poll that the wait keeps running.
    if (input_queue_get(door_input_queue(), &event, INPUT_QUEUE_WAIT_FOREVER) != RC_OK) return 0;
    door.last_key_was_local = event.source == INPUT_SOURCE_LOCAL ? 1 : 0;
    keys[0] = event.key;
    size_t taken = 1 + input_queue_get_keys(door_input_queue(), keys + 1, capacity - 1, event.source);
    if (event.source == INPUT_SOURCE_REMOTE && taken < capacity && !input_queue_has_event(door_input_queue()))
        taken += kernel_link_take_caller_keys(keys + taken, capacity - taken);
    return taken;
}
}  // namespace started

namespace started {
void term_clear_input() {
    input_queue_flush(door_input_queue());
    if (door.baud != 0 && door_port() != nullptr) port_purge_input(door_port());
    // A character half read from a UTF-8 caller went with the rest.
    charset_forget_partial_key();
    kernel_link_poll();
}
}  // namespace started
