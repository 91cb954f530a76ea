// kit-echo-door: echo-door written with the C++ door kit.
//
// A BBS starts it like any door, with the drop file's path (or the directory
// holding it) as the first argument. It greets the caller by name in
// colour and echoes what the caller types until Q, then hands the caller
// back to the BBS. `--prompt=TEXT` is an option of its own: the line it
// shows before the echo.
#include <tessavane/door.hpp>

int main(int argc, char** argv) {
    tessavane::Door door(argc, argv,
                         {.name = "kit-echo-door",
                          .description = "Greets the caller and echoes what the caller types until Q.",
                          .options = {{.name = "prompt", .help = "the line shown before the echo", .value_name = "TEXT"}}});
    return tessavane::run(door, [](tessavane::Door& d) {
        d.clear();
        d.print("|14Hello, {}!|07\r\n", d.user().name);
        d << d.option("prompt").value_or("Type anything and it comes back to you. Q ends.") << tessavane::nl
          << tessavane::nl;
        for (;;) {
            // A paste's characters come a block at a time and go back whole.
            if (const std::string_view typed = d.typed_characters(); !typed.empty()) {
                const size_t q = typed.find_first_of("qQ");
                d << typed.substr(0, q);
                if (q != std::string_view::npos) break;
                continue;
            }
            const auto key = d.key();
            if (!key) continue;
            if (key->is('q')) break;
            if (key->is(tessavane::KeyName::enter))
                d << tessavane::nl;
            else if (key->is(tessavane::KeyName::backspace))
                d << "\b \b";
            else if (key->printable())
                d << key->character;
        }
        d << "\r\nGoodbye.\r\n";
        return 0;
    });
}
