// The door's command line: the drop file and what the BBS passes for each
// launch (node number, the caller's line, telnet), in GNU long-option style.
// What the command line gives wins over door.cfg, which wins over the drop
// file.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int CMDLINE_LINE_SIZE = 256;

// Nothing given, as at program start: door_command_line_reset puts it back
// by value.
struct DoorCommandLine {
    uint8_t node_given = 0;
    uint16_t node = 0;
    uint8_t line_given = 0;
    char line[CMDLINE_LINE_SIZE] = {};  // a line spec, as PortDevice takes it
    int8_t telnet = -1;                 // -1 not given, 0 --no-telnet, 1 --telnet
    int8_t charset = -1;                // -1 not given, else a CallerCharset
};
// The options the last door_parse_command_line found.
const DoorCommandLine& door_command_line();

enum CmdlineResult : uint8_t {
    CMDLINE_RUN = 0,      // start the door
    CMDLINE_HELP = 1,     // --help was asked for
    CMDLINE_VERSION = 2,  // --version was asked for
    CMDLINE_ERROR = 3,    // the message says what is wrong
};

// Reads the arguments (argv[0] is the program): the drop file goes to
// door.drop_file_path, the options to door_command_line. On CMDLINE_ERROR
// `message` holds one line saying what is wrong.
CmdlineResult door_parse_command_line(int argc, const char* const* argv, char* message, size_t message_size);

// The usage text of a door program named `program`, whose purpose `summary`
// tells in one line.
void door_print_usage(const char* program, const char* summary);

// Parses and acts on the result: --help and --version are answered on
// standard output and end the program with exit code 0. A command line that
// is wrong is a start-up failure, raised by start-up once door.cfg has been
// read and the node is known (one line, logged, the start-up failure's
// errorlevel). Returns unless the program ended.
void door_take_command_line(int argc, const char* const* argv, const char* program, const char* summary);
// Records a mistake the program found in arguments of its own (one line, as
// door_take_command_line's), unless one is recorded already: start-up raises
// it as it raises the runtime's.
void door_command_line_fail(const char* message);
// The message of a mistake door_take_command_line found, or null.
const char* door_command_line_error();

// Start-up applies the options over door.cfg's settings: the line and telnet
// before the port is set up, the node before and after the drop file is read.
void door_apply_command_line_line();
void door_apply_command_line_node();

void door_command_line_reset();
