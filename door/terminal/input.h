// Key input from the input queue.
#pragma once

#include <cstddef>
#include <cstdint>

uint8_t term_get_key(uint8_t wait);
// Takes the keys already waiting, oldest first: up to `capacity` of them, all
// from one source (door.last_key_was_local tells which). With `wait` it waits
// as term_get_key does until there is at least one. Returns how many it took;
// a paste is taken a queue at a time instead of a key at a time, and once
// the caller's keys in the queue are taken, the caller's keys still waiting
// on the line follow them in the same call (a paste comes in blocks as large
// as `capacity` and the line's reads).
size_t term_get_keys(uint8_t* keys, size_t capacity, uint8_t wait);
void term_clear_input();

// The calls above as the runtime's own units make them, on a door that is
// already started: only a program's call starts the door.
namespace started {
uint8_t term_get_key(uint8_t wait);
size_t term_get_keys(uint8_t* keys, size_t capacity, uint8_t wait);
void term_clear_input();
}  // namespace started
