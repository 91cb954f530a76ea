// Writing the text drop files back at the end of the session.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "door/core/door_control.h"
#include "door/core/startup.h"
#include "door/dropfile/dropfile.h"
#include "tests/support/drop_file_test.h"
#include "tests/support/killed_rewrite.h"

namespace {

// Lines with their line ends, as they stand in the file.
std::vector<std::string> split_keeping_ends(const std::string& text) {
    // Each piece runs up to and including its LF, and a last piece without LF is taken as it
    // stands: "a\r\nb" gives "a\r\n" and "b". An empty text gives no lines.
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    return lines;
}

// Undoes split_keeping_ends. It puts nothing between the pieces, so a line that a test replaces
// must bring its own line end.
std::string join(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line;
    return text;
}

// The cases share one pattern: read a drop file into the global `door`, alter `door` as a running
// door would, call drop_write_back() and compare the bytes then on disk.
class DropWrite : public DropFileTest {
protected:
    // Reads the file, lets `change` act as the door, writes it back and
    // returns what the file holds then.
    template <typename Change>
    std::string round_trip(const std::string& name, const std::string& content, Change change) {
        // A failed check here is reported but does not stop the test: the fatal ASSERT macros need
        // a function that returns void, and this one returns the file's text.
        const uint8_t kind = read_as(name, content);
        EXPECT_NE(kind, DROP_NONE) << name;
        // The change has to fall between reading and writing back. Made earlier, the values read
        // from the file would replace it; made later, it would miss the write.
        change();
        drop_write_back();
        return dir.read(name);
    }
    // With an empty change, any difference between content and result comes from reading and
    // writing alone.
    std::string round_trip(const std::string& name, const std::string& content) {
        return round_trip(name, content, [] {});
    }
};

TEST_F(DropWrite, FileReadAndWrittenWithNothingChangedComesBackByteForByte) {
    const struct {
        const char* name;
        const char* fixture;
    } cases[] = {
        {"DOOR.SYS", "door_sys_52.sys"},        {"DOOR.SYS", "door_sys_31_local.sys"},
        {"DOOR.SYS", "door_sys_mixed_endings.sys"}, {"DOOR.SYS", "door_sys_short.sys"},
        {"CHAIN.TXT", "chain_remote.txt"},      {"SFDOORS.DAT", "sfdoors_32.dat"},
        {"SFMAIN.DAT", "sfdoors_39.dat"},
    };
    for (const auto& c : cases) {
        const std::string original = drop_fixture(c.fixture);
        EXPECT_EQ(round_trip(c.name, original), original) << c.fixture;
    }
    // A last line without a line end stays so.
    std::string open_end = drop_fixture("door_sys_31_local.sys");
    // Takes off only the last byte, the LF. The expected text is cut the same way, so a line end
    // added by the write-back would fail the comparison.
    open_end.pop_back();
    EXPECT_EQ(round_trip("DOOR.SYS", open_end), open_end);
}

TEST_F(DropWrite, UnchangedRoundTripChangesOnlyWhatTheTablesTransform) {
    // `line` counts from 1, as the drop file tables do. The old line end is kept, so the line must
    // exist and must contain a CR or LF: without one, substr() would be given npos and throw.
    auto replace_line = [](std::string text, int line, const std::string& with) {
        std::vector<std::string> lines = split_keeping_ends(text);
        std::string& target = lines[line - 1];
        const size_t end = target.find_first_of("\r\n");
        target = with + target.substr(end);
        return join(lines);
    };
    // COM1 without its colon goes back as a port line with one; the long
    // dates the door did not touch go back whole.
    const std::string caps = drop_fixture("door_sys_caps_long_dates.sys");
    EXPECT_EQ(round_trip("DOOR.SYS", caps), replace_line(caps, 1, "COM1:"));

    // A caller name in mixed case goes back in capitals.
    const std::string mixed = replace_line(drop_fixture("door_sys_52.sys"), 10, "John Smith");
    EXPECT_EQ(round_trip("DOOR.SYS", mixed), drop_fixture("door_sys_52.sys"));

    // Forty lines go back as thirty-one.
    std::vector<std::string> forty = split_keeping_ends(drop_fixture("door_sys_40.sys"));
    EXPECT_EQ(round_trip("DOOR.SYS", join(forty)), join({forty.begin(), forty.begin() + 31}));

    // Padded to 52 with empty lines: the error-correction flag becomes N.
    const std::string padded = drop_fixture("door_sys_31_padded.sys");
    EXPECT_EQ(round_trip("DOOR.SYS", padded), replace_line(padded, 38, "N"));

    // The lines with commas are not written back.
    std::vector<std::string> commas = split_keeping_ends(drop_fixture("door_sys_commas.sys"));
    commas.erase(commas.begin() + 23, commas.begin() + 25);
    EXPECT_EQ(round_trip("DOOR.SYS", drop_fixture("door_sys_commas.sys")), join(commas));

    // CHAIN.TXT: 30 of the 37 lines, the seconds with ".00", the Ctrl-Z kept.
    std::vector<std::string> chain = split_keeping_ends(drop_fixture("chain_kb_37.txt"));
    chain.resize(30);
    chain[15] = "    2700.00\r\n";
    EXPECT_EQ(round_trip("CHAIN.TXT", drop_fixture("chain_kb_37.txt")), join(chain) + "\x1a");
}

TEST_F(DropWrite, DoorSysFieldsChangedInTheDoorAreWrittenByTheTable) {
    const std::string original = drop_fixture("door_sys_52.sys");
    const std::string back = round_trip("DOOR.SYS", original, [] {
        door.node_number = 5;
        std::snprintf(door.user_name, sizeof door.user_name, "Jane Roe");
        std::snprintf(door.user_location, sizeof door.user_location, "Elsewhere");
        door.user_security = 0;
        door.user_times_called = 124;
        std::snprintf(door.user_last_call_date, sizeof door.user_last_call_date, "01-01-26");
        door.time_left = 30;
        door.user_rip = 1;
        std::snprintf(door.sysop_name, sizeof door.sysop_name, "New Sysop");
        std::snprintf(door.user_alias, sizeof door.user_alias, "jr");
        door.error_free_connect = 0;
        std::snprintf(door.login_time, sizeof door.login_time, "11:00");
        // Above 65535, so a value cut to 16 bits on the way out would show up as 4464.
        door.user_upload_kbytes = 70000;
        std::snprintf(door.user_comment, sizeof door.user_comment, "changed");
    });
    std::vector<std::string> expected = split_keeping_ends(original);
    const struct {
        int line;
        const char* text;
    } changes[] = {{4, "5"},       {10, "JANE ROE"}, {11, "Elsewhere"}, {15, "0"},  {16, "124"},
                   {17, "01-01-26"}, {18, "1800"},  {19, "30"},        {20, "RIP"}, {35, "New Sysop"},
                   {36, "JR"},     {38, "N"},       {44, "11:00"},     {48, "70000"}, {50, "changed"}};
    // Lines not listed in `changes` keep their original text in `expected`, so the loop below also
    // catches a write that spills into a neighbouring line.
    for (const auto& c : changes) expected[c.line - 1] = std::string(c.text) + "\r\n";
    const std::vector<std::string> got = split_keeping_ends(back);
    // Fatal, because the loop indexes `expected` with positions from `got`; a surplus line would
    // read past its end.
    ASSERT_EQ(got.size(), 52u);
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], expected[i]) << "line " << i + 1;
    EXPECT_STREQ(door.user_name, "JANE ROE");  // the field itself is converted
    EXPECT_STREQ(door.user_alias, "JR");
}

TEST_F(DropWrite, DoorSysPortSpeedAndGraphicsLines) {
    struct Case {
        const char* line5;
        uint32_t baud;      // at exit
        int16_t port;
        uint8_t rip, ansi;
        const char* line1;
        const char* line5_back;
        const char* line20;
    };
    const Case cases[] = {
        {"Y", 19200, 0, 0, 1, "COM1:", "Y", "GR"},      {"N", 38400, 1, 0, 0, "COM2:", "N", "NG"},
        {"38400", 38400, 1, 1, 1, "COM2:", "38400", "RIP"}, {"38400", 9600, 3, 0, 1, "COM4:", "9600", "GR"},
        {"38400", 0, 1, 0, 1, "COM0:", "0", "GR"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> lines = split_keeping_ends(drop_fixture("door_sys_52.sys"));
        lines[4] = std::string(c.line5) + "\r\n";
        const std::string back = round_trip("DOOR.SYS", join(lines), [&] {
            door.baud = c.baud;
            door.port = c.port;
            door.user_rip = c.rip;
            door.user_ansi = c.ansi;
        });
        const std::vector<std::string> got = split_keeping_ends(back);
        ASSERT_EQ(got.size(), 52u);
        EXPECT_EQ(got[0], std::string(c.line1) + "\r\n") << c.line5 << " " << c.baud;
        EXPECT_EQ(got[4], std::string(c.line5_back) + "\r\n") << c.line5 << " " << c.baud;
        EXPECT_EQ(got[19], std::string(c.line20) + "\r\n") << c.line5;
    }
}

TEST_F(DropWrite, ShortDoorSys) {
    const std::string back = round_trip("DOOR.SYS", drop_fixture("door_sys_short.sys"), [] {
        door.baud = 0;
        door.user_ansi = 0;
        door.time_left = 12;
    });
    // The five lines are name, port, speed, minutes and graphics. A speed of 0 goes with -1 on the
    // port line, and the graphics letter is M without ANSI, where a later test with ANSI expects
    // G.
    EXPECT_EQ(back, "JANE DOE\r\n-1\r\n0\r\n12\r\nM\r\n");
}

TEST_F(DropWrite, ChainTxtFieldsChangedInTheDoor) {
    const std::string original = drop_fixture("chain_remote.txt");
    const std::string back = round_trip("CHAIN.TXT", original, [] {
        door.user_sex = 'F';
        door.user_security = 10;
        door.time_left = 30;
        door.baud = 0;
        door.port = 2;
        std::strcpy(door_kept_lines()[6], "Other BBS\n");  // line 22
    });
    std::vector<std::string> expected = split_keeping_ends(original);
    expected[5] = "F\r\n";
    expected[10] = "10\r\n";
    expected[14] = "0\r\n";
    expected[15] = "    1800.00\r\n";
    expected[19] = "KB\r\n";
    expected[20] = "3\r\n";
    expected[21] = "Other BBS\r\n";
    EXPECT_EQ(split_keeping_ends(back), expected);

    // A time longer than 16 bits of seconds is written in full.
    const std::string long_time = round_trip("CHAIN.TXT", original, [] { door.time_left = 1440; });
    // 1440 minutes * 60 = 86400 seconds, which is more than the 65535 that 16 bits can hold.
    EXPECT_EQ(split_keeping_ends(long_time)[15], "    86400.00\r\n");
}

TEST_F(DropWrite, SfdoorsFlagsAndOptionalLines) {
    const std::string original = drop_fixture("sfdoors_32.dat");
    const std::string back = round_trip("SFDOORS.DAT", original, [] {
        door.user_ansi = 0;
        door.sysop_next = 1;
        door.time_left = 10;
    });
    std::vector<std::string> expected = split_keeping_ends(original);
    expected[6] = "10\r\n";
    expected[9] = "FALSE\r\n";
    expected[16] = "TRUE\r\n";
    EXPECT_EQ(split_keeping_ends(back), expected);

    // Line 33 present, the rest missing: all seven optional lines go back,
    // the new ones ending as the file's lines do.
    std::string lf;
    // Cuts exactly two bytes from each line, which relies on the fixture ending every line in CR
    // LF.
    for (std::string line : split_keeping_ends(original)) lf += line.substr(0, line.size() - 2) + "\n";
    const std::string partial = round_trip("SFFILE.DAT", lf + "C:\\BBS\\\n", [] { door.user_rip = 1; });
    EXPECT_EQ(partial, lf + "C:\\BBS\\\nTRUE\nFALSE\n\n0\n0\n\n");
}

TEST_F(DropWrite, EveryLineKeepsTheLineEndItWasReadWith) {
    const std::string original = drop_fixture("door_sys_mixed_endings.sys");
    const std::string back = round_trip("DOOR.SYS", original, [] {
        door.time_left = 5;  // line 19, read with CR LF
        door.user_security = 7;  // line 15, read with CR LF
        door.user_times_called = 1;  // line 16, read with LF
    });
    std::vector<std::string> expected = split_keeping_ends(original);
    expected[14] = "7\r\n";
    expected[15] = "1\n";
    expected[17] = "300\n";
    expected[18] = "5\r\n";
    EXPECT_EQ(split_keeping_ends(back), expected);
}

TEST_F(DropWrite, AFieldTheDoorFilledBadlyStaysOneBoundedLine) {
    const std::string original = drop_fixture("chain_remote.txt");
    const std::string back = round_trip("CHAIN.TXT", original, [] {
        std::snprintf(door.user_alias, sizeof door.user_alias, "TWO\r\nLINES");
        // Without a NUL the field has no end of its own, so the writer must stop at the size of
        // the array. The expected line is exactly that many N's.
        std::memset(door.user_name, 'N', sizeof door.user_name);  // no NUL left
        // The literal is split because a hex escape takes in every hex digit that follows, and the
        // E of END is one.
        std::snprintf(door.user_password, sizeof door.user_password, "PW\x1a" "END");
    });
    std::vector<std::string> expected = split_keeping_ends(original);
    // A field is cut at its first CR, LF or Ctrl-Z, so text after it can neither start a new line
    // nor end the file early.
    expected[1] = "TWO\r\n";
    expected[2] = std::string(sizeof door.user_name, 'N') + "\r\n";
    expected[22] = "PW\r\n";
    EXPECT_EQ(split_keeping_ends(back), expected);
}

TEST_F(DropWrite, WrittenWithoutAReadTheTableAloneIsUsed) {
    dir.write("DOOR.SYS", "old\r\n");
    // The kind and the path are what a read would have left behind; here they are set by hand, and
    // no lines from a file have been kept.
    door.drop_file_kind = DROP_DOOR_SYS_SHORT;
    drop_set_found_path("DOOR.SYS");
    std::snprintf(door.user_name, sizeof door.user_name, "Jane");
    door.baud = 2400;
    door.port = 0;
    door.time_left = 30;
    door.user_ansi = 1;
    drop_write_back();
    // Port 0 is written as 1, and nothing of the old content remains.
    EXPECT_EQ(dir.read("DOOR.SYS"), "Jane\r\n1\r\n2400\r\n30\r\nG\r\n");
}

TEST_F(DropWrite, FormatsThatAreNotRewrittenAreLeftAlone) {
    const struct {
        const char* name;
        const char* fixture;
    } cases[] = {{"DORINFO1.DEF", "dorinfo_com0.def"}, {"CALLINFO.BBS", "callinfo.bbs"}, {"DOOR32.SYS", "door32_lf.sys"}};
    for (const auto& c : cases) {
        const std::string original = drop_fixture(c.fixture);
        // The time is changed on purpose: a file rewritten with identical values could not be told
        // from one left alone.
        EXPECT_EQ(round_trip(c.name, original, [] { door.time_left = 1; }), original) << c.name;
    }
    const uint8_t kinds[] = {DROP_NONE, DROP_CUSTOM, DROP_EXITINFO_SHORT, DROP_EXITINFO_FULL};
    for (uint8_t kind : kinds) {
        dir.write("CHAIN.TXT", "x\r\n");
        // The file name is that of a format which is written back, so only the kind set here can
        // be what keeps the file from being touched.
        door.drop_file_kind = kind;
        drop_set_found_path("CHAIN.TXT");
        drop_write_back();
        // The cast makes the message show a number; a uint8_t would be streamed as a character.
        EXPECT_EQ(dir.read("CHAIN.TXT"), "x\r\n") << int(kind);
    }
}

// Names beginning with a dot are included, so a temporary file left beside the drop file would
// show. The order is unspecified, which does not matter to callers expecting a single name.
std::vector<std::string> listing(const std::string& path) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path)) names.push_back(entry.path().filename());
    return names;
}

// A door killed while it wrote the drop file back may have left its new
// file beside it: the next session's write-back clears that away, and
// nothing else.
TEST_F(DropWrite, AWriteBackClearsWhatAKilledWriteBackLeftBesideTheDropFile) {
    dir.write("node/DOOR.SYS", drop_fixture("door_sys_52.sys"));
    const std::string left = leave_killed_rewrite(dir.file("node/DOOR.SYS"), "half a file");
    // An empty name would turn the later checks on "node/" + left into checks on the directory
    // itself.
    ASSERT_FALSE(left.empty());
    // One more, of two rewrites that met; and another file's.
    dir.write("node/.DOOR.SYS.k1ll3d", "half a file");
    // Differs from the file above only in the drop file it is named after, so it shows that
    // clearing goes by that name and not by the suffix.
    dir.write("node/.CHAIN.TXT.k1ll3d", "another file's");
    for (const char* left : {"node/.DOOR.SYS.k1ll3d", "node/.CHAIN.TXT.k1ll3d"})  // left by an earlier run
        std::filesystem::last_write_time(dir.file(left), std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    ASSERT_EQ(read_as("node/DOOR.SYS", drop_fixture("door_sys_52.sys")), DROP_DOOR_SYS_LONG);
    EXPECT_TRUE(dir.exists("node/" + left));  // reading the file leaves it alone
    door.time_left = 7;
    drop_write_back();
    std::istringstream lines(dir.read("node/DOOR.SYS"));
    std::string line;
    for (int i = 0; i < 19; ++i) std::getline(lines, line);
    EXPECT_EQ(line.substr(0, line.find('\r')), "7");  // the minutes left
    EXPECT_FALSE(dir.exists("node/" + left));
    EXPECT_FALSE(dir.exists("node/.DOOR.SYS.k1ll3d"));
    EXPECT_TRUE(dir.exists("node/.CHAIN.TXT.k1ll3d"));
}

TEST_F(DropWrite, NewFileReplacesTheOldOneWithItsPermissions) {
    dir.write("node/DOOR.SYS", drop_fixture("door_sys_52.sys"));
    ASSERT_EQ(chmod(dir.file("node/DOOR.SYS").c_str(), 0640), 0);
    struct stat before {};
    ASSERT_EQ(stat(dir.file("node/DOOR.SYS").c_str(), &before), 0);
    read_as("node/DOOR.SYS", drop_fixture("door_sys_52.sys"));
    // Set again after read_as(), which is handed the content as well, so that the mode under test
    // is certain at the moment of the write-back.
    ASSERT_EQ(chmod(dir.file("node/DOOR.SYS").c_str(), 0640), 0);
    door.time_left = 20;
    drop_write_back();
    struct stat after {};
    ASSERT_EQ(stat(dir.file("node/DOOR.SYS").c_str(), &after), 0);
    // The mask drops the file type bits from st_mode and leaves the permissions.
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_NE(after.st_ino, before.st_ino);  // a new file took the old one's place
    // The drop file is alone in its directory, so the temporary file used for the replacement is
    // gone.
    EXPECT_EQ(listing(dir.file("node")), std::vector<std::string>{"DOOR.SYS"});
    EXPECT_NE(dir.read("node/DOOR.SYS").find("\r\n20\r\n"), std::string::npos);
}

TEST_F(DropWrite, ThroughASymbolicLinkTheFileItNamesIsReplaced) {
    dir.write("real/DOOR.SYS", drop_fixture("door_sys_52.sys"));
    std::filesystem::create_directories(dir.file("node"));
    std::filesystem::create_symlink(dir.file("real/DOOR.SYS"), dir.file("node/DOOR.SYS"));
    // The steps of a read are done by hand here, because the file must be reached through the link
    // made above.
    fresh();
    std::snprintf(door.drop_file_path, sizeof door.drop_file_path, "node/DOOR.SYS");
    drop_read();
    ASSERT_EQ(door.drop_file_kind, DROP_DOOR_SYS_LONG);
    door.time_left = 20;
    drop_write_back();
    // Replacing the path as given would have put a plain file where the link was and left the real
    // file with its old content.
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("node/DOOR.SYS")));
    EXPECT_NE(dir.read("real/DOOR.SYS").find("\r\n20\r\n"), std::string::npos);
}

TEST_F(DropWrite, ADirectoryThatRefusesNewFilesGetsTheFileRewrittenInPlace) {
    read_as("node/DOOR.SYS", drop_fixture("door_sys_52.sys"));
    struct stat before {};
    ASSERT_EQ(stat(dir.file("node/DOOR.SYS").c_str(), &before), 0);
    // The file must be writable for others, since the child below runs as a user who does not own
    // it.
    ASSERT_EQ(chmod(dir.file("node/DOOR.SYS").c_str(), 0666), 0);
    // Without write permission on the directory no file can be created in it or renamed into it,
    // while existing files can still be opened for writing.
    ASSERT_EQ(chmod(dir.file("node").c_str(), 0555), 0);
    door.time_left = 20;
    if (geteuid() == 0) {
        // Directory permissions do not bind the superuser: the write-back
        // runs as an ordinary user in a child process.
        ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
        // The child gets a copy of `door` and of what was read, so it can write back without
        // reading again, and its change of user does not touch the test process.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The group goes first: once the user has been changed, the process may no longer
            // change its group. _exit() keeps the child from running the test program's own exit
            // handlers.
            if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
            drop_write_back();
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), 0);
    } else {
        drop_write_back();
    }
    // Write permission is restored so that the directory can be emptied again after the test.
    chmod(dir.file("node").c_str(), 0755);
    struct stat after {};
    ASSERT_EQ(stat(dir.file("node/DOOR.SYS").c_str(), &after), 0);
    // The same inode shows that the content was written into the existing file and no new one took
    // its place.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(listing(dir.file("node")), std::vector<std::string>{"DOOR.SYS"});
    EXPECT_NE(dir.read("node/DOOR.SYS").find("\r\n20\r\n"), std::string::npos);
}

TEST_F(DropWrite, AFileThatCannotBeWrittenIsSkippedSilently) {
    read_as("node/DOOR.SYS", drop_fixture("door_sys_52.sys"));
    std::filesystem::remove_all(dir.file("node"));
    drop_write_back();
    // The write-back must not create the missing directory again.
    EXPECT_FALSE(dir.exists("node"));

    // A directory put in the file's place is not touched.
    read_as("DOOR.SYS", drop_fixture("door_sys_52.sys"));
    std::filesystem::remove(dir.file("DOOR.SYS"));
    std::filesystem::create_directories(dir.file("DOOR.SYS"));
    drop_write_back();
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("DOOR.SYS")));
}

TEST_F(DropWrite, OddFilesThatWereReadGoBackReadableAndUnchanged) {
    // A fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 random(11);
    auto noise = [&random](size_t count) {
        std::string text(count, '\0');
        for (char& c : text) {
            c = static_cast<char>(random());
            // A line break or Ctrl-Z in the noise would split the line or end the file. Other
            // control bytes, NUL among them, stay in.
            if (c == '\n' || c == '\r' || c == '\x1a') c = 'q';
        }
        return text;
    };
    std::vector<std::string> door_sys = split_keeping_ends(drop_fixture("door_sys_52.sys"));
    door_sys[2] = noise(500) + "\r\n";      // kept line 3, far longer than a slot
    // The explicit length keeps the NUL inside the name, and this line ends in a bare LF among
    // lines with CR LF.
    door_sys[9] = std::string("JO\0HN", 5) + "\n";
    door_sys[22] = noise(90) + "\r\n";      // line 23
    door_sys[49] = std::string(400, 'c') + "\r\n";
    std::vector<std::string> chain = split_keeping_ends(drop_fixture("chain_remote.txt"));
    chain[1] = noise(200) + "\r\n";
    chain[4] = "\r\r\n";
    const struct {
        const char* name;
        std::string content;
    } cases[] = {{"DOOR.SYS", join(door_sys)}, {"CHAIN.TXT", join(chain)}, {"SFDOORS.DAT", drop_fixture("sfdoors_32.dat") + noise(3000)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const uint8_t kind = read_as(c.name, c.content);
        ASSERT_NE(kind, DROP_NONE);
        // Copied because the next read fills `door` afresh. The name must come out the same from
        // the rewritten file as from the odd one.
        const std::string name_read = door.user_name;
        drop_write_back();
        const std::string first = dir.read(c.name);
        EXPECT_EQ(read_as(c.name, first), kind);
        EXPECT_EQ(door.user_name, name_read);
        drop_write_back();
        // The first write-back may tidy the file, for instance by shortening lines; from then on
        // reading and writing must change nothing more.
        EXPECT_EQ(dir.read(c.name), first);
    }
}

}  // namespace
