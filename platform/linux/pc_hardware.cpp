#include "platform/pc_hardware.h"

uint8_t pc_inportb(uint16_t) { return 0xFF; }
void pc_outportb(uint16_t, uint8_t) {}
void pc_disable_interrupts() {}
void pc_enable_interrupts() {}
InterruptHandler pc_get_vector(uint8_t) { return nullptr; }
void pc_set_vector(uint8_t, InterruptHandler) {}
uint16_t pc_bios_com_address(uint8_t) { return 0; }
int pc_interrupt_event_fd() { return -1; }
void pc_interrupt_event_clear() {}
void pc_hw_attach_uart(uint8_t, uint16_t, uint8_t, const char*, bool) {}
void pc_hw_reset() {}
void pc_hw_set_modem_inputs(bool, bool) {}
uint8_t pc_hw_modem_outputs() { return 0; }
uint8_t pc_hw_in_service(bool) { return 0; }
bool pc_hw_line_open() { return false; }
void pc_hw_trace_writes(bool) {}
std::vector<PcIoWrite> pc_hw_traced_writes() { return {}; }
bool pc_hw_settle(int) { return true; }
