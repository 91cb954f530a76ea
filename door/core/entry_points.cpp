// The door's public entry points: the runtime starts itself here and nowhere
// else. Each call a door program makes ensures the start (so that a program
// that forgot door_start still gets a working door) and then runs the
// runtime's own function, which starts nothing: the kernel, the waits, the
// parsers and the port never run the start-up from inside.
#include "door/config/config.h"
#include "door/core/auto_start.h"
#include "door/dropfile/door_exit.h"
#include "door/kernel/chat.h"
#include "door/kernel/kernel.h"
#include "door/spawn/spawn.h"
#include "door/status/status.h"
#include "door/terminal/input.h"
#include "door/terminal/output.h"
#include "door/util/timer.h"

void term_send_raw(const char* bytes, uint16_t count, uint8_t also_local) {
    door_ensure_started();
    started::term_send_raw(bytes, count, also_local);
}

void term_print(const char* text) {
    door_ensure_started();
    started::term_print(text);
}

void term_write(const char* text, size_t length) {
    door_ensure_started();
    started::term_write(text, length);
}

void term_print_visible(const char* text) {
    door_ensure_started();
    started::term_print_visible(text);
}

void term_print_nowait(const char* text) {
    door_ensure_started();
    started::term_print_nowait(text);
}

void term_put_char(uint8_t character) {
    door_ensure_started();
    started::term_put_char(character);
}

void term_clear_screen() {
    door_ensure_started();
    started::term_clear_screen();
}

void term_set_colour(int16_t attribute) {
    door_ensure_started();
    started::term_set_colour(attribute);
}

uint8_t term_get_key(uint8_t wait) {
    door_ensure_started();
    return started::term_get_key(wait);
}

size_t term_get_keys(uint8_t* keys, size_t capacity, uint8_t wait) {
    door_ensure_started();
    return started::term_get_keys(keys, capacity, wait);
}

void term_clear_input() {
    door_ensure_started();
    started::term_clear_input();
}

void chat_run() {
    door_ensure_started();
    started::chat_run();
}

int spawn_run(const char* program, const char* const* arguments, const char* const* environment) {
    door_ensure_started();
    return started::spawn_run(program, arguments, environment);
}

int spawn_run_with(SpawnExecutor executor, const char* program, const char* const* arguments,
                   const char* const* environment) {
    door_ensure_started();
    return started::spawn_run_with(executor, program, arguments, environment);
}

void status_set_mode(StatusMode mode) {
    door_ensure_started();
    started::status_set_mode(mode);
}

TextAttribute cfg_colour(const char* text) {
    door_ensure_started();
    return started::cfg_colour(text);
}

void door_sleep(uint32_t milliseconds) {
    door_ensure_started();
    started::door_sleep(milliseconds);
}

void kernel_poll() {
    door_ensure_started();
    started::kernel_poll();
}

// The exit is marked under way before the start, so that a start that fails
// and ends the door does not run a second exit inside this one.
void door_exit(uint8_t errorlevel, bool hang_up) {
    if (!door_exit_begin()) return;
    door_ensure_started();
    door_exit_begun(errorlevel, hang_up);
}
