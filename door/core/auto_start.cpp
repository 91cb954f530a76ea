// Whether the door is started, kept here so that the start (which sets it)
// and the end of the session (which clears it) share it without reaching
// into each other.
#include "door/core/auto_start.h"

namespace {

bool started = false;

}  // namespace

bool door_is_started() { return started; }

void door_set_started(bool value) { started = value; }
