// The door's command line. Every option a BBS needs for one launch has a
// long form; "--name=value" and "--name value" are both taken, "--" ends the
// options, and the first two arguments that are not options are the drop
// file and the node number.
#include "door/core/command_line.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "door/config/config.h"
#include "door/core/door_control.h"
#include "door/terminal/charset.h"
#include "door/util/strings.h"

#ifndef TESSAVANE_VERSION
// Fallback for builds that define no version. It is printed through %s by --version, so a
// definition from outside has to be a string literal.
#define TESSAVANE_VERSION "0"
#endif

namespace {

DoorCommandLine parsed_options{};

}  // namespace

const DoorCommandLine& door_command_line() { return parsed_options; }

namespace {

// A mistake on the command line, kept until start-up has read door.cfg and
// knows the node, so that it is logged where and as the sysop set up.
char pending_error[160];

enum Option : uint8_t { OPT_DROPFILE, OPT_NODE, OPT_LINE, OPT_TELNET, OPT_NO_TELNET, OPT_CHARSET, OPT_HELP, OPT_VERSION };

// A new option needs an entry in kOptions, a case in Parser::take and a line in the usage text;
// takes_value decides whether the parsing loop looks for a value at all.
struct OptionName {
    std::string_view long_name;
    char short_name;
    bool takes_value;
    Option option;
};

// Names match exactly and by case, so -t and -T are opposites and a shortened long name is
// unknown.
constexpr OptionName kOptions[] = {
    {"dropfile", 'd', true, OPT_DROPFILE}, {"node", 'n', true, OPT_NODE},
    {"line", 'l', true, OPT_LINE},         {"telnet", 't', false, OPT_TELNET},
    {"no-telnet", 'T', false, OPT_NO_TELNET}, {"charset", 'c', true, OPT_CHARSET},
    {"help", 'h', false, OPT_HELP},
    {"version", 'V', false, OPT_VERSION},
};

// A node number: decimal digits only, 0 to 65535.
bool parse_node(const char* text, uint16_t& node) {
    // This also catches --node= with nothing after the sign, which arrives here as an empty
    // string.
    if (text == nullptr || *text == '\0') return false;
    unsigned long value = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + static_cast<unsigned long>(*p - '0');
        // Checking after each digit keeps value at 65535 or less before the next multiplication,
        // so long digit strings cannot overflow. For 65536 the last step gives 6553 * 10 + 6,
        // which is refused. Leading zeros are accepted.
        if (value > 65535) return false;
    }
    // Written on success alone, so a bad number leaves the node stored earlier as it was.
    node = static_cast<uint16_t>(value);
    return true;
}

// Caller-supplied text quoted in a message: printable ASCII only, cut short.
void quote(char* out, size_t size, const char* text) {
    size_t n = 0;
    // The n + 4 < size test keeps room for three dots and the terminator. A 50-character text
    // becomes 40 characters plus the dots, 43 in all.
    for (const char* p = text; *p != '\0' && n + 4 < size && n < 40; ++p)
        out[n++] = (*p >= 32 && *p < 127) ? *p : '?';
    if (*text != '\0' && std::strlen(text) > 40 && n + 4 < size) {
        out[n++] = '.';
        out[n++] = '.';
        out[n++] = '.';
    }
    out[n] = '\0';
}

// Returns CMDLINE_ERROR so that callers can report and leave in one statement. The longest text
// built here is 21 characters of what, 43 of quoted argument and 17 of fixed wording, 81 in all,
// well within the 160-byte buffers.
CmdlineResult fail(char* message, size_t size, const char* what, const char* argument) {
    char shown[64];
    quote(shown, sizeof shown, argument);
    if (message != nullptr && size > 0) std::snprintf(message, size, "%s '%s' (try --help).", what, shown);
    return CMDLINE_ERROR;
}

struct Parser {
    int positional = 0;

    // A value that is refused is named in the message as it was given,
    // whichever way (--name=value, --name value, -xvalue) it came.
    CmdlineResult take(Option option, const char* value, char* message, size_t size) {
        switch (option) {
            case OPT_DROPFILE: return take_drop_file(value, message, size);
            case OPT_NODE:
                if (!parse_node(value, parsed_options.node)) return fail(message, size, "Bad node number", value);
                parsed_options.node_given = 1;
                return CMDLINE_RUN;
            case OPT_LINE:
                if (value[0] == '\0' || std::strlen(value) >= CMDLINE_LINE_SIZE)
                    return fail(message, size, "Bad line", value);
                str_copy_bounded(parsed_options.line, value, sizeof parsed_options.line);
                parsed_options.line_given = 1;
                return CMDLINE_RUN;
            case OPT_TELNET: parsed_options.telnet = 1; return CMDLINE_RUN;
            case OPT_NO_TELNET: parsed_options.telnet = 0; return CMDLINE_RUN;
            case OPT_CHARSET: {
                uint8_t charset = 0;
                if (!charset_parse(value, &charset)) return fail(message, size, "Bad character set", value);
                parsed_options.charset = static_cast<int8_t>(charset);
                return CMDLINE_RUN;
            }
            case OPT_HELP: return CMDLINE_HELP;
            case OPT_VERSION: return CMDLINE_VERSION;
        }
        return CMDLINE_RUN;
    }

    CmdlineResult take_drop_file(const char* value, char* message, size_t size) {
        if (value[0] == '\0') return fail(message, size, "Empty drop file", value);
        str_copy_bounded(door.drop_file_path, value, sizeof door.drop_file_path);
        return CMDLINE_RUN;
    }

    // The first argument that is no option is the drop file, the second the
    // node number; a third is a mistake.
    CmdlineResult take_positional(const char* argument, char* message, size_t size) {
        ++positional;
        if (positional == 1) return take_drop_file(argument, message, size);
        if (positional == 2) return take(OPT_NODE, argument, message, size);
        return fail(message, size, "Unexpected argument", argument);
    }
};

}  // namespace

CmdlineResult door_parse_command_line(int argc, const char* const* argv, char* message, size_t message_size) {
    if (message != nullptr && message_size > 0) message[0] = '\0';
    Parser parser;
    bool options_ended = false;
    for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
        const char* argument = argv[i];
        if (options_ended || argument[0] != '-' || argument[1] == '\0') {
            if (const CmdlineResult r = parser.take_positional(argument, message, message_size); r != CMDLINE_RUN)
                return r;
            continue;
        }
        if (std::strcmp(argument, "--") == 0) {
            options_ended = true;
            continue;
        }
        const OptionName* found = nullptr;
        const char* value = nullptr;
        if (argument[1] == '-') {
            const std::string_view text(argument + 2);
            const size_t equals = text.find('=');
            const std::string_view name = text.substr(0, equals);
            for (const auto& o : kOptions)
                if (o.long_name == name) found = &o;
            if (found == nullptr) return fail(message, message_size, "Unknown option", argument);
            if (equals != std::string_view::npos) {
                if (!found->takes_value) return fail(message, message_size, "Option takes no value", argument);
                value = argument + 2 + equals + 1;
            }
        } else {
            for (const auto& o : kOptions)
                if (o.short_name == argument[1]) found = &o;
            if (found == nullptr) return fail(message, message_size, "Unknown option", argument);
            if (argument[2] != '\0') {
                if (!found->takes_value) return fail(message, message_size, "Unknown option", argument);
                value = argument + 2;
            }
        }
        if (found->takes_value && value == nullptr) {
            if (i + 1 >= argc || argv[i + 1] == nullptr) return fail(message, message_size, "Missing value for", argument);
            value = argv[++i];
        }
        if (const CmdlineResult r = parser.take(found->option, value != nullptr ? value : "", message, message_size);
            r != CMDLINE_RUN)
            return r;
    }
    return CMDLINE_RUN;
}

void door_print_usage(const char* program, const char* summary) {
    std::printf(
        "Usage: %s [OPTION]... [DROPFILE [NODE]]\n"
        "%s\n"
        "\n"
        "  -d, --dropfile=PATH  the drop file the BBS wrote, or the directory holding it\n"
        "  -n, --node=N         the node number (wins over TASK, door.cfg and the drop file)\n"
        "  -l, --line=LINE      the caller's line: stdio, fd:N, tcp:HOST:PORT, unix:PATH\n"
        "                       or a device such as /dev/ttyS0 (wins over PortDevice)\n"
        "  -t, --telnet         the line carries raw telnet (as PortTelnet)\n"
        "  -T, --no-telnet      the line carries clean bytes, whatever door.cfg says\n"
        "  -c, --charset=SET    the caller's character set: cp437, utf-8 or auto\n"
        "                       (wins over CallerCharset)\n"
        "  -h, --help           show this help and end\n"
        "  -V, --version        show the version and end\n"
        "\n"
        "The door reads door.cfg in the current directory and logs to DOOR.LOG there\n"
        "unless door.cfg says otherwise. Exit codes: 0 normal end or start-up failure,\n"
        "1 carrier lost, 2 sysop hang-up, 3 time used up, 4 inactivity, 5 sent back\n"
        "to the BBS, 6 told to end (SIGTERM or SIGINT).\n",
        program, summary);
}

void door_take_command_line(int argc, const char* const* argv, const char* program, const char* summary) {
    char message[160];
    switch (door_parse_command_line(argc, argv, message, sizeof message)) {
        case CMDLINE_RUN: return;
        case CMDLINE_HELP:
            door_print_usage(program, summary);
            std::fflush(stdout);
            std::exit(0);
        case CMDLINE_VERSION:
            std::printf("%s %s (Tessavane door runtime)\n", program, TESSAVANE_VERSION);
            std::fflush(stdout);
            std::exit(0);
        // The local message is copied because it ends with this call, while start-up asks for the
        // error later.
        case CMDLINE_ERROR: str_copy_bounded(pending_error, message, sizeof pending_error); return;
    }
}

void door_command_line_fail(const char* message) {
    if (pending_error[0] == '\0' && message != nullptr) str_copy_bounded(pending_error, message, sizeof pending_error);
}

// The pointer refers to the static buffer, so its text changes with a later mistake or a reset.
const char* door_command_line_error() { return pending_error[0] != '\0' ? pending_error : nullptr; }

void door_apply_command_line_line() {
    if (parsed_options.line_given) cfg_set_port_device(parsed_options.line);
    if (parsed_options.telnet >= 0) cfg_set_port_telnet(parsed_options.telnet != 0);
    if (parsed_options.charset >= 0) door.caller_charset = static_cast<uint8_t>(parsed_options.charset);
}

void door_apply_command_line_node() {
    if (parsed_options.node_given) door.node_number = parsed_options.node;
}

void door_command_line_reset() {
    parsed_options = DoorCommandLine{};
    pending_error[0] = '\0';
}
