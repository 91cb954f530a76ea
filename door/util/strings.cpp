// Small text and number helpers shared by the drop-file readers and writers,
// the configuration reader, the local console and the child-program runner.
//
// Letter case is folded for ASCII A-Z/a-z only; bytes 128-255 are names in
// the BBS's own code page and are never changed.
#include "door/util/strings.h"

#include <cstring>
#include <string>

namespace {

constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Characters after which str_proper_case starts a new word.
constexpr bool starts_word_after(char c) { return c == ',' || c == '\t' || c == ' ' || c == '-' || c == '.'; }

// Either separator counts as "already ends with a separator" in path_join:
// directories that come from the Linux side (the working directory, an
// environment variable) end in '/', and the file layer accepts both.
constexpr bool is_separator(char c) { return c == '\\' || c == '/'; }

}  // namespace

void str_copy_bounded(char* destination, const char* source, uint16_t size) {
    if (destination == nullptr || size == 0) return;
    size_t length = 0;
    if (source != nullptr) {
        length = strnlen(source, static_cast<size_t>(size) - 1);
        // memmove: a caller may shorten a text in place.
        std::memmove(destination, source, length);
    }
    std::memset(destination + length, 0, size - length);
}

uint8_t* str_to_counted(uint8_t* destination, uint8_t maximum, const char* source) {
    if (destination == nullptr) return destination;
    size_t length = 0;
    if (source != nullptr) {
        while (length < maximum && source[length] != '\0') ++length;
        std::memmove(destination + 1, source, length);
    }
    destination[0] = static_cast<uint8_t>(length);
    return destination;
}

char* str_from_counted(char* destination, const uint8_t* source, uint8_t maximum) {
    if (destination == nullptr) return destination;
    if (source == nullptr || source[0] > maximum) {
        destination[0] = '\0';
        return destination;
    }
    const size_t length = source[0];
    std::memmove(destination, source + 1, length);
    destination[length] = '\0';
    return destination;
}

int str_ends_with(const char* text, const char* suffix) {
    if (text == nullptr || suffix == nullptr) return 0;
    const size_t text_length = std::strlen(text);
    const size_t suffix_length = std::strlen(suffix);
    if (suffix_length > text_length) return 0;
    return str_equal_ignoring_case({text + (text_length - suffix_length), suffix_length}, suffix) ? 1 : 0;
}

ResultCode path_join(char* destination, const char* directory, const char* name, uint16_t size) {
    if (destination == nullptr) return RC_BAD_ARGUMENT;
    const char* dir = directory != nullptr ? directory : "";
    const char* file = name != nullptr ? name : "";
    const size_t dir_length = std::strlen(dir);
    const size_t name_length = std::strlen(file);
    // One place is always counted for the separator, whether or not it is
    // needed; callers size their buffers for that.
    if (static_cast<int64_t>(dir_length + name_length + 1) > static_cast<int64_t>(size) - 1) return RC_TOO_LONG;

    // Built apart first: the directory or the name may be the destination itself.
    std::string joined(dir, dir_length);
    if (!joined.empty() && !is_separator(joined.back())) joined.push_back('\\');
    joined.append(file, name_length);
    std::memcpy(destination, joined.c_str(), joined.size() + 1);
    return RC_OK;
}

size_t str_make_visible(char* destination, const char* source, size_t size) {
    if (destination == nullptr || size == 0) return 0;
    size_t taken = 0;
    size_t written = 0;
    if (source != nullptr) {
        for (; source[taken] != '\0'; ++taken) {
            const auto c = static_cast<uint8_t>(source[taken]);
            if (!str_is_control(c)) {
                if (written + 1 >= size) break;
                destination[written++] = static_cast<char>(c);
            } else {
                if (written + 2 >= size) break;
                destination[written++] = '^';
                destination[written++] = static_cast<char>(c ^ 0x40);  // 1Bh as '[', 7Fh as '?'
            }
        }
    }
    destination[written] = '\0';
    return taken;
}

void str_proper_case(char* text) {
    if (text == nullptr) return;
    size_t length = 0;
    for (; text[length] != '\0'; ++length) text[length] = ascii_lower(text[length]);
    if (length > 0 && text[length - 1] == '\n') text[--length] = '\0';
    if (length == 0) return;
    text[0] = str_ascii_upper(text[0]);
    for (size_t i = 1; i < length; ++i)
        if (starts_word_after(text[i - 1])) text[i] = str_ascii_upper(text[i]);
}

uint32_t file_size(FILE* file) {
    if (file == nullptr) return 0;
    const off_t position = ftello(file);
    if (position < 0) return 0;
    if (fseeko(file, 0, SEEK_END) != 0) return 0;
    const off_t end = ftello(file);
    fseeko(file, position, SEEK_SET);
    if (end < 0) return 0;
    // Sizes beyond 32 bits are reported as the largest 32-bit size.
    return static_cast<uint64_t>(end) > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(end);
}

int u32_divide(uint32_t* quotient, uint32_t* remainder, uint32_t dividend, uint32_t divisor) {
    if (divisor == 0) return 0;
    if (quotient != nullptr) *quotient = dividend / divisor;
    if (remainder != nullptr) *remainder = dividend % divisor;
    return 1;
}

bool str_equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (str_ascii_upper(a[i]) != str_ascii_upper(b[i])) return false;
    return true;
}
