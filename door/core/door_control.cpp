// The one door control record of the program, all zero at program start.
#include "door/core/door_control.h"

DoorControl door{};
int64_t door_start_time = 0;
