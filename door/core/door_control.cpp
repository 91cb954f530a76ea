// The one door control record of the program, all zero at program start.
#include "door/core/door_control.h"

DoorControl door{};
