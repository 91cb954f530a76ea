// kit-oneliners-door: a one-liners wall that every node of the BBS shares.
//
// The caller sees the newest lines of the wall, may add one, and goes back
// to the BBS. The wall is ONELINER.DAT in the door's working directory: each
// node changes it under its lock and replaces it whole, so callers on all
// nodes at once lose no line, and a node that crashes leaves the wall whole.
#include <tessavane/door.hpp>

#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kKept = 50;   // lines the wall keeps
constexpr std::size_t kShown = 10;  // lines a caller sees

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace

int main(int argc, char** argv) {
    tessavane::Door door(argc, argv, {.name = "kit-oneliners-door", .description = "A one-liners wall for all nodes."});
    return tessavane::run(door, [](tessavane::Door& d) {
        tessavane::SharedFile wall("ONELINER.DAT");
        d.clear();
        d.print("|11One-liners|07\r\n\r\n");
        const auto lines = lines_of(wall.read().value_or(""));
        for (std::size_t i = lines.size() > kShown ? lines.size() - kShown : 0; i < lines.size(); ++i)
            d.print("{}\r\n", lines[i]);
        d.print("\r\n|15Your line:|07 ");
        const auto text = d.line(60, {.timeout = std::chrono::minutes(2)});
        if (!text || text->empty() || !d.yes_no("Post it?")) return 0;
        const std::string entry = d.user().name + ": " + *text;
        const auto result = wall.update([&entry](std::string& content) {
            auto kept = lines_of(content);
            kept.push_back(entry);
            if (kept.size() > kKept) kept.erase(kept.begin(), kept.end() - kKept);
            content.clear();
            for (const auto& line : kept) content += line + "\n";
            return true;
        });
        d << (result == tessavane::Update::changed ? "Posted." : "The wall is busy; try again later.") << tessavane::nl;
        return 0;
    });
}
