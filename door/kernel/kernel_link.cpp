// The kernel as the units below it see it: forwards to what the kernel
// linked in, or does what a door without a kernel would.
#include "door/kernel/kernel_link.h"

#include "platform/console.h"

namespace {

// The record is borrowed, not copied: each call reads through this pointer again, so an entry its
// owner changes counts from the next call on.
const KernelLink* linked = nullptr;
// Kept apart from the link, so a hold taken before anything is linked outlasts the install. The
// forwards below do not test it.
bool polls_held = false;

}  // namespace

void kernel_link_install(const KernelLink* link) { linked = link; }

void kernel_link_poll() {
    if (linked != nullptr && linked->poll != nullptr) linked->poll(linked->user);
}

void kernel_link_poll_if_due() {
    if (linked != nullptr && linked->poll_if_due != nullptr) linked->poll_if_due(linked->user);
}

int64_t kernel_link_next_due_ms() {
    // A missing entry gives -1 and not 0, because 0 would tell a wait that work is due now.
    return linked != nullptr && linked->next_due_ms != nullptr ? linked->next_due_ms(linked->user) : -1;
}

void kernel_link_idle() {
    if (linked != nullptr && linked->idle != nullptr)
        linked->idle(linked->user);
    else
        plat_console_present_while_idle();
}

uint8_t kernel_link_exit_reason() {
    return linked != nullptr && linked->exit_reason != nullptr ? linked->exit_reason(linked->user) : 0;
}

void kernel_link_time_stood_still(int64_t seconds) {
    if (linked != nullptr && linked->time_stood_still != nullptr) linked->time_stood_still(linked->user, seconds);
}

void kernel_link_status_changed() {
    if (linked != nullptr && linked->status_changed != nullptr) linked->status_changed(linked->user);
}

size_t kernel_link_take_caller_keys(uint8_t* keys, size_t capacity) {
    return linked != nullptr && linked->take_caller_keys != nullptr ? linked->take_caller_keys(linked->user, keys, capacity)
                                                                    : 0;
}

void kernel_link_call_hook(void (*hook)()) {
    // Tested before the link is looked at, so a linked call_hook is not handed a null hook.
    if (hook == nullptr) return;
    if (linked != nullptr && linked->call_hook != nullptr)
        linked->call_hook(linked->user, hook);
    else
        hook();
}

bool kernel_link_hold_polls(bool held) {
    // The old value goes back to the caller so that holds can nest: an inner holder that got true
    // puts true back, and the outer hold stays.
    const bool was = polls_held;
    polls_held = held;
    return was;
}

bool kernel_link_polls_held() { return polls_held; }
