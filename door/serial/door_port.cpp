#include "door/core/startup.h"
#include "door/serial/port.h"

SerialPort* door_port = nullptr;

void door_port_setup() {}
