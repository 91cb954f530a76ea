// The first-in-first-out queue of key events from the caller and the sysop.
#pragma once

#include <cstddef>
#include <cstdint>

#include "door/core/shared_types.h"

constexpr uint8_t INPUT_SOURCE_LOCAL = 0;
constexpr uint8_t INPUT_SOURCE_REMOTE = 1;

struct InputEvent {
    uint16_t kind;   // 0 = key
    uint8_t source;  // INPUT_SOURCE_
    uint8_t key;
};

struct InputQueue {
    InputEvent* entries;
    int16_t capacity;
    int16_t head;
    int16_t tail;
    int64_t last_activity;  // calendar seconds of the last input offered
};

// The door's queue, created at start-up (door_input_queue_create); null
// before it and after the session's end.
InputQueue* door_input_queue();
ResultCode door_input_queue_create(int16_t capacity);
// Makes `queue` the door's queue (a caller's own; nullptr: none). The caller
// keeps it and destroys it.
void door_input_queue_use(InputQueue* queue);
// Destroys the door's queue (door_input_queue() back to null).
void input_queue_reset_state();

ResultCode input_queue_create(InputQueue** queue, int16_t capacity);
void input_queue_destroy(InputQueue* queue);
bool input_queue_has_event(const InputQueue* queue);
// True when one more event fits.
bool input_queue_has_room(const InputQueue* queue);
// How many more events fit; 0 without a queue.
size_t input_queue_room(const InputQueue* queue);
ResultCode input_queue_put(InputQueue* queue, const InputEvent* event);
// Puts `count` keys from `source`, as many as fit: the same as a put of
// each, for the cost of one. How many were put.
size_t input_queue_put_keys(InputQueue* queue, const uint8_t* keys, size_t count, uint8_t source);
// A timeout_ms for input_queue_get that waits without a limit of its own.
constexpr uint32_t INPUT_QUEUE_WAIT_FOREVER = 0xFFFFFFFFu;
ResultCode input_queue_get(InputQueue* queue, InputEvent* event, uint32_t timeout_ms);
// Takes from the front of the queue the keys of `source` that come before
// any event from the other source, up to `capacity` of them; how many.
size_t input_queue_get_keys(InputQueue* queue, uint8_t* keys, size_t capacity, uint8_t source);
// The same for the keys of `source` that are characters (codes 32-255 but
// 127): it stops at a control code too, which stays at the front.
size_t input_queue_get_characters(InputQueue* queue, uint8_t* keys, size_t capacity, uint8_t source);
// The event at the front of the queue, left there; false when it is empty.
bool input_queue_peek(const InputQueue* queue, InputEvent* event);
void input_queue_flush(InputQueue* queue);
// The next key of `queue` (an InputQueue*), waiting for it as long as it
// takes; false when the queue cannot deliver. A key source for the console's
// edit field.
bool input_queue_next_key(void* queue, uint8_t* key);
int64_t input_queue_last_activity(const InputQueue* queue);
void input_queue_touch(InputQueue* queue);
