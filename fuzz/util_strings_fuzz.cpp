// Arbitrary bytes through the string helpers and the DOS wildcard search:
// none may write past its buffer, and the documented results must hold.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "door/util/strings.h"
#include "platform/files.h"
#include "tests/support/temp_dir.h"

namespace {

// What the wildcard search looks through: a directory of its own with a
// few short-named entries of each kind (files with and without an
// extension, a read-only one, a hidden one, a directory and a link to
// nothing), made once for the run. Every name is matched against the
// pattern: searching the working directory instead would cost each input
// a look at every entry of whatever directory the run starts in.
struct SearchDirectory {
    TempDir dir{false};
    std::vector<std::string> names = {"GAME.DAT", "notes", "RO.CFG", ".hidden", "SAVES"};
    SearchDirectory() {
        for (const std::string& name : names)
            if (name != "SAVES") dir.write(name, name);
        if (mkdir(dir.file("SAVES").c_str(), 0755) != 0) std::abort();
        if (chmod(dir.file("RO.CFG").c_str(), 0444) != 0) std::abort();
        if (symlink("nowhere", dir.file("LOST").c_str()) != 0) std::abort();
        std::sort(names.begin(), names.end());
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t size_byte = data[0];
    const size_t split = data[1] % (size - 1);
    const std::string first(reinterpret_cast<const char*>(data + 2), split > size - 2 ? size - 2 : split);
    const std::string second(reinterpret_cast<const char*>(data + 2 + first.size()), size - 2 - first.size());
    // The texts as NUL-terminated strings (an embedded NUL just ends them early).
    const char* a = first.c_str();
    const char* b = second.c_str();

    // Bounded copy: exactly size_byte bytes written, the last one NUL.
    std::vector<char> bounded(size_byte + 1u, '#');
    str_copy_bounded(bounded.data(), a, size_byte);
    if (size_byte > 0 && bounded[size_byte - 1] != '\0') std::abort();
    if (bounded[size_byte] != '#') std::abort();

    // Counted texts: the round trip gives the text cut to the maximum.
    std::vector<uint8_t> counted(size_byte + 1u);
    str_to_counted(counted.data(), size_byte, a);
    std::vector<char> back(size_byte + 1u);
    str_from_counted(back.data(), counted.data(), size_byte);
    if (std::string(back.data()) != std::string(a).substr(0, size_byte)) std::abort();
    // A counted text from the input itself, with any length byte.
    if (!second.empty()) {
        std::vector<uint8_t> raw(256, 0);
        std::memcpy(raw.data(), second.data(), second.size() > 256 ? 256 : second.size());
        std::vector<char> text(size_byte + 1u);
        str_from_counted(text.data(), raw.data(), size_byte);
    }

    // Suffix test: a text always ends with itself and with its own tail.
    if (str_ends_with(a, a) != 1) std::abort();
    const size_t length = std::strlen(a);
    if (str_ends_with(a, a + length / 2) != 1) std::abort();
    str_ends_with(a, b);

    // Path join into a buffer of size_byte bytes.
    std::vector<char> joined(size_byte + 1u, '#');
    if (size_byte > 0) joined[0] = '\0';
    const ResultCode rc = path_join(joined.data(), a, b, size_byte);
    if (rc == RC_OK && std::strlen(joined.data()) >= size_byte) std::abort();
    if (joined[size_byte] != '#') std::abort();

    // Proper case never lengthens the text.
    std::string proper(a);
    str_proper_case(proper.data());
    if (std::strlen(proper.c_str()) > length) std::abort();

    // Visible text: within size_byte bytes, NUL-ended, no control code left,
    // and pieces taken one after another show the whole text.
    std::vector<char> visible(size_byte + 1u, '#');
    const size_t taken = str_make_visible(visible.data(), a, size_byte);
    if (taken > length || visible[size_byte] != '#') std::abort();
    if (size_byte > 0) {
        const size_t shown = std::strlen(visible.data());
        if (shown >= size_byte) std::abort();
        for (size_t i = 0; i < shown; ++i)
            if (str_is_control(static_cast<uint8_t>(visible[i]))) std::abort();
        std::string whole;
        for (size_t at = 0; at < length;) {
            char piece[3];
            const size_t step = str_make_visible(piece, a + at, sizeof piece);
            if (step == 0) std::abort();  // three bytes always hold one character
            whole += piece;
            at += step;
        }
        if (whole.compare(0, shown, visible.data()) != 0) std::abort();
    }

    // Wildcard search in that directory only: separators are taken out of
    // the name pattern. What it finds is some of the directory's entries
    // (never the link to nothing), in order of name, each once; a pattern
    // that is just an entry's name finds that entry.
    static const SearchDirectory searched;
    std::string pattern(b);
    for (char& c : pattern)
        if (c == '/' || c == '\\' || c == ':') c = '_';
    std::vector<PlatDirEntry> entries;
    plat_find((searched.dir.path() + "/" + pattern).c_str(), 0x37, entries);
    for (size_t i = 0; i < entries.size(); ++i) {
        if (!std::binary_search(searched.names.begin(), searched.names.end(), entries[i].name)) std::abort();
        if (i > 0 && !(entries[i - 1].name < entries[i].name)) std::abort();
    }
    if (std::binary_search(searched.names.begin(), searched.names.end(), pattern) &&
        std::none_of(entries.begin(), entries.end(), [&](const PlatDirEntry& e) { return e.name == pattern; }))
        std::abort();
    return 0;
}
