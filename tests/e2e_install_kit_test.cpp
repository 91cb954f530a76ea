// The C++ kit as a door programmer meets it in the installed tree: the
// examples installed under share/doc/ built with pkg-config and with
// find_package, and run the way a BBS runs a door (a drop file, a working
// directory, the caller on a socket as standard I/O).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/drop_files.h"
#include "tests/support/run_program.h"
#include "tests/support/serial_line.h"
#include "tests/support/sockets.h"
#include "tests/support/spawn_with_fds.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr double kRunTimeout = 10;

std::string installed(const std::string& relative) {
    return std::string(TESSAVANE_INSTALL_ROOT) + TESSAVANE_INSTALL_PREFIX + "/" + relative;
}

std::string shell_quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string example(const std::string& name) { return installed("share/doc/vorna-notify/examples/" + name); }

// Builds an installed example in `dir` with pkg-config; the program's path.
std::string build_with_pkg_config(const std::string& source, const std::string& program, const TempDir& dir) {
    const std::string build = "g++ -std=c++20 -Wall -Wextra -Werror " + std::string(TESSAVANE_CONSUMER_FLAGS) +
                              " -o " + program + " " + shell_quote(source) +
                              " $(pkg-config --cflags --libs tessavane)";
    ProgramResult r = run_program({"/bin/sh", "-c", build}, dir.path(), {"PKG_CONFIG_PATH=" + installed("lib/pkgconfig")},
                                  180);
    EXPECT_EQ(r.exit_code, 0) << r.output << r.error;
    return dir.file(program);
}

std::string build_with_find_package(const std::string& source, const std::string& program, const TempDir& dir) {
    dir.write("CMakeLists.txt", "cmake_minimum_required(VERSION 3.20)\nproject(kitdoor LANGUAGES CXX)\n"
                                "find_package(Tessavane 6 REQUIRED)\nadd_executable(" + program + " " + source +
                                    ")\ntarget_link_libraries(" + program + " PRIVATE Tessavane::tessavane)\n");
    const std::string flags = TESSAVANE_CONSUMER_FLAGS;
    const std::string build = "cmake -S . -B out -G Ninja -DCMAKE_PREFIX_PATH=" + shell_quote(installed("")) +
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
    request.stdin_fd = line.door.fd;
    request.stdout_fd = line.door.fd;
    ChildProcess door(spawn_with_fds(request));
    line.door.reset();
    std::string received;
    ASSERT_TRUE(read_until_text(line.caller.fd, received, "Say something.", kRunTimeout)) << received;
    write_all(line.caller.fd, "hi\rq");
    EXPECT_TRUE(read_to_end(line.caller.fd, received, kRunTimeout));
    EXPECT_EQ(door.wait(kRunTimeout), 0);
    EXPECT_NE(received.find("Hello, John Smith!"), std::string::npos) << received;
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

}  // namespace
