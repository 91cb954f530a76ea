// How fast the door's output reaches a UTF-8 caller, against a CP437 caller
// on the same line.
//
// The door prints 4 MiB of screens as doors draw them: a frame of box
// drawing around lines of text in changing colours, with a shaded bar and
// accented letters here and there (about one character in eight beyond
// ASCII). It prints them once to a caller whose CallerCharset is CP437, where
// the bytes go out as they are, and once to a UTF-8 caller, where every
// character 128-255 goes out as two or three bytes. Both runs use the same
// pseudo-terminal and the headless local console; a reader thread drains the
// master side as fast as it can and times the stream from its first byte to
// its last.
//
// The figure that counts is the rate of bytes on the line, as for every line
// benchmark: with translation the door must keep the line at least 0.7 as
// busy as without. The rate of the door's own text (characters printed per
// second, the speed at which the caller's screen fills) is shown beside it;
// it is lower for the UTF-8 caller by what the longer forms add to the
// stream (a fifth more bytes for these screens), whatever the door does.
//
// Each figure is the median of several rounds; the two runs of a round go in
// alternating order. Every run is checked to deliver the same bytes as the
// first run of its kind, and the UTF-8 stream to decode back to the CP437 one.
#include <pthread.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/pty_rig.h"
#include "door/terminal/charset.h"
#include "door/terminal/output.h"

namespace {

constexpr size_t kTextBytes = 4u << 20;
constexpr int kRounds = 12;
constexpr double kLimit = 0.7;

struct Piece {
    int16_t colour;  // -1: leave the colour
    std::string text;
};

// Screens of 23 rows: a top rule, 21 framed lines of text, a bottom rule.
std::vector<Piece> make_text(size_t* characters) {
    static constexpr char kWords[] =
        "the quick brown fox jumps over a lazy dog while seven wizards quietly hex "
        "jumbo pie crust and vorna players wait for their turn to come round again ";
    static constexpr std::array<const char*, 6> kExtras = {"\xb0\xb1\xb2\xdb", "Caf\x82", "J\x81rgen", "\x9c" "5",
                                                           "\xe0\xe1\xe3", "\xfe"};
    static constexpr std::array<int16_t, 6> kColours = {0x07, 0x0F, 0x1F, 0x0E, 0x02, 0x4F};
    std::vector<Piece> pieces;
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7FFF;
    };
    const std::string top = "\xc9" + std::string(78, '\xcd') + "\xbb\r\n";
    const std::string bottom = "\xc8" + std::string(78, '\xcd') + "\xbc\r\n";
    size_t total = 0;
    while (total < kTextBytes) {
        pieces.push_back({0x1F, top});
        total += top.size();
        for (int row = 0; row < 21; ++row) {
            std::string body;
            while (body.size() < 60) {
                const size_t length = 8 + next() % 20;
                body.append(kWords + next() % (sizeof kWords - 1 - length), length);
                if (next() % 3 == 0) body += kExtras[next() % kExtras.size()];
            }
            body.resize(76, ' ');
            pieces.push_back({0x1F, "\xba "});
            pieces.push_back({kColours[next() % kColours.size()], body});
            pieces.push_back({0x1F, " \xba\r\n"});
            total += 2 + body.size() + 4;
        }
        pieces.push_back({0x1F, bottom});
        total += bottom.size();
    }
    *characters = total;
    return pieces;
}

void print_text(const std::vector<Piece>& pieces) {
    for (const Piece& piece : pieces) {
        term_set_colour(piece.colour);
        term_print(piece.text.c_str());
    }
}

struct RunResult {
    bool ok = false;
    double seconds = 0;
    size_t bytes = 0;
    bool same = true;
    std::vector<char> data;
};

RunResult door_run(const rig::Pty& line, uint8_t charset, const std::vector<Piece>& pieces,
                   const std::vector<char>* reference) {
    RunResult result;
    if (!rig::start_door_on(line.path)) return result;
    door.caller_charset = charset;
    rig::Receiver receiver;
    receiver.fd = line.master;
    receiver.expected = reference != nullptr ? reference->size() : SIZE_MAX;
    receiver.keep = reference == nullptr;
    receiver.reference = reference;
    std::thread reader([&receiver] { receiver.run(); });
    pthread_setname_np(reader.native_handle(), "line-reader");
    print_text(pieces);
    receiver.finish_writing();
    reader.join();
    rig::stop_door();
    result.ok = true;
    result.seconds = receiver.seconds();
    result.bytes = receiver.received;
    result.same = receiver.same;
    result.data = std::move(receiver.data);
    return result;
}

using rig::median;

double per_second(size_t amount, double seconds) {
    return seconds > 0 ? static_cast<double>(amount) / (1024.0 * 1024.0) / seconds : 0.0;
}

// The CP437 stream the UTF-8 one stands for: its characters back as bytes.
std::string decoded(const std::vector<char>& utf8) {
    Utf8Decoder state{};
    std::string bytes;
    for (const char c : utf8) {
        const int key = charset_decode(state, static_cast<uint8_t>(c));
        if (key >= 0) bytes += static_cast<char>(key);
    }
    return bytes;
}

}  // namespace

int main() {
    rig::Pty line;
    if (!rig::open_pty(line)) {
        std::printf("charset throughput: no pseudo-terminal: FAIL\n");
        return 2;
    }
    size_t characters = 0;
    const std::vector<Piece> pieces = make_text(&characters);
    const RunResult cp437_reference = door_run(line, CALLER_CHARSET_CP437, pieces, nullptr);
    const RunResult utf8_reference = door_run(line, CALLER_CHARSET_UTF8, pieces, nullptr);
    if (!cp437_reference.ok || !utf8_reference.ok || cp437_reference.data.empty()) {
        std::printf("charset throughput: the door sent nothing: FAIL\n");
        return 2;
    }
    const bool translated = decoded(utf8_reference.data) ==
                            std::string(cp437_reference.data.begin(), cp437_reference.data.end());

    std::vector<double> cp437_chars, utf8_chars, cp437_bytes, utf8_bytes;
    bool all_delivered = true;
    for (int round = 0; round < kRounds; ++round) {
        RunResult plain, utf8;
        for (int which : {round % 2, 1 - round % 2}) {
            if (which == 0) plain = door_run(line, CALLER_CHARSET_CP437, pieces, &cp437_reference.data);
            if (which == 1) utf8 = door_run(line, CALLER_CHARSET_UTF8, pieces, &utf8_reference.data);
        }
        if (!plain.ok || !plain.same || plain.bytes != cp437_reference.data.size()) all_delivered = false;
        if (!utf8.ok || !utf8.same || utf8.bytes != utf8_reference.data.size()) all_delivered = false;
        cp437_chars.push_back(per_second(characters, plain.seconds));
        utf8_chars.push_back(per_second(characters, utf8.seconds));
        cp437_bytes.push_back(per_second(plain.bytes, plain.seconds));
        utf8_bytes.push_back(per_second(utf8.bytes, utf8.seconds));
    }
    const double plain_rate = median(cp437_bytes);
    const double utf8_rate = median(utf8_bytes);
    const double ratio = plain_rate > 0 ? utf8_rate / plain_rate : 0;
    const double character_ratio = median(cp437_chars) > 0 ? median(utf8_chars) / median(cp437_chars) : 0;
    const bool pass = ratio >= kLimit;
    std::printf("output to a UTF-8 caller against a CP437 caller (%zu characters of framed text and colour; "
                "median of %d rounds)\n",
                characters, kRounds);
    std::printf("  CP437 caller  %7.1f MiB/s on the line (%zu bytes)  %7.1f Mi characters/s\n", plain_rate,
                cp437_reference.data.size(), median(cp437_chars));
    std::printf("  UTF-8 caller  %7.1f MiB/s on the line (%zu bytes)  %7.1f Mi characters/s\n", utf8_rate,
                utf8_reference.data.size(), median(utf8_chars));
    std::printf("  the line, UTF-8 against CP437: ratio %.2f (limit %.1f): %s\n", ratio, kLimit,
                pass ? "PASS" : "FAIL");
    std::printf("  the door's characters, UTF-8 against CP437: ratio %.2f\n", character_ratio);
    std::printf("  the UTF-8 stream is the CP437 stream translated: %s\n", translated ? "PASS" : "FAIL");
    std::printf("  every run delivered the same bytes: %s\n", all_delivered ? "PASS" : "FAIL");
    return pass && translated && all_delivered ? 0 : 1;
}
