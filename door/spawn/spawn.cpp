// Placeholder until this module is written.
#include "door/spawn/spawn.h"
#include <cstdlib>

int spawn_run(const char* /*program*/, const char* const* /*arguments*/, const char* const* /*environment*/) { return {}; }
int spawn_search_path(const char* /*program*/, const char* const* /*arguments*/, const char* const* /*environment*/) { return {}; }
int spawn_try_extensions(const char* /*program*/, const char* const* /*arguments*/, const char* const* /*environment*/) { return {}; }
int spawn_exec(const char* /*program*/, const char* const* /*arguments*/, const char* const* /*environment*/) { return {}; }
