// Doors that test themselves: a door function run in this process against a
// scripted caller, with a clock the script drives, no BBS and no terminal.
//
//     tessavane::testing::Session session({.name = "Ann Lee"});
//     session.type("Bob\r");
//     EXPECT_EQ(session.run(my_door), 0);
//     EXPECT_NE(session.text().find("Hello, Bob"), std::string::npos);
//
// The caller is on a serial line at 38400 whose bytes the session keeps; the
// sysop's screen is a model of 80x25 cells. Time moves only as the script
// says (pause) and by 55 ms at each wait of the door, so a time limit or an
// inactivity time-out is reached at once, not after real minutes. A script
// that runs out while the door still waits for the caller hangs the caller
// up: the session ends as a lost carrier instead of waiting for ever.
// One Session at a time, as one Door.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tessavane/door.hpp"

namespace tessavane::testing {

// The caller the drop file (a DOOR.SYS) tells of.
struct Caller {
    std::string name = "Test Caller";
    std::string alias = "";
    std::string location = "Testville";
    unsigned security = 10;
    int minutes = 60;  // time left
    Terminal terminal = Terminal::ansi;
    int node = 1;
    int screen_rows = 24;
};

// The DOOR.SYS text a BBS writes for `caller` on COM1 at 38400.
std::string door_sys(const Caller& caller);

class Session {
public:
    explicit Session(Caller caller = {}, std::vector<std::string> arguments = {});
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // The script, in order: each step comes when the door waits and what
    // came before has been read.
    Session& type(std::string_view bytes);         // the caller types (as a terminal sends keys: ESC [ A is Up)
    Session& sysop_key(std::uint16_t pc_key);      // the sysop presses a key (a PC key code: 0x2300 is Alt+H)
    Session& pause(std::chrono::seconds seconds);  // the caller does nothing for so long
    Session& hang_up();                            // the caller's carrier drops

    // door.cfg in the door's directory (written before the run).
    Session& config(std::string_view text);
    // A file in the door's directory (art, a data file).
    Session& file(const std::string& name, std::string_view content);

    // Builds the Door from the drop file and the arguments and runs `body`
    // in it as tessavane::run does. The errorlevel.
    int run(const std::function<int(Door&)>& body, const DoorInfo& info = {.name = "door-under-test",
                                                                           .description = "A door under test."});

    // What the caller received, byte for byte, and as text: escape sequences
    // and AVATAR codes left out, CR LF as "\n".
    const std::string& output() const;
    std::string text() const;
    // A row (1-25) of the sysop's screen, the door's rows 1-23, trailing
    // blanks cut; and a cell's character and colour.
    std::string screen_row(int row) const;
    char screen_char(int column, int row) const;
    Colour screen_colour(int column, int row) const;
    // The log the session wrote (DOOR.LOG), and the drop file as written back.
    std::string log() const;
    std::string drop_file() const;
    // The door's directory, its working directory while it runs.
    const std::filesystem::path& directory() const;
    // Time that passed on the session's clock.
    std::chrono::milliseconds elapsed() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tessavane::testing
