// The process environment.
#include "platform/environment.h"

#include <unistd.h>

#include <cstdlib>

namespace {

// Sends environment lookups through a replaceable object, by default one that reads the process's
// own variables.
class ProcessEnvironment final : public PlatformEnvironment {
public:
    const char* get(const char* name) override { return std::getenv(name); }
};

ProcessEnvironment process_environment;
PlatformEnvironment* current_env = &process_environment;

}  // namespace

PlatformEnvironment& plat_env() { return *current_env; }
// Only the pointer is kept, so env must outlive its use; null brings the default back.
void plat_set_env(PlatformEnvironment* env) { current_env = env != nullptr ? env : &process_environment; }

unsigned plat_user_id() { return static_cast<unsigned>(geteuid()); }
