// The configuration file door.cfg and the value parsers.
#pragma once

#include <cstdint>
#include <cstdio>

#include "door/core/door_control.h"

constexpr const char* CFG_DEFAULT_FILE = "door.cfg";
constexpr int CFG_LINE_MAX = 256;
constexpr int CFG_KEYWORD_MAX = 32;

extern const char* const CONFIG_KEYWORD_DEFAULTS[CONFIG_KEYWORD_COUNT];
extern const char* const CUSTOM_LINE_KEYWORD_DEFAULTS[CUSTOM_LINE_KEYWORD_COUNT];
extern const char* const COLOUR_NAME_DEFAULTS[COLOUR_NAME_COUNT];

struct ConfigSettings {
    int16_t node_setting;          // -1 = not given
    uint32_t locked_bps;           // 1 = not given
    int16_t serial_port_setting;   // -1 = not given
    char door_directory[80];
    char* saved_directory;         // 256-byte block, or null
    char cfg_sysop_name[40];
    char cfg_system_name[40];
    char personality_name[33];
    FILE* custom_drop_file;
    uint8_t door_directory_given;
    uint8_t paging_hours_given;
    uint16_t paging_start_given;
    uint16_t paging_end_given;
    uint8_t inactivity_timeout_given;
    uint16_t inactivity_timeout_value;
    uint8_t page_duration_given;
    uint8_t page_duration_value;
    uint8_t sysop_name_given;
    uint8_t system_name_given;
    char port_device[256];         // PortDevice: the caller's line on Linux; empty = standard I/O
    uint8_t port_telnet;           // PortTelnet
    char sysop_terminal[256];      // SysopTerminal
};
extern ConfigSettings cfg;

void cfg_read();
uint32_t cfg_number(const char* text);
uint32_t cfg_long(const char* text);
uint16_t cfg_hex(const char* text);
// Reads up to three numbers from *position, advancing it; returns how many were read.
int cfg_times(const char** position, uint16_t numbers[3]);
bool cfg_is_true(const char* text);
TextAttribute cfg_colour(const char* text);
void cfg_reset_state();
