// A disk that fails while the door writes a file back: each system call of
// the file service made to fail in turn (a full disk, an I/O error, a file
// system that refuses a link or a rename), on the way through a new file
// and its rename and on the way of a rewrite in place, and what the BBS
// finds afterwards: the old file, the new one, never a part of either (but
// for the one case a rewrite in place cannot avoid) and no stray file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "door/console/screen.h"
#include "door/core/door_control.h"
#include "door/core/startup.h"
#include "door/dropfile/door_exit.h"
#include "door/dropfile/dropfile.h"
#include "door/dropfile/exitinfo.h"
#include "door/kernel/input_queue.h"
#include "door/util/files.h"
#include "platform/serial.h"
#include "platform/testing/capture_serial.h"
#include "platform/testing/failing_file_calls.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/fake_environment.h"
#include "platform/testing/headless_video.h"
#include "tests/support/drop_files.h"
#include "tests/support/temp_dir.h"

namespace {

// How the file is replaced: by a new file without a name until it is
// linked in, by a new file named .NAME.XXXXXX (the file system takes no
// unnamed file: the O_TMPFILE open, the second open of a replacement,
// fails), or in place (the file has a second name).
enum class Way { unnamed, named, in_place };

// What the file holds afterwards.
enum class Left {
    old_content,
    new_content,
    // The new content with the old file's bytes beyond its length behind
    // it: a rewrite in place that could not cut the file shorter.
    stray_tail,
};

const char* way_name(Way way) {
    switch (way) {
        case Way::unnamed: return "unnamed new file";
        case Way::named: return "named new file";
        case Way::in_place: return "in place";
    }
    return "";
}

// Whether the file system under dir takes a file without a name; where it
// does not, the unnamed way is not there to be tested.
bool takes_unnamed_files(const std::string& dir) {
    const int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

constexpr char kFile[] = "DOOR.SYS";
constexpr char kSecondName[] = "SECOND.LNK";

// Prepares the file's directory for the way and gives the faults to install.
// tmpfile_open: which open of the replacement asks for the unnamed file (a
// whole new content asks first; a new head opens the old file first, to
// copy its rest).
std::vector<FileFault> faults_for(const TempDir& dir, Way way, const char* name, std::vector<FileFault> faults,
                                  int tmpfile_open) {
    if (way == Way::in_place) {
        EXPECT_EQ(::link(dir.file(name).c_str(), dir.file(kSecondName).c_str()), 0);
    }
    if (way == Way::named) faults.insert(faults.begin(), FileFault{FileCall::open, tmpfile_open, EOPNOTSUPP});
    return faults;
}

std::string expected(Left left, const std::string& old_content, const std::string& new_content) {
    switch (left) {
        case Left::old_content: return old_content;
        case Left::new_content: return new_content;
        case Left::stray_tail:
            return new_content + (old_content.size() > new_content.size() ? old_content.substr(new_content.size()) : "");
    }
    return "";
}

// The entries of the directory: the file, its second name, nothing else.
void expect_nothing_beside(const TempDir& dir, const char* name, Way way) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    std::vector<std::string> wanted{name};
    if (way == Way::in_place) wanted.push_back(kSecondName);
    std::sort(wanted.begin(), wanted.end());
    EXPECT_EQ(names, wanted);
}

constexpr char kOld[] = "the old content of the file, forty bytes\r\n";
constexpr char kShorter[] = "new\r\n";
constexpr char kLonger[] = "the new content of the file, which is longer than the old one\r\n";
constexpr char kHead[] = "new head: ";

enum class Content { shorter, longer, head };

TEST(WriteBackFaults, TheFileServiceLeavesTheOldContentOrTheNewOne) {
    struct Case {
        const char* what;
        Way way;
        Content content;
        std::vector<FileFault> faults;
        bool replaced;  // what the replacement reports
        Left left;
    };
    const Case cases[] = {
        {"disk full writing the new file", Way::unnamed, Content::shorter, {{FileCall::pwrite, 1, ENOSPC}}, false, Left::old_content},
        {"I/O error writing the new file", Way::unnamed, Content::longer, {{FileCall::pwrite, 1, EIO}}, false, Left::old_content},
        {"the new file's fsync fails", Way::unnamed, Content::shorter, {{FileCall::fsync, 1, EIO}}, false, Left::old_content},
        {"no link for the new file: rewritten in place", Way::unnamed, Content::shorter, {{FileCall::linkat, 1, EIO}}, true, Left::new_content},
        {"no rename: rewritten in place", Way::unnamed, Content::longer, {{FileCall::rename, 1, EXDEV}}, true, Left::new_content},
        {"no rename, and the write in place fails", Way::unnamed, Content::shorter,
         {{FileCall::rename, 1, EIO}, {FileCall::pwrite, 2, EIO}}, false, Left::old_content},
        {"no rename, and no room to grow in place", Way::unnamed, Content::longer,
         {{FileCall::rename, 1, EIO}, {FileCall::fallocate, 1, ENOSPC}}, false, Left::old_content},
        {"disk full writing the named new file", Way::named, Content::shorter, {{FileCall::pwrite, 1, ENOSPC}}, false, Left::old_content},
        {"the named new file's fsync fails", Way::named, Content::longer, {{FileCall::fsync, 1, EIO}}, false, Left::old_content},
        {"the named new file cannot be renamed: rewritten in place", Way::named, Content::shorter,
         {{FileCall::rename, 1, EIO}}, true, Left::new_content},
        // A directory that takes no new file, as one the door may not write
        // in: the old file is rewritten in place (also for a door running as
        // the superuser, whom directory permissions do not stop).
        {"the directory takes no new file: rewritten in place", Way::named, Content::longer,
         {{FileCall::open, 2, EACCES}}, true, Left::new_content},
        {"the directory takes no new file: a new head in place", Way::named, Content::head,
         {{FileCall::open, 3, EACCES}}, true, Left::new_content},
        {"the first temporary name is taken: another is drawn", Way::named, Content::shorter,
         {{FileCall::open, 2, EEXIST}}, true, Left::new_content},
        {"the named new file cannot be renamed, and the disk is full", Way::named, Content::longer,
         {{FileCall::rename, 1, EIO}, {FileCall::pwrite, 2, ENOSPC}}, false, Left::old_content},
        {"in place, I/O error on the write", Way::in_place, Content::shorter, {{FileCall::pwrite, 1, EIO}}, false, Left::old_content},
        {"in place, no room reserved for the growth", Way::in_place, Content::longer, {{FileCall::fallocate, 1, ENOSPC}}, false, Left::old_content},
        {"in place, a file system without reservations", Way::in_place, Content::longer,
         {{FileCall::fallocate, 1, EOPNOTSUPP}}, true, Left::new_content},
        {"in place, disk full writing the growth", Way::in_place, Content::longer, {{FileCall::pwrite, 1, ENOSPC}}, false, Left::old_content},
        {"in place, disk full writing the growth, and the cut fails", Way::in_place, Content::longer,
         {{FileCall::pwrite, 1, ENOSPC}, {FileCall::ftruncate, 1, EIO}}, false, Left::old_content},
        {"in place, I/O error writing over the old bytes after the growth", Way::in_place, Content::longer,
         {{FileCall::pwrite, 2, EIO}}, false, Left::old_content},
        // The one thing a rewrite in place cannot undo: the new bytes are
        // written over the old ones and the file cannot be cut shorter.
        {"in place, the file cannot be cut to its new length", Way::in_place, Content::shorter,
         {{FileCall::ftruncate, 1, EIO}}, false, Left::stray_tail},
        // Written, but not known to be on the disk.
        {"in place, the fsync fails", Way::in_place, Content::shorter, {{FileCall::fsync, 1, EIO}}, false, Left::new_content},
        {"a new head: the copy of the rest falls back to reading and writing", Way::unnamed, Content::head,
         {{FileCall::copy_file_range, 1, EXDEV}}, true, Left::new_content},
        {"a new head: disk full copying the rest", Way::unnamed, Content::head,
         {{FileCall::copy_file_range, 1, ENOSPC}, {FileCall::pwrite, 2, ENOSPC}}, false, Left::old_content},
        {"a new head: the rest cannot be read", Way::named, Content::head,
         {{FileCall::copy_file_range, 1, EIO}, {FileCall::pread, 1, EIO}}, false, Left::old_content},
        {"a new head in place: I/O error", Way::in_place, Content::head, {{FileCall::pwrite, 1, EIO}}, false, Left::old_content},
    };
    bool skipped = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ", " + way_name(c.way));
        TempDir dir;
        if (c.way == Way::unnamed && !takes_unnamed_files(dir.path())) {
            skipped = true;
            continue;
        }
        dir.write(kFile, kOld);
        std::string new_content;
        bool replaced = false;
        {
            FailingFileCalls calls(faults_for(dir, c.way, kFile, c.faults, c.content == Content::head ? 2 : 1));
            switch (c.content) {
                case Content::shorter:
                    new_content = kShorter;
                    replaced = file_replace(kFile, kShorter, false);
                    break;
                case Content::longer:
                    new_content = kLonger;
                    replaced = file_replace(kFile, kLonger, false);
                    break;
                case Content::head:
                    new_content = std::string(kHead) + std::string(kOld).substr(std::strlen(kHead));
                    replaced = file_replace_head(kFile, kHead);
                    break;
            }
            EXPECT_TRUE(calls.all_met()) << "a fault whose call never came";
        }
        EXPECT_EQ(replaced, c.replaced);
        EXPECT_EQ(dir.read(kFile), expected(c.left, kOld, new_content));
        expect_nothing_beside(dir, kFile, c.way);
    }
    if (skipped) GTEST_SKIP() << "the unnamed cases: this file system takes no file without a name";
}

// A session as start-up leaves it, ended by door_exit, which writes the
// drop file back.
class WriteBackThroughDoorExit : public ::testing::Test {
protected:
    void SetUp() override {
        plat_set_video(&video);
        plat_set_serial_driver(&serial);
    }
    void TearDown() override {
        door_reset_runtime();
        plat_use_linux_serial_driver();
        plat_set_video(nullptr);
    }

    // Starts a session on the file as it stands in dir.
    void start_session(const TempDir& dir) {
        door_reset_runtime();
        scr_init();
        door.exit_returns = 1;
        door.log_disabled = 1;
        door.node_number = 1;
        door_allocate_kept_lines();
        ASSERT_EQ(door_input_queue_create(128), RC_OK);
        std::snprintf(door.drop_file_path, sizeof door.drop_file_path, "%s/", dir.path().c_str());
        drop_set_found_directory(dir.path().c_str());
        door_set_started(true);
        door_set_session_start_time(fake.clock.calendar_time());
    }

    // Runs a session on old_content with `during` as the door and the faults
    // installed while door_exit runs; the file's content afterwards.
    std::string run(const char* name, const std::string& old_content, Way way, const std::vector<FileFault>& faults,
                    const std::function<void()>& read, const std::function<void()>& during, bool& all_met) {
        TempDir dir;
        dir.write(name, old_content);
        start_session(dir);
        read();
        during();
        {
            // EXITINFO.BBS gets a new head; a drop file a whole new content.
            FailingFileCalls calls(faults_for(dir, way, name, faults, std::string(name) == "EXITINFO.BBS" ? 2 : 1));
            door_exit(0, false);
            all_met = calls.all_met();
        }
        expect_nothing_beside(dir, name, way);
        return dir.read(name);
    }

    struct Case {
        const char* what;
        Way way;
        bool grows;
        std::vector<FileFault> faults;
        Left left;
    };

    // Runs every case twice: without a fault, which gives the new content,
    // and with its faults.
    void check(const char* name, const std::vector<Case>& cases,
               const std::function<std::string(bool grows)>& old_content_for, const std::function<void()>& read,
               const std::function<void(bool grows)>& during) {
        bool skipped = false;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", " + way_name(c.way));
            if (c.way == Way::unnamed && !takes_unnamed_files(TempDir(false).path())) {
                skipped = true;
                continue;
            }
            const std::string old_content = old_content_for(c.grows);
            bool all_met = false;
            const std::string new_content =
                run(name, old_content, c.way, {}, read, [&] { during(c.grows); }, all_met);
            ASSERT_NE(new_content, old_content) << "the session changes nothing in the file";
            ASSERT_EQ(new_content.size() > old_content.size(), c.grows);
            const std::string after = run(name, old_content, c.way, c.faults, read, [&] { during(c.grows); }, all_met);
            EXPECT_TRUE(all_met) << "a fault whose call never came";
            EXPECT_EQ(after, expected(c.left, old_content, new_content));
        }
        if (skipped) GTEST_SKIP() << "the unnamed cases: this file system takes no file without a name";
    }

    ScopedFakeClock fake;
    HeadlessVideo video;
    CaptureSerial serial;
    FakeEnvironment env;
};

TEST_F(WriteBackThroughDoorExit, ADoorSysLeftIsTheOldOneOrTheNewOne) {
    const std::vector<Case> cases = {
        {"disk full writing the new file", Way::unnamed, false, {{FileCall::pwrite, 1, ENOSPC}}, Left::old_content},
        {"I/O error writing the new file", Way::unnamed, true, {{FileCall::pwrite, 1, EIO}}, Left::old_content},
        {"the new file's fsync fails", Way::unnamed, false, {{FileCall::fsync, 1, EIO}}, Left::old_content},
        {"no link for the new file: rewritten in place", Way::unnamed, true, {{FileCall::linkat, 1, EIO}}, Left::new_content},
        {"no rename, and the disk is full in place", Way::named, false,
         {{FileCall::rename, 1, EIO}, {FileCall::pwrite, 2, ENOSPC}}, Left::old_content},
        {"disk full writing the named new file", Way::named, true, {{FileCall::pwrite, 1, ENOSPC}}, Left::old_content},
        {"no room reserved for the growth", Way::in_place, true, {{FileCall::fallocate, 1, ENOSPC}}, Left::old_content},
        {"disk full writing the growth", Way::in_place, true, {{FileCall::pwrite, 1, ENOSPC}}, Left::old_content},
        {"I/O error writing over the old bytes", Way::in_place, true, {{FileCall::pwrite, 2, EIO}}, Left::old_content},
        {"I/O error writing a shorter file", Way::in_place, false, {{FileCall::pwrite, 1, EIO}}, Left::old_content},
        {"a shorter file cannot be cut to length", Way::in_place, false, {{FileCall::ftruncate, 1, EIO}}, Left::stray_tail},
    };
    // The caller had 45 minutes and leaves with 5 (a shorter file), or had
    // 5 and leaves with 100 (a longer one).
    check(
        kFile, cases,
        [](bool grows) {
            DoorSysFields fields;
            fields.minutes = grows ? 5 : 45;
            return door_sys(fields);
        },
        [] {
            drop_read();
            ASSERT_EQ(door.drop_file_kind, DROP_DOOR_SYS_LONG);
            door.drop_file_baud = door.baud;
        },
        [](bool grows) { door.time_left = grows ? 100 : 5; });
}

TEST_F(WriteBackThroughDoorExit, AnExitinfoLeftIsTheOldOneOrTheNewOne) {
    constexpr size_t kFullRecord = 2363;
    constexpr size_t kShortRecord = 452;  // grows to 476 when written back
    const std::vector<Case> cases = {
        {"disk full writing the new file", Way::unnamed, false, {{FileCall::pwrite, 1, ENOSPC}}, Left::old_content},
        {"the new file's fsync fails", Way::unnamed, false, {{FileCall::fsync, 1, EIO}}, Left::old_content},
        {"no link for the new file: rewritten in place", Way::unnamed, false, {{FileCall::linkat, 1, EIO}}, Left::new_content},
        {"no rename for the named new file: rewritten in place", Way::named, true, {{FileCall::rename, 1, EIO}}, Left::new_content},
        {"disk full writing the named new file", Way::named, true, {{FileCall::pwrite, 1, ENOSPC}}, Left::old_content},
        {"I/O error writing in place", Way::in_place, false, {{FileCall::pwrite, 1, EIO}}, Left::old_content},
        {"no room reserved for the growth", Way::in_place, true, {{FileCall::fallocate, 1, ENOSPC}}, Left::old_content},
        {"disk full writing the growth", Way::in_place, true, {{FileCall::pwrite, 1, ENOSPC}}, Left::old_content},
        {"I/O error writing over the old bytes after the growth", Way::in_place, true, {{FileCall::pwrite, 2, EIO}}, Left::old_content},
    };
    check(
        "EXITINFO.BBS", cases,
        [&](bool grows) {
            std::string bytes(grows ? kShortRecord : kFullRecord, '\0');
            if (!grows) bytes[1202] = 1;
            return bytes;
        },
        [] {
            exitinfo_read(drop_view().drop_found_dir);
            ASSERT_EQ(door.extended_info_loaded, 1);
            door.drop_file_time_left = door.time_left;
        },
        [](bool) { door.user_security = 77; });
}

}  // namespace
