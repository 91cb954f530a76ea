// Reading each drop-file format into the door control record.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "door/core/door_control.h"
#include "door/core/startup.h"
#include "door/dropfile/dropfile.h"
#include "door/dropfile/exitinfo.h"
#include "tests/support/drop_file_test.h"

namespace {

// The lines of a fixture written with CR LF.
std::vector<std::string> fixture_lines(const std::string& name) {
    // Only lines closed by CR LF are returned. Whatever follows the last one, such as a lone
    // Ctrl-Z, is left out, and a text with bare line feeds would give no lines at all.
    const std::string text = drop_fixture(name);
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

// The last line gets its line end too, so a list of n lines always becomes a text with n line
// ends.
std::string join(const std::vector<std::string>& lines, const char* eol = "\r\n") {
    std::string text;
    for (const std::string& line : lines) text += line + eol;
    return text;
}

// Turns a null slot into "(none)", so that a failed comparison prints it and it cannot be mistaken
// for a slot that holds an empty string.
std::string kept(int slot) {
    const char* line = door_kept_lines()[slot];
    return line != nullptr ? line : "(none)";
}

// The first n lines of a text, each with its line end as it stands.
std::string first_lines(const std::string& text, size_t n) {
    // end stands just past the last line feed taken, so the text is cut after a whole line. With n
    // at 0 the result is empty; with fewer than n lines the whole text comes back.
    size_t end = 0;
    for (size_t i = 0; i < n; ++i) {
        const size_t eol = text.find('\n', end);
        if (eol == std::string::npos) return text;
        end = eol + 1;
    }
    return text.substr(0, end);
}

// Lines of a text, counted by their line feeds.
size_t line_count(const std::string& text) {
    size_t count = 0;
    // The comparison adds 1 or 0. A last line without a line feed is not counted.
    for (char c : text) count += c == '\n';
    return count;
}

// Adds nothing to the shared fixture; it only gives these tests a suite name of their own.
class DropRead : public DropFileTest {};

TEST_F(DropRead, DoorSysOfFiftyTwoLinesFillsEveryField) {
    ASSERT_EQ(read_as("DOOR.SYS", drop_fixture("door_sys_52.sys")), DROP_DOOR_SYS_LONG);
    // Ports count from zero in the door record, so 1 stands for COM2 and -1 for a local call.
    EXPECT_EQ(door.port, 1);
    EXPECT_EQ(door.connect_speed, 38400u);
    EXPECT_EQ(door.node_number, 1);
    EXPECT_EQ(door.baud, 38400u);
    EXPECT_EQ(drop_view().doorsys_line5_form, 0);
    EXPECT_STREQ(door.user_name, "John Smith");
    EXPECT_STREQ(door.user_location, "Springfield, IL");  // case kept
    EXPECT_STREQ(door.user_voice_phone, "217-555-1212");
    EXPECT_STREQ(door.user_data_phone, "217-555-1213");
    EXPECT_STREQ(door.user_password, "SECRET");
    EXPECT_EQ(door.user_security, 50);
    EXPECT_EQ(door.user_times_called, 123u);
    EXPECT_STREQ(door.user_last_call_date, "12-01-25");
    EXPECT_EQ(door.time_left, 60);
    EXPECT_EQ(door.user_ansi, 1);
    EXPECT_EQ(door.user_rip, 0);
    EXPECT_EQ(door.user_screen_lines, 23);
    EXPECT_STREQ(door.user_subscription_date, "12-31-99");
    EXPECT_EQ(door.user_record_number, 42);
    EXPECT_EQ(door.user_uploads, 3u);
    EXPECT_EQ(door.user_downloads, 4u);
    EXPECT_EQ(door.user_today_kbytes, 100u);
    EXPECT_STREQ(door.user_birth_date, "01-02-90");
    EXPECT_STREQ(door.sysop_name, "Alice Sysop");
    EXPECT_STREQ(door.user_alias, "Jsmith");
    EXPECT_STREQ(door.event_start_time, "02:30");
    EXPECT_EQ(door.error_free_connect, 1);
    EXPECT_STREQ(door.login_time, "10:00");
    EXPECT_STREQ(door.user_last_call_time, "09:00");
    EXPECT_EQ(door.user_upload_kbytes, 10u);
    EXPECT_EQ(door.user_download_kbytes, 20u);
    EXPECT_STREQ(door.user_comment, "Nice caller");
    EXPECT_EQ(door.user_messages_posted, 7);
    // Kept lines, without the CR, each with its "\n".
    const struct {
        int slot;
        const char* text;
    } slots[] = {{0, "38400\n"}, {1, "8\n"},     {3, "Y\n"},          {6, "Z\n"},  {7, "Y\n"},
                 {8, "Y\n"},     {9, "ABCDEFG\n"}, {10, "1\n"},       {11, "C:\\BBS\\\n"},
                 {12, "C:\\BBS\\GEN\\\n"}, {13, "Y\n"}, {14, "14\n"}, {15, "0\n"}, {16, "12-01-25\n"},
                 {18, "32768\n"}, {19, "0\n"},   {20, "0\n"},         {21, "9999\n"}, {22, "Y\n"}};
    // Slots 2, 4, 5 and 17 are not in the list and so are not checked here.
    for (const auto& s : slots) EXPECT_EQ(kept(s.slot), s.text) << "slot " << s.slot;
}

TEST_F(DropRead, DoorSysLengthDecidesTheKind) {
    struct Case {
        const char* fixture;
        uint8_t kind;
        const char* birth_date;  // line 32, taken once line 36 is read
        const char* login_time;  // line 44
    };
    // The number of lines settles the kind, not what they hold: the padded file counts as the long
    // kind although its birth date and login time are empty. The 40-line file shows the step
    // between, with a birth date but no login time.
    const Case cases[] = {
        {"door_sys_31_local.sys", DROP_DOOR_SYS, "", ""},
        {"door_sys_40.sys", DROP_DOOR_SYS, "01-02-90", ""},
        {"door_sys_52.sys", DROP_DOOR_SYS_LONG, "01-02-90", "10:00"},
        {"door_sys_31_padded.sys", DROP_DOOR_SYS_LONG, "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(read_as("DOOR.SYS", drop_fixture(c.fixture)), c.kind) << c.fixture;
        EXPECT_STREQ(door.user_birth_date, c.birth_date) << c.fixture;
        EXPECT_STREQ(door.login_time, c.login_time) << c.fixture;
        EXPECT_EQ(door.time_left, 60) << c.fixture;
    }
}

TEST_F(DropRead, DoorSysFirstLineChoosesTheLayoutAndThePort) {
    struct Case {
        const char* line1;
        uint8_t kind;
        int16_t port;
    };
    // The digit less one is the port: COM2: gives 1 and COM0: gives -1, a local call. The colon
    // may be missing and the letters may be small, but a digit has to follow.
    const Case cases[] = {
        {"COM1:", DROP_DOOR_SYS_LONG, 0},  {"COM2:", DROP_DOOR_SYS_LONG, 1},
        {"COM1", DROP_DOOR_SYS_LONG, 0},   {"COM0", DROP_DOOR_SYS_LONG, -1},
        {"COM0:", DROP_DOOR_SYS_LONG, -1}, {"com3:", DROP_DOOR_SYS_LONG, 2},
        // Not a port line, and the lines after it are not the 5-line
        // layout's either: no drop file at all.
        {"COMX", DROP_NONE, 0},            {"COM", DROP_NONE, 0},
    };
    for (const Case& c : cases) {
        std::vector<std::string> lines = fixture_lines("door_sys_52.sys");
        // The other 51 lines stay as they are, so a change of kind can only come from this one.
        lines[0] = c.line1;
        EXPECT_EQ(read_as("DOOR.SYS", join(lines)), c.kind) << c.line1;
        if (c.kind == DROP_DOOR_SYS_LONG) {
            EXPECT_EQ(door.port, c.port) << c.line1;
            EXPECT_EQ(door.baud, c.port == -1 ? 0u : 38400u) << c.line1;
        }
    }
}

TEST_F(DropRead, DoorSysLineFiveGivesTheSpeed) {
    struct Case {
        const char* line1;
        const char* line2;
        const char* line5;
        uint32_t baud;
        uint8_t form;
    };
    const Case cases[] = {
        {"COM1:", "14400", "Y", 19200, 2},      {"COM1:", "14400", "y", 19200, 2},
        {"COM1:", "14400", "N", 14400, 1},      {"COM1:", "14400", "n", 14400, 1},
        {"COM1:", "14400", "38400", 38400, 0},  {"COM1:", "14400", " 57600", 57600, 0},
        {"COM0:", "14400", "Y", 0, 2},          {"COM0:", "0", "38400", 0, 0},
    };
    for (const Case& c : cases) {
        std::vector<std::string> lines = fixture_lines("door_sys_52.sys");
        lines[0] = c.line1;
        lines[1] = c.line2;
        lines[4] = c.line5;
        ASSERT_EQ(read_as("DOOR.SYS", join(lines)), DROP_DOOR_SYS_LONG);
        EXPECT_EQ(door.baud, c.baud) << c.line1 << " " << c.line5;
        EXPECT_EQ(drop_view().doorsys_line5_form, c.form) << c.line5;
        EXPECT_EQ(door.connect_speed, std::strtoul(c.line2, nullptr, 10));
    }
}

TEST_F(DropRead, DoorSysLineTwentyGivesTheGraphics) {
    struct Case {
        const char* line20;
        uint8_t rip;
        uint8_t ansi;
    };
    // RIP brings ANSI with it, and G or GR gives ANSI alone, in either case of letters. The whole
    // line has to match: RIPX is not taken for RIP and gives neither.
    const Case cases[] = {{"RIP", 1, 1}, {"rip", 1, 1}, {"GR", 0, 1}, {"G", 0, 1}, {"gr", 0, 1},
                          {"NG", 0, 0},  {"", 0, 0},    {"RIPX", 0, 0}, {"7E1", 0, 0}};
    for (const Case& c : cases) {
        std::vector<std::string> lines = fixture_lines("door_sys_52.sys");
        lines[19] = c.line20;
        ASSERT_EQ(read_as("DOOR.SYS", join(lines)), DROP_DOOR_SYS_LONG);
        EXPECT_EQ(door.user_rip, c.rip) << c.line20;
        EXPECT_EQ(door.user_ansi, c.ansi) << c.line20;
    }
}

TEST_F(DropRead, DoorSysLinesWithCommasAtLineTwentyFourAreDropped) {
    ASSERT_EQ(read_as("DOOR.SYS", drop_fixture("door_sys_commas.sys")), DROP_DOOR_SYS_LONG);
    EXPECT_EQ(kept(10), "7\n");
    EXPECT_STREQ(door.user_subscription_date, "12-31-99");  // two lines further on
    EXPECT_EQ(door.user_record_number, 42);
    EXPECT_EQ(door.user_messages_posted, 7);
    // Nothing but comma lines after line 23: the file is short.
    std::vector<std::string> lines = fixture_lines("door_sys_52.sys");
    lines.resize(23);
    // The file has 23 + 40 = 63 lines, but those with commas do not count towards its length. The
    // 23 that remain are fewer than the 31 the format needs.
    for (int i = 0; i < 40; ++i) lines.push_back("1,2");
    EXPECT_EQ(read_as("DOOR.SYS", join(lines)), DROP_NONE);
}

TEST_F(DropRead, DoorSysInCapitalsWithLongDates) {
    ASSERT_EQ(read_as("DOOR.SYS", drop_fixture("door_sys_caps_long_dates.sys")), DROP_DOOR_SYS_LONG);
    EXPECT_EQ(door.port, 0);
    // The caller's and the sysop's names are recased, while the location and the comment stay in
    // capitals as written.
    EXPECT_STREQ(door.user_name, "John Smith");
    EXPECT_STREQ(door.user_location, "SPRINGFIELD, IL");
    // A date keeps eight characters, so a year of four digits loses its last two: 01-02-1990 would
    // end as 01-02-19.
    EXPECT_STREQ(door.user_last_call_date, "12-01-20");
    EXPECT_STREQ(door.user_subscription_date, "12-31-20");
    EXPECT_STREQ(door.user_birth_date, "01-02-19");
    EXPECT_STREQ(door.sysop_name, "Alice Sysop");
    EXPECT_STREQ(door.user_comment, "NICE CALLER");
}

TEST_F(DropRead, DoorSysShortLayout) {
    struct Case {
        const char* port_line;
        int16_t port;
        uint32_t baud;
    };
    const Case cases[] = {{"1", 0, 2400}, {"2", 1, 2400}, {"0", -1, 0}, {"-1", -1, 0}};
    for (const Case& c : cases) {
        std::vector<std::string> lines = fixture_lines("door_sys_short.sys");
        lines[1] = c.port_line;
        ASSERT_EQ(read_as("DOOR.SYS", join(lines)), DROP_DOOR_SYS_SHORT) << c.port_line;
        EXPECT_STREQ(door.user_name, "Jane Doe");
        EXPECT_EQ(door.port, c.port) << c.port_line;
        EXPECT_EQ(door.baud, c.baud) << c.port_line;
        EXPECT_EQ(door.time_left, 45);
        EXPECT_EQ(door.user_ansi, 1);
    }
}

// A DOOR.SYS name on some other file (a link planted in the drop file's
// place, say) must not make the door read it as a drop file and cut it to
// five lines at the end of the session.
TEST_F(DropRead, OnlyLinesOfTheFiveLineLayoutAreTakenForIt) {
    struct Case {
        size_t line;
        const char* text;
    };
    const Case cases[] = {
        {2, "12"}, {2, "x"}, {2, ""}, {3, "fast"}, {3, ""}, {4, "soon"}, {4, "45 minutes"},
        {5, "Graphics"}, {5, "X"}, {5, ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> lines = fixture_lines("door_sys_short.sys");
        // The cases count lines from one and the vector from zero. One line is spoilt at a time,
        // so each refusal comes from that line alone.
        lines[c.line - 1] = c.text;
        // With a sixth line in the file, a write-back that cut it to five lines would show in the
        // comparison below.
        lines.push_back("a sixth line");
        const std::string content = join(lines);
        EXPECT_EQ(read_as("DOOR.SYS", content), DROP_NONE) << c.line << ": " << c.text;
        // With the kind at DROP_NONE the write-back has nothing to write, so the file must come
        // out byte for byte as it went in.
        drop_write_back();
        EXPECT_EQ(dir.read("DOOR.SYS"), content) << c.line << ": " << c.text;
    }
    std::string text;
    // Eight lines are more than the five of the short layout, so only their content can rule the
    // file out.
    for (int i = 0; i < 8; ++i) text += "root:x:0:0:root:/root:/bin/sh\n";
    EXPECT_EQ(read_as("DOOR.SYS", text), DROP_NONE);
    drop_write_back();
    EXPECT_EQ(dir.read("DOOR.SYS"), text);

    // The layout's own lines in the forms BBSes write them.
    std::vector<std::string> lines = fixture_lines("door_sys_short.sys");
    // The speed may have words after it, the minutes may have spaces around them and be negative,
    // and the graphics letter may be small. Checks stricter than this would turn away real drop
    // files.
    lines[2] = "2400 BAUD";
    lines[3] = " -5 ";
    lines[4] = "m";
    EXPECT_EQ(read_as("DOOR.SYS", join(lines)), DROP_DOOR_SYS_SHORT);
    EXPECT_EQ(door.time_left, -5);
}

TEST_F(DropRead, ChainTxt) {
    ASSERT_EQ(read_as("CHAIN.TXT", drop_fixture("chain_remote.txt")), DROP_CHAIN_TXT);
    EXPECT_EQ(door.user_record_number, 17);
    EXPECT_STREQ(door.user_alias, "Jsmith");
    EXPECT_STREQ(door.user_name, "John Smith");
    EXPECT_STREQ(door.chain_line_4, "Hacker");
    EXPECT_EQ(door.user_sex, 'M');
    EXPECT_STREQ(door.user_last_call_date, "12/01/25");
    EXPECT_EQ(door.user_screen_width, 80);
    EXPECT_EQ(door.user_screen_lines, 24);
    EXPECT_EQ(door.user_security, 50);
    EXPECT_EQ(door.user_ansi, 1);
    EXPECT_EQ(door.time_left, 60);
    EXPECT_EQ(door.baud, 2400u);
    EXPECT_EQ(door.port, 1);
    EXPECT_STREQ(door.user_password, "Secret");
    // Lines without a field of their own go to the kept slots as text, so 1234.5 is held as
    // written and never passes through a number.
    EXPECT_EQ(kept(0), "35\n");
    EXPECT_EQ(kept(1), "1234.5\n");
    EXPECT_EQ(kept(2), "600\n");
    EXPECT_EQ(kept(3), "C:\\BBS\\GEN\\\n");
    EXPECT_EQ(kept(6), "My BBS\n");
    EXPECT_EQ(kept(12), "6\n");

    // A local call: speed KB, port 0; 37 lines and a Ctrl-Z.
    ASSERT_EQ(read_as("CHAIN.TXT", drop_fixture("chain_kb_37.txt")), DROP_CHAIN_TXT);
    EXPECT_EQ(door.baud, 0u);
    // Port 0 and the speed KB both mark the local call, which the record shows as port -1 and
    // speed 0.
    EXPECT_EQ(door.port, -1);
    EXPECT_EQ(door.time_left, 45);
}

TEST_F(DropRead, ChainTxtSecondsLeft) {
    struct Case {
        const char* line16;
        int16_t minutes;
    };
    // Ten hours in seconds do not fit 16 bits, yet give 600 minutes.
    const Case cases[] = {{"3600", 60},   {"    3600.00", 60}, {"3659.99", 60},
                          {"59", 0},      {"36000", 600},      {"-120", -2}, {"", 0}};
    for (const Case& c : cases) {
        std::vector<std::string> lines = fixture_lines("chain_remote.txt");
        lines[15] = c.line16;
        ASSERT_EQ(read_as("CHAIN.TXT", join(lines)), DROP_CHAIN_TXT);
        EXPECT_EQ(door.time_left, c.minutes) << c.line16;
    }
}

TEST_F(DropRead, SfdoorsWithAndWithoutTheOptionalLines) {
    ASSERT_EQ(read_as("SFDOORS.DAT", drop_fixture("sfdoors_32.dat")), DROP_SFDOORS);
    EXPECT_EQ(door.user_record_number, 12);
    EXPECT_STREQ(door.user_name, "John Smith");
    EXPECT_STREQ(door.user_password, "Secret");
    EXPECT_EQ(door.baud, 9600u);
    EXPECT_EQ(door.port, 0);
    EXPECT_EQ(door.time_left, 45);
    EXPECT_EQ(door.user_ansi, 1);
    EXPECT_EQ(door.user_security, 30);
    EXPECT_EQ(door.user_uploads, 5u);
    EXPECT_EQ(door.user_downloads, 6u);
    EXPECT_STREQ(door.login_time, "10:05");
    EXPECT_EQ(door.sysop_next, 0);
    EXPECT_EQ(door.error_free_connect, 1);
    EXPECT_EQ(door.user_msg_area, 3);
    EXPECT_EQ(door.user_file_area, 4);
    EXPECT_EQ(door.node_number, 2);
    EXPECT_EQ(door.user_today_kbytes, 100u);
    EXPECT_EQ(door.user_upload_kbytes, 200u);
    EXPECT_EQ(door.user_download_kbytes, 300u);
    EXPECT_STREQ(door.user_voice_phone, "555-1212");
    EXPECT_STREQ(door.user_location, "Springfield");
    EXPECT_EQ(kept(0), "JOHN\n");
    EXPECT_EQ(kept(2), "605\n");
    // Without the optional lines this slot is an empty string and not a null pointer; kept() would
    // have shown "(none)".
    EXPECT_EQ(kept(15), "");
    EXPECT_EQ(door.port_irq_setting, 0);

    // The same format under its second name, now with the optional lines, which fill the RIP flag,
    // the port settings and slots 15 to 18.
    ASSERT_EQ(read_as("SFSYSOP.DAT", drop_fixture("sfdoors_39.dat")), DROP_SFDOORS);
    EXPECT_EQ(door.user_rip, 1);
    EXPECT_EQ(door.wants_chat, 0);
    EXPECT_EQ(door.port_irq_setting, 4);
    EXPECT_EQ(door.port_address_setting, 1016);
    EXPECT_EQ(kept(15), "C:\\BBS\\\n");
    EXPECT_EQ(kept(17), "ABC\n");
    EXPECT_EQ(kept(18), "END\n");
}

TEST_F(DropRead, SfdoorsLogonTimeFromMinutesAfterMidnight) {
    struct Case {
        const char* line15;
        const char* time;
    };
    // Hours are the minutes divided by 60, and the remainder gives the rest: 605 is 10 * 60 + 5,
    // so 10:05, and 1439 is the last minute of the day. Text that is no number counts as 0, hence
    // 00:00.
    const Case cases[] = {{"605", "10:05"}, {"0", "00:00"}, {"1439", "23:59"}, {"60", "01:00"}, {"x", "00:00"}};
    for (const Case& c : cases) {
        std::vector<std::string> lines = fixture_lines("sfdoors_32.dat");
        lines[14] = c.line15;
        ASSERT_EQ(read_as("SFDOORS.DAT", join(lines)), DROP_SFDOORS);
        EXPECT_STREQ(door.login_time, c.time) << c.line15;
    }
    std::vector<std::string> lines = fixture_lines("sfdoors_32.dat");
    // The lowest value a 16-bit number can hold. Which time comes out is left open; it only has to
    // keep to the five characters of hh:mm.
    lines[14] = "-32768";
    ASSERT_EQ(read_as("SFDOORS.DAT", join(lines)), DROP_SFDOORS);
    EXPECT_LE(std::strlen(door.login_time), 5u);
}

TEST_F(DropRead, Dorinfo) {
    ASSERT_EQ(read_as("DORINFO1.DEF", drop_fixture("dorinfo_com0.def")), DROP_DORINFO);
    EXPECT_STREQ(door.system_name, "THE SOURCE BBS");
    EXPECT_STREQ(door.sysop_name, "Alice Sysop");
    EXPECT_EQ(door.port, -1);
    EXPECT_EQ(door.baud, 0u);  // COM0 is a local call whatever line 5 says
    EXPECT_STREQ(door.user_name, "John Smith");
    EXPECT_STREQ(door.user_location, "Springfield, Il");
    EXPECT_EQ(door.user_ansi, 1);
    EXPECT_EQ(door.user_security, 50);
    EXPECT_EQ(door.time_left, 75);
    EXPECT_EQ(kept(0), "9600 BAUD,N,8,1\n");

    ASSERT_EQ(read_as("DORINFO4.DEF", drop_fixture("dorinfo_com2.def")), DROP_DORINFO);
    EXPECT_EQ(door.port, 1);
    EXPECT_EQ(door.baud, 19200u);
    EXPECT_EQ(door.user_ansi, 0);

    std::vector<std::string> lines = fixture_lines("dorinfo_com2.def");
    // First and last names stand on separate lines and are joined. With the last one empty no
    // blank may trail behind the first, and "cher" still gets its capital.
    lines[2] = "";  // no last names
    lines[7] = "";
    lines[6] = "cher";
    ASSERT_EQ(read_as("DORINFO1.DEF", join(lines)), DROP_DORINFO);
    EXPECT_STREQ(door.sysop_name, "Alice");
    EXPECT_STREQ(door.user_name, "Cher");
}

TEST_F(DropRead, Callinfo) {
    ASSERT_EQ(read_as("CALLINFO.BBS", drop_fixture("callinfo.bbs")), DROP_CALLINFO);
    EXPECT_STREQ(door.user_name, "John Smith");
    EXPECT_STREQ(door.user_location, "Springfield");
    EXPECT_EQ(door.user_security, 50);
    EXPECT_EQ(door.time_left, 75);
    EXPECT_EQ(door.user_ansi, 0);  // MONO
    EXPECT_STREQ(door.user_password, "Secret");
    EXPECT_STREQ(door.user_voice_phone, "555-1212");
    EXPECT_EQ(door.user_screen_lines, 24);
    // The port counts from zero here as in the other formats, so 1 is COM2.
    EXPECT_EQ(door.port, 1);
    EXPECT_EQ(door.baud, 14400u);
}

TEST_F(DropRead, Door32Sys) {
    ASSERT_EQ(read_as("DOOR32.SYS", drop_fixture("door32_lf.sys")), DROP_DOOR32_SYS);
    // The type of line and its handle are kept in the drop file's own state, not in the door
    // record.
    EXPECT_EQ(drop_view().door32_comm_type, 2);
    EXPECT_EQ(drop_view().door32_handle, 1234);
    EXPECT_EQ(door.baud, 115200u);
    EXPECT_EQ(door.port, 0);
    EXPECT_STREQ(door.system_name, "Mystery BBS v1.0");
    EXPECT_EQ(door.user_record_number, 17);
    EXPECT_STREQ(door.user_name, "John Smith");
    EXPECT_STREQ(door.user_alias, "Jsmith");
    EXPECT_EQ(door.user_security, 50);
    EXPECT_EQ(door.time_left, 45);
    EXPECT_EQ(door.user_ansi, 1);
    EXPECT_EQ(door.node_number, 3);

    // This one differs in three ways besides being local: the file name is in small letters, the
    // lines end in CR LF, and a Ctrl-Z follows them. The format has to read the same either way.
    ASSERT_EQ(read_as("door32.sys", drop_fixture("door32_local_crlf_ctrlz.sys")), DROP_DOOR32_SYS);
    EXPECT_EQ(door.baud, 0u);
    EXPECT_EQ(door.port, -1);
    EXPECT_EQ(door.user_rip, 1);
    EXPECT_EQ(door.user_ansi, 1);
    EXPECT_STREQ(door.user_name, "John Smith");
}

// Each format has a least number of lines: the first that many lines of the
// fixture read as the format, one line fewer is no drop file at all.
TEST_F(DropRead, OneLineShortOfTheLeastIsNoDropFile) {
    struct Case {
        const char* name;
        const char* fixture;
        size_t lines;  // the least the format takes
        uint8_t kind;
    };
    const Case cases[] = {
        {"DOOR.SYS", "door_sys_52.sys", 31, DROP_DOOR_SYS},  // the first 31 of its 52 lines
        {"DOOR.SYS", "door_sys_short.sys", 5, DROP_DOOR_SYS_SHORT},
        {"CHAIN.TXT", "chain_remote.txt", 30, DROP_CHAIN_TXT},
        {"SFDOORS.DAT", "sfdoors_32.dat", 32, DROP_SFDOORS},
        {"DORINFO1.DEF", "dorinfo_com2.def", 12, DROP_DORINFO},
        {"CALLINFO.BBS", "callinfo.bbs", 31, DROP_CALLINFO},
        {"DOOR32.SYS", "door32_lf.sys", 11, DROP_DOOR32_SYS},
    };
    for (const Case& c : cases) {
        const std::string text = drop_fixture(c.fixture);
        // first_lines returns the whole text when it has too few lines, so a fixture that is too
        // short would make the checks below test something else.
        ASSERT_GE(line_count(text), c.lines) << c.fixture;
        EXPECT_EQ(read_as(c.name, first_lines(text, c.lines)), c.kind) << c.fixture;
        // One line less has to leave no kind at all, not the next smaller one: 30 lines of a long
        // DOOR.SYS must not pass as the five-line layout.
        EXPECT_EQ(read_as(c.name, first_lines(text, c.lines - 1)), DROP_NONE) << c.fixture;
    }
}

TEST_F(DropRead, Door32SysLineAndEmulation) {
    struct Line {
        const char* comm;
        const char* speed;
        int16_t port;
        uint32_t baud;
    };
    // Type 0 is local whatever the speed. Types 1 and 2 are remote, and a speed of 0 there becomes
    // 38400. Any other type, such as 7, goes by the speed alone: 0 is local and 9600 is remote.
    const Line lines[] = {{"0", "38400", -1, 0},  {"1", "0", 0, 38400},  {"2", "0", 0, 38400},
                          {"1", "19200", 0, 19200}, {"7", "0", -1, 0},   {"7", "9600", 0, 9600}};
    for (const Line& c : lines) {
        // Exactly eleven lines, the least this format takes. The empty seventh line is the alias,
        // which has to count as a line.
        const std::string text = std::string(c.comm) + "\n5\n" + c.speed + "\nBBS\n1\nA B\n\n10\n30\n1\n1\n";
        ASSERT_EQ(read_as("DOOR32.SYS", text), DROP_DOOR32_SYS);
        EXPECT_EQ(door.port, c.port) << c.comm << "/" << c.speed;
        EXPECT_EQ(door.baud, c.baud) << c.comm << "/" << c.speed;
    }
    struct Emulation {
        const char* line;
        uint8_t ansi, avatar, rip;
    };
    // Avatar and RIP each bring ANSI with them: 2 sets ANSI and Avatar, 3 sets ANSI and RIP. 4
    // gives ANSI alone, and a number outside the list, such as 9, gives nothing.
    const Emulation emulations[] = {{"0", 0, 0, 0}, {"1", 1, 0, 0}, {"2", 1, 1, 0},
                                    {"3", 1, 0, 1}, {"4", 1, 0, 0}, {"9", 0, 0, 0}};
    for (const Emulation& e : emulations) {
        const std::string text = std::string("2\n5\n0\nBBS\n1\nA B\n\n10\n30\n") + e.line + "\n1\n";
        ASSERT_EQ(read_as("DOOR32.SYS", text), DROP_DOOR32_SYS);
        EXPECT_EQ(door.user_ansi, e.ansi) << e.line;
        EXPECT_EQ(door.user_avatar, e.avatar) << e.line;
        EXPECT_EQ(door.user_rip, e.rip) << e.line;
    }
}

TEST_F(DropRead, ExitinfoIsReadWithTheDorinfoBesideIt) {
    // The record is all zero bytes, so the name, port and speed checked below can only have come
    // from the DORINFO1.DEF next to it.
    dir.write("bbs/EXITINFO.BBS", std::string(EXITINFO_SHORT_SIZE, '\0'));
    dir.write("bbs/dorinfo1.def", drop_fixture("dorinfo_com2.def"));
    fresh();
    // The path names the file here and only its directory in the second half; both forms are
    // accepted. In this first half drop_found_dir must come out as the directory without the file
    // name.
    std::snprintf(door.drop_file_path, sizeof door.drop_file_path, "bbs/EXITINFO.BBS");
    drop_read();
    EXPECT_EQ(door.drop_file_kind, DROP_EXITINFO_SHORT);
    EXPECT_EQ(door.extended_info_loaded, 1);
    EXPECT_STREQ(drop_view().drop_found_dir, "bbs");
    EXPECT_EQ(door.port, 1);  // DORINFO1.DEF wins
    EXPECT_EQ(door.baud, 19200u);
    EXPECT_STREQ(door.user_name, "John Smith");

    // Without the DORINFO1.DEF the set cannot be read.
    std::filesystem::remove(dir.file("bbs/dorinfo1.def"));
    fresh();
    std::snprintf(door.drop_file_path, sizeof door.drop_file_path, "bbs");
    drop_read();
    EXPECT_EQ(door.drop_file_kind, DROP_NONE);
    EXPECT_EQ(door.extended_info_loaded, 0);
}

TEST_F(DropRead, CustomFileReadByTheConfigurationIsLeftAlone) {
    dir.write("DOOR.SYS", drop_fixture("door_sys_52.sys"));
    // A readable DOOR.SYS is in place, so if drop_read looked for a file despite this kind, the
    // caller's name would turn into John Smith.
    door.drop_file_kind = DROP_CUSTOM;
    std::snprintf(door.user_name, sizeof door.user_name, "Custom Caller");
    drop_read();
    EXPECT_EQ(door.drop_file_kind, DROP_CUSTOM);
    EXPECT_STREQ(door.user_name, "Custom Caller");
}

TEST_F(DropRead, OverlongLinesFillTheirFieldAndDoNotShiftTheNextLines) {
    std::vector<std::string> lines = fixture_lines("door_sys_52.sys");
    lines[9] = "JOHN " + std::string(300, 'X');
    lines[22] = std::string(200, 'P');
    ASSERT_EQ(read_as("DOOR.SYS", join(lines)), DROP_DOOR_SYS_LONG);
    EXPECT_EQ(std::strlen(door.user_name), 35u);
    EXPECT_STREQ(door.user_location, "Springfield, IL");
    // A kept slot takes 78 characters and the line feed, 79 in all, and the feed is put back even
    // though the line was cut.
    EXPECT_EQ(kept(9), std::string(78, 'P') + "\n");
    EXPECT_EQ(kept(10), "1\n");
    EXPECT_EQ(door.user_messages_posted, 7);

    std::vector<std::string> chain = fixture_lines("chain_remote.txt");
    // The alias is cut at 34 characters, one fewer than the user name, so each field is cut to its
    // own length.
    chain[1] = std::string(100, 'a');
    ASSERT_EQ(read_as("CHAIN.TXT", join(chain)), DROP_CHAIN_TXT);
    EXPECT_EQ(std::strlen(door.user_alias), 34u);
    EXPECT_STREQ(door.user_name, "John Smith");
}

// Every text field and kept slot still ends inside its buffer.
template <size_t N>
void expect_terminated(const char (&field)[N], const char* name) {
    // N is deduced from the array, so the search stops at the end of the field. strlen would read
    // on past it in exactly the case this check is meant to catch.
    EXPECT_NE(std::memchr(field, '\0', N), nullptr) << name;
}

TEST_F(DropRead, GarbledFilesNeverOverrunAField) {
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 random(7);
    std::string binary(3000, '\0');
    for (char& c : binary) c = static_cast<char>(random());
    std::string many_long;
    // Sixty lines are more than any of the formats needs, so each reader goes through all its
    // fields with a line too long for them.
    for (int i = 0; i < 60; ++i) many_long += std::string(300, static_cast<char>('A' + i % 26)) + "\r\n";
    std::string nuls;
    // The length of 8 is given because the text has zero bytes inside: COM1:, two zeros and an x.
    // Without it the string would end at the first zero.
    for (int i = 0; i < 60; ++i) nuls += std::string("COM1:\0\0x", 8) + "\n";
    // Covers files with no lines, one line of 100000 characters without an end, sixty bare line
    // feeds, sixty bare carriage returns, and a Ctrl-Z that has more text behind it.
    const std::string inputs[] = {"", "\x1a", "\r\n", std::string(100000, 'Z'), binary, many_long, nuls,
                                  std::string(60, '\n'), std::string(60, '\r'), "COM1:\r\n\x1a" + many_long};
    const char* names[] = {"DOOR.SYS", "CHAIN.TXT", "SFDOORS.DAT", "DORINFO1.DEF", "CALLINFO.BBS", "DOOR32.SYS"};
    for (const char* name : names) {
        for (const std::string& input : inputs) {
            SCOPED_TRACE(std::string(name) + " of " + std::to_string(input.size()) + " bytes");
            // The kind is not checked, as any answer will do for such input; what counts is the
            // state of the fields afterwards. Ten inputs under six names make sixty reads.
            read_as(name, input);
            expect_terminated(door.system_name, "system_name");
            expect_terminated(door.sysop_name, "sysop_name");
            expect_terminated(door.user_name, "user_name");
            expect_terminated(door.user_location, "user_location");
            expect_terminated(door.user_alias, "user_alias");
            expect_terminated(door.user_password, "user_password");
            expect_terminated(door.user_comment, "user_comment");
            expect_terminated(door.login_time, "login_time");
            expect_terminated(door.user_birth_date, "user_birth_date");
            expect_terminated(door.chain_line_4, "chain_line_4");
            expect_terminated(drop_view().drop_line, "drop_line");
            // 79 is the 78 characters and line feed that a full slot holds, as the test of
            // overlong lines shows.
            for (char* line : door_kept_lines()) EXPECT_LE(std::strlen(line), 79u);
        }
    }
}

}  // namespace
