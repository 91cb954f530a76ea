#include "door/serial/uart.h"

ResultCode uart_open(SerialPort*) { return RC_NO_UART; }
void uart_close(SerialPort*) {}
ResultCode uart_put_byte(SerialPort*, uint8_t) { return RC_OK; }
ResultCode uart_put_block(SerialPort*, const uint8_t*, int16_t) { return RC_OK; }
ResultCode uart_get_byte(SerialPort*, uint8_t*, bool) { return RC_NO_DATA; }
int16_t uart_rx_count() { return 0; }
int16_t uart_tx_count() { return 0; }
bool uart_tx_has_room() { return true; }
uint8_t uart_carrier() { return 0; }
void uart_set_dtr(bool) {}
void uart_flush_tx() {}
void uart_flush_rx() {}
void uart_isr() {}
void uart_release_rings(const SerialPort*) {}
void uart_reset_state() {}
UartSnapshot uart_snapshot() { return {}; }
