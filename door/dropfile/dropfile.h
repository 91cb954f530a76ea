// Finding and reading the BBS drop file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "door/core/shared_types.h"

constexpr int DROP_FILE_NAME_COUNT = 13;  // the eleven classic names, DOOR32.SYS, the node's other DORINFO name
extern const char* const DROP_FILE_NAMES[DROP_FILE_NAME_COUNT];

struct DropState {
    char drop_found_path[DOOR_PATH_SIZE];
    char drop_found_dir[DOOR_PATH_SIZE];
    char drop_line[256];
    uint8_t doorsys_line5_form;
    int8_t chain_line_12;
    int8_t chain_line_13;
    char dorinfo_node_name[13];   // slot 1 of DROP_FILE_NAMES
    uint8_t door32_comm_type;     // DOOR32.SYS line 1: 0 local, 1 serial, 2 telnet
    int32_t door32_handle;        // DOOR32.SYS line 2: the comm or socket handle
    char dorinfo_other_name[13];  // slot 12: the node's DORINFO name as some BBSes write it for nodes 10 and up
};
// What the reader keeps of the drop file it read, to look at.
const DropState& drop_view();
// Where the drop file was found, for a write-back of one the session did not
// read itself (the path and its directory).
void drop_set_found_path(const char* path);
void drop_set_found_directory(const char* directory);

// The directory the drop file was found in (empty before a read).
const char* drop_found_directory();
// The caller's line as DOOR32.SYS names it: its kind (0 local, 1 serial, 2
// telnet) and the handle that is open on it.
uint8_t drop_door32_comm_type();
int32_t drop_door32_handle();

// Finds and reads the drop file; drop_file_kind is DROP_NONE when none
// could be read.
void drop_read();
// Why the last drop_read could read no drop file, for the log: each path
// tried with what was wrong with it ("/bbs/node1/DOOR.SYS: permission
// denied; /bbs/node2: no drop file in it"). Empty after a read that worked.
const char* drop_failure_cause();
int drop_find_file(const char* const* names, int count, char* found_path, char* found_dir);
int drop_pick_newest(const char* const* names, int count, char* found_path, const char* directory);
bool drop_read_sfdoors();
// Reads the bytes of a text drop file as the file named DROP_FILE_NAMES[slot]
// (every slot but EXITINFO.BBS's): sets drop_file_kind and the fields it
// holds, and remembers what the rewrite needs. False, with drop_file_kind
// DROP_NONE, when the bytes hold no drop file of that name's layout.
bool drop_read_text(int slot, std::string_view bytes);
// The new content of the text drop file that was read, for the kinds that
// are written back; empty for the others.
std::string drop_write_back_content();
// Rewrites the text drop file that was read (CHAIN.TXT, SFDOORS.DAT and
// its other names, the three DOOR.SYS layouts); the other kinds write
// nothing here.
void drop_write_back();
void drop_reset_state();
