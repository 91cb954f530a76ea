// The headless video back end (cell memory only) and the empty keyboard.
#include "platform/keyboard.h"
#include "platform/video.h"

#include "platform/testing/headless_video.h"

namespace {

// Holds the current video and keyboard for the whole program, starting with built-in fallbacks so
// the accessors work before any back end is set. The setters keep bare pointers, so an object
// passed in must outlive its use.
class NoKeyboard final : public PlatformKeyboard {
public:
    bool key_waiting() override { return false; }
    uint16_t read_key() override { return 0; }
};

// Constant initialization makes this ready before any dynamic initializer in another file can call
// plat_video().
constinit HeadlessVideo headless_video;
NoKeyboard no_keyboard;
PlatformVideo* current_video = &headless_video;
PlatformKeyboard* current_keyboard = &no_keyboard;
void (*held_writes)() = nullptr;

}  // namespace

void plat_video_hold_writes(void (*put_held_writes)()) { held_writes = put_held_writes; }

const uint8_t* PlatformVideo::picture() {
    // The callback runs before memory() is fetched, so cells it writes are in place when the
    // caller reads them.
    if (held_writes != nullptr) held_writes();
    return memory();
}

PlatformVideo& plat_video() { return *current_video; }
// Null selects the headless fallback again, so plat_video() never dereferences a null pointer.
void plat_set_video(PlatformVideo* video) { current_video = video != nullptr ? video : &headless_video; }
PlatformKeyboard& plat_keyboard() { return *current_keyboard; }
void plat_set_keyboard(PlatformKeyboard* keyboard) {
    current_keyboard = keyboard != nullptr ? keyboard : &no_keyboard;
}
