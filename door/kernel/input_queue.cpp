// The first-in-first-out queue of key events from the caller and the sysop.
//
// The kernel poll is the only producer; the key input and the local edit
// field consume. One slot always stays free, so a queue of capacity n holds
// n - 1 events. Every event offered, even one refused because the queue is
// full, counts as activity for the inactivity timeout.
#include "door/kernel/input_queue.h"

#include <algorithm>
#include <new>

#include "door/kernel/kernel_link.h"
#include "door/util/timer.h"
#include "platform/clock.h"

namespace {

InputQueue* the_queue{};

}  // namespace

InputQueue* door_input_queue() { return the_queue; }

ResultCode door_input_queue_create(int16_t capacity) { return input_queue_create(&the_queue, capacity); }

void door_input_queue_use(InputQueue* queue) { the_queue = queue; }

void input_queue_reset_state() {
    if (the_queue == nullptr) return;
    input_queue_destroy(the_queue);
    the_queue = nullptr;
}

namespace {

bool is_empty(const InputQueue* queue) { return queue->head == queue->tail; }

int16_t next_slot(const InputQueue* queue, int16_t slot) { return static_cast<int16_t>((slot + 1) % queue->capacity); }

}  // namespace

ResultCode input_queue_create(InputQueue** queue, int16_t capacity) {
    if (queue == nullptr) return RC_BAD_ARGUMENT;
    *queue = nullptr;
    // A queue needs at least one slot to do its modular arithmetic.
    if (capacity < 1) return RC_BAD_ARGUMENT;
    auto* created = new (std::nothrow) InputQueue{};
    if (created == nullptr) return RC_NO_ROOM;
    created->entries = new (std::nothrow) InputEvent[static_cast<size_t>(capacity)]{};
    if (created->entries == nullptr) {
        delete created;
        return RC_NO_ROOM;
    }
    created->capacity = capacity;
    created->head = 0;
    created->tail = 0;
    input_queue_touch(created);
    *queue = created;
    return RC_OK;
}

void input_queue_destroy(InputQueue* queue) {
    if (queue == nullptr) return;
    delete[] queue->entries;
    delete queue;
}

bool input_queue_has_event(const InputQueue* queue) { return queue != nullptr && !is_empty(queue); }

bool input_queue_has_room(const InputQueue* queue) { return input_queue_room(queue) > 0; }

size_t input_queue_room(const InputQueue* queue) {
    if (queue == nullptr || queue->capacity <= 0) return 0;
    const int used = (queue->head - queue->tail + queue->capacity) % queue->capacity;
    return static_cast<size_t>(queue->capacity - 1 - used);
}

size_t input_queue_put_keys(InputQueue* queue, const uint8_t* keys, size_t count, uint8_t source) {
    if (queue == nullptr || keys == nullptr || count == 0) return 0;
    input_queue_touch(queue);
    const size_t fits = std::min(count, input_queue_room(queue));
    // In the runs of slots up to the ring's end and from its start.
    size_t put = 0;
    while (put < fits) {
        const auto head = static_cast<size_t>(queue->head);
        const size_t run = std::min(fits - put, static_cast<size_t>(queue->capacity) - head);
        for (size_t i = 0; i < run; ++i) queue->entries[head + i] = InputEvent{0, source, keys[put + i]};
        put += run;
        queue->head = static_cast<int16_t>((head + run) % static_cast<size_t>(queue->capacity));
    }
    return fits;
}


ResultCode input_queue_put(InputQueue* queue, const InputEvent* event) {
    if (queue == nullptr || event == nullptr) return RC_BAD_ARGUMENT;
    input_queue_touch(queue);
    const int16_t next = next_slot(queue, queue->head);
    if (next == queue->tail) return RC_NO_ROOM;
    queue->entries[queue->head] = *event;
    queue->head = next;
    return RC_OK;
}

ResultCode input_queue_get(InputQueue* queue, InputEvent* event, uint32_t timeout_ms) {
    if (queue == nullptr || event == nullptr) return RC_BAD_ARGUMENT;
    if (is_empty(queue)) {
        const bool limited = timeout_ms != 0 && timeout_ms != INPUT_QUEUE_WAIT_FOREVER;
        Timer timer{};
        if (limited) timer_start(timer, timeout_ms);
        kernel_link_poll();
        while (is_empty(queue)) {
            if (limited && timer_elapsed(timer)) return RC_TIMEOUT;
            // Until input arrives or the next thing is due: the kernel's
            // timers or this wait's own limit.
            sys_wait_for_input(limited ? &timer : nullptr);
            kernel_link_poll();
        }
    }
    *event = queue->entries[queue->tail];
    queue->tail = next_slot(queue, queue->tail);
    return RC_OK;
}

namespace {

constexpr bool is_character(uint8_t key) { return key >= 32 && key != 127; }

// Takes the keys of `source` from the front that `takes` accepts, up to
// `capacity`; how many.
template <class Takes>
size_t take_front_keys(InputQueue* queue, uint8_t* keys, size_t capacity, uint8_t source, Takes takes) {
    if (queue == nullptr || keys == nullptr) return 0;
    size_t taken = 0;
    // In the runs of slots up to the ring's end and from its start.
    while (taken < capacity && !is_empty(queue)) {
        const auto tail = static_cast<size_t>(queue->tail);
        const size_t end = queue->head > queue->tail ? static_cast<size_t>(queue->head)
                                                     : static_cast<size_t>(queue->capacity);
        const size_t limit = std::min(end - tail, capacity - taken);
        size_t run = 0;
        while (run < limit && queue->entries[tail + run].source == source && takes(queue->entries[tail + run].key)) {
            keys[taken + run] = queue->entries[tail + run].key;
            ++run;
        }
        taken += run;
        queue->tail = static_cast<int16_t>((tail + run) % static_cast<size_t>(queue->capacity));
        if (run < limit) break;  // an event not taken, or no more wanted
    }
    return taken;
}

}  // namespace

size_t input_queue_get_keys(InputQueue* queue, uint8_t* keys, size_t capacity, uint8_t source) {
    return take_front_keys(queue, keys, capacity, source, [](uint8_t) { return true; });
}

size_t input_queue_get_characters(InputQueue* queue, uint8_t* keys, size_t capacity, uint8_t source) {
    return take_front_keys(queue, keys, capacity, source, is_character);
}

bool input_queue_peek(const InputQueue* queue, InputEvent* event) {
    if (queue == nullptr || event == nullptr || is_empty(queue)) return false;
    *event = queue->entries[queue->tail];
    return true;
}

bool input_queue_next_key(void* queue, uint8_t* key) {
    InputEvent event{};
    if (input_queue_get(static_cast<InputQueue*>(queue), &event, INPUT_QUEUE_WAIT_FOREVER) != RC_OK) return false;
    *key = event.key;
    return true;
}

void input_queue_flush(InputQueue* queue) {
    if (queue == nullptr) return;
    queue->tail = queue->head;
}

int64_t input_queue_last_activity(const InputQueue* queue) { return queue != nullptr ? queue->last_activity : 0; }

void input_queue_touch(InputQueue* queue) {
    if (queue == nullptr) return;
    queue->last_activity = plat_clock().calendar_time();
}
