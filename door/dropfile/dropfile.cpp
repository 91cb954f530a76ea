// Placeholder until this module is written.
#include "door/dropfile/dropfile.h"
#include <cstdlib>

const char* DROP_FILE_NAMES[DROP_FILE_NAME_COUNT] = {};
DropState drop_state{};
void drop_read() {}
int drop_find_file(const char* const* /*names*/, int /*count*/, char* /*found_path*/, char* /*found_dir*/) { return {}; }
int drop_pick_newest(const char* const* /*names*/, int /*count*/, char* /*found_path*/, const char* /*directory*/) { return {}; }
bool drop_read_sfdoors() { return {}; }
void drop_write_back() {}
void drop_reset_state() {}
