// The kernel as the units below it see it: forwards to what the kernel
// linked in, or does what a door without a kernel would.
#include "door/kernel/kernel_link.h"

#include "door/core/auto_start.h"

namespace {

const KernelLink* linked = nullptr;
bool polls_held = false;

}  // namespace

void kernel_link_install(const KernelLink* link) { linked = link; }

void kernel_link_poll() {
    // A poll needs a started door; starting it links the kernel in.
    door_ensure_started();
    if (linked != nullptr) linked->poll();
}

void kernel_link_poll_if_due() {
    if (linked != nullptr) linked->poll_if_due();
}

uint8_t kernel_link_exit_reason() { return linked != nullptr ? linked->exit_reason() : 0; }

void kernel_link_time_stood_still(int64_t seconds) {
    if (linked != nullptr) linked->time_stood_still(seconds);
}

void kernel_link_status_changed() {
    if (linked != nullptr) linked->status_changed();
}

size_t kernel_link_take_caller_keys(uint8_t* keys, size_t capacity) {
    return linked != nullptr && linked->take_caller_keys != nullptr ? linked->take_caller_keys(keys, capacity) : 0;
}

void kernel_link_call_hook(void (*hook)()) {
    if (hook == nullptr) return;
    if (linked != nullptr)
        linked->call_hook(hook);
    else
        hook();
}

bool kernel_link_hold_polls(bool held) {
    const bool was = polls_held;
    polls_held = held;
    return was;
}

bool kernel_link_polls_held() { return polls_held; }
