// A keyboard that returns the key codes the test queued.
#pragma once

#include <cstdint>
#include <deque>

#include "platform/keyboard.h"

class ScriptedKeyboard : public PlatformKeyboard {
public:
    bool key_waiting() override { return !keys.empty(); }
    // The scripted keys stand for keys already read and decoded.
    bool key_held() override { return !keys.empty(); }
    uint16_t read_key() override {
        if (keys.empty()) return 0;
        uint16_t key = keys.front();
        keys.pop_front();
        return key;
    }
    std::deque<uint16_t> keys;
};
