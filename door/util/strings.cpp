// Placeholder until this module is written.
#include "door/util/strings.h"
#include <cstdlib>

void str_copy_bounded(char* /*destination*/, const char* /*source*/, uint16_t /*size*/) {}
uint8_t* str_to_counted(uint8_t* /*destination*/, uint8_t /*maximum*/, const char* /*source*/) { return {}; }
char* str_from_counted(char* /*destination*/, const uint8_t* /*source*/, uint8_t /*maximum*/) { return {}; }
int str_ends_with(const char* /*text*/, const char* /*suffix*/) { return {}; }
ResultCode path_join(char* /*destination*/, const char* /*directory*/, const char* /*name*/, uint16_t /*size*/) { return {}; }
void str_proper_case(char* /*text*/) {}
uint32_t file_size(FILE* /*file*/) { return {}; }
int u32_divide(uint32_t* /*quotient*/, uint32_t* /*remainder*/, uint32_t /*dividend*/, uint32_t /*divisor*/) { return {}; }
