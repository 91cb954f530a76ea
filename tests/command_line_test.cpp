// The door's command line: what each form of argument sets and what is
// refused. That what it gives wins over door.cfg and the drop file is shown
// by the installed program (e2e_install_test).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door/core/command_line.h"
#include "door/core/door_control.h"
#include "door/core/startup.h"

namespace {

// Outcome of one parse. The text is held as a std::string because the buffer the parser writes to
// is local to parse() and is gone once it returns.
struct Parsed {
    CmdlineResult result;
    std::string message;
};

// Only the result and the message come back from here. The parsed values land in global state,
// which the tests read through door and door_command_line(), so a second call without a reset
// would start from the first call's values.
Parsed parse(std::vector<const char*> args) {
    // The parser gets a main()-style argument list, so the program name takes slot 0. The vector
    // was passed by value, which leaves the caller's table row as it was. No null pointer is
    // appended, so the count is what marks the end.
    args.insert(args.begin(), "door");
    // Prefilled so that a parse that writes no message yields readable text, which would also fail
    // the comparison in the refusal test.
    char message[160] = "untouched";
    const CmdlineResult r = door_parse_command_line(static_cast<int>(args.size()), args.data(), message, sizeof message);
    return {r, message};
}

// The parser's results are process-wide, so they are reset on both sides of a test: before it,
// against leftovers, and after it, for whatever test runs next in the same program.
class CommandLine : public ::testing::Test {
protected:
    void SetUp() override { door_reset_runtime(); }
    void TearDown() override { door_reset_runtime(); }
};

TEST_F(CommandLine, EachFormSetsWhatItNames) {
    struct Case {
        std::vector<const char*> args;
        const char* drop_file;
        int node;          // -1: not given
        const char* line;  // nullptr: not given
        int telnet;
    };
    // An empty argument list is accepted too and leaves the drop file path empty. Node 0 and node
    // 65535 are the two ends of the accepted range; the refusal test covers -1 and 65536, just
    // outside it.
    const Case cases[] = {
        {{}, "", -1, nullptr, -1},
        {{"/bbs/node1/DOOR.SYS"}, "/bbs/node1/DOOR.SYS", -1, nullptr, -1},
        {{"/bbs/node3/door32.sys", "3"}, "/bbs/node3/door32.sys", 3, nullptr, -1},
        {{"--node", "12", "/bbs/temp/12/door32.sys"}, "/bbs/temp/12/door32.sys", 12, nullptr, -1},
        {{"--node=7", "--dropfile=/x/DOOR.SYS"}, "/x/DOOR.SYS", 7, nullptr, -1},
        {{"-n", "2", "-d", "/x/CHAIN.TXT"}, "/x/CHAIN.TXT", 2, nullptr, -1},
        {{"-n5", "/x"}, "/x", 5, nullptr, -1},
        {{"/e/1/temp/door32.sys", "1", "--line", "fd:5", "--telnet"}, "/e/1/temp/door32.sys", 1, "fd:5", 1},
        {{"--line=tcp:127.0.0.1:40123", "--no-telnet", "D"}, "D", -1, "tcp:127.0.0.1:40123", 0},
        {{"-l", "unix:/bbs/e/1/wwivexec.sock", "D"}, "D", -1, "unix:/bbs/e/1/wwivexec.sock", -1},
        {{"--telnet", "--no-telnet", "D"}, "D", -1, nullptr, 0},  // the last one counts
        {{"--", "--odd-name"}, "--odd-name", -1, nullptr, -1},
        {{"-"}, "-", -1, nullptr, -1},
        {{"--node", "0", "D"}, "D", 0, nullptr, -1},
        {{"D", "65535"}, "D", 65535, nullptr, -1},
    };
    for (const Case& c : cases) {
        // SetUp runs once for the whole test, not once per row. Without this reset the 0 left by
        // --no-telnet in one row would still be there in the next, which expects -1.
        door_reset_runtime();
        std::string shown;
        for (const char* a : c.args) shown += std::string(a) + " ";
        SCOPED_TRACE(shown);
        const Parsed p = parse(c.args);
        // ASSERT ends the test at the first refused row, as the values checked below mean nothing
        // after a failed parse.
        ASSERT_EQ(p.result, CMDLINE_RUN) << p.message;
        EXPECT_STREQ(door.drop_file_path, c.drop_file);
        // Node 0 is a real node number, so "not given" needs its own flag. The table uses -1 for
        // it, and c.node >= 0 turns "--node 0" into given and a missing option into not given.
        EXPECT_EQ(door_command_line().node_given != 0, c.node >= 0);
        if (c.node >= 0) {
            EXPECT_EQ(door_command_line().node, c.node);
        }
        EXPECT_EQ(door_command_line().line_given != 0, c.line != nullptr);
        if (c.line != nullptr) {
            EXPECT_STREQ(door_command_line().line, c.line);
        }
        // Three states: 1 for --telnet, 0 for --no-telnet and -1 when neither was typed, so an
        // explicit "no" can be told from silence.
        EXPECT_EQ(door_command_line().telnet, c.telnet);
    }
}

TEST_F(CommandLine, MistakesAreRefusedWithALineSayingWhich) {
    struct Case {
        std::vector<const char*> args;
        const char* message;
    };
    // Declared outside the table because the row keeps only its c_str() pointer, so the string has
    // to outlive the loop. At 300 characters it is longer than the 160-byte message buffer, and
    // the expected text shows it cut short with dots.
    const std::string long_line(300, 'x');
    const Case cases[] = {
        {{"--nod", "3"}, "Unknown option '--nod' (try --help)."},
        {{"-x"}, "Unknown option '-x' (try --help)."},
        {{"--node"}, "Missing value for '--node' (try --help)."},
        {{"--node", "3x"}, "Bad node number '3x' (try --help)."},
        {{"--node", "-1"}, "Bad node number '-1' (try --help)."},
        {{"--node", "65536"}, "Bad node number '65536' (try --help)."},
        {{"D", "three"}, "Bad node number 'three' (try --help)."},
        {{"D", "3", "extra"}, "Unexpected argument 'extra' (try --help)."},
        {{"--telnet=yes"}, "Option takes no value '--telnet=yes' (try --help)."},
        {{"--line="}, "Bad line '' (try --help)."},
        {{"--line", long_line.c_str()}, "Bad line 'xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx...' (try --help)."},
        {{"--dropfile="}, "Empty drop file '' (try --help)."},
        // The value is named, however it was given.
        {{"--charset=latin1"}, "Bad character set 'latin1' (try --help)."},
        {{"--charset", "latin1"}, "Bad character set 'latin1' (try --help)."},
        {{"-clatin1"}, "Bad character set 'latin1' (try --help)."},
        // What the caller or a BBS could put there is shown harmlessly.
        {{"--\x1b[2Jx"}, "Unknown option '--?[2Jx' (try --help)."},
    };
    for (const Case& c : cases) {
        door_reset_runtime();
        const Parsed p = parse(c.args);
        // EXPECT lets the remaining rows run after a mismatch, and the expected message serves as
        // the row's label.
        EXPECT_EQ(p.result, CMDLINE_ERROR) << c.message;
        EXPECT_EQ(p.message, c.message);
    }
}

// The character set given on the command line wins over what door.cfg set;
// without the option door.cfg's setting stands.
TEST_F(CommandLine, CharsetWinsOverTheConfiguration) {
    struct Case {
        std::vector<const char*> args;
        uint8_t configured;
        uint8_t expected;
    };
    const Case cases[] = {
        {{"--charset=UTF-8", "D"}, CALLER_CHARSET_CP437, CALLER_CHARSET_UTF8},
        {{"-c", "auto", "D"}, CALLER_CHARSET_UTF8, CALLER_CHARSET_AUTO},
        {{"--charset", "cp437", "D"}, CALLER_CHARSET_UTF8, CALLER_CHARSET_CP437},
        {{"D"}, CALLER_CHARSET_UTF8, CALLER_CHARSET_UTF8},
    };
    for (const Case& c : cases) {
        door_reset_runtime();
        SCOPED_TRACE(c.args[0]);
        ASSERT_EQ(parse(c.args).result, CMDLINE_RUN);
        // Set between the parse and the apply step, where door.cfg's value would arrive. The
        // option must therefore be remembered by the parse and written by
        // door_apply_command_line_line(): with "-c auto" the UTF-8 set here has to become AUTO,
        // while plain "D" leaves it alone.
        door.caller_charset = c.configured;
        door_apply_command_line_line();
        EXPECT_EQ(door.caller_charset, c.expected);
    }
}

// Both are recognised before and after other arguments, and --help needs no drop file. Each gives
// its own result code instead of CMDLINE_RUN.
TEST_F(CommandLine, HelpAndVersionAreAnsweredWhereverTheyStand) {
    EXPECT_EQ(parse({"--help"}).result, CMDLINE_HELP);
    EXPECT_EQ(parse({"/x/DOOR.SYS", "-h"}).result, CMDLINE_HELP);
    EXPECT_EQ(parse({"--version"}).result, CMDLINE_VERSION);
    EXPECT_EQ(parse({"-V", "--node", "3"}).result, CMDLINE_VERSION);
}

}  // namespace
