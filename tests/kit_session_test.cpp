// The C++ kit's session: every way a session ends reaches the door as
// SessionEnded thrown from the call that found it, after the runtime ended
// it in order, so that the door's destructors run; the door's own end and
// its failures; the command line split between the runtime and the door.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "tessavane/door.hpp"
#include "tessavane/testing.hpp"

namespace {

using namespace std::chrono_literals;
using tessavane::Door;
using tessavane::EndReason;
using tessavane::SessionEnded;
using tessavane::testing::Session;

// Counts its destructions: a guard a door keeps on its stack.
struct Guard {
    // A reference to the test's own counter, which can still be read once the guard is gone.
    int& destroyed;
    ~Guard() { ++destroyed; }
};

struct EndCase {
    const char* what;
    // Types, pauses or hangs up on the session before the door runs; the door itself is the same
    // for all cases.
    std::function<void(Session&)> script;
    EndReason reason;
    int errorlevel;
    const char* logged;  // a line of the log
};

class SessionEnds : public ::testing::TestWithParam<EndCase> {};

TEST_P(SessionEnds, ThrowsFromTheWaitingCallAndUnwindsTheDoor) {
    const EndCase& c = GetParam();
    // Five minutes of time and 30 seconds of inactivity are the two limits that the time_up and
    // inactivity scripts are measured against.
    Session session({.minutes = 5});
    session.config("InactivityTimeout 30\r\n");
    c.script(session);
    int destroyed = 0;
    std::optional<EndReason> seen;
    int seen_errorlevel = -1;
    bool after_wait = false;
    const int errorlevel = session.run([&](Door& door) {
        // Stands outside the try block, so it is destroyed only when the exception leaves the
        // body, not when it is caught there.
        Guard guard{destroyed};
        try {
            // The loop has no exit of its own: only an exception from key() leaves it.
            for (;;) door.key();
        } catch (const SessionEnded& ended) {
            seen = ended.reason();
            seen_errorlevel = ended.errorlevel();
            // Passed on, so that run() sees the end as it would with a door that catches nothing,
            // and returns its errorlevel.
            throw;
        }
        // Reached only if the wait came back without the exception going through, which the test
        // rules out below.
        after_wait = true;
        return 0;
    });
    EXPECT_EQ(seen, c.reason);
    EXPECT_EQ(seen_errorlevel, c.errorlevel);
    EXPECT_EQ(errorlevel, c.errorlevel);
    EXPECT_EQ(destroyed, 1) << "the door's guard was not destroyed";
    EXPECT_FALSE(after_wait);
    EXPECT_NE(session.log().find(c.logged), std::string::npos) << session.log();
    EXPECT_NE(session.log().find("Exiting door with errorlevel " + std::to_string(c.errorlevel)), std::string::npos)
        << session.log();
}

// Each reason has its own errorlevel. For time_up, 14 pauses of 25 seconds make 350, past the 300
// of five minutes, while the key before each pause keeps the inactivity limit of 30 from being
// reached first. The inactivity script needs just one pause of 31 seconds, with most of the time
// still left.
INSTANTIATE_TEST_SUITE_P(
    Reasons, SessionEnds,
    ::testing::Values(
        EndCase{"carrier", [](Session& s) { s.type("ab").hang_up(); }, EndReason::carrier_lost, 1, "Carrier lost"},
        EndCase{"script_runs_out", [](Session& s) { s.type("x"); }, EndReason::carrier_lost, 1, "Carrier lost"},
        EndCase{"sysop_hang_up", [](Session& s) { s.sysop_key(0x2300); }, EndReason::hang_up, 2, "terminating call"},
        EndCase{"drop_to_bbs", [](Session& s) { s.sysop_key(0x2000); }, EndReason::drop_to_bbs, 5, "BBS"},
        EndCase{"time_up", [](Session& s) { for (int i = 0; i < 14; ++i) s.type("k").pause(25s); },
                EndReason::time_up, 3, "time"},
        EndCase{"inactivity", [](Session& s) { s.pause(31s); }, EndReason::inactivity, 4, "nactiv"}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(SessionEnd, FinishEndsInOrderAndReturnsTheErrorlevel) {
    Session session({.name = "Ann Lee", .minutes = 30});
    int destroyed = 0;
    const int errorlevel = session.run([&](Door& door) {
        Guard guard{destroyed};
        door << "bye" << tessavane::nl;
        // finish() ends the session within the body, and its result, returned from there, is what
        // run() gives back.
        return door.finish(9);
    });
    EXPECT_EQ(errorlevel, 9);
    EXPECT_EQ(destroyed, 1);
    EXPECT_NE(session.log().find("Exiting door with errorlevel 9"), std::string::npos) << session.log();
    EXPECT_NE(session.text().find("bye\n"), std::string::npos);
    // The drop file went back to the BBS.
    EXPECT_NE(session.drop_file().find("ANN LEE"), std::string::npos) << session.drop_file();
}

TEST(SessionEnd, ReturningFromTheBodyFinishesWithItsErrorlevel) {
    Session session;
    // A body that never calls finish() gets the same orderly end, with the value it returns as
    // errorlevel.
    EXPECT_EQ(session.run([](Door&) { return 3; }), 3);
    EXPECT_NE(session.log().find("Exiting door with errorlevel 3"), std::string::npos) << session.log();
}

TEST(SessionEnd, AnEscapingExceptionEndsInOrderLoggedAndNeverOnTheLine) {
    Session session;
    int destroyed = 0;
    // The return type is written out because the body only throws, and would otherwise be deduced
    // as void.
    const int errorlevel = session.run([&](Door& door) -> int {
        Guard guard{destroyed};
        door << "working";
        // The escape sequence in the message checks that the log gets it in readable form, as ^[,
        // and not as the raw byte.
        throw std::runtime_error("score table \x1B[2J broken");
    });
    EXPECT_EQ(errorlevel, 7);
    EXPECT_EQ(destroyed, 1);
    EXPECT_NE(session.log().find("Door failed: score table ^[[2J broken"), std::string::npos) << session.log();
    EXPECT_NE(session.log().find("Exiting door with errorlevel 7"), std::string::npos);
    // The caller must not see the door's internal errors; the message goes to the log alone.
    EXPECT_EQ(session.output().find("broken"), std::string::npos);
}

TEST(SessionEnd, AfterTheEndOutputIsDroppedAndInputThrowsAgain) {
    Session session;
    session.hang_up();
    size_t sent_at_end = 0;
    bool threw_again = false;
    session.run([&](Door& door) {
        try {
            door.key();
        } catch (const SessionEnded&) {
            // Measured when the exception arrives, with the ending already done, so anything sent
            // later shows up as growth.
            sent_at_end = session.output().size();
            try {
                // A door that swallowed the first exception is told again at its next read instead
                // of waiting for a caller who has gone.
                door.key();
            } catch (const SessionEnded&) {
                threw_again = true;
            }
        }
        // A finished session does not start a new one.
        EXPECT_TRUE(door.ended());
        // The session is already over, so this return must not send a second farewell; the size
        // compared below would show it.
        return 0;
    });
    EXPECT_TRUE(threw_again);
    EXPECT_EQ(session.output().size(), sent_at_end);
}

TEST(CommandLine, TheDoorsOwnOptionsBesideTheRuntimes) {
    // An option with a value_name takes a value and is read with option(); one without it is a
    // switch, read with flag(). The letter gives the short form, here -L.
    const tessavane::DoorInfo info{.name = "opt-door",
                                   .description = "Options.",
                                   .options = {{.name = "level", .help = "start level", .value_name = "N", .letter = 'L'},
                                               {.name = "easy", .help = "easy mode"}}};
    struct Case {
        std::vector<std::string> arguments;
        bool easy;
        std::optional<std::string> level;
        int node;
    };
    // A value may follow an equals sign, the next argument or the letter itself. Given twice, the
    // last one counts: -L6 and then --level=2 leave 2. The node options belong to the runtime and
    // work in between; without one the node is 1, and an option not given is empty rather than an
    // empty string.
    for (const Case& c : {Case{{}, false, std::nullopt, 1},
                          Case{{"--easy", "--level=4"}, true, "4", 1},
                          Case{{"--level", "5", "-n", "7"}, false, "5", 7},
                          Case{{"-L6", "--node=3", "--level=2"}, false, "2", 3}}) {
        Session session({}, c.arguments);
        bool easy = false;
        std::optional<std::string> level;
        int node = 0;
        session.run(
            [&](Door& door) {
                easy = door.flag("easy");
                level = door.option("level");
                node = door.user().node;
                return 0;
            },
            info);
        // The number of arguments, 0, 2, 4 or 3, tells which case failed.
        EXPECT_EQ(easy, c.easy) << c.arguments.size();
        EXPECT_EQ(level, c.level) << c.arguments.size();
        EXPECT_EQ(node, c.node) << c.arguments.size();
    }
}

TEST(CommandLineDeathTest, AMistakeInTheDoorsOwnOptionsIsAStartUpFailure) {
    const tessavane::DoorInfo info{.name = "opt-door", .description = "Options.",
                                   .options = {{.name = "level", .help = "start level", .value_name = "N"}}};
    Session session({}, {"--level"});
    // The run ends the process, so it happens in a child of the test. The exit code here is 0 and
    // the error output is not checked; the log, read afterwards by the parent, holds the reason.
    EXPECT_EXIT(session.run([](Door&) { return 0; }, info), ::testing::ExitedWithCode(0), "");
    EXPECT_NE(session.log().find("Missing value for '--level' (try --help)."), std::string::npos) << session.log();
}

TEST(SessionEndDeathTest, AnExceptionNobodyCatchesStillEndsTheSessionInOrder) {
    // An exception that reaches std::terminate (here from a thread of the
    // door's; as well from main without tessavane::run) ends the session
    // with the failure errorlevel, logged, and prints nothing.
    Session session;
    EXPECT_EXIT(session.run([](Door& door) -> int {
        door << "working";
        // An exception that leaves a thread's function calls std::terminate, so the join never
        // comes back and the return below is not reached.
        std::thread([] { throw std::runtime_error("lost in a thread"); }).join();
        return 0;
    }),
                ::testing::ExitedWithCode(7), "^$");
    // The child process wrote the log and the parent reads it, so the entries must have been
    // written out before the process ended.
    EXPECT_NE(session.log().find("Door failed: lost in a thread"), std::string::npos) << session.log();
    EXPECT_NE(session.log().find("Exiting door with errorlevel 7"), std::string::npos) << session.log();
}

TEST(Caller, TheUserFromTheDropFile) {
    Session session({.name = "Ann Lee", .alias = "Annie", .location = "Oslo", .security = 42, .minutes = 25,
                     .terminal = tessavane::Terminal::ansi, .node = 4});
    // Kept outside the body, so that the fields can be checked after the door is gone.
    tessavane::User user;
    session.run([&](Door& door) {
        user = door.user();
        return 0;
    });
    EXPECT_EQ(user.name, "Ann Lee");
    EXPECT_EQ(user.alias, "Annie");
    EXPECT_EQ(user.location, "Oslo");
    EXPECT_EQ(user.security, 42u);
    EXPECT_EQ(user.time_left, 25min);
    EXPECT_EQ(user.terminal, tessavane::Terminal::ansi);
    EXPECT_EQ(user.node, 4);
    // The session plays a remote caller unless told otherwise, so nothing here marks the user as
    // local.
    EXPECT_FALSE(user.local);
}

}  // namespace
