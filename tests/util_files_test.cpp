#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "door/util/files.h"
#include "platform/files.h"
#include "platform/testing/failing_file_calls.h"
#include "tests/support/temp_dir.h"

namespace {

// A fresh temporary directory that is the working directory for the test.
class TempDirTest : public ::testing::Test {
protected:
    // Writes a file of the test directory, creating its directories; most
    // tests only need it to be there.
    void write_file(const std::string& path, const std::string& content = "x") const { dir.write(path, content); }
    // A failing getcwd gives the empty string, which then fails the comparison with an absolute
    // path instead of passing a null pointer on.
    static std::string cwd() {
        char buffer[4096];
        return getcwd(buffer, sizeof buffer) != nullptr ? buffer : "";
    }
    // Calendar time of a local date and time.
    static time_t local_time(int year, int month, int day, int hour, int minute, int second) {
        struct tm fields {};
        // The C library counts years from 1900 and months from 0, so March 1996 is stored as 96
        // and 2.
        fields.tm_year = year - 1900;
        fields.tm_mon = month - 1;
        fields.tm_mday = day;
        fields.tm_hour = hour;
        fields.tm_min = minute;
        fields.tm_sec = second;
        // A negative value lets mktime work out whether summer time applies to the date; with 0, a
        // summer date would come out an hour off in zones that use it.
        fields.tm_isdst = -1;
        return std::mktime(&fields);
    }
    // Sets access and modification time together, in whole seconds. A failing ASSERT here returns
    // from this helper alone: the test is marked as failed but its body goes on.
    static void set_mtime(const std::string& path, time_t when) {
        struct utimbuf times {when, when};
        ASSERT_EQ(utime(path.c_str(), &times), 0);
    }

    // Built together with the fixture object, so the directory is already there when a derived
    // SetUp starts writing files, and each test gets a new one.
    TempDir dir;
};

// --- path resolution ----------------------------------------------------

class ResolvePathTest : public TempDirTest {};

// Each part of a path that exists in another letter case must come back in the spelling on disk,
// and backslashes must come back as slashes.
TEST_F(ResolvePathTest, AcceptsDosSeparatorsDrivesAndAnyLetterCase) {
    write_file("data/games.dat");
    write_file("DOOR.SYS");
    write_file("Sub/Inner/file.txt");
    struct Case {
        std::string dos;
        std::string linux_path;
    };
    // A drive letter is dropped, and a drive with nothing after it means the current directory,
    // while the empty path stays empty. Doubled separators shrink to one, yet a trailing one is
    // kept: sub, two backslashes, inner, backslash gives Sub/Inner/.
    const Case cases[] = {
        {"data\\games.dat", "data/games.dat"},
        {"DATA\\GAMES.DAT", "data/games.dat"},
        {"data/games.dat", "data/games.dat"},
        {"door.sys", "DOOR.SYS"},
        {"C:door.sys", "DOOR.SYS"},
        {"sub\\INNER\\File.TXT", "Sub/Inner/file.txt"},
        {"sub\\\\inner\\", "Sub/Inner/"},
        {"data\\new.dat", "data/new.dat"},       // missing file: kept as written
        {"nodir\\DOOR.SYS", "nodir/DOOR.SYS"},   // nothing below a missing directory is looked up
        {".\\door.sys", "./DOOR.SYS"},
        {"C:", "."},
        {"", ""},
        {"c:" + dir.path() + "\\DATA\\Games.Dat", dir.path() + "/data/games.dat"},
        {"C:\\", "/"},
    };
    for (const auto& c : cases) EXPECT_EQ(plat_resolve_path(c.dos.c_str()), c.linux_path) << c.dos;
    EXPECT_EQ(plat_resolve_path(nullptr), "");
}

// Needs a file system that tells letter case apart, since otherwise the second write would land in
// the first file. "Mixed" matches neither name exactly, so byte order decides: 'M' (0x4D) sorts
// before 'm' (0x6D), whatever order the directory lists them in.
TEST_F(ResolvePathTest, ExactNameWinsAndOtherwiseTheChoiceIsStable) {
    write_file("MIXED", "upper");
    write_file("mixed", "lower");
    EXPECT_EQ(plat_resolve_path("mixed"), "mixed");
    EXPECT_EQ(plat_resolve_path("MIXED"), "MIXED");
    EXPECT_EQ(plat_resolve_path("Mixed"), "MIXED");  // first in byte order
}

// The names of a directory that has been still for a while are read once
// and looked up after that; whatever changes the directory (a name added,
// taken away, or the directory put back with another) is seen at the next
// look, and one that changed a moment ago is read again each time.
TEST_F(ResolvePathTest, NamesReadOnceStillFollowEveryChangeOfTheDirectory) {
    write_file("Data/Game1.Dat");
    write_file("Data/Game2.Dat");
    const time_t an_hour_ago = std::time(nullptr) - 3600;
    set_mtime(dir.file("Data"), an_hour_ago);
    EXPECT_EQ(plat_resolve_path("data/game1.dat"), "Data/Game1.Dat");
    EXPECT_EQ(plat_resolve_path("data/game2.dat"), "Data/Game2.Dat");
    EXPECT_EQ(plat_resolve_path("data/game3.dat"), "Data/game3.dat");

    write_file("Data/Game3.Dat");  // the directory changes now
    EXPECT_EQ(plat_resolve_path("data/game3.dat"), "Data/Game3.Dat");

    // A change within the clock tick of the last one leaves the
    // directory's time as it was: a directory that changed a moment ago is
    // read again at each look.
    struct stat before {};
    ASSERT_EQ(stat(dir.file("Data").c_str(), &before), 0);
    write_file("Data/Game4.Dat");
    const struct timespec same[2] = {before.st_mtim, before.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, dir.file("Data").c_str(), same, 0), 0);
    EXPECT_EQ(plat_resolve_path("data/game4.dat"), "Data/Game4.Dat");

    // Another directory by the same name, with the same time.
    set_mtime(dir.file("Data"), an_hour_ago);
    EXPECT_EQ(plat_resolve_path("data/game1.dat"), "Data/Game1.Dat");
    std::filesystem::rename(dir.file("Data"), dir.file("Old"));
    write_file("Data/GaMe1.DaT");
    set_mtime(dir.file("Data"), an_hour_ago);
    EXPECT_EQ(plat_resolve_path("data/game1.dat"), "Data/GaMe1.DaT");
}

TEST_F(ResolvePathTest, FopenReadsAndCreatesThroughDosPaths) {
    write_file("data/games.dat", "index");
    FILE* file = plat_fopen("DATA\\GAMES.DAT", "rb");
    ASSERT_NE(file, nullptr);
    // The zeroed buffer leaves a NUL behind the five bytes read, which the string comparison below
    // relies on.
    char buffer[16] = {};
    EXPECT_EQ(std::fread(buffer, 1, sizeof buffer, file), 5u);
    EXPECT_STREQ(buffer, "index");
    std::fclose(file);

    // The existing directory is matched without regard to case, but a file that is being created
    // keeps the case it was given, hence data/New.Dat.
    file = plat_fopen("Data\\New.Dat", "wb");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    EXPECT_TRUE(std::filesystem::exists("data/New.Dat"));
    EXPECT_EQ(plat_fopen(nullptr, "r"), nullptr);
    EXPECT_EQ(plat_fopen("", "r"), nullptr);
}

// Whatever stands where a file is expected, opening it for reading never
// waits and never gives a device, a pipe or a directory; what is read of a
// file ends at the bound.
TEST_F(ResolvePathTest, OnlyOrdinaryFilesAreOpenedForReadingAndNeverBeyondTheBound) {
    alarm(20);  // an open that waits for a pipe's writer ends the test here
    write_file("Data/Games.Dat", "0123456789");
    // Opening a pipe for reading normally blocks until some process opens it for writing, and no
    // process does so here.
    ASSERT_EQ(mkfifo("pipe", 0600), 0);
    std::filesystem::create_directory("adir");
    // The links show that the kind of the target counts, not that of the link. /dev/zero would
    // otherwise supply bytes without end.
    std::filesystem::create_symlink("/dev/zero", "zero");
    std::filesystem::create_symlink("pipe", "to_pipe");
    for (const char* name : {"pipe", "to_pipe", "zero", "/dev/null", "/dev/tty", "adir", "absent", ""}) {
        EXPECT_EQ(plat_fopen_read(name, 100), nullptr) << name;
        EXPECT_EQ(plat_open_regular(name, O_RDONLY), -1) << name;
        EXPECT_EQ(plat_open_regular(name, O_RDWR), -1) << name;
        // For file_access a result of 1 means refused and 0 means granted, so 1 is the counterpart
        // of the null pointer and the -1 above.
        EXPECT_EQ(file_access(name, 4), 1) << name;
    }
    // The file holds ten bytes and the bound is four, so the stream must deliver "0123" and then
    // report end of file as if the file stopped there.
    FILE* file = plat_fopen_read("DATA\\GAMES.DAT", 4);
    ASSERT_NE(file, nullptr);
    char buffer[16] = {};
    EXPECT_EQ(std::fread(buffer, 1, sizeof buffer, file), 4u);
    EXPECT_STREQ(buffer, "0123");
    EXPECT_EQ(std::fgetc(file), EOF);
    std::fclose(file);
    const int fd = plat_open_regular("data/games.dat", O_RDONLY);
    EXPECT_GE(fd, 0);
    // The descriptor handed out must be in ordinary blocking mode, so a caller sees no trace of a
    // non-blocking open.
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    close(fd);
    // Cancels the pending alarm, whose signal would otherwise end the whole test process during a
    // later test.
    alarm(0);
}

// --- directory search -----------------------------------------------------

class PlatFindTest : public TempDirTest {
protected:
    // The base SetUp runs first, then one entry of each kind the searches must tell apart is made:
    // upper and lower case names, a name without a dot, a dot file, a name too long for DOS,
    // directories and a pipe.
    void SetUp() override {
        TempDirTest::SetUp();
        for (const char* name : {"DORINFO1.DEF", "dorinfo2.def", "DORINFO.DEF", "README", ".hidden", "long_linux_name.tar.gz"})
            write_file(name);
        write_file("data/games.dat");
        std::filesystem::create_directory("subdir");
        ASSERT_EQ(mkfifo("pipe", 0600), 0);
    }

    // Returns the names in the order plat_find delivered them, so comparing the result also checks
    // the sorting.
    static std::vector<std::string> names(const char* pattern, uint16_t mask) {
        std::vector<PlatDirEntry> entries;
        plat_find(pattern, mask, entries);
        std::vector<std::string> result;
        for (const auto& entry : entries) result.push_back(entry.name);
        return result;
    }
};

TEST_F(PlatFindTest, WildcardsAndAttributeMask) {
    using Names = std::vector<std::string>;
    // The lists are in byte order: upper case comes before lower case, and '.' (0x2E) before '1'
    // (0x31), which puts DORINFO.DEF ahead of DORINFO1.DEF.
    const Names ordinary = {"DORINFO.DEF", "DORINFO1.DEF", "README", "dorinfo2.def", "long_linux_name.tar.gz"};
    const Names dorinfo = {"DORINFO.DEF", "DORINFO1.DEF", "dorinfo2.def"};
    struct Case {
        const char* pattern;
        uint16_t mask;
        Names expected;
    };
    const Case cases[] = {
        {"*.*", FA_ARCHIVE, ordinary},
        {"*", 0, ordinary},
        {"*.*", FA_ARCHIVE | FA_DIRECTORY,
         {"DORINFO.DEF", "DORINFO1.DEF", "README", "data", "dorinfo2.def", "long_linux_name.tar.gz", "subdir"}},
        {"*.*", FA_HIDDEN, {".hidden", "DORINFO.DEF", "DORINFO1.DEF", "README", "dorinfo2.def", "long_linux_name.tar.gz"}},
        {"*.*", FA_SYSTEM, {"DORINFO.DEF", "DORINFO1.DEF", "README", "dorinfo2.def", "long_linux_name.tar.gz", "pipe"}},
        {"DORINFO?.DEF", FA_ARCHIVE, dorinfo},
        {"dorinfo*.def", FA_ARCHIVE, dorinfo},
        {"*.DEF", FA_ARCHIVE, dorinfo},
        {"DORINFO1.DEF", FA_ARCHIVE, {"DORINFO1.DEF"}},
        {"readme.*", FA_ARCHIVE, {"README"}},
        {"?EADME", FA_ARCHIVE, {"README"}},
        {"??EADME", FA_ARCHIVE, {}},
        {"READM", FA_ARCHIVE, {}},
        {"*.gz", FA_ARCHIVE, {"long_linux_name.tar.gz"}},
        {"*.tar", FA_ARCHIVE, {}},
        {"DATA\\*.DAT", FA_ARCHIVE, {"games.dat"}},
        {"C:data\\GAMES.DAT", FA_ARCHIVE, {"games.dat"}},
        {"subdir", FA_ARCHIVE, {}},
        {"subdir", FA_DIRECTORY, {"subdir"}},
        {"nomatch.*", 0x37, {}},
        {"data\\", 0x37, {}},
        {"missing\\*.*", 0x37, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(names(c.pattern, c.mask), c.expected) << c.pattern << " mask " << c.mask;
}

TEST_F(PlatFindTest, EntryCarriesPathAttributesSizeAndDosTime) {
    write_file("data/RO.DAT", "12345");
    ASSERT_EQ(chmod("data/RO.DAT", 0444), 0);
    const time_t stamp = local_time(1996, 3, 5, 14, 7, 32);
    set_mtime("data/RO.DAT", stamp);

    std::vector<PlatDirEntry> entries;
    plat_find("data\\ro.dat", FA_ARCHIVE, entries);
    ASSERT_EQ(entries.size(), 1u);
    const PlatDirEntry& entry = entries[0];
    EXPECT_EQ(entry.name, "RO.DAT");
    // The path carries the directory and name as spelled on disk, not as typed in the pattern.
    EXPECT_EQ(entry.path, "data/RO.DAT");
    EXPECT_EQ(entry.attributes, FA_ARCHIVE | FA_READONLY);
    EXPECT_EQ(entry.size, 5u);
    EXPECT_EQ(entry.mtime, static_cast<int64_t>(stamp));
    // The date packs years since 1980 above bit 9, the month above bit 5 and the day below:
    // 1996-03-05 gives 16, 3 and 5, together 8293.
    EXPECT_EQ(entry.dos_date, (16 << 9) | (3 << 5) | 5);
    // Seconds are stored halved to fit five bits, so 14:07:32 is packed as 14, 7 and 16.
    EXPECT_EQ(entry.dos_time, (14 << 11) | (7 << 5) | 16);
}

TEST_F(PlatFindTest, TimesBefore1980AreHeldAtTheFirstDosDate) {
    set_mtime("README", local_time(1975, 6, 1, 12, 0, 0));
    std::vector<PlatDirEntry> entries;
    plat_find("README", FA_ARCHIVE, entries);
    ASSERT_EQ(entries.size(), 1u);
    // The year field starts at 1980 and cannot hold 1975, so the date becomes 1980-01-01 with year
    // 0, month 1 and day 1, and the time becomes midnight.
    EXPECT_EQ(entries[0].dos_date, (0 << 9) | (1 << 5) | 1);
    EXPECT_EQ(entries[0].dos_time, 0);
}

TEST_F(PlatFindTest, AttributesOfAPath) {
    // Starting with all bits set shows that the call replaces the value instead of adding bits to
    // it.
    uint16_t attributes = 0xFFFF;
    EXPECT_TRUE(plat_get_attributes("readme", attributes));
    EXPECT_EQ(attributes, FA_ARCHIVE);
    EXPECT_TRUE(plat_get_attributes("SUBDIR\\", attributes));
    EXPECT_EQ(attributes, FA_DIRECTORY);
    EXPECT_TRUE(plat_get_attributes(".hidden", attributes));
    EXPECT_EQ(attributes, FA_ARCHIVE | FA_HIDDEN);
    // Just the directory bit is compared, because the other attributes of the root depend on the
    // machine running the test.
    EXPECT_TRUE(plat_get_attributes("C:\\", attributes));
    EXPECT_EQ(attributes & FA_DIRECTORY, FA_DIRECTORY);
    // On failure the output is cleared to 0; it still held the root's attributes from the call
    // before.
    EXPECT_FALSE(plat_get_attributes("missing", attributes));
    EXPECT_EQ(attributes, 0);
}

// --- FindHandle searches ----------------------------------------------------

class FileFindTest : public TempDirTest {};

TEST_F(FileFindTest, NoMatchGivesNotFoundAndNoHandle) {
    // The pointer holds its own address, a recognisable non-null value that is not dereferenced.
    // It proves that a search without a match leaves the caller's handle variable alone.
    FindHandle* sentinel = reinterpret_cast<FindHandle*>(&sentinel);
    FindHandle* handle = sentinel;
    EXPECT_EQ(file_find_first("*.def", FA_ARCHIVE, &handle), RC_NOT_FOUND);
    EXPECT_EQ(handle, sentinel);
    EXPECT_EQ(file_find_first("*.def", FA_ARCHIVE, nullptr), RC_BAD_ARGUMENT);
}

TEST_F(FileFindTest, TwoMatchesReadReadThenNoMore) {
    write_file("DOOR.SYS", "abc");
    write_file("DORINFO1.DEF", "abcdef");
    FindHandle* handle = nullptr;
    ASSERT_EQ(file_find_first("DO*.*", FA_ARCHIVE, &handle), RC_OK);
    FileInfo info{};
    // Opening the search hands out no entry itself; the first read gives the first match. 'O'
    // sorts before 'R', so DOOR.SYS comes first.
    ASSERT_EQ(file_find_read(handle, &info), RC_OK);
    EXPECT_STREQ(info.name, "DOOR.SYS");
    EXPECT_EQ(info.size, 3u);
    EXPECT_EQ(info.attributes, FA_ARCHIVE);
    ASSERT_EQ(file_find_read(handle, &info), RC_OK);
    EXPECT_STREQ(info.name, "DORINFO1.DEF");
    EXPECT_EQ(info.size, 6u);
    EXPECT_EQ(file_find_read(handle, &info), RC_NO_MORE);
    // Reading again after the end must repeat the same answer, and the handle still has to be
    // closed afterwards.
    EXPECT_EQ(file_find_read(handle, &info), RC_NO_MORE);
    file_find_close(handle);
}

TEST_F(FileFindTest, LongNameIsCutToTwelveCharacters) {
    write_file("a_rather_long_linux_name.txt");
    FindHandle* handle = nullptr;
    ASSERT_EQ(file_find_first("*.txt", FA_ARCHIVE, &handle), RC_OK);
    FileInfo info;
    // The marker bytes make a missing terminator visible, which a zeroed structure would hide.
    std::memset(&info, '#', sizeof info);
    ASSERT_EQ(file_find_read(handle, &info), RC_OK);
    // Compares the whole 13-byte field, twelve characters and the NUL. The explicit lengths are
    // needed because a plain string conversion would stop at the NUL.
    EXPECT_EQ(std::string(info.name, sizeof info.name), std::string("a_rather_lon\0", 13));
    file_find_close(handle);
}

TEST_F(FileFindTest, ModificationTimeComesFromTheDosFields) {
    write_file("DOOR.SYS");
    // The odd second is what makes the test work: 45 is stored as 22 and comes back as 44, whereas
    // an even second could not tell the DOS fields from the file's own time.
    set_mtime("DOOR.SYS", local_time(2023, 11, 14, 9, 30, 45));
    FindHandle* handle = nullptr;
    ASSERT_EQ(file_find_first("door.sys", FA_ARCHIVE, &handle), RC_OK);
    FileInfo info{};
    ASSERT_EQ(file_find_read(handle, &info), RC_OK);
    file_find_close(handle);
    // DOS times count in two-second steps.
    EXPECT_EQ(info.modified, static_cast<int64_t>(local_time(2023, 11, 14, 9, 30, 44)));
}

TEST(DosTimeToTime, ReadsTheFieldsAsLocalTime) {
    const uint16_t date = (16 << 9) | (3 << 5) | 5;      // 1996-03-05
    const uint16_t time = (14 << 11) | (7 << 5) | 16;    // 14:07:32
    const time_t result = static_cast<time_t>(dos_time_to_time(date, time));
    struct tm local {};
    // Taking the result apart in the same local zone keeps the test independent of the machine's
    // time zone.
    ASSERT_NE(localtime_r(&result, &local), nullptr);
    EXPECT_EQ(local.tm_year, 96);
    EXPECT_EQ(local.tm_mon, 2);
    EXPECT_EQ(local.tm_mday, 5);
    EXPECT_EQ(local.tm_hour, 14);
    EXPECT_EQ(local.tm_min, 7);
    EXPECT_EQ(local.tm_sec, 32);
}

// --- file_access -------------------------------------------------------------

class FileAccessTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        write_file("DOOR.SYS", "content");
        write_file("RO.DAT", "ro");
        // Mode 0444 has no write bit for anyone, the owner included.
        ASSERT_EQ(chmod("RO.DAT", 0444), 0);
        write_file(".hidden");
        std::filesystem::create_directory("GAMEDIR");
        ASSERT_EQ(mkfifo("PIPE", 0600), 0);
    }
};

TEST_F(FileAccessTest, ModesOnFilesDirectoriesAndRoots) {
    struct Case {
        const char* path;
        int mode;
        int expected;
    };
    // Mode 0 asks whether the entry exists, 2 whether it can be written, 4 whether it can be read
    // and 6 for both. Directories and roots pass mode 0 alone, and dot files and pipes count as
    // missing even there.
    const Case cases[] = {
        {"DOOR.SYS", 0, 0}, {"DOOR.SYS", 2, 0}, {"DOOR.SYS", 4, 0}, {"DOOR.SYS", 6, 0},
        {"door.sys", 4, 0}, {".\\Door.Sys", 6, 0},
        {"RO.DAT", 0, 0}, {"RO.DAT", 2, 1}, {"RO.DAT", 4, 0}, {"RO.DAT", 6, 1},
        {".hidden", 0, 1}, {".hidden", 4, 1},
        {"GAMEDIR", 0, 0}, {"gamedir", 0, 0}, {"GAMEDIR", 4, 1}, {"GAMEDIR", 2, 1},
        {"PIPE", 0, 1}, {"PIPE", 4, 1},
        {"MISSING", 0, 1}, {"MISSING", 2, 1}, {"MISSING", 4, 1},
        {"C:\\", 0, 0}, {"c:/", 0, 0}, {"C:\\", 4, 1}, {"\\", 0, 0}, {"\\", 2, 1},
        {"", 0, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(file_access(c.path, c.mode), c.expected) << c.path << " mode " << c.mode;
    EXPECT_EQ(file_access(nullptr, 0), 1);
}

TEST_F(FileAccessTest, AppendTestNeitherCreatesNorChanges) {
    EXPECT_EQ(file_access("DOOR.SYS", 2), 0);
    EXPECT_EQ(dir.read("DOOR.SYS"), "content");
    // An append-style open that creates its file would leave an empty NEW.SYS behind, so the
    // directory is checked after each writing mode.
    EXPECT_EQ(file_access("NEW.SYS", 2), 1);
    EXPECT_FALSE(std::filesystem::exists("NEW.SYS"));
    EXPECT_EQ(file_access("NEW.SYS", 6), 1);
    EXPECT_FALSE(std::filesystem::exists("NEW.SYS"));
}

// --- current directory --------------------------------------------------------

class DirectoryTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        std::filesystem::create_directories("Doors/Game");
    }
};

TEST_F(DirectoryTest, ChangeAcceptsDosPathsAndIgnoresDriveAndFailures) {
    dir_change("DOORS\\GAME");
    // getcwd reports a path with symbolic links resolved, so this comparison relies on the
    // temporary directory's path containing none.
    EXPECT_EQ(cwd(), dir.path() + "/Doors/Game");
    dir_change("..\\..");
    EXPECT_EQ(cwd(), dir.path());
    dir_change(("D:" + dir.path() + "\\doors").c_str());
    EXPECT_EQ(cwd(), dir.path() + "/Doors");
    // A failed change must leave the process where it was, which is still Doors from the step
    // before.
    dir_change("NO\\SUCH\\DIR");
    EXPECT_EQ(cwd(), dir.path() + "/Doors");
    dir_change("C:");
    EXPECT_EQ(cwd(), dir.path() + "/Doors");
    dir_change("");
    dir_change(nullptr);
    EXPECT_EQ(cwd(), dir.path() + "/Doors");
}

TEST_F(DirectoryTest, GetCurrentFitsOrFailsWithoutOverrun) {
    char buffer[4096];
    EXPECT_EQ(dir_get_current(buffer, sizeof buffer), 0);
    EXPECT_EQ(std::string(buffer), dir.path());

    // The saved directory goes back through dir_change unchanged.
    dir_change("Doors");
    dir_change(buffer);
    EXPECT_EQ(cwd(), dir.path());

    char small[8];
    std::memset(small, '#', sizeof small);
    // Eight bytes cannot hold the temporary path. The call must report failure and leave an empty
    // string, not a truncated path that might name another directory.
    EXPECT_NE(dir_get_current(small, sizeof small), 0);
    EXPECT_EQ(small[0], '\0');
    // Exactly the size needed fits.
    std::vector<char> exact(dir.path().size() + 1);
    // The size counts the NUL: a path of 20 characters needs 21 bytes, and the 20 bytes tried next
    // must be refused.
    EXPECT_EQ(dir_get_current(exact.data(), static_cast<uint16_t>(exact.size())), 0);
    EXPECT_EQ(std::string(exact.data()), dir.path());
    std::vector<char> one_short(dir.path().size());
    EXPECT_NE(dir_get_current(one_short.data(), static_cast<uint16_t>(one_short.size())), 0);
}

}  // namespace

// --- whole-file reads -------------------------------------------------------

// A file is read whole, through a DOS path, up to the bound; what is no
// ordinary file reads as missing; a stream gives what is left of it.
TEST_F(ResolvePathTest, BoundedReadTakesAnOrdinaryFileWholeUpToTheBound) {
    alarm(20);  // an open that waits for a pipe's writer ends the test here
    write_file("Data/Games.Dat", "0123456789");
    write_file("empty", "");
    ASSERT_EQ(mkfifo("pipe", 0600), 0);
    std::filesystem::create_directory("adir");
    struct Case {
        const char* path;
        uint64_t limit;
        bool opened;
        std::string content;
    };
    // The result tells whether the file was opened, not whether there was text: limit 0 and the
    // empty file both give true with no content. A limit equal to the length of 10 still yields
    // the whole file, and a limit of 4 cuts it without counting as a failure.
    const Case cases[] = {
        {"DATA\\GAMES.DAT", 100, true, "0123456789"},
        {"data/games.dat", 10, true, "0123456789"},
        {"C:data\\games.dat", 4, true, "0123"},
        {"data/games.dat", 0, true, ""},
        {"empty", 100, true, ""},
        {"pipe", 100, false, ""},
        {"adir", 100, false, ""},
        {"/dev/zero", 100, false, ""},
        {"absent", 100, false, ""},
        {"", 100, false, ""},
    };
    for (const Case& c : cases) {
        // The old text must be gone even when the read fails, so a caller cannot mistake it for
        // file content.
        std::string content = "left over";
        EXPECT_EQ(file_read_bounded(c.path, c.limit, content), c.opened) << c.path;
        EXPECT_EQ(content, c.content) << c.path;
    }
    std::string content = "left over";
    EXPECT_FALSE(file_read_bounded(nullptr, 100, content));
    EXPECT_EQ(content, "");

    FILE* file = plat_fopen_read("data/games.dat", 100);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(std::fgetc(file), '0');
    // Reading starts at the stream's current position. With '0' already taken, five bytes give
    // "12345", and the next call carries on with "6789" and stops at the end of the file.
    file_read_stream(file, 5, content);
    EXPECT_EQ(content, "12345");
    file_read_stream(file, 100, content);
    EXPECT_EQ(content, "6789");
    std::fclose(file);
    // A null stream counts as having nothing left, and the "6789" of the previous call is cleared.
    file_read_stream(nullptr, 100, content);
    EXPECT_EQ(content, "");
    alarm(0);
}

namespace {

// --- a run of reads whose descriptors are closed together -------------------

int open_descriptors() {
    int count = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d) != nullptr) ++count;
        closedir(d);
    }
    return count - 3;  // ".", ".." and the directory's own
}

class ReadRunTest : public TempDirTest {};

// Each kind of file gives in a run what it gives to an ordinary bounded
// read, the cause of a failure included; the run's descriptors, and only
// they, are closed at its end.
TEST_F(ReadRunTest, GivesWhatAnOrdinaryReadGivesAndClosesJustItsDescriptors) {
    alarm(20);  // a read that waits for a pipe's writer ends the test here
    write_file("Data/Games.Dat", "0123456789");
    write_file("empty", "");
    write_file("short", "abc");
    ASSERT_EQ(mkfifo("pipe", 0600), 0);
    ASSERT_EQ(mkfifo("held_pipe", 0600), 0);
    const int held = open("held_pipe", O_RDWR | O_CLOEXEC);  // a writer that gives nothing
    ASSERT_GE(held, 0);
    std::filesystem::create_directory("adir");
    std::filesystem::create_symlink("short", "to_short");
    std::filesystem::create_symlink("pipe", "to_pipe");
    std::filesystem::create_symlink("/dev/zero", "zero");
    std::filesystem::create_directory_symlink("Data", "linked_dir");
    struct Case {
        std::string path;
        uint64_t limit;
        bool read;
        std::string content;
        PlatFileProblem problem;
    };
    const Case cases[] = {
        {"data/games.dat", 100, true, "0123456789", PLAT_FILE_READABLE},  // another letter case
        {"Data/Games.Dat", 4, true, "0123", PLAT_FILE_READABLE},
        {"Data\\Games.Dat", 10, true, "0123456789", PLAT_FILE_READABLE},
        {"short", 372, true, "abc", PLAT_FILE_READABLE},
        {"empty", 372, true, "", PLAT_FILE_READABLE},
        {"to_short", 372, true, "abc", PLAT_FILE_READABLE},
        {"linked_dir/Games.Dat", 100, true, "0123456789", PLAT_FILE_READABLE},
        {dir.path() + "/short", 372, true, "abc", PLAT_FILE_READABLE},
        {"adir/../short", 372, true, "abc", PLAT_FILE_READABLE},
        {"pipe", 100, false, "", PLAT_FILE_NOT_ORDINARY},
        {"held_pipe", 100, false, "", PLAT_FILE_NOT_ORDINARY},
        {"to_pipe", 100, false, "", PLAT_FILE_NOT_ORDINARY},
        {"zero", 100, false, "", PLAT_FILE_NOT_ORDINARY},
        {"/dev/zero", 100, false, "", PLAT_FILE_NOT_ORDINARY},
        {"adir", 100, false, "", PLAT_FILE_DIRECTORY},
        {"absent", 100, false, "", PLAT_FILE_MISSING},
        {"adir/absent", 100, false, "", PLAT_FILE_MISSING},
    };
    const int before = open_descriptors();
    PlatReadRun run;
    int foreign = -1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string alone = "left over";
        const bool alone_read = plat_read_regular(c.path.c_str(), c.limit, alone);
        const PlatFileProblem alone_problem = plat_last_open_problem();
        std::string kept = "left over";
        EXPECT_EQ(plat_read_regular_kept(run, c.path.c_str(), c.limit, kept), c.read);
        EXPECT_EQ(kept, c.content);
        EXPECT_EQ(plat_last_open_problem(), c.problem);
        EXPECT_EQ(alone_read, c.read);
        EXPECT_EQ(alone, c.content);
        EXPECT_EQ(alone_problem, c.problem);
        // A descriptor of someone else's among the run's.
        if (foreign < 0) foreign = open("short", O_RDONLY | O_CLOEXEC);
    }
    EXPECT_GT(open_descriptors(), before + 1);
    plat_end_read_run(run);
    EXPECT_NE(fcntl(foreign, F_GETFD), -1) << "a descriptor that is not the run's was closed";
    close(foreign);
    EXPECT_EQ(open_descriptors(), before);
    plat_end_read_run(run);  // a run ended twice closes nothing more
    EXPECT_EQ(open_descriptors(), before);
    close(held);
    alarm(0);
}

// A run of files named as they are costs an open and a read a file, and
// closes them with a call a range; where the kernel closes no range, one by
// one.
TEST_F(ReadRunTest, ReadsAFileWithTwoCallsAndClosesTheRunTogether) {
    for (int i = 1; i <= 30; ++i) write_file("data/game" + std::to_string(i) + ".dat", std::string(372, 'g'));
    for (const bool ranges_close : {true, false}) {
        SCOPED_TRACE(ranges_close ? "close_range" : "no close_range");
        const int before = open_descriptors();
        std::vector<FileFault> faults;
        if (!ranges_close) faults.push_back({FileCall::close_range, 0, ENOSYS});
        FailingFileCalls calls(faults);
        PlatReadRun run;
        for (int i = 1; i <= 30; ++i) {
            std::string record;
            ASSERT_TRUE(plat_read_regular_kept(run, ("data\\game" + std::to_string(i) + ".dat").c_str(), 372, record));
            EXPECT_EQ(record, std::string(372, 'g'));
        }
        plat_end_read_run(run);
        EXPECT_EQ(open_descriptors(), before);
        EXPECT_EQ(calls.calls(FileCall::open_beneath), 30);
        EXPECT_EQ(calls.calls(FileCall::read), 30);
        EXPECT_EQ(calls.calls(FileCall::fstat), 0);
        EXPECT_EQ(calls.calls(FileCall::open), 0);
        EXPECT_EQ(calls.calls(FileCall::stat) + calls.calls(FileCall::lstat), 0);
        EXPECT_LE(calls.calls(FileCall::close_range), 8);
        EXPECT_EQ(calls.calls(FileCall::close), ranges_close ? 0 : 30);
    }
}

// Where openat2 is not there (an old kernel: ENOSYS) or a system-call
// filter refuses it (a container's: EPERM), every file is read the
// ordinary way, with what it holds.
TEST_F(ReadRunTest, WithoutOpenat2EveryFileIsStillRead) {
    write_file("data/game1.dat", "one");
    write_file("data/game2.dat", "two");
    for (const int error : {ENOSYS, EPERM}) {
        SCOPED_TRACE(error);
        FailingFileCalls calls({{FileCall::open_beneath, 0, error}});
        PlatReadRun run;
        std::string content;
        EXPECT_TRUE(plat_read_regular_kept(run, "data\\game1.dat", 372, content));
        EXPECT_EQ(content, "one");
        EXPECT_TRUE(plat_read_regular_kept(run, "DATA\\GAME2.DAT", 372, content));
        EXPECT_EQ(content, "two");
        EXPECT_FALSE(plat_read_regular_kept(run, "data\\game3.dat", 372, content));
        EXPECT_EQ(plat_last_open_problem(), PLAT_FILE_MISSING);
        plat_end_read_run(run);
        EXPECT_GE(calls.calls(FileCall::open), 2);
    }
}

// A door allowed few descriptors still reads every file of a long run: the
// run gives its own back when they are all taken.
TEST_F(ReadRunTest, ARunThatTakesTheLastDescriptorsEndsAndGoesOn) {
    for (int i = 1; i <= 40; ++i) write_file("g" + std::to_string(i), std::to_string(i));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const rlim_t limit = static_cast<rlim_t>(open_descriptors() + 4);
        const struct rlimit few {limit, limit};
        if (setrlimit(RLIMIT_NOFILE, &few) != 0) _exit(2);
        PlatReadRun run;
        for (int i = 1; i <= 40; ++i) {
            std::string content;
            if (!plat_read_regular_kept(run, ("g" + std::to_string(i)).c_str(), 100, content) ||
                content != std::to_string(i))
                _exit(10 + i > 255 ? 255 : 10 + i);
        }
        plat_end_read_run(run);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the first file not read is g" << WEXITSTATUS(status) - 10;
}

}  // namespace

namespace {

// A name that is not there as written (a door.cfg the sysop did not write,
// or wrote in capitals) costs the open, one look at the directory and one
// reading of it; a large directory is not read for a name in capitals.
TEST_F(TempDirTest, ANameNotThereAsWrittenIsLookedForOnce) {
    struct Case {
        const char* what;
        int others;         // other files in the directory
        bool in_capitals;   // DOOR.CFG is there
        int opens, lstats;  // opens: door.cfg, the directory, DOOR.CFG
        bool read_through;  // the directory was read
    };
    const Case cases[] = {
        {"a small directory without it", 20, false, 2, 0, true},
        {"a small directory with it in capitals", 20, true, 3, 0, true},
        {"a large directory without it", 2000, false, 2, 1, true},
        {"a large directory with it in capitals", 2000, true, 2, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir here;
        for (int i = 0; i < c.others; ++i) here.write("file" + std::to_string(i), "");
        if (c.in_capitals) here.write("DOOR.CFG", "x");
        FailingFileCalls calls({});
        std::string content;
        EXPECT_EQ(plat_read_regular("door.cfg", 100, content), c.in_capitals);
        EXPECT_EQ(calls.calls(FileCall::open), c.opens);
        EXPECT_EQ(calls.calls(FileCall::lstat), c.lstats);
        EXPECT_EQ(calls.calls(FileCall::stat), 1);  // the directory's identity
        EXPECT_EQ(calls.calls(FileCall::opendir), 0);
        EXPECT_EQ(calls.calls(FileCall::fstat), c.in_capitals ? 1 : 0);  // the file opened is an ordinary one
        if (c.read_through) {
            EXPECT_GE(calls.calls(FileCall::getdents), 2);
        } else {
            EXPECT_EQ(calls.calls(FileCall::getdents), 0);
        }
    }
}

}  // namespace

namespace {

// The room left is looked at again as appends go on (other programs fill
// the disk too), and for a descriptor opened anew.
TEST_F(TempDirTest, TheRoomLeftIsLookedAtAgainAsAppendsGoOn) {
    FailingFileCalls calls({});
    int fd = plat_open_append("grow.log");
    ASSERT_GE(fd, 0);
    for (int i = 0; i < 130; ++i) ASSERT_TRUE(plat_append(fd, "a line\n", 7));
    EXPECT_EQ(calls.calls(FileCall::fstatfs), 3);
    plat_close(fd);
    fd = plat_open_append("grow.log");
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(plat_append(fd, "a line\n", 7));
    EXPECT_EQ(calls.calls(FileCall::fstatfs), 4);
    plat_close(fd);
}

}  // namespace

namespace {

// Where file times hold whole seconds (FAT, some network file systems) a
// change in the same second leaves the directory's time as it was: names
// read a second after such a time are not taken again.
TEST_F(TempDirTest, NamesOfADirectoryWithWholeSecondTimesAreReadAgainForSeconds) {
    write_file("Data/Game1.Dat");
    const struct timespec whole{std::time(nullptr) - 1, 0};
    const struct timespec times[2] = {whole, whole};
    ASSERT_EQ(utimensat(AT_FDCWD, dir.file("Data").c_str(), times, 0), 0);
    EXPECT_EQ(plat_resolve_path("data/game1.dat"), "Data/Game1.Dat");
    write_file("Data/Game2.Dat");
    ASSERT_EQ(utimensat(AT_FDCWD, dir.file("Data").c_str(), times, 0), 0);
    EXPECT_EQ(plat_resolve_path("data/game2.dat"), "Data/Game2.Dat");
}

}  // namespace
