// The C++ kit as a door programmer meets it in the installed tree: the
// examples installed under share/doc/ built with pkg-config and with
// find_package, and run the way a BBS runs a door (a drop file, a working
// directory, the caller on a socket as standard I/O).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/drop_files.h"
#include "tests/support/run_program.h"
#include "tests/support/serial_line.h"
#include "tests/support/sockets.h"
#include "tests/support/spawn_with_fds.h"
#include "tests/support/temp_dir.h"

namespace {

// Builds the installed example doors with the consumer's compiler, then runs each with one end of
// a socket pair as its standard input and output while the test plays the caller on the other end.
// The build functions return a path even when the build failed, so the code that uses it first
// asserts that the file exists. A session keeps one order: write the drop file, spawn, close the
// test's copy of the door's end, exchange text, read to the end, collect the exit status. Caller
// wraps this for the tests that wait several times or run several nodes.
constexpr double kRunTimeout = 10;

// Plain joining, with no separator between root and prefix, so the prefix must bring its own
// leading slash: /tmp/stage, /usr and bin/x give /tmp/stage/usr/bin/x. An empty argument gives the
// prefix directory itself.
std::string installed(const std::string& relative) {
    return std::string(TESSAVANE_INSTALL_ROOT) + TESSAVANE_INSTALL_PREFIX + "/" + relative;
}

std::string shell_quote(const std::string& text) {
    std::string quoted = "'";
    // Inside single quotes the shell treats only the quote itself as special, so each one closes
    // the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string example(const std::string& name) { return installed("share/doc/libtessavane-dev/examples/" + name); }

// Builds an installed example in `dir` with pkg-config; the program's path.
std::string build_with_pkg_config(const std::string& source, const std::string& program, const TempDir& dir) {
    // The shell expands $(pkg-config ...) and splits the consumer flags into words, so these stay
    // unquoted; `program` is unquoted too and must be a plain word. The libraries come after the
    // source because a static library is searched only for symbols already asked for.
    const std::string build = std::string(TESSAVANE_CONSUMER_CXX) +
        " -std=c++20 -Wall -Wextra -Werror " + std::string(TESSAVANE_CONSUMER_FLAGS) +
                              " -o " + program + " " + shell_quote(source) +
                              " $(pkg-config --cflags --libs tessavane)";
    // The tree's own file, looked for first; were it missing, a copy
    // installed on the machine would be found after it.
    const std::string pkgconfig = installed(TESSAVANE_INSTALL_LIBDIR "/pkgconfig");
    EXPECT_TRUE(std::filesystem::exists(pkgconfig + "/tessavane.pc")) << pkgconfig;
    ProgramResult r = run_program({"/bin/sh", "-c", build}, dir.path(), {"PKG_CONFIG_PATH=" + pkgconfig}, 180);
    // EXPECT, because gtest's ASSERT macros cannot be used in a function that returns a value.
    EXPECT_EQ(r.exit_code, 0) << r.output << r.error;
    return dir.file(program);
}

std::string build_with_find_package(const std::string& source, const std::string& program, const TempDir& dir) {
    // The source is named relative to this CMakeLists.txt, so the caller must have copied it into
    // `dir` beforehand.
    dir.write("CMakeLists.txt", "cmake_minimum_required(VERSION 3.20)\nproject(kitdoor LANGUAGES CXX)\n"
                                "find_package(Tessavane 6 REQUIRED)\nadd_executable(" + program + " " + source +
                                    ")\ntarget_link_libraries(" + program + " PRIVATE Tessavane::tessavane)\n");
    // Passed to compiling and linking alike, as an option such as -fsanitize needs, and quoted so
    // that several flags stay one cmake argument.
    const std::string flags = TESSAVANE_CONSUMER_FLAGS;
    // The tree's package, named: no copy installed on the machine is taken.
    const std::string build = "cmake -S . -B out -G Ninja -DCMAKE_CXX_COMPILER=" + shell_quote(TESSAVANE_CONSUMER_CXX) +
        " -DCMAKE_PREFIX_PATH=" + shell_quote(installed("")) +
                              " -DTessavane_DIR=" + shell_quote(installed(TESSAVANE_INSTALL_LIBDIR "/cmake/Tessavane")) +
                              " -DCMAKE_CXX_FLAGS=" + shell_quote(flags) + " -DCMAKE_EXE_LINKER_FLAGS=" +
                              shell_quote(flags) + " >/dev/null && cmake --build out >/dev/null";
    ProgramResult r = run_program({"/bin/sh", "-c", build}, dir.path(), {}, 180);
    EXPECT_EQ(r.exit_code, 0) << r.output << r.error;
    return dir.file("out/" + program);
}

// Runs the echo example on a socket: the caller types, then Q.
void expect_echo_door_works(const std::string& program, const TempDir& dir) {
    ASSERT_TRUE(std::filesystem::exists(program));
    ProgramResult help = run_program({program, "--help"}, dir.path());
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.output.find("--line=LINE"), std::string::npos) << help.output;
    EXPECT_NE(help.output.find("--prompt=TEXT  the line shown before the echo"), std::string::npos) << help.output;

    dir.write("DOOR32.SYS", door32_sys({.comm_type = 0, .handle = -1}));
    SocketPair line;
    SpawnRequest request;
    request.argv = {program, "DOOR32.SYS", "--prompt=Say something."};
    request.cwd = dir.path();
    // One socket end serves both directions, so the same descriptor is given twice.
    request.stdin_fd = line.door.fd;
    request.stdout_fd = line.door.fd;
    ChildProcess door(spawn_with_fds(request));
    // The door must hold the only copy of its end: while the test kept one open, read_to_end would
    // not see the line close when the door exits.
    line.door.reset();
    std::string received;
    ASSERT_TRUE(read_until_text(line.caller.fd, received, "Say something.", kRunTimeout)) << received;
    // The carriage return ends the line to be echoed; the q after it is already waiting when the
    // door next reads a key.
    write_all(line.caller.fd, "hi\rq");
    EXPECT_TRUE(read_to_end(line.caller.fd, received, kRunTimeout));
    EXPECT_EQ(door.wait(kRunTimeout), 0);
    EXPECT_NE(received.find("Hello, John Smith!"), std::string::npos) << received;
    // Pins the whole exchange: prompt, blank line, the echoed hi, blank line, farewell. The q must
    // not show up in between.
    EXPECT_NE(received.find("Say something.\r\n\r\nhi\r\n\r\nGoodbye."), std::string::npos) << received;
    EXPECT_NE(dir.read("DOOR.LOG").find("Exiting door with errorlevel 0"), std::string::npos);
}

TEST(InstalledKit, EchoExampleBuildsWithPkgConfigAndRuns) {
    TempDir dir(false);
    expect_echo_door_works(build_with_pkg_config(example("kit_echo_door.cpp"), "kit-echo", dir), dir);
}

TEST(InstalledKit, EchoExampleBuildsWithFindPackageAndRuns) {
    TempDir dir(false);
    std::filesystem::copy_file(example("kit_echo_door.cpp"), dir.file("kit_echo_door.cpp"));
    expect_echo_door_works(build_with_find_package("kit_echo_door.cpp", "kit-echo", dir), dir);
}

// A caller of a door started as a BBS starts it: the node's drop file in a
// directory of its own, the door's working directory the game directory,
// the caller on a socket as standard I/O.
struct Caller {
    // Must stay declared before `door`: members are initialised in declaration order, and the
    // initialiser of `door` passes `line` to start().
    SocketPair line;
    ChildProcess door;
    std::string received;

    Caller(const std::string& program, const TempDir& game, const std::string& node_dir, const std::string& name,
           int node)
        : door(start(program, game, node_dir, name, node, line)) {
        line.door.reset();
    }
    // Static because it runs while the Caller is still being constructed; it touches only what it
    // is handed.
    static ChildProcess start(const std::string& program, const TempDir& game, const std::string& node_dir,
                              const std::string& name, int node, SocketPair& line) {
        std::filesystem::create_directories(node_dir);
        // The temporary stream is destroyed at the end of this statement, so the drop file is
        // flushed and closed before the door is spawned.
        std::ofstream(node_dir + "/DOOR32.SYS", std::ios::binary)
            << door32_sys({.comm_type = 0, .handle = -1, .name = name, .alias = name, .node = std::to_string(node)});
        SpawnRequest request;
        request.argv = {program, node_dir + "/DOOR32.SYS"};
        request.cwd = game.path();
        request.stdin_fd = line.door.fd;
        request.stdout_fd = line.door.fd;
        return ChildProcess(spawn_with_fds(request));
    }
    size_t seen = 0;  // what a wait has looked at: the next waits for what comes after it

    // Waits for `text` to come after what the last wait found.
    bool wait_for(const std::string& text) {
        size_t found = std::string::npos;
        // Searches the whole text from `seen` on, so a match split over two reads is still found.
        const bool came = read_until(line.caller.fd, received, [&](const std::string& s) {
            found = s.find(text, seen);
            return found != std::string::npos;
        }, kRunTimeout);
        // Moves past the match: "Quit" found at 40 sets 44, so a later wait for "Quit" needs the
        // menu drawn again. After a timeout the position stays put.
        if (came) seen = found + text.size();
        return came;
    }
    void type(const std::string& keys) { write_all(line.caller.fd, keys); }
};

TEST(InstalledKit, OneLinersWallTakesEightNodesAtOnce) {
    TempDir build(false);
    const std::string program = build_with_pkg_config(example("kit_oneliners_door.cpp"), "oneliners", build);
    ASSERT_TRUE(std::filesystem::exists(program));
    TempDir game(false);
    game.write("ONELINER.DAT", "Sysop: welcome\n");
    constexpr int kNodes = 8;
    std::vector<std::unique_ptr<Caller>> callers;
    for (int node = 1; node <= kNodes; ++node)
        callers.push_back(std::make_unique<Caller>(program, game, game.file("node" + std::to_string(node)),
                                                   "Caller " + std::to_string(node), node));
    // Brings the nodes one by one to the last question, with none answered yet, so that the posts
    // can then be released together.
    for (int node = 1; node <= kNodes; ++node) {
        Caller& caller = *callers[node - 1];
        ASSERT_TRUE(caller.wait_for("Your line:")) << caller.received;
        EXPECT_NE(caller.received.find("Sysop: welcome"), std::string::npos) << caller.received;
        caller.type("hello from " + std::to_string(node) + "\r");
        ASSERT_TRUE(caller.wait_for("Post it?")) << caller.received;
    }
    // All eight post at once.
    for (auto& caller : callers) caller->type("y");
    for (auto& caller : callers) {
        EXPECT_TRUE(read_to_end(caller->line.caller.fd, caller->received, kRunTimeout));
        EXPECT_EQ(caller->door.wait(kRunTimeout), 0);
        EXPECT_NE(caller->received.find("Posted."), std::string::npos) << caller->received;
    }
    const std::string wall = game.read("ONELINER.DAT");
    EXPECT_EQ(wall.rfind("Sysop: welcome\n", 0), 0u) << wall;
    for (int node = 1; node <= kNodes; ++node) {
        // The name may reach the wall as the drop file spells it or in capitals; either passes.
        const std::string line = "CALLER " + std::to_string(node) + ": hello from " + std::to_string(node) + "\n";
        const std::string proper = "Caller " + std::to_string(node) + ": hello from " + std::to_string(node) + "\n";
        EXPECT_TRUE(wall.find(proper) != std::string::npos || wall.find(line) != std::string::npos) << wall;
    }
    // Eight posts and the sysop's line make nine line ends. The searches above would miss a post
    // written twice or a stray line; the count does not.
    EXPECT_EQ(std::count(wall.begin(), wall.end(), '\n'), kNodes + 1) << wall;
}

TEST(InstalledKit, MenuDoorShowsItsArtWithoutSauceAndTakesAName) {
    TempDir build(false);
    std::filesystem::copy_file(example("kit_menu_door.cpp"), build.file("kit_menu_door.cpp"));
    const std::string program = build_with_find_package("kit_menu_door.cpp", "menu-door", build);
    ASSERT_TRUE(std::filesystem::exists(program));
    TempDir game(false);
    // A SAUCE record is 128 bytes long; the text here takes 15, and 113 spaces fill the rest.
    std::string sauce = "SAUCE00Menu art" + std::string(128 - 15, ' ');
    // This byte is the record's count of comment lines; a space left there would read as 32.
    sauce[104] = 0;
    // The 0x1A end-of-file mark separates the art from the record, neither of which belongs on the
    // caller's screen.
    game.write("MENU.ANS", "\x1B[1;33mDragon Menu\x1B[0m\r\n\x1A" + sauce);
    Caller caller(program, game, game.file("node1"), "Ann Lee", 1);
    ASSERT_TRUE(caller.wait_for("Quit")) << caller.received;
    EXPECT_NE(caller.received.find("\x1B[1;33mDragon Menu"), std::string::npos) << caller.received;
    EXPECT_EQ(caller.received.find("SAUCE"), std::string::npos) << caller.received;
    caller.type("n");
    ASSERT_TRUE(caller.wait_for("Your name:")) << caller.received;
    // Ctrl-U goes ahead of the name, and the check below wants Bob directly after the colour code,
    // so no earlier text may remain in front. The literal is split because \x15B would be read as
    // one hex escape.
    caller.type("\x15" "Bob\r");
    ASSERT_TRUE(caller.wait_for("Press a key.")) << caller.received;
    EXPECT_NE(caller.received.find("Hello, \x1B[1;33mBob"), std::string::npos) << caller.received;
    caller.type("x");
    ASSERT_TRUE(caller.wait_for("Quit")) << caller.received;
    // Leaves by the arrow keys where n was picked by its letter: cursor down twice, then Enter.
    // The door must end on that choice, or the read below times out.
    caller.type("\x1B[B\x1B[B\r");
    EXPECT_TRUE(read_to_end(caller.line.caller.fd, caller.received, kRunTimeout));
    EXPECT_EQ(caller.door.wait(kRunTimeout), 0);
    EXPECT_NE(caller.received.find("Goodbye, Bob."), std::string::npos) << caller.received;
}

}  // namespace
