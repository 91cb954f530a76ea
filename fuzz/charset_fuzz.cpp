// Arbitrary bytes through the caller's character set: as a UTF-8 caller's
// keys through the decoder, and as the door's text through the encoder, with
// and without AVATAR, in pieces of any size. Checked: the decoder gives what
// a plain reading of the UTF-8 rules gives (a character of the code page as
// its byte, every ASCII byte as it is, everything else dropped, a broken
// sequence never taking the byte that broke it), whatever reads the bytes
// come in; the encoder's text decodes back to the door's bytes; the encoder
// always moves on, never writes past its buffer, and gives the same bytes
// whatever the room and however the text is cut into prints.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "door/terminal/charset.h"
#include "fuzz/fuzz_support.h"
#include "platform/cp437.h"

namespace {

// The keys of `bytes` by the book: at each position the longest well-formed
// start of a UTF-8 sequence is taken; whole, it is one character, which
// gives its code page byte if it has one; cut short, it gives nothing, and
// reading goes on right after it.
std::string reference_keys(const std::string& bytes) {
    std::string keys;
    size_t at = 0;
    while (at < bytes.size()) {
        const auto lead = static_cast<uint8_t>(bytes[at]);
        if (lead < 0x80) {
            keys += static_cast<char>(lead);
            ++at;
            continue;
        }
        size_t length = 0;
        uint8_t low = 0x80, high = 0xBF;
        uint32_t code = 0;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            code = lead & 0x1Fu;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            code = lead & 0x0Fu;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code = lead & 0x07u;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        }
        if (length == 0) {
            ++at;
            continue;
        }
        size_t taken = 1;
        while (taken < length && at + taken < bytes.size()) {
            const auto next = static_cast<uint8_t>(bytes[at + taken]);
            if (next < low || next > high) break;
            code = (code << 6) | (next & 0x3Fu);
            low = 0x80;
            high = 0xBF;
            ++taken;
        }
        if (taken == length) {
            const int key = cp437_from_unicode(static_cast<char32_t>(code));
            if (key >= 0) keys += static_cast<char>(key);
        }
        at += taken;
    }
    return keys;
}

std::string decode(const std::string& bytes) {
    Utf8Decoder state{};
    std::string keys;
    for (const char c : bytes) {
        const int key = charset_decode(state, static_cast<uint8_t>(c));
        if (key < -1 || key > 0xFF) std::abort();
        if (key >= 0) keys += static_cast<char>(key);
    }
    return keys;
}

// The text printed in prints of `cut` bytes (0: in one print), each
// translated into a buffer of `room` bytes.
std::string encode(const std::string& text, bool avatar, size_t room, size_t cut) {
    constexpr char kGuard = '\x5A';
    std::vector<char> buffer(room + 8, kGuard);
    CharsetEncoder state{};
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        const size_t length = cut == 0 ? text.size() - at : std::min(cut, text.size() - at);
        std::string_view print(text.data() + at, length);
        while (!print.empty()) {
            size_t used = 0;
            const std::string_view piece =
                charset_encode(state, avatar, print, std::span<char>(buffer.data(), room), &used);
            if (used == 0 || used > print.size()) std::abort();
            const char* begin = piece.data();
            const char* end = piece.data() + piece.size();
            const bool in_text = begin >= print.data() && end <= print.data() + print.size();
            const bool in_buffer = begin >= buffer.data() && end <= buffer.data() + room;
            if (!in_text && !in_buffer) std::abort();
            if (in_text && (piece.data() != print.data() || piece.size() != used)) std::abort();
            out += piece;
            print.remove_prefix(used);
        }
        at += length;
    }
    for (size_t i = room; i < buffer.size(); ++i)
        if (buffer[i] != kGuard) std::abort();
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const size_t room = 3 + data[0] % 61;
    const size_t cut = data[1] % 9;
    const std::string bytes = bytes_of(data + 2, size - 2);

    const std::string keys = decode(bytes);
    if (keys != reference_keys(bytes)) std::abort();
    if (keys.size() > bytes.size()) std::abort();

    const std::string plain = encode(bytes, false, room, 0);
    if (decode(plain) != bytes) std::abort();
    if (encode(bytes, false, room, cut) != plain) std::abort();
    if (encode(bytes, false, 4096, 0) != plain) std::abort();

    // With AVATAR the codes' parameters go as they are; however the text is
    // cut, the bytes are the same, and its ASCII bytes are all there in order.
    const std::string avatar = encode(bytes, true, 4096, 0);
    if (encode(bytes, true, room, cut) != avatar) std::abort();
    std::string ascii_in, ascii_out;
    for (const char c : bytes)
        if (static_cast<uint8_t>(c) < 0x80) ascii_in += c;
    for (const char c : avatar)
        if (static_cast<uint8_t>(c) < 0x80) ascii_out += c;
    if (ascii_in != ascii_out) std::abort();
    return 0;
}
