// Environment service: the variables the door reads (TASK, RA, QUICK, PCB,
// BBS, COMSPEC, SHELL, PATH, XDG_RUNTIME_DIR) and the user the door runs as.
#pragma once

class PlatformEnvironment {
public:
    virtual ~PlatformEnvironment() = default;
    // The variable's value, or nullptr when it is not set.
    virtual const char* get(const char* name) = 0;
};

PlatformEnvironment& plat_env();
// Installs an environment (a test double); nullptr puts the process environment back.
void plat_set_env(PlatformEnvironment* env);

// The user id the door runs as (its effective one).
unsigned plat_user_id();
