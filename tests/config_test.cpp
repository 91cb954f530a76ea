// The configuration reader: value parsers, the keyword lines of door.cfg, the
// DOS text rules of the file, the reading sequence around start-up and the
// custom drop file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "door/config/config.h"
#include "door/core/door_control.h"
#include "door/core/startup.h"
#include "platform/testing/fake_clock.h"
#include "tests/support/temp_dir.h"

namespace {

// fresh_case puts the fake clock here, so a test that wants another weekday has to move the clock
// after fresh_case and before cfg_read. Moving it by whole days of 86400 seconds keeps the time of
// day at 22:13:20.
constexpr int64_t TUESDAY_EPOCH = 1700000000;           // 2023-11-14 22:13:20 UTC, a Tuesday
constexpr int64_t MONDAY_EPOCH = TUESDAY_EPOCH - 86400;  // 2023-11-13, a Monday
// Counted from Sunday as 0, the same order as the table of day names in PagingHoursOfTodayOnly,
// where it is the zero point for the day offsets.
constexpr int TUESDAY = 2;

// An empty string stands for a failed getcwd, which includes a path that does not fit the 4096
// bytes.
std::string current_dir() {
    char buffer[4096];
    return getcwd(buffer, sizeof buffer) != nullptr ? std::string(buffer) : std::string();
}

// What the start-up call saw while cfg_read ran it.
struct StartObservation {
    // The starting values are ones that a correct run cannot leave behind: 0xFF is neither of the
    // flag values 0 and 1, and the custom file counts as open. A test that expects the real values
    // therefore fails if fake_start never ran.
    int calls = 0;
    uint8_t config_reading = 0xFF;
    uint8_t resume_after_config = 0xFF;
    bool custom_file_open = true;
    std::string sysop_name;
    std::string cwd;
};
// Shared through a global because fake_start takes no arguments. fresh_case replaces it, so the
// call count belongs to one case.
StartObservation observed;

// Stands in for start-up proper: records the protocol state and sets the
// values the drop file and door_finish_start would set, so that the test can
// see the configuration win over them.
void fake_start() {
    // Counted rather than flagged, so that a second start within one cfg_read would show as 2.
    ++observed.calls;
    observed.config_reading = door_config_reading();
    observed.resume_after_config = door_resume_after_config();
    observed.custom_file_open = cfg_settings().custom_drop_file != nullptr;
    observed.sysop_name = door.sysop_name;
    observed.cwd = current_dir();
    std::strcpy(door.sysop_name, "Drop Sysop");
    std::strcpy(door.system_name, "Drop System");
    // Paging times are minutes after midnight: 480 is 8:00 and 1320 is 22:00. A configured end of
    // 22:30 becomes 22 * 60 + 30 = 1350 and can be told apart from this one.
    door.paging_start = 480;
    door.paging_end = 1320;
    door.inactivity_timeout = 200;
    door.page_duration = 15;
}

class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The weekday picks the paging hours that apply, so local time is pinned to UTC. In a zone
        // two hours ahead, 22:13 on the Tuesday would already be Wednesday. tzset makes the C
        // library take up the changed variable.
        setenv("TZ", "UTC", 1);
        tzset();
        fresh_case();
    }

    // Program-start state and an empty working directory, for each case of a table.
    void fresh_case() {
        // The order matters. Blanking door also blanks the keyword and colour tables, and only
        // then does the fill put the defaults back; the fill keeps entries that are not empty, so
        // words renamed by an earlier case would otherwise survive. A test that renames a word or
        // sets a hook must do so after this call.
        cfg_reset_state();
        door_reset_runtime();
        door = DoorControl{};
        door_set_started(false);
        door_set_config_reading(false);
        door_set_resume_after_config(false);
        cfg_fill_keyword_tables();
        cfg_set_door_start(fake_start);
        observed = StartObservation{};
        fake.clock.epoch = TUESDAY_EPOCH;
        // The directory is entered anew for each case because a DoorDir line makes cfg_read change
        // the working directory of the whole process. A failed assertion here leaves only this
        // helper, not the test that called it.
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
        // Files of the case before, such as custom.dat or DOOR.CFG, would otherwise be found by
        // the next one.
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) std::filesystem::remove_all(entry);
    }

    // The previous working directory comes back when `dir` goes.
    void TearDown() override {
        // These settings belong to the process and not to the fixture, so they are put back for
        // whatever test runs next, including the hook and file name pointers held in door.
        cfg_reset_state();
        door_reset_runtime();
        door = DoorControl{};
    }

    // Applies the text as a configuration file without the start-up around it.
    // The door counts as started, so that a colour value does not run the
    // whole start-up (which, finding no drop file, would end the program).
    void read_lines(const std::string& text, int weekday = TUESDAY) {
        door_set_started(true);
        // dir.write goes into the temporary directory while fopen uses the working directory. They
        // meet in the same file only because fresh_case has made the one the other.
        dir.write("door.cfg", text);
        FILE* file = std::fopen("door.cfg", "r");
        ASSERT_NE(file, nullptr);
        // The weekday comes from the caller here and not from the fake clock, so moving the clock
        // has no effect on tests that use this helper.
        cfg_read_stream(file, weekday);
        std::fclose(file);
        // cfg_read closes the custom file itself before start-up. Calling the stream reader
        // directly leaves that step out, so it is done here.
        cfg_close_custom_file();
    }

    // The whole reading sequence with door.cfg holding the text.
    void read_config(const std::string& text) {
        dir.write("door.cfg", text);
        // Unlike read_lines this leaves the door not started, takes the weekday from the fake
        // clock, and runs fake_start between the file and the late settings. Lines with a colour
        // value belong in read_lines.
        cfg_read();
    }

    // Stands in for the clock as long as the fixture lives; fresh_case and single tests set its
    // epoch to choose the day.
    ScopedFakeClock fake;
    TempDir dir;
};

// ---------------------------------------------------------------- parsers

TEST(ConfigParsers, NumberSkipsEveryNonDigitThenReadsDecimal) {
    // A minus sign is only another character to skip, so -5 gives 5, and the first non-digit after
    // the digits ends the number, so 12x34 gives 12. Values too large stop at 0x7FFFFFFF instead
    // of wrapping; a wrap such as 70000 to 4464 happens later, when a narrower setting stores the
    // result.
    struct Case {
        const char* text;
        uint32_t expected;
    } cases[] = {
        {"3", 3}, {"  node 3", 3}, {"-5", 5}, {"abc", 0}, {"", 0}, {"12x34", 12},
        {"007", 7}, {"4294967296", 0x7FFFFFFF}, {"99999999999999999999", 0x7FFFFFFF},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cfg_number(c.text), c.expected) << c.text;
        // Both parsers must agree on the whole table, the upper limit included.
        EXPECT_EQ(cfg_long(c.text), c.expected) << c.text;
    }
}

TEST(ConfigParsers, HexSkipsNonHexCharactersAndKeepsSixteenBits) {
    // The x in 0x3E8 does not end the number, nor does the dollar sign before 3f8. Letters that
    // happen to be hex digits count wherever they stand: in none only the e is one, which gives
    // 0xE. Of a longer number the low sixteen bits remain, so 12345 becomes 0x2345.
    struct Case {
        const char* text;
        uint16_t expected;
    } cases[] = {
        {"2F8", 0x2F8}, {"2f8", 0x2F8}, {"0x3E8", 0x3E8}, {"$3f8h", 0x3F8}, {"  -2F8", 0x2F8},
        {"zz", 0}, {"", 0}, {"none", 0xE}, {"12345", 0x2345}, {"0x", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(cfg_hex(c.text), c.expected) << c.text;
}

TEST(ConfigParsers, TimesReadGroupsAndAdvance) {
    const char* text = "8:00 22:30";
    const char* position = text;
    // Filled with 9 so that a slot the parser leaves alone can be told from one it sets to 0. Two
    // numbers are found in 8:00, and the third slot must still come back as 0.
    uint16_t numbers[3] = {9, 9, 9};
    EXPECT_EQ(cfg_times(&position, numbers), 2);
    EXPECT_EQ(numbers[0], 8);
    EXPECT_EQ(numbers[1], 0);
    EXPECT_EQ(numbers[2], 0);
    EXPECT_EQ(cfg_times(&position, numbers), 2);
    EXPECT_EQ(numbers[0], 22);
    EXPECT_EQ(numbers[1], 30);
    EXPECT_EQ(*position, '\0');
    // At the end of the text the count is 0, which is how a caller can tell that no further group
    // follows.
    EXPECT_EQ(cfg_times(&position, numbers), 0);

    // A group holds at most three numbers and takes one separator after each, so 1:2:3:4 leaves 4
    // for the next call. A second separator in a row ends the group and stays unread: 1::2 gives
    // one number and leaves :2. Blanks in front are skipped, but a letter there stops the reading
    // with nothing consumed.
    struct Case {
        const char* text;
        int count;
        uint16_t a, b, c;
        const char* rest;
    } cases[] = {
        {"1:2:3:4", 3, 1, 2, 3, "4"},
        {"10.30,15", 3, 10, 30, 15, ""},
        {"7;", 1, 7, 0, 0, ""},
        {"\t 5:x", 1, 5, 0, 0, "x"},
        {"x1", 0, 0, 0, 0, "x1"},
        {"1::2", 1, 1, 0, 0, ":2"},
    };
    for (const auto& c : cases) {
        const char* p = c.text;
        uint16_t n[3] = {9, 9, 9};
        EXPECT_EQ(cfg_times(&p, n), c.count) << c.text;
        EXPECT_EQ(n[0], c.a) << c.text;
        EXPECT_EQ(n[1], c.b) << c.text;
        EXPECT_EQ(n[2], c.c) << c.text;
        EXPECT_STREQ(p, c.rest) << c.text;
    }
}

// Nothing after that first character is looked at, so Good counts as true for its g. The words on
// and -1 are false, since neither o nor a minus sign is among the accepted characters 1, Y, T and
// G.
TEST(ConfigParsers, TrueIsTheFirstCharacterAfterBlanks) {
    struct Case {
        const char* text;
        bool expected;
    } cases[] = {
        {"1", true}, {"Yes", true}, {"y", true}, {"TRUE", true}, {"t", true}, {" \tGood", true}, {"g", true},
        {"0", false}, {"No", false}, {"false", false}, {"", false}, {"  ", false}, {"on", false}, {"-1", false},
    };
    for (const auto& c : cases) EXPECT_EQ(cfg_is_true(c.text), c.expected) << c.text;
}

TEST_F(ConfigTest, ColourWordsBuildTheAttribute) {
    // Needed because cfg_colour is called directly here, without read_lines to mark the door as
    // started.
    door_set_started(true);
    // The first colour is the foreground in the low bits, and a later one is the background,
    // shifted by four; bright adds 0x08 and flashing 0x80. So bright yellow on blue is 6 + 8 +
    // 0x10 = 0x1E. With three colours the last background wins: red green blue gives 0x14. Words
    // must match whole, unknown ones such as on and BRIGHTER are passed over, and a text with no
    // colour gives 0x07.
    struct Case {
        const char* text;
        TextAttribute expected;
    } cases[] = {
        {"bright yellow on blue", 0x1E},
        {"flashing red", 0x84},
        {"pink", 0x07},
        {"", 0x07},
        {"BLUE WHITE", 0x71},
        {"white bright blue flashing", 0x9F},
        {"grey brown", 0x67},
        {"red green blue", 0x14},
        {"bright\twhite", 0x0F},
        {"black", 0x00},
        {"  Cyan   Magenta  ", 0x53},
        {"BRIGHTER YELLOW", 0x06},
    };
    for (const auto& c : cases) EXPECT_EQ(cfg_colour(c.text), c.expected) << c.text;
}

TEST_F(ConfigTest, ColourWordsComeFromTheTableAndMustBeUpperCase) {
    door_set_started(true);
    // The index in the table is the colour number, so the new word in slot 4 still gives 0x04.
    // Only the word from the text is upper-cased before comparing, the table entry is not, which
    // is why the blue in slot 1 cannot be found and white blue keeps a black background.
    std::strcpy(door.colour_names[4], "ROT");   // red renamed
    std::strcpy(door.colour_names[1], "blue");  // lower case never matches
    EXPECT_EQ(cfg_colour("rot"), 0x04);
    EXPECT_EQ(cfg_colour("red"), 0x07);
    EXPECT_EQ(cfg_colour("white blue"), 0x07);
}

// ---------------------------------------------------------------- tables

TEST_F(ConfigTest, FillKeepsProgramEntriesAndFillsTheRest) {
    // Undoes the fill made by fresh_case, so that the two entries below are set on empty tables,
    // as by a program that names its own words before the reading.
    door = DoorControl{};
    std::strcpy(door.config_keywords[0], "Knoten");
    std::strcpy(door.colour_names[0], "SCHWARZ");
    cfg_fill_keyword_tables();
    EXPECT_STREQ(door.config_keywords[0], "Knoten");
    EXPECT_STREQ(door.config_keywords[1], "BBSDir");
    EXPECT_STREQ(door.config_keywords[48], "NoDTRDisable");
    EXPECT_STREQ(door.custom_line_keywords[0], "Ignore");
    EXPECT_STREQ(door.custom_line_keywords[24], "RIP");
    EXPECT_STREQ(door.colour_names[0], "SCHWARZ");
    EXPECT_STREQ(door.colour_names[11], "FLASHING");
    // An entry left empty anywhere, not just at the indexes sampled above, fails here.
    for (const auto& entry : door.config_keywords) EXPECT_NE(entry[0], '\0');
}

TEST_F(ConfigTest, ResetGivesTheNotGivenMarkers) {
    read_lines("Node 4\nLockedBPS 38400\nSerialPort 2\nSysopName X\n");
    cfg_reset_state();
    EXPECT_EQ(cfg_settings().node_setting, -1);
    // The marker is 1 and not 0 because 0 is a value the file can give: the line LockedBPS 0
    // stores 0. The node and serial port use -1 for the same purpose.
    EXPECT_EQ(cfg_settings().locked_bps, 1u);
    EXPECT_EQ(cfg_settings().serial_port_setting, -1);
    EXPECT_EQ(cfg_settings().sysop_name_given, 0);
    EXPECT_STREQ(cfg_settings().cfg_sysop_name, "");
}

// ---------------------------------------------------------------- keyword lines

struct LineCase {
    const char* text;
    // Run after the line has been read; it looks at the global settings, so it captures nothing.
    std::function<void()> check;
};

TEST_F(ConfigTest, KeywordLinesStoreTheirValues) {
    const LineCase cases[] = {
        {"  node 3 ; my node", [] { EXPECT_EQ(cfg_settings().node_setting, 3); }},
        {"Node\t5", [] { EXPECT_EQ(cfg_settings().node_setting, 5); }},
        {"NODE 70000", [] { EXPECT_EQ(cfg_settings().node_setting, 4464); }},
        {"BBSDir", [] { EXPECT_STREQ(door.drop_file_path, ""); }},
        {"BBSDir C:\\BBS\\NODE1\\", [] { EXPECT_STREQ(door.drop_file_path, "C:\\BBS\\NODE1\\"); }},
        {"DoorDir C:\\DOORS\\", [] { EXPECT_STREQ(cfg_settings().door_directory, "C:\\DOORS"); }},
        {"DoorDir C:\\", [] { EXPECT_STREQ(cfg_settings().door_directory, "C:\\"); }},
        {"DoorDir \\", [] { EXPECT_STREQ(cfg_settings().door_directory, "\\"); }},
        {"DoorDir /srv/doors/", [] { EXPECT_STREQ(cfg_settings().door_directory, "/srv/doors"); }},
        {"DoorDir /", [] { EXPECT_STREQ(cfg_settings().door_directory, "/"); }},
        {"DoorDir C:\\DOORS\\\\", [] { EXPECT_STREQ(cfg_settings().door_directory, "C:\\DOORS\\"); }},
        {"LogFileName door.log", [] { EXPECT_STREQ(door.log_file_name, "door.log"); }},
        {"DisableLogging", [] { EXPECT_EQ(door.log_disabled, 1); }},
        {"MaximumDoorTime 30", [] { EXPECT_EQ(door.maximum_door_minutes, 30); }},
        {"SysopName Jane Doe\nSysopName Joe Bloggs", [] {
             // A repeated keyword overwrites the earlier value, so the last line wins.
             EXPECT_STREQ(cfg_settings().cfg_sysop_name, "Joe Bloggs");
             EXPECT_EQ(cfg_settings().sysop_name_given, 1);
         }},
        {"SystemName   My  BBS \t ", [] {
             // Blanks around the value are dropped, but the two inside it are part of the name and
             // stay.
             EXPECT_STREQ(cfg_settings().cfg_system_name, "My  BBS");
             EXPECT_EQ(cfg_settings().system_name_given, 1);
         }},
        {"SwappingDisable", [] { EXPECT_EQ(door.swapping_disable, 1); }},
        {"SwappingDir C:\\SWAP", [] { EXPECT_STREQ(door.swapping_dir, "C:\\SWAP"); }},
        {"SwappingNoEMS", [] { EXPECT_EQ(door.swapping_no_ems, 1); }},
        {"LockedBPS 115200", [] { EXPECT_EQ(cfg_settings().locked_bps, 115200u); }},
        {"LockedBPS 0", [] { EXPECT_EQ(cfg_settings().locked_bps, 0u); }},
        {"SerialPort 2", [] { EXPECT_EQ(cfg_settings().serial_port_setting, 2); }},
        {"InactivityTimeout 300", [] {
             // Value and given flag are held apart from door, because start-up sets
             // door.inactivity_timeout itself and the configured value has to be applied after
             // that.
             EXPECT_EQ(cfg_settings().inactivity_timeout_given, 1);
             EXPECT_EQ(cfg_settings().inactivity_timeout_value, 300);
         }},
        {"InactivityTimeout -300", [] { EXPECT_EQ(cfg_settings().inactivity_timeout_value, 300); }},
        {"InactivityTimeout 40000", [] {
             // 40000 is above the highest signed sixteen-bit value of 32767 and is stored as 0.
             // The line still counts as given, but a stored 0 leaves the timeout of start-up in
             // force.
             EXPECT_EQ(cfg_settings().inactivity_timeout_given, 1);
             EXPECT_EQ(cfg_settings().inactivity_timeout_value, 0);
         }},
        {"PageDuration 20", [] {
             // The duration wraps at 256: 20 is kept as it is, while 300 in the next case comes
             // out as 300 - 256 = 44.
             EXPECT_EQ(cfg_settings().page_duration_given, 1);
             EXPECT_EQ(cfg_settings().page_duration_value, 20);
         }},
        {"PageDuration 300", [] { EXPECT_EQ(cfg_settings().page_duration_value, 44); }},
        {"ChatUserColour bright yellow on blue", [] { EXPECT_EQ(door.chat_user_colour, 0x1E); }},
        {"ChatUserColour flashing red", [] { EXPECT_EQ(door.chat_user_colour, 0x84); }},
        {"ChatUserColour pink", [] { EXPECT_EQ(door.chat_user_colour, 0x07); }},
        {"ChatSysopColour bright red", [] { EXPECT_EQ(door.chat_sysop_colour, 0x0C); }},
        {"FileListTitleColour cyan", [] { EXPECT_EQ(door.file_list_title_colour, 0x03); }},
        {"FileListNameColour green", [] { EXPECT_EQ(door.file_list_name_colour, 0x02); }},
        {"FileListSizeColour magenta", [] { EXPECT_EQ(door.file_list_size_colour, 0x05); }},
        {"FileListDescriptionColour blue", [] { EXPECT_EQ(door.file_list_description_colour, 0x01); }},
        {"FileListOfflineColour red", [] { EXPECT_EQ(door.file_list_offline_colour, 0x04); }},
        {"PagePromptColour white on red", [] { EXPECT_EQ(door.page_prompt_colour, 0x47); }},
        {"PopupMenuTitleColour black on grey", [] { EXPECT_EQ(door.popup_menu_title_colour, 0x70); }},
        {"PopupMenuBorderColour blue on grey", [] { EXPECT_EQ(door.popup_menu_border_colour, 0x71); }},
        {"PopupMenuTextColour red on grey", [] { EXPECT_EQ(door.popup_menu_text_colour, 0x74); }},
        {"PopupMenuKeyColour bright white", [] { EXPECT_EQ(door.popup_menu_key_colour, 0x0F); }},
        {"PopupMenuHighlightColour yellow", [] { EXPECT_EQ(door.popup_menu_highlight_colour, 0x06); }},
        {"PopupMenuHighKeyColour bright cyan", [] { EXPECT_EQ(door.popup_menu_high_key_colour, 0x0B); }},
        {"Personality Standard", [] { EXPECT_STREQ(cfg_settings().personality_name, "Standard"); }},
        {"NoFossil", [] { EXPECT_EQ(door.no_fossil, 1); }},
        {"PortAddress 2F8", [] { EXPECT_EQ(door.port_address_setting, 0x2F8); }},
        {"PortIRQ 3", [] { EXPECT_EQ(door.port_irq_setting, 3); }},
        {"PortIRQ 260", [] { EXPECT_EQ(door.port_irq_setting, 4); }},
        {"ReceiveBuffer 1024", [] { EXPECT_EQ(door.receive_buffer_size, 1024); }},
        {"TransmitBuffer 70000", [] { EXPECT_EQ(door.transmit_buffer_size, 4464); }},
        {"LocalMode", [] { EXPECT_EQ(door.force_local_mode, 1); }},
        {"NoFIFO", [] { EXPECT_EQ(door.no_fifo, 1); }},
        {"FIFOTriggerSize 14", [] { EXPECT_EQ(door.fifo_trigger_size, 14); }},
        {"DisableDTR ~+++~ ATH|", [] { EXPECT_STREQ(door.dtr_off_commands, "~+++~ ATH|"); }},
        {"PortDevice tcp:localhost:2323", [] { EXPECT_STREQ(cfg_settings().port_device, "tcp:localhost:2323"); }},
        {"portdevice /dev/ttyS1", [] { EXPECT_STREQ(cfg_settings().port_device, "/dev/ttyS1"); }},
        {"PortTelnet", [] { EXPECT_EQ(cfg_settings().port_telnet, 1); }},
        {"SysopTerminal /dev/tty2", [] { EXPECT_STREQ(cfg_settings().sysop_terminal, "/dev/tty2"); }},
        {"SysopSocket /run/bbs/node%N.sock", [] { EXPECT_STREQ(cfg_settings().sysop_socket, "/run/bbs/node%N.sock"); }},
        {"NoSysopSocket", [] { EXPECT_EQ(cfg_settings().no_sysop_socket, 1); }},
        {"SysopSocketAtStart", [] { EXPECT_EQ(cfg_settings().sysop_socket_at_start, 1); }},
    };
    for (const auto& c : cases) {
        // Without this the values of the case before would remain, and a line that stored nothing
        // could still pass.
        fresh_case();
        read_lines(std::string(c.text) + "\n");
        // Names the line in a failure message, since the failing expectation itself sits inside a
        // lambda of the table.
        SCOPED_TRACE(c.text);
        c.check();
    }
}

TEST_F(ConfigTest, TextValuesAreCutToTheirFields) {
    // Longer than each of the fields checked below, so a length equal to the field's capacity
    // shows that the text was cut and still ends in a zero byte.
    const std::string long_value(300, 'v');
    const std::string names[] = {"SysopName", "SystemName", "Personality", "DisableDTR", "PortDevice",
                                 "SysopTerminal"};
    std::string text;
    for (const auto& name : names) text += name + " " + long_value + "\n";
    read_lines(text);
    EXPECT_EQ(std::strlen(cfg_settings().cfg_sysop_name), 39u);
    EXPECT_EQ(std::strlen(cfg_settings().cfg_system_name), 39u);
    EXPECT_EQ(std::strlen(cfg_settings().personality_name), 32u);
    EXPECT_EQ(std::strlen(door.dtr_off_commands), 39u);
    EXPECT_EQ(std::strlen(cfg_settings().port_device), sizeof cfg_settings().port_device - 1);
    EXPECT_EQ(std::strlen(cfg_settings().sysop_terminal), sizeof cfg_settings().sysop_terminal - 1);
}

// Drop files, the door's directory and the rest live where the sysop put
// them, however deep: a path setting holds any path Linux takes.
TEST_F(ConfigTest, PathSettingsTakePathsOfAnyLength) {
    // One slash and DOOR_PATH_SIZE - 2 letters make DOOR_PATH_SIZE - 1 characters, which with the
    // closing zero fill the field exactly. The DoorDir line is one character longer still and must
    // give the same text once its trailing slash is gone.
    const std::string longest = "/" + std::string(DOOR_PATH_SIZE - 2, 'p');
    read_lines("BBSDir " + longest + "\nDoorDir " + longest + "/\nLogFileName " + longest + "\nSwappingDir " +
               longest + "\nNode 4\n");
    EXPECT_EQ(std::string(door.drop_file_path), longest);
    EXPECT_EQ(std::string(cfg_settings().door_directory), longest);
    EXPECT_EQ(std::string(door.log_file_name), longest);
    EXPECT_EQ(std::string(door.swapping_dir), longest);
    EXPECT_EQ(cfg_settings().node_setting, 4);  // the line after them is a line of its own

    // A custom drop file deep in the file system, by its path and found by
    // the search in a deep BBSDir.
    std::string deep;
    while (deep.size() < 3800) deep += std::string(200, 'd') + "/";
    fresh_case();
    // The path is built from 19 directories of 200 letters and a slash, 3819 characters in all.
    // Each name stays under the Linux limit of 255 bytes, and there is room left below 4096 for
    // the temporary directory and the file name.
    dir.write(deep + "CUSTOM.DAT", "PETER\n");
    read_lines("CustomFileName " + dir.file(deep + "CUSTOM.DAT") + "\nCustomFileLine UserName\n");
    EXPECT_EQ(door.drop_file_kind, DROP_CUSTOM);
    EXPECT_STREQ(door.user_name, "Peter");
    fresh_case();
    dir.write(deep + "CUSTOM.DAT", "PETER\n");
    // BBSDir stands first because the custom file is looked for when its own line is read. The
    // lower-case name still finds CUSTOM.DAT there.
    read_lines("BBSDir " + dir.file(deep) + "\nCustomFileName custom.dat\nCustomFileLine UserName\n");
    EXPECT_EQ(door.drop_file_kind, DROP_CUSTOM);
    EXPECT_STREQ(door.user_name, "Peter");
}

TEST_F(ConfigTest, LinesThatAreNotKeywordsChangeNothing) {
    const char* lines[] = {
        "NoDTRDisable",             // recognised, sets nothing
        "Ignore 5",                 // a custom-line type, not a configuration keyword
        "UserName Bob",             // the same
        "NodeXXXXXXXX 3",           // longer than the keyword
        "FileListDescriptionColourXXXXXXX red",  // 32 characters, no such keyword
        "; a comment line",
        "   \t  ",
        "",
        "N ode 3",
    };
    for (const char* line : lines) {
        fresh_case();
        // Taken after fresh_case, so the copies already hold the filled tables and the hook is
        // unset.
        const DoorControl door_before = door;
        const ConfigSettings cfg_before = cfg_settings();
        read_lines(std::string(line) + "\n");
        // Keyword tables are upper-cased by the reading itself.
        DoorControl expected = door_before;
        std::memcpy(expected.config_keywords, door.config_keywords, sizeof door.config_keywords);
        std::memcpy(expected.custom_line_keywords, door.custom_line_keywords, sizeof door.custom_line_keywords);
        // The whole structure is compared byte by byte, so a write to a field that no other test
        // looks at shows up too.
        EXPECT_EQ(std::memcmp(&expected, &door, sizeof door), 0) << line;
        EXPECT_EQ(std::memcmp(&cfg_before, &cfg_settings(), sizeof cfg_before), 0) << line;
    }
}

TEST_F(ConfigTest, KeywordIsCutToThirtyTwoCharactersBeforeComparing) {
    std::strcpy(door.config_keywords[0], "abcdefghijklmnopqrstuvwxyzABCDEF");  // 32 characters
    // The keyword in the line has 40 letters. Its first 32, upper-cased, equal the upper-cased
    // entry in slot 0, so the remaining eight do no harm and the value goes to the node setting.
    read_lines("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefGHIJKLMN 9\n");
    EXPECT_EQ(cfg_settings().node_setting, 9);
    // The reading upper-cases the table entry in place, so a program that reads its own keyword
    // back finds it changed.
    EXPECT_STREQ(door.config_keywords[0], "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEF");
}

TEST_F(ConfigTest, RenamedKeywordsMatchInAnyCaseAndTheOldWordNoLonger) {
    std::strcpy(door.config_keywords[0], "Knoten");
    std::strcpy(door.custom_line_keywords[5], "Benutzer");
    dir.write("custom.dat", "ALICE\n");
    // Node 7 comes after KNOTEN 4 on purpose: if the old word still matched, the later line would
    // win and the node would be 7. The custom-line types go through a renamed table of their own
    // in the same way.
    read_lines("KNOTEN 4\nNode 7\nCustomFileName custom.dat\nCustomFileLine benutzer\n");
    EXPECT_EQ(cfg_settings().node_setting, 4);
    EXPECT_STREQ(door.user_name, "Alice");
}

// Filled by record_hook and not touched by fresh_case, so each test that installs the hook clears
// it first.
std::vector<std::pair<std::string, std::string>> hook_calls;
uint8_t config_reading_in_hook = 0;
void record_hook(const char* keyword, const char* value) {
    // Stored as copies, so the record does not depend on how long the reader keeps its line.
    hook_calls.emplace_back(keyword, value);
    config_reading_in_hook = door_config_reading();
}

TEST_F(ConfigTest, OtherKeywordHookSeesEveryLineWithAKeyword) {
    hook_calls.clear();
    door.config_other_keyword_hook = record_hook;
    // The hook is called for keywords the reader knows as well as for others, with the keyword in
    // upper case and the value without its comment and outer blanks. Lines with no keyword, blank
    // or only a comment, do not reach it.
    read_lines("node 3 ; comment\n\n; only a comment\nMyOwnSetting  some value  \nLocalMode\n");
    ASSERT_EQ(hook_calls.size(), 3u);
    EXPECT_EQ(hook_calls[0], std::make_pair(std::string("NODE"), std::string("3")));
    EXPECT_EQ(hook_calls[1], std::make_pair(std::string("MYOWNSETTING"), std::string("some value")));
    EXPECT_EQ(hook_calls[2], std::make_pair(std::string("LOCALMODE"), std::string("")));
    // The hook only listens in: the known keyword is still stored by the reader.
    EXPECT_EQ(cfg_settings().node_setting, 3);
}

// What is not understood is noted once per line, with the line's number in
// the file (the pieces of an over-long line are one line), except a keyword
// a door program reads itself through its hook.
TEST_F(ConfigTest, LinesNotUnderstoodAreNotedWithTheirNumbers) {
    auto notes = [] {
        std::vector<std::string> all;
        for (int i = 0; i < cfg_note_count(); ++i) all.push_back(cfg_note(i));
        return all;
    };
    std::string long_line(CFG_LINE_MAX * 2, 'A');
    read_lines("Node x\r\n" + long_line + "\r\nNode 70000\r\nSerialPort 2\r\nMaximumDoorTime 30\r\n");
    EXPECT_EQ(notes(), (std::vector<std::string>{
                           "door.cfg line 1: Node x: not a number; taken as 0",
                           "door.cfg line 2: unknown keyword " + std::string(CFG_KEYWORD_MAX, 'A') + ", line ignored",
                           "door.cfg line 3: Node 70000: out of range (0-65534); taken as 4464",
                       }));
    // A value that wraps into the setting's width is noted with what it came
    // to, not with what the range would have given.
    fresh_case();
    // Each number loses 65536 and may turn negative in a signed setting: 66000 gives 464, 40000
    // gives -25536 and 70000 gives 4464. Node 65535 comes out as -1, the marker for no node given,
    // which is why its note says that none is taken.
    read_lines("Node 65535\r\nMaximumDoorTime 66000\r\nSerialPort 40000\r\nInactivityTimeout 70000\r\n");
    EXPECT_EQ(notes(), (std::vector<std::string>{
                           "door.cfg line 1: Node 65535: out of range (0-65534); no node number is taken",
                           "door.cfg line 2: MaximumDoorTime 66000: out of range (0-1440); taken as 464 minutes",
                           "door.cfg line 3: SerialPort 40000: out of range (0-32767); taken as -25536",
                           "door.cfg line 4: InactivityTimeout 70000: out of range (1-32767); taken as 4464 seconds",
                       }));
    fresh_case();
    hook_calls.clear();
    door.config_other_keyword_hook = record_hook;
    // With a hook installed the unknown keyword is left to the program and gets no note, but a bad
    // value for a keyword the reader knows is still noted.
    read_lines("MyOwnSetting 3\r\nInactivityTimeout 0\r\n");
    EXPECT_EQ(notes(), (std::vector<std::string>{
                           "door.cfg line 2: InactivityTimeout 0: out of range (1-32767); the default of 200 seconds "
                           "stays"}));

    // A garbled file is not copied into the log: twenty notes, then a count.
    fresh_case();
    std::string garbled;
    for (int i = 0; i < 5000; ++i) garbled += "x" + std::to_string(i) + "\n";
    read_lines(garbled);
    const std::vector<std::string> all = notes();
    ASSERT_EQ(all.size(), 21u);
    EXPECT_EQ(all[19], "door.cfg line 20: unknown keyword x19, line ignored");
    EXPECT_EQ(all[20], "door.cfg: 4980 more lines not understood, not logged one by one");
}

// ---------------------------------------------------------------- DOS text rules

TEST_F(ConfigTest, FileIsReadAsDosText) {
    // A carriage return ends the line even without a line feed, and what follows it up to the line
    // feed is dropped: the Node 4 behind a lone one is never read. Ctrl-Z ends the file wherever
    // it stands, within a line or on its own. A line of garbage costs only itself.
    struct Case {
        // A std::string and not a char pointer, because one case begins with a zero byte that
        // would otherwise end the text at once.
        std::string text;
        int16_t node;
    } cases[] = {
        {"Node 3\r\nSerialPort 1\r\n", 3},
        {"Node 3", 3},                                 // no line end at all
        {"Node 3\x1ANode 4\r\n", 3},                   // Ctrl-Z ends the file
        {"Node 3\r\n\x1A\r\nNode 4\r\n", 3},
        {"Node 3\rNode 4\n", 3},                       // a lone CR cuts the line
        {"Node 3\r", 3},
        {std::string("\0\xff\xfe Node 9\nNode 5\n", 19), 5},  // garbage line, then a good one
        {"\xff\x80\x01Node 8\n Node\t\t6\t\n", 6},
    };
    for (const auto& c : cases) {
        fresh_case();
        read_lines(c.text);
        EXPECT_EQ(cfg_settings().node_setting, c.node) << c.text;
    }
    read_lines("Node 3\r\nSerialPort 1\r\n");
    EXPECT_EQ(cfg_settings().serial_port_setting, 1);
}

TEST_F(ConfigTest, LongLineGoesOnAsFurtherLinesOfTheLineLength) {
    // The fourth piece of the line starts CFG_LINE_MAX * 3 characters in.
    std::string line(CFG_LINE_MAX * 3, 'A');
    // The three pieces before it are unknown keywords made of A alone. This text begins exactly at
    // the start of the fourth piece and is therefore read as a line of its own; the blanks added
    // behind it are trimmed from the value.
    line += "Node 7";
    line.resize(CFG_LINE_MAX * 3 + 200, ' ');
    read_lines(line + "\nSerialPort 3\n");
    EXPECT_EQ(cfg_settings().node_setting, 7);
    EXPECT_EQ(cfg_settings().serial_port_setting, 3);

    // A line of exactly CFG_LINE_MAX characters followed by its line end.
    std::string exact = "SystemName " + std::string(CFG_LINE_MAX - 11, 'x');
    ASSERT_EQ(exact.size(), static_cast<size_t>(CFG_LINE_MAX));
    fresh_case();
    read_lines(exact + "\r\nNode 2\r\n");
    EXPECT_EQ(std::strlen(cfg_settings().cfg_system_name), 39u);
    EXPECT_EQ(cfg_settings().node_setting, 2);
}

TEST_F(ConfigTest, GarbageNeverWritesPastAField) {
    // Every keyword with a long binary value; the sanitizers catch an overrun.
    std::string text;
    std::string garbage;
    for (int i = 1; i < 400; ++i) garbage.push_back(static_cast<char>((i * 37) % 255 + 1));
    for (const char* keyword : CONFIG_KEYWORD_DEFAULTS)
        if (std::strcmp(keyword, "CustomFileName") != 0) text += std::string(keyword) + " " + garbage + "\n";
    read_lines(text);
    EXPECT_LE(std::strlen(door.drop_file_path), sizeof door.drop_file_path - 1);
    EXPECT_LE(std::strlen(door.dtr_off_commands), 39u);
}

// ---------------------------------------------------------------- reading sequence

TEST_F(ConfigTest, StartIsCalledBetweenReadingAndTheLateSettings) {
    hook_calls.clear();
    config_reading_in_hook = 0;
    door.config_other_keyword_hook = record_hook;
    // The custom file has to exist, so that one is really open during the reading. Otherwise
    // finding it closed at start-up would prove nothing.
    dir.write("custom.dat", "Someone\n");
    read_config("CustomFileName custom.dat\nSysopName Jane Doe\nNode 2\n");
    // The reading flag is 1 while lines are handled and back to 0 before start-up is called. The
    // resume flag is 1 only around that call, and both are 0 once cfg_read returns.
    EXPECT_EQ(config_reading_in_hook, 1);
    EXPECT_EQ(observed.calls, 1);
    EXPECT_EQ(observed.config_reading, 0);
    EXPECT_EQ(observed.resume_after_config, 1);
    EXPECT_FALSE(observed.custom_file_open);
    EXPECT_EQ(observed.sysop_name, "");  // not applied before start-up
    EXPECT_EQ(door_config_reading(), 0);
    EXPECT_EQ(door_resume_after_config(), 0);
    EXPECT_EQ(cfg_settings().custom_drop_file, nullptr);
    EXPECT_STREQ(door.sysop_name, "Jane Doe");
}

TEST_F(ConfigTest, LateSettingsWinOverStartUp) {
    // Each of these values is also set by fake_start, so they hold afterwards only if cfg_read
    // applies them after the start call. Tuesday is the day of the fake clock, and 22:30 moves the
    // paging end from 1320 to 1350.
    read_config(
        "SysopName Jane Doe\n"
        "SystemName The Board\n"
        "InactivityTimeout 300\n"
        "PageDuration 30\n"
        "TuesdayPagingHours 8:00 22:30\n");
    EXPECT_STREQ(door.sysop_name, "Jane Doe");
    EXPECT_STREQ(door.system_name, "The Board");
    EXPECT_EQ(door.inactivity_timeout, 300);
    EXPECT_EQ(door.page_duration, 30);
    EXPECT_EQ(door.paging_start, 480);
    EXPECT_EQ(door.paging_end, 1350);
}

TEST_F(ConfigTest, SettingsNotGivenLeaveStartUpValues) {
    // Three ways of giving no usable setting: paging hours for a day that is not today, a timeout
    // of 0 or one too large to store, and an empty file.
    struct Case {
        const char* text;
        int64_t epoch;
    } cases[] = {
        {"TuesdayPagingHours 8:00 22:30\nInactivityTimeout 0\n", MONDAY_EPOCH},
        {"MondayPagingHours 9:00 17:00\nInactivityTimeout 40000\n", TUESDAY_EPOCH},
        {"", TUESDAY_EPOCH},
    };
    for (const auto& c : cases) {
        fresh_case();
        // Set after fresh_case, which puts the clock back to Tuesday, and before the reading,
        // which takes the weekday from it.
        fake.clock.epoch = c.epoch;
        read_config(c.text);
        EXPECT_EQ(door.paging_start, 480) << c.text;
        EXPECT_EQ(door.paging_end, 1320) << c.text;
        EXPECT_EQ(door.inactivity_timeout, 200) << c.text;
        EXPECT_STREQ(door.sysop_name, "Drop Sysop") << c.text;
        EXPECT_STREQ(door.system_name, "Drop System") << c.text;
        EXPECT_EQ(door.page_duration, 15) << c.text;
    }
}

TEST_F(ConfigTest, PagingHoursOfTodayOnly) {
    const char* days[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
    for (int day = 0; day < 7; ++day) {
        fresh_case();
        // Goes back two days for Sunday and forward four for Saturday.
        fake.clock.epoch = TUESDAY_EPOCH + (day - TUESDAY) * 86400;
        std::string text;
        for (int other = 0; other < 7; ++other)
            text += std::string(days[other]) + "PagingHours " + std::to_string(other + 1) + ":0" +
                    std::to_string(other) + " 23:" + std::to_string(10 + other) + "\n";
        // The hours differ for each day, so a neighbour's line cannot pass for the right one.
        // Wednesday, day 3, has 4:03 to 23:13, which is 4 * 60 + 3 = 243 and 23 * 60 + 13 = 1393.
        read_config(text);
        EXPECT_EQ(door.paging_start, (day + 1) * 60 + day) << days[day];
        EXPECT_EQ(door.paging_end, 23 * 60 + 10 + day) << days[day];
    }
}

TEST_F(ConfigTest, MissingDefaultFileIsNoError) {
    // No file name is set, so the default one is looked for in an empty directory. Start-up must
    // still run; only a file that the program named itself is required to exist.
    cfg_read();
    EXPECT_EQ(observed.calls, 1);
    EXPECT_EQ(door.last_error, 0);
    EXPECT_EQ(door_config_reading(), 0);
}

TEST_F(ConfigTest, NamedFileIsFoundByCaseAndByItsBareName) {
    // The name follows DOS habits: letter case does not matter, and a backslash separates
    // directories. When the path leads nowhere, the part after the last backslash or the drive
    // colon is looked for in the working directory.
    struct Case {
        const char* on_disk;
        const char* named;
    } cases[] = {
        {"DOOR.CFG", "door.cfg"},
        {"my.cfg", "C:\\NOWHERE\\MY.CFG"},
        {"my.cfg", "Z:MY.CFG"},
        {"sub/door.cfg", "sub\\door.cfg"},
    };
    for (const auto& c : cases) {
        fresh_case();
        std::filesystem::create_directory("sub");
        dir.write(c.on_disk, "Node 6\n");
        door.config_file_name = c.named;
        cfg_read();
        EXPECT_EQ(cfg_settings().node_setting, 6) << c.named;
        EXPECT_EQ(door.last_error, 0) << c.named;
    }
}

TEST_F(ConfigTest, MissingNamedFileEndsStartUp) {
    // In this style the forked child runs the statement straight away, so it inherits the file
    // name and program name set up below and the fixture's directory.
    GTEST_FLAG_SET(death_test_style, "fast");
    door.config_file_name = "C:\\NOWHERE\\ABSENT.CFG";
    std::strcpy(door.program_name, "Tessavane");
    const std::string output = dir.file("stdout.txt");
    // The death test matches only what goes to stderr, so the child sends stdout to a file that is
    // read afterwards. The program ends with status 0 even here; 99 marks a failed redirection and
    // fails the test.
    EXPECT_EXIT(
        {
            if (std::freopen(output.c_str(), "w", stdout) == nullptr) std::_Exit(99);
            cfg_read();
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(dir.read("stdout.txt"), "Tessavane: Unable to access configuration file.\r\n");
    EXPECT_EQ(observed.calls, 0);
}

TEST_F(ConfigTest, DoorDirIsEnteredAfterStartUp) {
    std::filesystem::create_directory("doors");
    // Asked from the system and not taken from dir, so the comparison also holds if the temporary
    // path leads through a symbolic link.
    const std::string start_dir = current_dir();
    read_config("DoorDir doors/\n");
    // Start-up still runs in the old directory, so relative names used by it keep their meaning.
    // The change comes after it, and the old directory is kept in saved_directory.
    EXPECT_EQ(observed.cwd, start_dir);
    EXPECT_EQ(current_dir(), start_dir + "/doors");
    ASSERT_NE(cfg_settings().saved_directory, nullptr);
    EXPECT_EQ(std::filesystem::path(cfg_settings().saved_directory), std::filesystem::path(start_dir));
}

// ---------------------------------------------------------------- custom drop file

TEST_F(ConfigTest, CustomFileNameSetsTheCustomDefaults) {
    dir.write("custom.dat", "");
    // A time that is not 0, so that the reset made by the CustomFileName line can be seen. The
    // file itself is empty: naming it is enough to set the defaults.
    door.time_left = 45;
    read_lines("CustomFileName custom.dat\n");
    EXPECT_EQ(door.drop_file_kind, DROP_CUSTOM);
    // The bit of value 2 is the one a ScreenClearing line switches: N leaves 4, and Y brings back
    // 6.
    EXPECT_EQ(door.user_flags, 6);
    EXPECT_EQ(door.user_screen_lines, 23);
    EXPECT_EQ(door.user_ansi, 1);
    EXPECT_EQ(door.user_rip, 0);
    EXPECT_EQ(door.user_avatar, 0);
    EXPECT_EQ(door.page_pausing, 1);
    EXPECT_EQ(door.page_duration, 15);
    EXPECT_EQ(door.time_left, 0);
    EXPECT_STREQ(door.user_name, "Unknown User");
    EXPECT_STREQ(door.user_location, "Unknown Location");
    EXPECT_EQ(door.user_security, 1);
}

TEST_F(ConfigTest, CustomFileNameThatIsMissingOrNotAFileIsIgnored) {
    // A pipe with no writer would hold the reading for ever: the alarm ends
    // the test instead.
    alarm(20);
    // Only an ordinary file will do. The list has a missing name, a directory, two devices, a pipe
    // and no name at all; after each the CustomFileLine must find nothing to read and the drop
    // file kind must stay 0.
    const char* names[] = {"absent.dat", "adir", "/dev/null", "/dev/zero", "fifo.dat", ""};
    for (const char* name : names) {
        fresh_case();
        std::filesystem::create_directory("adir");
        mkfifo("fifo.dat", 0644);
        read_lines(std::string("CustomFileName ") + name + "\nCustomFileLine UserName\n");
        EXPECT_EQ(door.drop_file_kind, 0) << name;
        EXPECT_STREQ(door.user_name, "") << name;
    }
    // Cancels the alarm, which would otherwise end the whole test program during a later test.
    alarm(0);
}

// A pipe or a device in door.cfg's place: the door goes on as without one,
// instead of waiting for a writer or reading zeros for ever.
TEST_F(ConfigTest, AConfigurationFileThatIsNoOrdinaryFileIsNotRead) {
    alarm(20);
    for (const char* kind : {"fifo", "/dev/zero", "/dev/null"}) {
        fresh_case();
        std::filesystem::remove("door.cfg");
        if (std::string(kind) == "fifo")
            ASSERT_EQ(mkfifo("door.cfg", 0644), 0);
        else
            std::filesystem::create_symlink(kind, "door.cfg");
        // Called directly, because read_config would first write to door.cfg, which here is a pipe
        // or a link to a device.
        cfg_read();
        EXPECT_EQ(observed.calls, 1) << kind;
        EXPECT_EQ(cfg_settings().node_setting, -1) << kind;
    }
    alarm(0);
}

TEST_F(ConfigTest, CustomFileByPath) {
    std::filesystem::create_directory("bbs");
    dir.write("bbs/CUSTOM.DAT", "PETER\n");
    // The backslash is taken as a separator and the letter case of the name is ignored, as for the
    // configuration file.
    read_lines("CustomFileName bbs\\custom.dat\nCustomFileLine UserName\n");
    EXPECT_EQ(door.drop_file_kind, DROP_CUSTOM);
    EXPECT_STREQ(door.user_name, "Peter");
}

struct CustomCase {
    // The lines pair up by position: the first type takes the first line of the custom file, the
    // second type the second line.
    const char* types;  // CustomFileLine values, one per line
    const char* file;   // the custom file
    std::function<void()> check;
};

// Names and cities are put in lower case with capital initials, SystemName is left as written. A
// last name is added after a blank as far as the field allows: to a user name of 32 letters only
// Sm of Smith fits, 35 characters in all, and to one of 34 only the blank.
TEST_F(ConfigTest, CustomLinesAreStoredByType) {
    const std::string long_name(60, 'q');
    // The time lines add up in minutes: 1 hour, 15 minutes and 600 seconds give 60 + 15 + 10 = 85.
    // A MinutesLeft of 1:30 is hours and minutes, so 90; a SecondsLeft of 10:150 is ten minutes
    // and 150 seconds, so 12, with the odd half minute dropped. ComPort counts from 1 and is
    // stored one lower, so 0 becomes -1, while FossilPort is stored as it stands.
    const CustomCase cases[] = {
        {"ComPort", "2\n", [] { EXPECT_EQ(door.port, 1); }},
        {"ComPort", "0\n", [] { EXPECT_EQ(door.port, -1); }},
        {"FossilPort", "COM 3\n", [] { EXPECT_EQ(door.port, 3); }},
        {"ModemBPS", "115200\n", [] { EXPECT_EQ(door.baud, 115200u); }},
        {"ModemBPS\nLocalMode", "2400\nYes\n", [] { EXPECT_EQ(door.baud, 0u); }},
        {"ModemBPS\nLocalMode", "2400\nNo\n", [] { EXPECT_EQ(door.baud, 2400u); }},
        {"UserName", "jOHN SMITH\n", [] { EXPECT_STREQ(door.user_name, "John Smith"); }},
        {"UserFirstName\nUserLastName", "JOHN\nSMITH\n", [] { EXPECT_STREQ(door.user_name, "John Smith"); }},
        {"UserName", "abcdefghijklmnopqrstuvwxyzabcdefghijklmn\n",
         [] { EXPECT_STREQ(door.user_name, "Abcdefghijklmnopqrstuvwxyzabcdefgh"); }},
        {"UserName\nUserLastName", "abcdefghijklmnopqrstuvwxyzabcdefgh\nsmith\n",
         [] { EXPECT_STREQ(door.user_name, "Abcdefghijklmnopqrstuvwxyzabcdefgh "); }},
        {"UserName\nUserLastName", "abcdefghijklmnopqrstuvwxyzabcdef\nsmith\n",
         [] { EXPECT_STREQ(door.user_name, "Abcdefghijklmnopqrstuvwxyzabcdef Sm"); }},
        {"Alias", "the ghost\n", [] { EXPECT_STREQ(door.user_alias, "The Ghost"); }},
        {"HoursLeft", "2\n", [] { EXPECT_EQ(door.time_left, 120); }},
        {"MinutesLeft", "1:30\n", [] { EXPECT_EQ(door.time_left, 90); }},
        {"MinutesLeft", "45\n", [] { EXPECT_EQ(door.time_left, 45); }},
        {"MinutesLeft", "1:30:20\n", [] { EXPECT_EQ(door.time_left, 90); }},
        {"SecondsLeft", "5400\n", [] { EXPECT_EQ(door.time_left, 90); }},
        {"SecondsLeft", "10:150\n", [] { EXPECT_EQ(door.time_left, 12); }},
        {"SecondsLeft", "1:30:59\n", [] { EXPECT_EQ(door.time_left, 90); }},
        {"HoursLeft\nMinutesLeft\nSecondsLeft", "1\n15\n600\n", [] { EXPECT_EQ(door.time_left, 85); }},
        {"MinutesLeft", "none\n", [] { EXPECT_EQ(door.time_left, 0); }},
        {"ANSI\nAVATAR\nRIP\nPagePausing", "no\nYes\ntrue\n0\n", [] {
             // Each of the four is the opposite of the default set by CustomFileName, so none can
             // pass without its line having been read.
             EXPECT_EQ(door.user_ansi, 0);
             EXPECT_EQ(door.user_avatar, 1);
             EXPECT_EQ(door.user_rip, 1);
             EXPECT_EQ(door.page_pausing, 0);
         }},
        {"ScreenLength", "50\n", [] { EXPECT_EQ(door.user_screen_lines, 50); }},
        {"ScreenClearing", "N\n", [] { EXPECT_EQ(door.user_flags, 4); }},
        {"ScreenClearing\nScreenClearing", "N\nY\n", [] { EXPECT_EQ(door.user_flags, 6); }},
        {"Security", "100\n", [] { EXPECT_EQ(door.user_security, 100); }},
        {"City", "new york, ny, united states of america\n",
         [] { EXPECT_STREQ(door.user_location, "New York, Ny, United Stat"); }},
        {"Node", "4\n", [] { EXPECT_EQ(cfg_settings().node_setting, 4); }},
        {"SysopFirstName\nSysopLastName", "JANE\nDOE\n", [] { EXPECT_STREQ(door.sysop_name, "Jane Doe"); }},
        {"SysopName", "abcdefghijklmnopqrstuvwxyzabcdefghijklmnop\n",
         [] { EXPECT_STREQ(door.sysop_name, "Abcdefghijklmnopqrstuvwxyzabcdefghijkl"); }},
        {"SysopName\nSysopLastName", "abcdefghijklmnopqrstuvwxyzabcdef\nsmith\n",
         [] { EXPECT_STREQ(door.sysop_name, "Abcdefghijklmnopqrstuvwxyzabcdef Smith"); }},
        {"SystemName", "the BIG board\n", [] { EXPECT_STREQ(door.system_name, "the BIG board"); }},
        {"username", "carol\n", [] { EXPECT_STREQ(door.user_name, "Carol"); }},
        {"Ignore\nUserName", "skipped\nDAVE\n", [] { EXPECT_STREQ(door.user_name, "Dave"); }},
        {"NoSuchType\nUserName", "skipped\nDAVE\n", [] { EXPECT_STREQ(door.user_name, "Dave"); }},
        {"UserName\nCity", "eve\r\nparis\r\n", [] {
             EXPECT_STREQ(door.user_name, "Eve");
             EXPECT_STREQ(door.user_location, "Paris");
         }},
        {"UserName\nSecurity\nCity", "frank\n", [] {
             // The file ends after the first line. Types without a line of their own keep the
             // defaults.
             EXPECT_STREQ(door.user_name, "Frank");
             EXPECT_EQ(door.user_security, 1);
             EXPECT_STREQ(door.user_location, "Unknown Location");
         }},
        {"UserName\nSecurity", "gina\x1A" "50\n", [] {
             // Ctrl-Z ends the file, so the 50 behind it never becomes the security value. The
             // literal is written in two parts because the hex escape would otherwise take in the
             // digits 5 and 0.
             EXPECT_STREQ(door.user_name, "Gina");
             EXPECT_EQ(door.user_security, 1);
         }},
    };
    for (const auto& c : cases) {
        fresh_case();
        dir.write("custom.dat", c.file);
        std::string text = "CustomFileName custom.dat\n";
        std::string types = c.types;
        size_t start = 0;
        while (start <= types.size()) {
            // For the last type find returns npos; substr then takes the rest of the text and the
            // loop ends below.
            const size_t end = types.find('\n', start);
            text += "CustomFileLine " + types.substr(start, end - start) + "\n";
            if (end == std::string::npos) break;
            start = end + 1;
        }
        read_lines(text);
        SCOPED_TRACE(std::string(c.types) + " / " + c.file);
        EXPECT_EQ(door.drop_file_kind, DROP_CUSTOM);
        c.check();
    }
}

TEST_F(ConfigTest, LongCustomLineIsCutAndItsRestSkipped) {
    dir.write("custom.dat", std::string(300, 'x') + "\n" + "second\n");
    // Unlike an over-long line of door.cfg, which goes on as further lines, the rest of a custom
    // line is thrown away. If it were not, UserName would receive more of the x's instead of the
    // second line.
    read_lines("CustomFileName custom.dat\nCustomFileLine SystemName\nCustomFileLine UserName\n");
    EXPECT_EQ(std::string(door.system_name), std::string(39, 'x'));
    EXPECT_STREQ(door.user_name, "Second");
}

TEST_F(ConfigTest, LocalModeBeforeCustomFileNameIgnoresTheFile) {
    dir.write("custom.dat", "HANK\n");
    // The order of the lines decides. CustomFileName is acted on when it is read, so a LocalMode
    // before it keeps the file closed, while in the second half one after it comes too late to
    // stop the reading.
    read_lines("LocalMode\nCustomFileName custom.dat\nCustomFileLine UserName\n");
    EXPECT_EQ(door.drop_file_kind, 0);
    EXPECT_STREQ(door.user_name, "");

    fresh_case();
    dir.write("custom.dat", "HANK\n");
    read_lines("CustomFileName custom.dat\nLocalMode\nCustomFileLine UserName\n");
    EXPECT_EQ(door.drop_file_kind, DROP_CUSTOM);
    EXPECT_EQ(door.force_local_mode, 1);
    EXPECT_STREQ(door.user_name, "Hank");
}

TEST_F(ConfigTest, SecondCustomFileNameIsIgnoredWhileOneIsOpen) {
    dir.write("first.dat", "IVY\nJOE\n");
    dir.write("second.dat", "KIM\n");
    // The second CustomFileLine goes on in first.dat and gets its next line, JOE. Had the second
    // name been accepted, the user would be Kim.
    read_lines(
        "CustomFileName first.dat\nCustomFileLine UserName\n"
        "CustomFileName second.dat\nCustomFileLine UserName\n");
    EXPECT_STREQ(door.user_name, "Joe");
}

TEST_F(ConfigTest, CustomFileLineWithoutAFileDoesNothing) {
    read_lines("CustomFileLine UserName\nCustomFileLine Security\n");
    EXPECT_STREQ(door.user_name, "");
    // Still 0 and not 1: the default security of 1 comes with an accepted CustomFileName, not with
    // a CustomFileLine.
    EXPECT_EQ(door.user_security, 0);
}

}  // namespace

// A Ctrl-Z ends the custom file; a CR right before it ends the last line, as
// a CR at the very end of the file does, and is no part of the value.
TEST_F(ConfigTest, CustomFileLineEndedByACarriageReturnAndCtrlZ) {
    const char* const files[] = {"hal\r\x1a", "hal\r", "hal\r\n\x1a"};
    for (const char* file : files) {
        fresh_case();
        dir.write("custom.dat", file);
        read_lines("CustomFileName custom.dat\nCustomFileLine UserName\nCustomFileLine Security\n");
        EXPECT_STREQ(door.user_name, "Hal") << file;
        // The second CustomFileLine finds no line left and the default stays. This shows that
        // neither the CR nor the Ctrl-Z was taken for a second, empty line.
        EXPECT_EQ(door.user_security, 1) << file;
    }
}
