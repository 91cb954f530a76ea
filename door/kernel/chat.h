// The sysop's chat with the caller.
#pragma once

void chat_run();
void chat_finish();
void chat_request_end();
void chat_reset_state();
