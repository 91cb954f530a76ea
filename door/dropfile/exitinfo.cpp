// Placeholder until this module is written.
#include "door/dropfile/exitinfo.h"
#include <cstdlib>

void exitinfo_read() {}
bool exitinfo_read_short(uint16_t /*byte_count*/) { return {}; }
void exitinfo_write() {}
bool exitinfo_write_short(uint16_t /*byte_count*/) { return {}; }
void exitinfo_reset_state() {}
