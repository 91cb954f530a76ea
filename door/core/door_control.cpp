// The one door control record of the program, all zero at program start.
#include "door/core/door_control.h"

DoorControl door{};

namespace {

int64_t session_start_time = 0;

}  // namespace

int64_t door_session_start_time() { return session_start_time; }

void door_set_session_start_time(int64_t seconds) { session_start_time = seconds; }

void door_control_reset() {
    door = DoorControl{};
    session_start_time = 0;
}
