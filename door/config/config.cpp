// Placeholder until this module is written.
#include "door/config/config.h"
#include <cstdlib>

const char* const CONFIG_KEYWORD_DEFAULTS[CONFIG_KEYWORD_COUNT] = {};
const char* const CUSTOM_LINE_KEYWORD_DEFAULTS[CUSTOM_LINE_KEYWORD_COUNT] = {};
const char* const COLOUR_NAME_DEFAULTS[COLOUR_NAME_COUNT] = {};
ConfigSettings cfg{};
void cfg_read() {}
uint32_t cfg_number(const char* /*text*/) { return {}; }
uint32_t cfg_long(const char* /*text*/) { return {}; }
uint16_t cfg_hex(const char* /*text*/) { return {}; }
int cfg_times(const char** /*position*/, uint16_t /*numbers*/[3]) { return {}; }
bool cfg_is_true(const char* /*text*/) { return {}; }
TextAttribute cfg_colour(const char* /*text*/) { return {}; }
void cfg_reset_state() {}
