// Arbitrary caller streams through the telnet decoder, cut into reads at
// places the input chooses, and arbitrary door output through the encoder.
// Checked: no write past the room given, never more keys than bytes read,
// answers only in whole three-byte commands, the same result however the
// stream is cut, and the door's output decoding back to what it sent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/telnet.h"

namespace {

struct Result {
    std::string keys;
    std::string replies;
};

// Decodes `data` in reads whose lengths come from `cuts` (cycled).
Result decode_in_reads(const uint8_t* data, size_t size, const uint8_t* cuts, size_t cut_count, bool opened) {
    TelnetState state;
    telnet_reset(state);
    Result result;
    if (opened) {
        std::string opening;
        telnet_opening(state, opening);
    }
    std::vector<uint8_t> keys;
    size_t at = 0;
    size_t cut = 0;
    while (at < size) {
        size_t length = cut_count == 0 ? size - at : static_cast<size_t>(cuts[cut++ % cut_count]) + 1;
        if (length > size - at) length = size - at;
        // Exactly the room the decoder is promised, plus a guard byte.
        keys.assign(length + 1, 0xA5);
        size_t keys_n = 0;
        const size_t replies_before = result.replies.size();
        telnet_decode(state, data + at, length, keys.data(), keys_n, result.replies);
        if (keys_n > length) std::abort();
        if (keys[length] != 0xA5) std::abort();
        // Each byte completes at most one command, each answer is three bytes.
        const size_t replied = result.replies.size() - replies_before;
        if (replied % 3 != 0 || replied > 3 * length) std::abort();
        result.keys.append(reinterpret_cast<const char*>(keys.data()), keys_n);
        at += length;
    }
    for (size_t i = 0; i < result.replies.size(); i += 3) {
        const auto verb = static_cast<uint8_t>(result.replies[i + 1]);
        if (static_cast<uint8_t>(result.replies[i]) != TELNET_IAC || verb < TELNET_WILL) std::abort();
    }
    if (state.parse > TELNET_PARSE_SB_IAC) std::abort();
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // The first byte says how many of the following bytes are read lengths.
    const size_t cut_count = data[0] % 16 < size - 1 ? data[0] % 16 : size - 1;
    const uint8_t* cuts = data + 1;
    const uint8_t* stream = data + 1 + cut_count;
    const size_t length = size - 1 - cut_count;
    const bool opened = (data[0] & 0x80) != 0;

    const Result whole = decode_in_reads(stream, length, nullptr, 0, opened);
    const Result cut = decode_in_reads(stream, length, cuts, cut_count, opened);
    if (whole.keys != cut.keys || whole.replies != cut.replies) std::abort();

    // The same bytes as the door's output: encoded into a room that cuts it
    // off somewhere, never half a pair, and decoding back to the text with
    // only the caller's-Enter rule applied.
    std::vector<uint8_t> line(2 * length + 1, 0xA5);
    const size_t room = cut_count == 0 ? 2 * length : (static_cast<size_t>(cuts[0]) * 7) % (2 * length + 1);
    size_t consumed = 0;
    const size_t written = telnet_encode_output(stream, length, line.data(), room, consumed);
    if (written > room || consumed > length || line[room] != 0xA5) std::abort();
    size_t expected = 0;
    for (size_t i = 0; i < consumed; ++i) expected += stream[i] == TELNET_IAC ? 2 : 1;
    if (expected != written) std::abort();
    if (consumed < length && written + (stream[consumed] == TELNET_IAC ? 2 : 1) <= room) std::abort();

    const Result back = decode_in_reads(line.data(), written, cuts, cut_count, false);
    if (!back.replies.empty()) std::abort();
    std::string sent;
    bool after_cr = false;
    for (size_t i = 0; i < consumed; ++i) {
        const uint8_t byte = stream[i];
        if (after_cr && (byte == '\n' || byte == 0)) {
            after_cr = false;
            continue;
        }
        sent.push_back(static_cast<char>(byte));
        after_cr = byte == '\r';
    }
    if (back.keys != sent) std::abort();
    return 0;
}
