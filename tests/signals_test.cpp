#include <gtest/gtest.h>

#include <poll.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "platform/signals.h"

namespace {

class Signals : public ::testing::Test {
protected:
    void SetUp() override { plat_signals_install(); }
    void TearDown() override { plat_signals_reset(); }

    // The zero timeout makes poll answer at once instead of waiting, and nothing is read here, so
    // asking leaves the wake state as it was.
    static bool wake_ready() {
        pollfd fd{plat_signals_wake_fd(), POLLIN, 0};
        return poll(&fd, 1, 0) == 1 && (fd.revents & POLLIN) != 0;
    }
};

TEST_F(Signals, NothingPending) {
    EXPECT_EQ(plat_take_signal(), 0);
    EXPECT_FALSE(wake_ready());
}

TEST_F(Signals, TerminationBecomesPendingAndWakes) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        ASSERT_EQ(raise(sig), 0);  // the program keeps running
        EXPECT_TRUE(wake_ready()) << sig;
        EXPECT_EQ(plat_take_signal(), sig);
        EXPECT_FALSE(wake_ready()) << sig;
        EXPECT_EQ(plat_take_signal(), 0);
    }
}

// The wake pipe is made when a wait first asks for it: a signal that came
// before that still wakes the wait, and is taken once.
TEST_F(Signals, ASignalBeforeTheFirstWaitStillWakesIt) {
    for (int sig : {SIGTERM, SIGHUP}) {
        plat_signals_reset();
        plat_signals_install();
        ASSERT_EQ(raise(sig), 0);
        EXPECT_TRUE(wake_ready()) << sig;
        EXPECT_EQ(plat_take_signal(), sig);
        EXPECT_FALSE(wake_ready()) << sig;
    }
}

void own_quit_handler(int) {}

// SIGQUIT ends the program through the terminal-restoring handler only while
// nothing else was chosen for it: a BBS that starts the door with SIGQUIT
// ignored, or a program with a handler of its own, keeps what it chose, and
// a reset gives back what was there.
TEST_F(Signals, SigquitIsGuardedOnlyWhereItHadTheDefault) {
    struct Case {
        const char* label;
        void (*before)(int);
        bool guarded;
    };
    for (const Case& c : {Case{"default", SIG_DFL, true}, Case{"ignored", SIG_IGN, false},
                          Case{"own handler", own_quit_handler, false}}) {
        plat_signals_reset();
        struct sigaction chosen {};
        chosen.sa_handler = c.before;
        sigemptyset(&chosen.sa_mask);
        ASSERT_EQ(sigaction(SIGQUIT, &chosen, nullptr), 0);
        plat_signals_install();
        plat_signals_guard_terminal(nullptr);
        struct sigaction now {};
        sigaction(SIGQUIT, nullptr, &now);
        if (c.guarded) {
            EXPECT_NE(now.sa_flags & SA_SIGINFO, 0) << c.label;
        } else {
            EXPECT_EQ(now.sa_flags & SA_SIGINFO, 0) << c.label;
            EXPECT_EQ(now.sa_handler, c.before) << c.label;
        }
        plat_signals_reset();
        sigaction(SIGQUIT, nullptr, &now);
        EXPECT_EQ(now.sa_flags & SA_SIGINFO, 0) << c.label;
        EXPECT_EQ(now.sa_handler, c.before) << c.label;
    }
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(SIGQUIT, &fallback, nullptr);
    plat_signals_install();
}

// A SIGQUIT with the default still ends the program by the signal, through
// the handler that restores the terminal first.
TEST_F(Signals, QuitStillEndsTheProgram) {
    EXPECT_EXIT(raise(SIGQUIT), ::testing::KilledBySignal(SIGQUIT), "");
}

// The signals are raised in the order INT, TERM, HUP and must come back the other way round, so a
// first-come queue would fail here.
TEST_F(Signals, HangUpTakesPrecedence) {
    raise(SIGINT);
    raise(SIGTERM);
    raise(SIGHUP);
    EXPECT_EQ(plat_take_signal(), SIGHUP);
    EXPECT_EQ(plat_take_signal(), SIGTERM);
    EXPECT_EQ(plat_take_signal(), SIGINT);
    EXPECT_EQ(plat_take_signal(), 0);
}

TEST_F(Signals, RepeatedSignalIsTakenOnce) {
    raise(SIGTERM);
    raise(SIGTERM);
    EXPECT_EQ(plat_take_signal(), SIGTERM);
    EXPECT_EQ(plat_take_signal(), 0);
    EXPECT_FALSE(wake_ready());
}

TEST_F(Signals, ClosedPipeGivesEpipe) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    errno = 0;
    // With SIGPIPE at its default effect this write would end the test program instead of
    // returning -1.
    EXPECT_EQ(write(fds[1], "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
    close(fds[1]);
}

TEST_F(Signals, InstallTwiceKeepsOnePipe) {
    int fd = plat_signals_wake_fd();
    plat_signals_install();
    EXPECT_EQ(plat_signals_wake_fd(), fd);
    raise(SIGTERM);
    EXPECT_EQ(plat_take_signal(), SIGTERM);
}

TEST_F(Signals, ResetPutsDefaultsBack) {
    plat_signals_reset();
    struct sigaction action {};
    sigaction(SIGPIPE, nullptr, &action);
    EXPECT_EQ(action.sa_handler, SIG_DFL);
    sigaction(SIGTERM, nullptr, &action);
    EXPECT_EQ(action.sa_handler, SIG_DFL);
    EXPECT_EQ(plat_signals_wake_fd(), -1);
}

TEST_F(Signals, ChildGetsDefaultSigpipe) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        plat_signals_prepare_child();
        int fds[2];
        if (pipe(fds) != 0) _exit(3);
        close(fds[0]);
        ssize_t ignored = write(fds[1], "x", 1);  // ends the child with SIGPIPE
        (void)ignored;
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGPIPE);
}

// While a child has the terminal its keyboard signals are ignored here, and
// afterwards they are what they were, however often either call came.
TEST_F(Signals, TheKeyboardSignalsAreIgnoredWhileAChildHasTheTerminal) {
    for (const int sig : {SIGINT, SIGQUIT}) {
        struct sigaction before {};
        sigaction(sig, nullptr, &before);
        ASSERT_NE(before.sa_handler, SIG_IGN) << sig;
        plat_signals_child_has_terminal();
        plat_signals_child_has_terminal();
        struct sigaction held {};
        sigaction(sig, nullptr, &held);
        EXPECT_EQ(held.sa_handler, SIG_IGN) << sig;
        plat_signals_child_done();
        plat_signals_child_done();
        struct sigaction after {};
        sigaction(sig, nullptr, &after);
        EXPECT_EQ(after.sa_handler, before.sa_handler) << sig;
        EXPECT_EQ(after.sa_flags, before.sa_flags) << sig;
    }
    raise(SIGINT);
    EXPECT_EQ(plat_take_signal(), SIGINT);
}

// The signals service is the one owner of the signal dispositions: no other
// source of the runtime, the kit or the programs changes one.
TEST(SignalOwner, NoOtherSourceChangesADisposition) {
    const std::filesystem::path root = TESSAVANE_SOURCE_DIR;
    const std::filesystem::path owner = root / "platform/linux/signals.cpp";
    const std::regex change(R"re(\b(sigaction|signal|sigset|bsd_signal|sysv_signal)\s*\()re");
    std::vector<std::string> found;
    for (const char* folder : {"platform", "door", "kit", "sysop", "notifier"}) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root / folder)) {
            const auto extension = entry.path().extension();
            if ((extension != ".cpp" && extension != ".h" && extension != ".hpp") || entry.path() == owner) continue;
            if (entry.path().string().find("/testing/") != std::string::npos) continue;
            std::ifstream file(entry.path());
            int number = 0;
            for (std::string line; std::getline(file, line);) {
                ++number;
                const std::string code = line.substr(0, line.find("//"));
                if (std::regex_search(code, change))
                    found.push_back(entry.path().lexically_relative(root).string() + ":" + std::to_string(number));
            }
        }
    }
    EXPECT_EQ(found, std::vector<std::string>{});
}

TEST_F(Signals, FatalSignalStillEndsTheProgram) {
    // With the terminal-restoring handler in place, an abort still ends the
    // program by the signal.
    EXPECT_EXIT(abort(), ::testing::KilledBySignal(SIGABRT), "");
}

}  // namespace
