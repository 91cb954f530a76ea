// Finding and reading the BBS drop file.
#pragma once

#include <cstdint>

#include "door/core/door_control.h"

constexpr int DROP_FILE_NAME_COUNT = 12;  // the eleven classic names, then DOOR32.SYS
extern const char* DROP_FILE_NAMES[DROP_FILE_NAME_COUNT];

struct DropState {
    char drop_found_path[120];
    char drop_found_dir[120];
    char drop_line[256];
    uint8_t doorsys_line5_form;
    int8_t chain_line_12;
    int8_t chain_line_13;
    char dorinfo_node_name[13];   // slot 1 of DROP_FILE_NAMES
};
extern DropState drop_state;

void drop_read();
int drop_find_file(const char* const* names, int count, char* found_path, char* found_dir);
int drop_pick_newest(const char* const* names, int count, char* found_path, const char* directory);
bool drop_read_sfdoors();
void drop_write_back();
void drop_reset_state();
