// Placeholder until the Linux serial driver is written: no driver loaded.
#include "platform/serial.h"

namespace {
PlatformSerialDriver* current = nullptr;
}

PlatformSerialDriver* plat_serial_driver() { return current; }
void plat_set_serial_driver(PlatformSerialDriver* driver) { current = driver; }
void plat_use_linux_serial_driver() { current = nullptr; }
