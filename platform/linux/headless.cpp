// The headless video back end (cell memory only) and the empty keyboard.
#include "platform/keyboard.h"
#include "platform/video.h"

#include "platform/testing/headless_video.h"

namespace {

class NoKeyboard final : public PlatformKeyboard {
public:
    bool key_waiting() override { return false; }
    uint16_t read_key() override { return 0; }
};

HeadlessVideo headless_video;
NoKeyboard no_keyboard;
PlatformVideo* current_video = &headless_video;
PlatformKeyboard* current_keyboard = &no_keyboard;
void (*flush_hook)() = nullptr;

}  // namespace

void plat_video_set_flush_hook(void (*hook)()) { flush_hook = hook; }
void plat_video_flush() {
    if (flush_hook != nullptr) flush_hook();
}

PlatformVideo& plat_video() { return *current_video; }
void plat_set_video(PlatformVideo* video) { current_video = video != nullptr ? video : &headless_video; }
PlatformKeyboard& plat_keyboard() { return *current_keyboard; }
void plat_set_keyboard(PlatformKeyboard* keyboard) {
    current_keyboard = keyboard != nullptr ? keyboard : &no_keyboard;
}
