// Placeholder until this module is written.
#include "door/serial/port.h"
#include <cstdlib>

ResultCode port_create(SerialPort** /*port*/) { return {}; }
void port_destroy(SerialPort* /*port*/) {}
ResultCode port_set_number(SerialPort* /*port*/, uint8_t /*number*/) { return {}; }
ResultCode port_set_address(SerialPort* /*port*/, uint16_t /*address*/) { return {}; }
ResultCode port_set_irq(SerialPort* /*port*/, uint8_t /*irq*/) { return {}; }
ResultCode port_set_flow(SerialPort* /*port*/, uint8_t /*flow*/) { return {}; }
ResultCode port_set_bps(SerialPort* /*port*/, uint32_t /*bps*/) { return {}; }
ResultCode port_set_rx_size(SerialPort* /*port*/, int16_t /*size*/) { return {}; }
ResultCode port_set_tx_size(SerialPort* /*port*/, int16_t /*size*/) { return {}; }
ResultCode port_set_fifo_control(SerialPort* /*port*/, uint8_t /*value*/) { return {}; }
ResultCode port_set_method(SerialPort* /*port*/, uint16_t /*method*/) { return {}; }
ResultCode port_set_idle_callback(SerialPort* /*port*/, IdleCallback /*callback*/) { return {}; }
uint16_t port_get_method(const SerialPort* /*port*/) { return {}; }
ResultCode port_open(SerialPort* /*port*/) { return {}; }
ResultCode port_close(SerialPort* /*port*/) { return {}; }
ResultCode port_put_byte(SerialPort* /*port*/, uint8_t /*byte*/) { return {}; }
ResultCode port_put_block(SerialPort* /*port*/, const uint8_t* /*buffer*/, int16_t /*count*/) { return {}; }
ResultCode port_get_byte(SerialPort* /*port*/, uint8_t* /*byte*/, bool /*wait*/) { return {}; }
ResultCode port_rx_waiting(SerialPort* /*port*/, int16_t* /*count*/) { return {}; }
ResultCode port_tx_pending(SerialPort* /*port*/, int16_t* /*count*/) { return {}; }
ResultCode port_carrier(SerialPort* /*port*/, uint8_t* /*carrier*/) { return {}; }
ResultCode port_set_dtr(SerialPort* /*port*/, bool /*on*/) { return {}; }
ResultCode port_purge_input(SerialPort* /*port*/) { return {}; }
void door_port_setup() {}
