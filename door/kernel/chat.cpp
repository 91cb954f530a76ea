// Placeholder until this module is written.
#include "door/kernel/chat.h"
#include <cstdlib>

void chat_run() {}
void chat_finish() {}
void chat_request_end() {}
void chat_reset_state() {}
