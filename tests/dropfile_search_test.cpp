// Finding the drop file: names, directories and the newest-file rule.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <ctime>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "door/core/door_control.h"
#include "door/core/startup.h"
#include "door/dropfile/dropfile.h"
#include "tests/support/drop_file_test.h"

namespace {

// File times are kept in DOS form, to two seconds; every stamp used here is even.
constexpr time_t BASE_TIME = 1700000000;

// Sets access and modification time alike, to the whole second. A failed assertion here leaves
// only this helper: the test is marked failed but runs on, so later mismatches may stem from a
// wrong stamp.
void set_mtime(const std::string& path, time_t when) {
    struct timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// The tests lay out files with put, set fields of door, then run drop_read or the search functions
// directly. They count on dir being the current directory, because a file put at its top is found
// under ".\\".
class DropSearch : public DropFileTest {
protected:
    // The stamp has to follow the write, since writing would set the time anew. Files put without
    // a time share BASE_TIME, so between them age decides nothing.
    void put(const std::string& name, const std::string& content, time_t when = BASE_TIME) {
        dir.write(name, content);
        set_mtime(dir.file(name), when);
    }
    void set_path(const std::string& path) { str_copy(door.drop_file_path, path); }
    // N is deduced from the array, so the copy is bounded by the field's own size and always
    // terminated. A plain pointer does not compile here.
    template <size_t N>
    static void str_copy(char (&field)[N], const std::string& text) {
        std::snprintf(field, N, "%s", text.c_str());
    }
};

TEST_F(DropSearch, NamesTheNodesDorinfoFile) {
    struct Case {
        uint16_t node;
        const char* name;
    };
    // Nodes 0 to 9 give their digit and 10 to 35 a capital letter: node 12 is the third letter, C,
    // and 35 is Z. Node 36 gets a small z, and the larger numbers tried here fall back to 1.
    const Case cases[] = {{0, "DORINFO0.DEF"}, {1, "DORINFO1.DEF"}, {7, "DORINFO7.DEF"}, {9, "DORINFO9.DEF"},
                          {10, "DORINFOA.DEF"}, {12, "DORINFOC.DEF"}, {35, "DORINFOZ.DEF"}, {36, "DORINFOz.DEF"},
                          {40, "DORINFO1.DEF"}, {65535, "DORINFO1.DEF"}};
    for (const Case& c : cases) {
        door.node_number = c.node;
        door.drop_file_kind = 0;
        // No drop file exists yet, so this shows that the node's name is built even when the
        // search finds nothing.
        drop_read();
        EXPECT_STREQ(drop_view().dorinfo_node_name, c.name) << c.node;
        // Slot 1 of the shared name list follows the node number as of the last drop_read. Code
        // that passes DROP_FILE_NAMES straight to the search functions therefore depends on that
        // earlier call.
        EXPECT_STREQ(DROP_FILE_NAMES[1], c.name) << c.node;
    }
    door.node_number = 12;
    put("DORINFOC.DEF", drop_fixture("dorinfo_com2.def"));
    // A hundred seconds is far beyond the ten-second margin, so by age alone this file would win.
    // The port tells which one was really read: it counts from zero, so COM2 gives 1.
    put("DORINFO1.DEF", drop_fixture("dorinfo_com0.def"), BASE_TIME + 100);
    drop_read();
    EXPECT_EQ(door.drop_file_kind, DROP_DORINFO);
    EXPECT_STREQ(drop_view().drop_found_path, ".\\DORINFOC.DEF");
    EXPECT_EQ(door.port, 1);  // the COM2 file, not the newer DORINFO1.DEF
}

// Some BBSes name the DORINFO file of node 10 DORINFO0.DEF and of node 11
// and up DORINFOa.DEF, DORINFOb.DEF and so on; the node's usual name still
// comes first, and letter case aside node 11's DORINFOa.DEF is node 10's
// DORINFOA.DEF.
TEST_F(DropSearch, NodesAboveNineAlsoFindTheOtherDorinfoName) {
    struct Case {
        uint16_t node;
        // Must not be empty, because the trace message takes the first entry's name.
        std::vector<std::pair<const char*, time_t>> files;
        const char* found;  // nullptr: none
    };
    // The second name runs from small a at node 11, so node 12 has b and node 36 has z, which is
    // also its usual name. Nodes 9 and 37 sit just outside the range and must not pick up
    // DORINFO0.DEF.
    const Case cases[] = {
        {10, {{"DORINFO0.DEF", BASE_TIME}}, ".\\DORINFO0.DEF"},
        {11, {{"DORINFOa.DEF", BASE_TIME}}, ".\\DORINFOa.DEF"},
        {12, {{"DORINFOb.DEF", BASE_TIME}}, ".\\DORINFOb.DEF"},
        {36, {{"DORINFOz.DEF", BASE_TIME}}, ".\\DORINFOz.DEF"},
        // Node 36's own name comes before an older DORINFO1.DEF (another
        // caller's), and before a newer one, as every node's own name does.
        {36, {{"DORINFOz.DEF", BASE_TIME}, {"DORINFO1.DEF", BASE_TIME - 1000}}, ".\\DORINFOz.DEF"},
        {36, {{"DORINFOz.DEF", BASE_TIME}, {"DORINFO1.DEF", BASE_TIME + 100}}, ".\\DORINFOz.DEF"},
        {36, {{"DORINFO1.DEF", BASE_TIME}}, ".\\DORINFO1.DEF"},
        {11, {{"DORINFOB.DEF", BASE_TIME}, {"DORINFOA.DEF", BASE_TIME + 100}}, ".\\DORINFOB.DEF"},
        {10, {{"DORINFOA.DEF", BASE_TIME}, {"DORINFO0.DEF", BASE_TIME + 100}}, ".\\DORINFOA.DEF"},
        {9, {{"DORINFO0.DEF", BASE_TIME}}, nullptr},
        {37, {{"DORINFO0.DEF", BASE_TIME}}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.node) + " " + c.files.front().first);
        // Names match in any letter case, so a leftover would spoil later cases: node 12's
        // DORINFOb.DEF would pass for node 11's own DORINFOB.DEF.
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) std::filesystem::remove(entry);
        for (const auto& [name, when] : c.files) put(name, drop_fixture("dorinfo_com2.def"), when);
        // The reset comes before the node number is set, so it cannot undo that setting.
        door_reset_runtime();
        door.node_number = c.node;
        drop_read();
        if (c.found == nullptr) {
            EXPECT_EQ(door.drop_file_kind, DROP_NONE);
            continue;
        }
        EXPECT_EQ(door.drop_file_kind, DROP_DORINFO);
        EXPECT_STREQ(drop_view().drop_found_path, c.found);
        EXPECT_EQ(door.port, 1);
    }
}

TEST_F(DropSearch, APathToAFileIsRecognisedByItsName) {
    struct Case {
        const char* name;
        const char* fixture;
        uint8_t kind;
    };
    // The name alone picks the format: any letter case will do, DORINFO may be followed by another
    // character, and text may stand before DOOR.SYS or CHAIN.TXT.
    const Case cases[] = {
        {"DORINFO3.DEF", "dorinfo_com0.def", DROP_DORINFO},  // whatever the node number
        {"dorinfox.def", "dorinfo_com0.def", DROP_DORINFO},
        {"MYDOOR.SYS", "door_sys_52.sys", DROP_DOOR_SYS_LONG},
        {"door.sys", "door_sys_52.sys", DROP_DOOR_SYS_LONG},
        {"NODE1CHAIN.TXT", "chain_remote.txt", DROP_CHAIN_TXT},
        {"SFMESS.DAT", "sfdoors_32.dat", DROP_SFDOORS},
        {"CallInfo.Bbs", "callinfo.bbs", DROP_CALLINFO},
        {"DOOR32.SYS", "door32_lf.sys", DROP_DOOR32_SYS},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh directory for each case keeps the files apart and makes the expected found
        // directory differ every time, so a value left from the case before cannot pass.
        const std::string sub = "b" + std::to_string(index++);
        put(sub + "/" + c.name, drop_fixture(c.fixture));
        door.drop_file_kind = 0;
        set_path(dir.file(sub + "/" + c.name));
        drop_read();
        EXPECT_EQ(door.drop_file_kind, c.kind);
        // A path that names the file itself is reported exactly as given, while the directory
        // loses its last separator.
        EXPECT_STREQ(drop_view().drop_found_path, door.drop_file_path);
        EXPECT_EQ(std::string(drop_view().drop_found_dir), dir.file(sub));
    }
}

TEST_F(DropSearch, FoundDirectoryIsThePartBeforeTheLastSeparatorOfEitherKind) {
    put("bbs/node1/DOOR.SYS", drop_fixture("door_sys_52.sys"));
    const struct {
        const char* path;
        const char* dir;
    } cases[] = {{"bbs/node1/DOOR.SYS", "bbs/node1"}, {"bbs\\node1\\door.sys", "bbs\\node1"},
                 {"bbs\\node1/DOOR.SYS", "bbs\\node1"}, {"C:bbs\\node1\\DOOR.SYS", "C:bbs\\node1"}};
    // All four spellings must open the single file put above, despite backslashes, small letters
    // or a drive prefix. The directory keeps the separators as typed: "bbs\\node1/DOOR.SYS" is cut
    // at the slash and leaves "bbs\\node1".
    for (const auto& c : cases) {
        door.drop_file_kind = 0;
        set_path(c.path);
        drop_read();
        EXPECT_EQ(door.drop_file_kind, DROP_DOOR_SYS_LONG) << c.path;
        EXPECT_STREQ(drop_view().drop_found_dir, c.dir) << c.path;
    }
    put("DOOR.SYS", drop_fixture("door_sys_52.sys"));
    set_path("DOOR.SYS");
    drop_read();
    EXPECT_STREQ(drop_view().drop_found_dir, "");  // the current directory
}

// The door's own directory may hold a drop file left from an earlier
// caller's session: a path that was given and holds none must not be made
// good from there. The environment's directories are still searched.
TEST_F(DropSearch, AGivenPathThatHoldsNoDropFileIsNotMadeGoodFromTheCurrentDirectory) {
    put("bbs/NOTES.TXT", "notes\r\n");
    // This is the decoy: a valid drop file in the current directory that the search must leave
    // alone while a path is given.
    put("DOOR.SYS", drop_fixture("door_sys_52.sys"));
    const std::string paths[] = {
        dir.file("bbs/NOTES.TXT"),  // an existing file of no drop-file name
        dir.file("node7"),          // a directory that is not there
        dir.file("bbs"),            // a directory without a drop file
        dir.file(std::string(70, 'n') + "/DOOR.SYS"),
    };
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        door.drop_file_kind = 0;
        set_path(path);
        drop_read();
        EXPECT_EQ(door.drop_file_kind, DROP_NONE);
    }
    put("ra/CHAIN.TXT", drop_fixture("chain_remote.txt"));
    // The same bad path now succeeds through RA, so only the current directory is ruled out, not
    // the rest of the search.
    env.values["RA"] = dir.file("ra");
    door.drop_file_kind = 0;
    set_path(dir.file("bbs/NOTES.TXT"));
    drop_read();
    EXPECT_EQ(door.drop_file_kind, DROP_CHAIN_TXT);
    EXPECT_EQ(std::string(drop_view().drop_found_path), dir.file("ra") + "\\CHAIN.TXT");
}

// Drop files deep in a file system: the whole path is used, however long.
TEST_F(DropSearch, APathOfAnyLengthIsUsedWhole) {
    std::string deep;
    while (deep.size() < 3900) deep += std::string(200, 'd') + "/";
    // Each piece is 201 characters, and the loop stops after twenty of them, at 4020. The
    // 200-character names stay below the 255-byte limit Linux file systems commonly set for one
    // name.
    put(deep + "DOOR.SYS", drop_fixture("door_sys_52.sys"));
    for (const std::string& path : {dir.file(deep + "DOOR.SYS"), dir.file(deep)}) {
        SCOPED_TRACE(path.size());
        // Guards the test's own setup: a long temporary directory could push the path past the
        // field, and the twenty spare characters leave room for a file name to be joined on.
        ASSERT_LT(path.size(), static_cast<size_t>(DOOR_PATH_SIZE) - 20);
        door.drop_file_kind = 0;
        set_path(path);
        drop_read();
        EXPECT_EQ(door.drop_file_kind, DROP_DOOR_SYS_LONG);
    }
    // The directory already ends in a slash, so no backslash is put between it and the name.
    EXPECT_EQ(std::string(drop_view().drop_found_path), dir.file(deep) + "DOOR.SYS");
}

TEST_F(DropSearch, ADirectoryPathIsSearchedFirstAndNamesAreFoundInAnyCase) {
    put("node4/door.sys", drop_fixture("door_sys_52.sys"));
    // A thousand seconds newer, yet it loses: ages are not compared between the given directory
    // and the current one.
    put("DORINFO1.DEF", drop_fixture("dorinfo_com0.def"), BASE_TIME + 1000);
    set_path(dir.file("node4"));
    drop_read();
    EXPECT_EQ(door.drop_file_kind, DROP_DOOR_SYS_LONG);
    EXPECT_EQ(std::string(drop_view().drop_found_dir), dir.file("node4"));
    // The name comes back as the search list spells it, not as door.sys on disk.
    EXPECT_EQ(std::string(drop_view().drop_found_path), dir.file("node4") + "\\DOOR.SYS");
}

TEST_F(DropSearch, NewerFileWinsOnlyWhenMoreThanTenSecondsNewer) {
    struct Case {
        const char* what;
        time_t exitinfo;
        time_t dorinfo;
        int slot;
    };
    // Ten seconds exactly is still a tie, which the earlier slot wins. The next case uses twelve,
    // not eleven, because an odd second would be lost in the two-second file times.
    const Case cases[] = {
        {"same time", BASE_TIME, BASE_TIME, 0},
        {"DORINFO1.DEF ten seconds newer", BASE_TIME, BASE_TIME + 10, 0},
        {"DORINFO1.DEF twelve seconds newer", BASE_TIME, BASE_TIME + 12, 1},
        {"EXITINFO.BBS newer", BASE_TIME + 100, BASE_TIME, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        put("EXITINFO.BBS", std::string(476, '\0'), c.exitinfo);
        put("DORINFO1.DEF", drop_fixture("dorinfo_com0.def"), c.dorinfo);
        char found[DOOR_PATH_SIZE] = {};
        // The result is the index in the name list, and found receives the directory joined to the
        // name.
        EXPECT_EQ(drop_pick_newest(DROP_FILE_NAMES, DROP_FILE_NAME_COUNT, found, ".\\"), c.slot);
        EXPECT_STREQ(found, c.slot == 0 ? ".\\EXITINFO.BBS" : ".\\DORINFO1.DEF");
    }
}

TEST_F(DropSearch, NodeDorinfoKeepsThePlainDorinfoFromBeingExamined) {
    door.node_number = 2;
    drop_read();  // builds the node's name
    put("DORINFO2.DEF", drop_fixture("dorinfo_com2.def"), BASE_TIME);
    put("DORINFO1.DEF", drop_fixture("dorinfo_com0.def"), BASE_TIME + 100);
    char found[DOOR_PATH_SIZE] = {};
    EXPECT_EQ(drop_pick_newest(DROP_FILE_NAMES, DROP_FILE_NAME_COUNT, found, ""), 1);
    EXPECT_STREQ(found, "DORINFO2.DEF");
    // A later format that is newer still wins over it.
    put("DOOR.SYS", drop_fixture("door_sys_52.sys"), BASE_TIME + 12);
    // DOOR.SYS is 12 seconds newer than DORINFO2.DEF but 88 older than DORINFO1.DEF. It can win
    // slot 5 only because DORINFO1.DEF is not in the comparison at all.
    EXPECT_EQ(drop_pick_newest(DROP_FILE_NAMES, DROP_FILE_NAME_COUNT, found, ""), 5);
}

TEST_F(DropSearch, FirstDirectoryWithAnyCandidateWins) {
    put("DOOR.SYS", drop_fixture("door_sys_52.sys"), BASE_TIME);
    // Newer by 5000 seconds, but in a later directory: the search ends at the first directory
    // holding a candidate and never weighs this one.
    put("ra/EXITINFO.BBS", std::string(476, '\0'), BASE_TIME + 5000);
    env.values["RA"] = dir.file("ra");
    char found[DOOR_PATH_SIZE] = {};
    char found_dir[DOOR_PATH_SIZE] = {};
    EXPECT_EQ(drop_find_file(DROP_FILE_NAMES, DROP_FILE_NAME_COUNT, found, found_dir), 5);
    EXPECT_STREQ(found_dir, ".\\");
    EXPECT_STREQ(found, ".\\DOOR.SYS");
}

TEST_F(DropSearch, EnvironmentDirectoriesAreTriedInTheirOrder) {
    put("quick/CHAIN.TXT", drop_fixture("chain_remote.txt"), BASE_TIME);
    put("bbs/DOOR.SYS", drop_fixture("door_sys_52.sys"), BASE_TIME + 5000);
    put("pcb/readme", "not a drop file");
    env.values["BBS"] = dir.file("bbs");
    env.values["PCB"] = dir.file("pcb");
    env.values["QUICK"] = dir.file("quick/");
    char found[DOOR_PATH_SIZE] = {};
    char found_dir[DOOR_PATH_SIZE] = {};
    // QUICK is tried before BBS, so its CHAIN.TXT in slot 3 wins although the DOOR.SYS under BBS
    // is 5000 seconds newer. The directory comes back with its trailing slash, as the variable
    // gave it.
    EXPECT_EQ(drop_find_file(DROP_FILE_NAMES, DROP_FILE_NAME_COUNT, found, found_dir), 3);
    EXPECT_EQ(std::string(found_dir), dir.file("quick/"));
    EXPECT_EQ(std::string(found), dir.file("quick/CHAIN.TXT"));

    // Without a found-directory buffer the search still finds the file.
    env.values.erase("QUICK");
    EXPECT_EQ(drop_find_file(DROP_FILE_NAMES, DROP_FILE_NAME_COUNT, found, nullptr), 5);
    EXPECT_EQ(std::string(found), dir.file("bbs") + "\\DOOR.SYS");
}

TEST_F(DropSearch, OneNameListFindsACustomFile) {
    put("bbs/custom.dat", "JOHN\r\n");
    set_path(dir.file("bbs"));
    const char* names[] = {"CUSTOM.DAT"};
    char found[DOOR_PATH_SIZE] = {};
    // The index refers to the list passed in, so a list of one gives 0 on success and -1 when
    // nothing matches.
    EXPECT_EQ(drop_find_file(names, 1, found, nullptr), 0);
    EXPECT_EQ(std::string(found), dir.file("bbs") + "\\CUSTOM.DAT");
    const char* missing[] = {"OTHER.DAT"};
    EXPECT_EQ(drop_find_file(missing, 1, found, nullptr), -1);
}

TEST_F(DropSearch, CandidatesThatAreNotReadableFilesOrTooLongAreSkipped) {
    // A new directory carries the current time, far later than BASE_TIME, so if it counted as a
    // candidate it would beat CHAIN.TXT on age.
    std::filesystem::create_directories(dir.file("DOOR.SYS"));  // a directory of that name
    put("CHAIN.TXT", drop_fixture("chain_remote.txt"));
    char found[DOOR_PATH_SIZE] = {};
    EXPECT_EQ(drop_pick_newest(DROP_FILE_NAMES, DROP_FILE_NAME_COUNT, found, ".\\"), 3);

    // A directory whose joined path would not fit a Linux path finds nothing.
    const std::string deep = std::string(DOOR_PATH_SIZE - 8, 'd');
    // Only 8 characters of room remain, while even DOOR.SYS needs 8 plus a separator and the
    // terminator. Such a name must be skipped rather than cut short.
    EXPECT_EQ(drop_pick_newest(DROP_FILE_NAMES, DROP_FILE_NAME_COUNT, found, deep.c_str()), -1);
    EXPECT_EQ(drop_pick_newest(DROP_FILE_NAMES, DROP_FILE_NAME_COUNT, found, "nowhere"), -1);
}

TEST_F(DropSearch, NothingFoundLeavesNoDropFile) {
    set_path(dir.file("node1/DOOR.SYS"));
    drop_read();
    EXPECT_EQ(door.drop_file_kind, DROP_NONE);
    // Looking for a file must not create it.
    EXPECT_FALSE(dir.exists("node1/DOOR.SYS"));
}

}  // namespace
