// The kept-line store: each of the 25 lines holds a whole line of its own,
// and every start-up hands out empty lines.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "door/core/shared_types.h"
#include "door/dropfile/kept_lines.h"

namespace {

TEST(KeptLines, EachLineHoldsAWholeLineOfItsOwn) {
    ASSERT_TRUE(door_allocate_kept_lines());
    // Every line filled to its last byte: none may reach into another.
    for (int i = 0; i < KEEP_LINES; ++i) {
        char* line = door_kept_lines()[static_cast<size_t>(i)];
        ASSERT_NE(line, nullptr);
        std::memset(line, 'A' + i, KEEP_LINE_SIZE - 1);
        line[KEEP_LINE_SIZE - 1] = '\0';
    }
    for (int i = 0; i < KEEP_LINES; ++i)
        EXPECT_EQ(std::string(door_kept_lines()[static_cast<size_t>(i)]),
                  std::string(KEEP_LINE_SIZE - 1, static_cast<char>('A' + i)))
            << "line " << i;

    // Allocated again, as a second start-up does: the same lines, emptied.
    char* const first = door_kept_lines()[0];
    ASSERT_TRUE(door_allocate_kept_lines());
    EXPECT_EQ(door_kept_lines()[0], first);
    for (char* line : door_kept_lines()) EXPECT_STREQ(line, "");

    door_release_kept_lines();
    for (char* line : door_kept_lines()) EXPECT_EQ(line, nullptr);
    ASSERT_TRUE(door_allocate_kept_lines());
    for (char* line : door_kept_lines()) EXPECT_STREQ(line, "");
    door_release_kept_lines();
}

}  // namespace
