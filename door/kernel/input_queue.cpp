// Placeholder until this module is written.
#include "door/kernel/input_queue.h"
#include <cstdlib>

InputQueue* door_input_queue{};
ResultCode input_queue_create(InputQueue** /*queue*/, int16_t /*capacity*/) { return {}; }
void input_queue_destroy(InputQueue* /*queue*/) {}
bool input_queue_has_event(const InputQueue* /*queue*/) { return {}; }
ResultCode input_queue_put(InputQueue* /*queue*/, const InputEvent* /*event*/) { return {}; }
ResultCode input_queue_get(InputQueue* /*queue*/, InputEvent* /*event*/, uint32_t /*timeout_ms*/) { return {}; }
void input_queue_flush(InputQueue* /*queue*/) {}
int64_t input_queue_last_activity(const InputQueue* /*queue*/) { return {}; }
void input_queue_touch(InputQueue* /*queue*/) {}
