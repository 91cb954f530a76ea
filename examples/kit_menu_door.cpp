// kit-menu-door: a menu door with ANSI art and line input.
//
// It shows MENU (MENU.ANS, or MENU.ASC for a caller without ANSI) from its
// working directory, then a lightbar menu: the caller enters a name, reads
// NEWS, or quits. The sysop draws the art with any ANSI editor; a SAUCE
// record the editor adds is left out.
#include <tessavane/door.hpp>

#include <string>

int main(int argc, char** argv) {
    tessavane::Door door(argc, argv, {.name = "kit-menu-door", .description = "A menu with art and line input."});
    return tessavane::run(door, [](tessavane::Door& d) {
        std::string name = d.user().alias.empty() ? d.user().name : d.user().alias;
        for (;;) {
            d.clear();
            if (d.show_file("MENU") == tessavane::Shown::not_found) d.print("|14Main menu|07\r\n");
            d.box(5, 10, 32, 5, "Choose", {.frame = tessavane::colour("bright blue")});
            const auto choice = d.menu({{"Name", 'N'}, {"News", 'W'}, {"Quit", 'Q'}},
                                       {.column = 7, .row = 11, .width = 28, .timeout = std::chrono::minutes(3)});
            d.goto_xy(1, 16);
            if (!choice || *choice == 2) break;
            if (*choice == 0) {
                d.print("|15Your name:|07 ");
                if (auto typed = d.line(30, {.initial = name}); typed && !typed->empty()) name = *typed;
                d.print("Hello, |14{}|07!\r\n", name);
            } else {
                d.clear();
                if (d.show_file("NEWS") == tessavane::Shown::not_found) d << "No news today." << tessavane::nl;
            }
            d << "Press a key." << tessavane::nl;
            d.key(std::chrono::minutes(1));
        }
        d << "Goodbye, " << tessavane::visible(name) << "." << tessavane::nl;
        return 0;
    });
}
