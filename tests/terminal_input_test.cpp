/*
 * Checks how the door hands keystrokes to its program, singly or in blocks, and how it discards
 * them. Keys enter as bytes on the capturing line or as words from the scripted keyboard; a kernel
 * poll moves them into the input queue, and the terminal calls take them out and record their
 * source in door.last_key_was_local. The tests fill some of these places, then check the bytes,
 * the flag and the number of polls. The door is global state, so a test needs a fresh start from
 * its fixture or from door_reset_runtime.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "door/core/door_control.h"
#include "door/core/startup.h"
#include "door/kernel/input_queue.h"
#include "door/kernel/kernel.h"
#include "door/status/status.h"
#include "door/terminal/input.h"
#include "platform/testing/capture_serial.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/fake_environment.h"
#include "platform/testing/headless_video.h"
#include "platform/testing/scripted_keyboard.h"
#include "tests/support/local_door.h"
#include "tests/support/temp_dir.h"

namespace {

// A keyboard word carries the scan code in its high byte and the character in its low byte. 0x3C00
// has character zero, so it is read as two bytes, 0 and 0x3C; 0x1E61 carries 'a' (0x61) and is
// read as that one byte.
constexpr uint16_t kF2 = 0x3C00;
constexpr uint16_t kKeyA = 0x1E61;

int kernel_polls = 0;
void count_poll() { ++kernel_polls; }

// A started door with a caller on the capturing line and a scripted local
// keyboard; the clock stands still at time-slice releases, and kernel polls
// are counted.
class Input : public LocalDoorTest<> {
protected:
    void SetUp() override {
        fake.clock.step_ms = 0;
        LocalDoorTest::SetUp();
        connect_caller();
        kernel_polls = 0;
        door.hook_kernel = count_poll;
    }
    // InputEvent takes the source before the key, the reverse of the parameters here. A failed
    // ASSERT_EQ leaves this helper but not the calling test.
    static void queue(uint8_t key, uint8_t source) {
        const InputEvent event{0, source, key};
        ASSERT_EQ(input_queue_put(door_input_queue(), &event), RC_OK);
    }
};

TEST_F(Input, NoWaitOnAnEmptyQueueReturnsZeroAfterOnePoll) {
    EXPECT_EQ(term_get_key(0), 0);
    EXPECT_EQ(kernel_polls, 1);
}

TEST_F(Input, TheFirstPollBringsInWhatTheCallerTyped) {
    line.input.push_back('q');
    // Starts at the opposite value, so the 0 checked below must have been written by the read.
    door.last_key_was_local = 1;
    EXPECT_EQ(term_get_key(0), 'q');
    EXPECT_EQ(door.last_key_was_local, 0);
}

TEST_F(Input, ExtendedLocalKeyComesAsZeroThenItsScanCode) {
    keys.keys.push_back(kF2);
    EXPECT_EQ(term_get_key(1), 0);
    EXPECT_EQ(door.last_key_was_local, 1);
    EXPECT_EQ(term_get_key(1), 0x3C);
    EXPECT_EQ(door.last_key_was_local, 1);
    // Zero is also the first byte of an extended key; here it means that nothing was left behind.
    EXPECT_EQ(term_get_key(0), 0);
}

TEST_F(Input, KeysComeInOrderWithTheirSource) {
    queue('r', INPUT_SOURCE_REMOTE);
    keys.keys.push_back(kKeyA);  // queued by the poll behind the remote key
    EXPECT_EQ(term_get_key(1), 'r');
    EXPECT_EQ(door.last_key_was_local, 0);
    EXPECT_EQ(term_get_key(1), 'a');
    EXPECT_EQ(door.last_key_was_local, 1);
}

TEST_F(Input, KeysWaitingComeTogetherUpToTheOtherSource) {
    queue('a', INPUT_SOURCE_REMOTE);
    queue('b', INPUT_SOURCE_REMOTE);
    queue('c', INPUT_SOURCE_REMOTE);
    keys.keys.push_back(kF2);  // queued by a poll behind the remote keys
    uint8_t got[8] = {};
    EXPECT_EQ(term_get_keys(got, 2, 1), 2u) << "no more than asked for";
    EXPECT_EQ(std::string(reinterpret_cast<char*>(got), 2), "ab");
    EXPECT_EQ(door.last_key_was_local, 0);
    EXPECT_EQ(kernel_polls, 0) << "keys waiting are handed out without a poll";
    // One source flag describes a whole block, so the block ends after 'c' although eight were
    // asked for and a local key comes next.
    EXPECT_EQ(term_get_keys(got, 8, 1), 1u);
    EXPECT_EQ(got[0], 'c');
    EXPECT_EQ(term_get_keys(got, 8, 1), 2u) << "the extended key, zero and scan code";
    EXPECT_EQ(got[0], 0);
    EXPECT_EQ(got[1], 0x3C);
    EXPECT_EQ(door.last_key_was_local, 1);
    EXPECT_EQ(term_get_keys(got, 8, 0), 0u);
    EXPECT_EQ(term_get_keys(nullptr, 8, 0), 0u);
    EXPECT_EQ(term_get_keys(got, 0, 0), 0u);
}

// A paste longer than the queue comes whole and in order, in blocks as
// large as the caller asks for: what the queue holds, then the rest of the
// caller's keys straight from the line. A poll runs only when the queue is
// empty.
TEST_F(Input, APasteLongerThanTheQueueComesWholeInBlocksAsLargeAsAskedFor) {
    struct Case {
        size_t capacity;
        int calls;
        int polls;
    } const cases[] = {
        {512, 1, 1},  // 127 queued, 273 from the line
        {200, 2, 2},  // 127 queued and 73 from the line, twice
        {100, 4, 2},  // 100 of 127 queued; the other 27 and 73 from the line; twice
    };
    std::string paste;
    // Repeats the 90 characters from '!' to 'z', so a lost or swapped byte shows in the comparison
    // and no zero or control byte is involved.
    for (int i = 0; i < 400; ++i) paste += static_cast<char>('!' + i % 90);
    for (const Case& c : cases) {
        line.input.assign(paste.begin(), paste.end());
        kernel_polls = 0;
        std::string got;
        uint8_t keys_taken[512];
        int calls = 0;
        while (got.size() < paste.size() && calls < 100) {
            const size_t n = term_get_keys(keys_taken, c.capacity, 1);
            ASSERT_EQ(n, std::min(c.capacity, paste.size() - got.size())) << "a block as large as asked for";
            got.append(reinterpret_cast<char*>(keys_taken), n);
            ++calls;
        }
        EXPECT_EQ(got, paste) << c.capacity;
        EXPECT_EQ(calls, c.calls) << c.capacity;
        EXPECT_EQ(kernel_polls, c.polls) << c.capacity;
        EXPECT_TRUE(line.input.empty()) << c.capacity;
        EXPECT_FALSE(input_queue_has_event(door_input_queue())) << c.capacity;
    }
}

TEST_F(Input, ABlockShorterThanAskedForEndsThePollsReading) {
    line.input.assign({'a', 'b', 'c'});
    uint8_t got[8] = {};
    EXPECT_EQ(term_get_keys(got, sizeof got, 0), 3u);
    EXPECT_EQ(line.block_reads, 1) << "the line had no more: it is not asked again in the same poll";
}

TEST_F(Input, ACallerWhoseKeyboardIsOffHasEveryByteReadAndDropped) {
    door.user_keyboard_on = 0;
    // More than the queue takes (127 in the paste test), so an empty line after a single call
    // shows that the bytes do not wait for queue space.
    line.input.assign(1000, 'k');
    EXPECT_EQ(term_get_key(0), 0);
    EXPECT_TRUE(line.input.empty());
    door.user_keyboard_on = 1;
    line.input.push_back('y');
    EXPECT_EQ(term_get_key(0), 'y');
}

TEST_F(Input, ClearInputDiscardsQueuedKeysAndTheLinesInput) {
    queue('x', INPUT_SOURCE_REMOTE);
    queue('y', INPUT_SOURCE_LOCAL);
    line.input.push_back('z');
    term_clear_input();
    EXPECT_EQ(line.purges, 1);
    EXPECT_EQ(kernel_polls, 1);
    EXPECT_EQ(term_get_key(0), 0);
    line.input.push_back('n');
    EXPECT_EQ(term_get_key(0), 'n') << "a key arriving afterwards is read";
}

TEST_F(Input, ClearInputInLocalModeEmptiesOnlyTheQueue) {
    // A speed of zero marks local mode, so the line is not purged even though a capturing line is
    // attached.
    door.baud = 0;
    queue('x', INPUT_SOURCE_LOCAL);
    term_clear_input();
    EXPECT_EQ(line.purges, 0);
    EXPECT_EQ(term_get_key(0), 0);
}

// Uses no fixture, because Input would already start the door in SetUp.
TEST(InputNotStarted, BothOperationsStartTheDoor) {
    ScopedFakeClock fake;
    HeadlessVideo video;
    ScriptedKeyboard keys;
    FakeEnvironment env;
    TempDir dir;
    plat_set_video(&video);
    plat_set_keyboard(&keys);
    for (int operation = 0; operation < 2; ++operation) {
        // Without a new reset the second operation would find the door started by the first. The
        // reset comes ahead of the settings so that they hold for the start that follows.
        door_reset_runtime();
        door.exit_returns = 1;
        door.force_local_mode = 1;
        std::snprintf(door.user_name, sizeof door.user_name, "Ann Lee");
        if (operation == 0)
            EXPECT_EQ(term_get_key(0), 0);
        else
            term_clear_input();
        EXPECT_EQ(door_is_started(), 1) << operation;
    }
    // Detaches the fakes while they still exist; both are locals of this test.
    door_reset_runtime();
    plat_set_video(nullptr);
    plat_set_keyboard(nullptr);
}

}  // namespace
