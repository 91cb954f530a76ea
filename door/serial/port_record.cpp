// The writer's wait turn and its stall bookkeeping on the port record.
#include "door/serial/port_record.h"

#include "platform/clock.h"

namespace {

// Records destroyed so far. The idle callback may end the session, which
// destroys the port a wait is running on; a wait that sees this move knows
// its record is gone.
uint32_t ports_destroyed = 0;

}  // namespace

void port_note_destroyed() { ++ports_destroyed; }

bool port_wait_turn(SerialPort* port, PortCarrierQuery carrier) {
    if (port == nullptr) return true;  // nothing to serve and nothing to ask
    if (port->waits_cancelled) return false;
    const uint32_t destroyed_before = ports_destroyed;
    if (port->idle_callback != nullptr) port->idle_callback();
    if (ports_destroyed != destroyed_before) return false;  // the session ended and took the port with it
    if (port->is_open == 0 || port->waits_cancelled) return false;
    // Nobody is left to take the output: it is given up, and the kernel's
    // next poll ends the session.
    return carrier != nullptr && carrier(port) != 0;
}

void port_note_tx_progress(SerialPort* port, bool took_some) {
    if (port == nullptr) return;
    if (took_some)
        port->tx_stalled_since = 0;
    else if (port->tx_stalled_since == 0)
        port->tx_stalled_since = plat_clock().calendar_time();
}
