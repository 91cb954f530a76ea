// Running a child program (the sysop's shell) while the caller waits.
#pragma once

#include <cstdint>

int spawn_run(const char* program, const char* const* arguments, const char* const* environment);
int spawn_search_path(const char* program, const char* const* arguments, const char* const* environment);
int spawn_try_extensions(const char* program, const char* const* arguments, const char* const* environment);
int spawn_exec(const char* program, const char* const* arguments, const char* const* environment);
