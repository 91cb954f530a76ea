/*
 * Checks one field of door: baud, which is zero in local mode.
 */
#include <gtest/gtest.h>

#include "door/core/door_control.h"

TEST(DoorControl, StartsAllZero) { EXPECT_EQ(door.baud, 0u); }
