// The system's process service with real children: the directory a child
// starts in, a descriptor watched beside the child (how the sysop's attach
// program keeps the session's picture and ends the shell when the session
// goes), and the keyboard's signals, which are the child's while it runs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/linux/descriptor.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "tests/support/temp_dir.h"

namespace {

// Runs `script` with /bin/sh -c; its DOS return word.
int run_script(const std::string& script, const char* directory = nullptr, PlatChildWatch watch = {},
               const char* first_argument = nullptr) {
    const char* const argv[] = {"sh", "-c", script.c_str(), first_argument, nullptr};
    PlatChild child{"/bin/sh", argv, nullptr, PLAT_CHILD_STDIO_INHERIT};
    child.directory = directory;
    child.watch = watch;
    return plat_processes().run(child);
}

TEST(SystemProcesses, TheChildStartsInTheDirectoryAskedForElseInTheProgramsOwn) {
    TempDir own(false);
    TempDir asked(false);
    const std::string here = std::filesystem::current_path().string();
    const std::string there = std::filesystem::canonical(asked.path()).string();
    const std::string missing = asked.file("not-there");
    struct Case {
        const char* what;
        const char* directory;
        const std::string& expected;
    };
    const Case cases[] = {
        {"a directory", there.c_str(), there},
        {"none", nullptr, here},
        {"one that is not there", missing.c_str(), here},
    };
    for (const Case& c : cases)
        EXPECT_EQ(run_script("test \"$(pwd -P)\" = \"$0\"", c.directory, {}, c.expected.c_str()), 0) << c.what;
}

// What the watch of the test does when the watched pipe is readable.
struct Watched {
    int pipe_read;
    int fifo;          // the child's line comes through it
    bool keep_child;   // false: the child is to end
    int calls = 0;
};

bool on_ready(void* context) {
    Watched& watched = *static_cast<Watched*>(context);
    ++watched.calls;
    char byte = 0;
    EXPECT_EQ(::read(watched.pipe_read, &byte, 1), 1);
    if (watched.keep_child) {
        EXPECT_EQ(::write(watched.fifo, "go\n", 3), 3);
    }
    return watched.keep_child;
}

// The child waits for a line on a FIFO that only the watch writes to; the
// pipe the service watches is readable from the start.
TEST(SystemProcesses, AWatchedDescriptorIsServedWhileTheChildRunsAndCanEndIt) {
    struct Case {
        const char* what;
        bool keep_child;
        int result;
    };
    const Case cases[] = {
        {"the watch feeds the child, which ends by itself", true, 3},
        {"the watch asks for the end: the child is hung up", false, PLAT_CHILD_ENDED_BY_SIGNAL | SIGHUP},
    };
    for (const Case& c : cases) {
        TempDir dir(false);
        const std::string fifo = dir.file("line");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        // Open for reading and writing: never waits, and the child's open
        // for reading finds a writer.
        Descriptor line(::open(fifo.c_str(), O_RDWR | O_CLOEXEC));
        int fds[2];
        ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
        Descriptor pipe_read(fds[0]);
        Descriptor pipe_write(fds[1]);
        ASSERT_EQ(::write(pipe_write.get(), "x", 1), 1);
        Watched watched{pipe_read.get(), line.get(), c.keep_child};
        const int result = run_script("read line < \"$0\"; exit 3", nullptr,
                                      PlatChildWatch{pipe_read.get(), on_ready, &watched}, fifo.c_str());
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_EQ(watched.calls, 1) << c.what;
    }
}

// The child has the keyboard's interrupt: one sent to the program while the
// child runs is not the program's (no termination request is pending
// afterwards), and the child gets it with its default effect.
TEST(SystemProcesses, TheKeyboardsInterruptIsTheChildsWhileItRuns) {
    plat_signals_install();
    EXPECT_EQ(run_script("kill -INT $PPID; exit 5"), 5);
    EXPECT_FALSE(plat_signal_pending()) << "the interrupt reached the program behind the child";
    EXPECT_EQ(run_script("kill -INT $$; exit 7"), PLAT_CHILD_ENDED_BY_SIGNAL | SIGINT);
    // Afterwards the program takes it as a termination request again.
    raise(SIGINT);
    EXPECT_EQ(plat_take_signal(), SIGINT);
    plat_signals_reset();
}

}  // namespace
