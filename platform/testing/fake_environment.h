// An environment the test fills.
#pragma once

#include <map>
#include <string>

#include "platform/environment.h"

// Installs itself on construction, answers lookups from values alone, and uninstalls on
// destruction.
class FakeEnvironment : public PlatformEnvironment {
public:
    FakeEnvironment() { plat_set_env(this); }
    ~FakeEnvironment() override { plat_set_env(nullptr); }
    const char* get(const char* name) override {
        auto it = values.find(name);
        // The pointer stays good only until that entry is changed or erased.
        return it == values.end() ? nullptr : it->second.c_str();
    }
    std::map<std::string, std::string> values;
};
