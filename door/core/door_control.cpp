// Placeholder until this module is written.
#include "door/core/door_control.h"
#include <cstdlib>

DoorControl door{};
