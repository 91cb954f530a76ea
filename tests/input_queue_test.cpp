/*
 * Drives the input queue by itself, with single events, blocks of keys, flushes, activity times
 * and waits, and checks what comes out and how long it took. The fixture hands each test a fresh
 * queue of 128 slots and a fake clock that counts the time slices a wait releases. A wait is fed
 * from inside that clock: a hook run at a release puts the event in, so a blocking get can be
 * tested without a second thread. Zero releases therefore means that a call did not wait.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "door/core/startup.h"
#include "door/kernel/input_queue.h"
#include "door/kernel/kernel_link.h"
#include "door/kernel/kernel.h"
#include "platform/testing/fake_clock.h"

namespace {

// The members go in as kind, source, key, while the parameters come as key, source. Both are
// uint8_t, so a swapped pair would compile unnoticed.
InputEvent key_event(uint8_t key, uint8_t source) { return InputEvent{0, source, key}; }

// The queue belongs to the fixture. It is created after the runtime reset and destroyed before the
// next one.
class InputQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        door_reset_runtime();
        door_set_started(true);             // the queue's wait would otherwise start the door
        kernel_link_hold_polls(true);  // kernel polls return at once; input comes from the clock hook
        ASSERT_EQ(input_queue_create(&queue, 128), RC_OK);
    }
    void TearDown() override {
        input_queue_destroy(queue);
        door_reset_runtime();
    }

    // Puts an event into the queue at the given time-slice release, as the
    // kernel poll would when a key arrives during a wait.
    void deliver_at_release(int release, InputEvent event) {
        // The event is captured by value because callers pass a temporary. The test is for
        // equality, so one run of the count delivers one event; a test that waits again must first
        // set releases back to 0.
        fake.clock.on_release = [this, release, event] {
            if (fake.clock.releases == release) input_queue_put(queue, &event);
        };
    }

    // As a member, the clock is in place before SetUp creates the queue and stays until after
    // TearDown.
    ScopedFakeClock fake;
    InputQueue* queue = nullptr;
};

TEST_F(InputQueueTest, CreateStartsEmptyZeroedAndTouched) {
    InputQueue* created = nullptr;
    // Moves the clock off its starting value, so that the activity time below can match only if
    // creation stamped the current time.
    fake.clock.advance_seconds(42);
    ASSERT_EQ(input_queue_create(&created, 16), RC_OK);
    ASSERT_NE(created, nullptr);
    EXPECT_FALSE(input_queue_has_event(created));
    EXPECT_EQ(input_queue_last_activity(created), fake.clock.calendar_time());
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(created->entries[i].kind, 0);
        EXPECT_EQ(created->entries[i].source, 0);
        EXPECT_EQ(created->entries[i].key, 0);
    }
    input_queue_destroy(created);
}

// A refused creation must also clear the caller's pointer, so that nobody goes on with a stale
// queue. Capacities of 0 and -1 stand for the empty and the negative case.
TEST_F(InputQueueTest, CreateRefusesBadArguments) {
    EXPECT_EQ(input_queue_create(nullptr, 128), RC_BAD_ARGUMENT);
    for (int16_t capacity : {int16_t{0}, int16_t{-1}}) {
        // Copies just the pointer; the fixture still owns the queue and destroys it in TearDown.
        InputQueue* created = queue;  // anything but null
        EXPECT_EQ(input_queue_create(&created, capacity), RC_BAD_ARGUMENT) << capacity;
        EXPECT_EQ(created, nullptr);
    }
}

// A queue created with 128 slots takes 127 events and refuses the next with RC_NO_ROOM. The keys
// are numbered 0 to 126, so the reading loop can tell a lost, doubled or misplaced event by its
// value.
TEST_F(InputQueueTest, HoldsCapacityMinusOneEvents) {
    for (int i = 0; i < 127; ++i) {
        const InputEvent event = key_event(static_cast<uint8_t>(i), INPUT_SOURCE_REMOTE);
        ASSERT_EQ(input_queue_put(queue, &event), RC_OK) << i;
    }
    const InputEvent lost = key_event('L', INPUT_SOURCE_REMOTE);
    EXPECT_EQ(input_queue_put(queue, &lost), RC_NO_ROOM);

    InputEvent out{};
    ASSERT_EQ(input_queue_get(queue, &out, 0), RC_OK);
    EXPECT_EQ(out.key, 0);
    // Taking key 0 freed a single slot: 'Z' fits into it, and the next event is refused again.
    // What is left is 1 to 126 and then 'Z'.
    const InputEvent late = key_event('Z', INPUT_SOURCE_LOCAL);
    EXPECT_EQ(input_queue_put(queue, &late), RC_OK);
    EXPECT_EQ(input_queue_put(queue, &lost), RC_NO_ROOM);

    // Everything comes back in order across the wrap of the ring; the lost
    // events are gone.
    for (int i = 1; i < 127; ++i) {
        ASSERT_EQ(input_queue_get(queue, &out, 0), RC_OK);
        EXPECT_EQ(out.key, i);
    }
    ASSERT_EQ(input_queue_get(queue, &out, 0), RC_OK);
    EXPECT_EQ(out.key, 'Z');
    EXPECT_EQ(out.source, INPUT_SOURCE_LOCAL);
    EXPECT_FALSE(input_queue_has_event(queue));
    EXPECT_EQ(fake.clock.releases, 0);
}

TEST_F(InputQueueTest, MixedSourcesComeOutInOrderWithoutWaiting) {
    // A local extended key arrives as two events, 0 and then its scan code, so a key of 0 must
    // pass through like any other value.
    const std::vector<InputEvent> events = {
        key_event('a', INPUT_SOURCE_REMOTE), key_event(0, INPUT_SOURCE_LOCAL), key_event(0x4B, INPUT_SOURCE_LOCAL),
        key_event('b', INPUT_SOURCE_REMOTE), key_event('\r', INPUT_SOURCE_LOCAL),
    };
    for (const auto& event : events) ASSERT_EQ(input_queue_put(queue, &event), RC_OK);
    const int32_t ticks = fake.clock.ticks();
    for (const auto& expected : events) {
        // Filled with ones so that a field the get fails to write shows up, the kind of 0
        // included.
        InputEvent out{0xFFFF, 0xFF, 0xFF};
        ASSERT_EQ(input_queue_get(queue, &out, 1000), RC_OK);
        EXPECT_EQ(out.kind, 0);
        EXPECT_EQ(out.source, expected.source);
        EXPECT_EQ(out.key, expected.key);
    }
    // A queue with events never waits.
    EXPECT_EQ(fake.clock.releases, 0);
    EXPECT_EQ(fake.clock.ticks(), ticks);
}

// Activity means that input was offered, whether or not it fitted. The clock moves 300 s before
// the refused put and 30 s before the get and the flush, so a stamp made by the wrong call would
// differ.
TEST_F(InputQueueTest, EveryOfferedEventTouchesButTakingDoesNot) {
    const InputEvent event = key_event('x', INPUT_SOURCE_REMOTE);
    for (int i = 0; i < 127; ++i) ASSERT_EQ(input_queue_put(queue, &event), RC_OK);

    fake.clock.advance_seconds(300);
    EXPECT_EQ(input_queue_put(queue, &event), RC_NO_ROOM);
    const int64_t refused_at = fake.clock.calendar_time();
    EXPECT_EQ(input_queue_last_activity(queue), refused_at);

    fake.clock.advance_seconds(30);
    InputEvent out{};
    ASSERT_EQ(input_queue_get(queue, &out, 0), RC_OK);
    input_queue_flush(queue);
    EXPECT_EQ(input_queue_last_activity(queue), refused_at);

    input_queue_touch(queue);
    EXPECT_EQ(input_queue_last_activity(queue), fake.clock.calendar_time());
}

TEST_F(InputQueueTest, KeysPutInABlockTakeWhatFitsInOrderAndTouchOnce) {
    EXPECT_EQ(input_queue_room(queue), 127u);
    InputEvent out{};
    // After 100 pairs both ends stand at slot 100. The first block of 30 then fills slots 100 to
    // 127 with 28 keys and puts the last two into slots 0 and 1.
    for (int i = 0; i < 100; ++i) {  // moves the ring's ends near its wrap
        const InputEvent event = key_event('.', INPUT_SOURCE_LOCAL);
        ASSERT_EQ(input_queue_put(queue, &event), RC_OK);
        ASSERT_EQ(input_queue_get(queue, &out, 0), RC_OK);
    }
    std::vector<uint8_t> keys;
    for (int i = 0; i < 200; ++i) keys.push_back(static_cast<uint8_t>(i));
    fake.clock.advance_seconds(50);
    EXPECT_EQ(input_queue_put_keys(queue, keys.data(), 30, INPUT_SOURCE_REMOTE), 30u);
    EXPECT_EQ(input_queue_room(queue), 97u);
    EXPECT_EQ(input_queue_last_activity(queue), fake.clock.calendar_time());
    fake.clock.advance_seconds(50);
    // With 30 keys held, 127 - 30 = 97 fit. The block put is cut short rather than refused whole,
    // and the count returned tells the caller where to go on: here at index 127.
    EXPECT_EQ(input_queue_put_keys(queue, keys.data() + 30, 170, INPUT_SOURCE_REMOTE), 97u) << "what fits";
    EXPECT_EQ(input_queue_room(queue), 0u);
    EXPECT_FALSE(input_queue_has_room(queue));
    fake.clock.advance_seconds(50);
    EXPECT_EQ(input_queue_put_keys(queue, keys.data(), 1, INPUT_SOURCE_REMOTE), 0u);
    EXPECT_EQ(input_queue_last_activity(queue), fake.clock.calendar_time()) << "a refused block is activity too";
    // The two blocks must join without a gap: 0 to 29 from the first, 30 to 126 from the second.
    for (int i = 0; i < 127; ++i) {
        ASSERT_EQ(input_queue_get(queue, &out, 0), RC_OK);
        EXPECT_EQ(out.key, i);
        EXPECT_EQ(out.source, INPUT_SOURCE_REMOTE);
    }
    EXPECT_FALSE(input_queue_has_event(queue));
    EXPECT_EQ(input_queue_room(queue), 127u);
}

TEST_F(InputQueueTest, KeysAreTakenUpToTheOtherSourceOrTheCapacity) {
    // The events below lie across the wrap of the ring: slots 126 to 127,
    // then 0 to 3.
    InputEvent out{};
    for (int i = 0; i < 126; ++i) {
        const InputEvent event = key_event('.', INPUT_SOURCE_LOCAL);
        ASSERT_EQ(input_queue_put(queue, &event), RC_OK);
        ASSERT_EQ(input_queue_get(queue, &out, 0), RC_OK);
    }
    const uint8_t remote[] = {'a', 'b', 'c'};
    const uint8_t local[] = {0, 0x4B};
    input_queue_put_keys(queue, remote, 3, INPUT_SOURCE_REMOTE);
    input_queue_put_keys(queue, local, 2, INPUT_SOURCE_LOCAL);
    input_queue_put_keys(queue, remote, 1, INPUT_SOURCE_REMOTE);
    uint8_t keys[8] = {};
    EXPECT_EQ(input_queue_get_keys(queue, keys, 8, INPUT_SOURCE_LOCAL), 0u) << "a remote key comes first";
    // Ended by the capacity of 2, which leaves 'c' in the queue. The next call has room for 8 but
    // stops after 'c', because the event behind it is local.
    EXPECT_EQ(input_queue_get_keys(queue, keys, 2, INPUT_SOURCE_REMOTE), 2u);
    EXPECT_EQ(keys[0], 'a');
    EXPECT_EQ(keys[1], 'b');
    EXPECT_EQ(input_queue_get_keys(queue, keys, 8, INPUT_SOURCE_REMOTE), 1u);
    EXPECT_EQ(keys[0], 'c');
    EXPECT_EQ(input_queue_get_keys(queue, keys, 8, INPUT_SOURCE_LOCAL), 2u);
    EXPECT_EQ(keys[0], 0);
    EXPECT_EQ(keys[1], 0x4B);
    EXPECT_EQ(input_queue_get_keys(queue, keys, 8, INPUT_SOURCE_REMOTE), 1u);
    EXPECT_EQ(input_queue_get_keys(queue, keys, 8, INPUT_SOURCE_REMOTE), 0u);
    EXPECT_EQ(fake.clock.releases, 0) << "taking keys never waits";
}

// Both values mean no limit. The 2000 releases make 110 s, 55 ms each, far beyond the finite
// timeouts tested below.
TEST_F(InputQueueTest, ZeroAndAllOnesWaitWithoutLimit) {
    for (uint32_t timeout : {0u, 0xFFFFFFFFu}) {
        // The delivery hook compares with the absolute count, so the second timeout needs the
        // count started afresh.
        fake.clock.releases = 0;
        deliver_at_release(2000, key_event('k', INPUT_SOURCE_REMOTE));  // 110 s of waiting
        InputEvent out{};
        ASSERT_EQ(input_queue_get(queue, &out, timeout), RC_OK) << timeout;
        EXPECT_EQ(out.key, 'k');
        EXPECT_EQ(fake.clock.releases, 2000);
        EXPECT_FALSE(input_queue_has_event(queue));
    }
}

// The limit is counted in whole ticks of about 55 ms, and the wait ends at the tick after them:
// 1000 ms gives 18 ticks and runs out at release 19. A key that comes at that same release wins
// over the timeout.
TEST_F(InputQueueTest, FiniteTimeoutRunsOutOrReturnsTheKeyThatCame) {
    struct Case {
        uint32_t timeout_ms;
        int deliver_at;  // release at which a key arrives; 0 = none
        ResultCode result;
        int releases;
    };
    const Case cases[] = {
        {110, 0, RC_TIMEOUT, 3},   // 2 ticks: runs out at the third
        {1, 0, RC_TIMEOUT, 1},     // 0 ticks: runs out at the first tick, not at once
        {1000, 0, RC_TIMEOUT, 19},
        {1000, 5, RC_OK, 5},
        {1000, 19, RC_OK, 19},     // a key arriving in the last slice still counts
    };
    for (const auto& c : cases) {
        fake.clock.releases = 0;
        // Takes away the hook of the case before, which would otherwise deliver its key into a
        // case that expects none.
        fake.clock.on_release = nullptr;
        if (c.deliver_at != 0) deliver_at_release(c.deliver_at, key_event('q', INPUT_SOURCE_LOCAL));
        InputEvent out{};
        EXPECT_EQ(input_queue_get(queue, &out, c.timeout_ms), c.result) << c.timeout_ms << "/" << c.deliver_at;
        EXPECT_EQ(fake.clock.releases, c.releases) << c.timeout_ms << "/" << c.deliver_at;
        if (c.result == RC_OK) {
            EXPECT_EQ(out.key, 'q');
        }
        EXPECT_FALSE(input_queue_has_event(queue));
    }
}

TEST_F(InputQueueTest, FlushDiscardsEverythingAtOnce) {
    const InputEvent event = key_event('x', INPUT_SOURCE_REMOTE);
    for (int i = 0; i < 50; ++i) ASSERT_EQ(input_queue_put(queue, &event), RC_OK);
    input_queue_flush(queue);
    EXPECT_FALSE(input_queue_has_event(queue));
    EXPECT_EQ(fake.clock.releases, 0);
    // An event put after the flush must be the next one out, which shows that the two ends of the
    // ring still agree.
    const InputEvent next = key_event('n', INPUT_SOURCE_REMOTE);
    ASSERT_EQ(input_queue_put(queue, &next), RC_OK);
    InputEvent out{};
    ASSERT_EQ(input_queue_get(queue, &out, 0), RC_OK);
    EXPECT_EQ(out.key, 'n');
}

TEST_F(InputQueueTest, NullArgumentsAreRefused) {
    const InputEvent event = key_event('x', INPUT_SOURCE_REMOTE);
    InputEvent out{};
    EXPECT_EQ(input_queue_put(nullptr, &event), RC_BAD_ARGUMENT);
    EXPECT_EQ(input_queue_put(queue, nullptr), RC_BAD_ARGUMENT);
    EXPECT_EQ(input_queue_get(nullptr, &out, 0), RC_BAD_ARGUMENT);
    // The queue is empty and a timeout of 0 waits without limit, so the null must be refused
    // before any waiting starts; otherwise this call would hang.
    EXPECT_EQ(input_queue_get(queue, nullptr, 0), RC_BAD_ARGUMENT);
    EXPECT_FALSE(input_queue_has_event(nullptr));
    EXPECT_FALSE(input_queue_has_event(queue));
    EXPECT_EQ(fake.clock.releases, 0);
}

}  // namespace
