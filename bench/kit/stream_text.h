// The text both stream doors of the kit_layer benchmark send: 4 MiB of
// lines, each in two colours, from a fixed seed, so that the C door and the
// kit's door send the same bytes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace stream_text {

struct Line {
    std::uint8_t head_colour;
    std::string head;
    std::uint8_t tail_colour;
    std::string tail;
};

inline std::vector<Line> make(std::size_t bytes = 4u << 20) {
    static constexpr char kWords[] =
        "the quick brown fox jumps over a lazy dog while seven wizards quietly hex "
        "jumbo pie crust and vorna players wait for their turn to come round again ";
    constexpr std::array<std::uint8_t, 10> kColours = {0x07, 0x0F, 0x1F, 0x17, 0x02, 0x8E, 0x0E, 0x4F, 0x07, 0x07};
    std::vector<Line> lines;
    std::uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7FFF;
    };
    std::size_t total = 0;
    std::size_t number = 0;
    while (total < bytes) {
        const std::size_t length = 20 + next() % 58;
        const std::size_t start = next() % (sizeof kWords - 1 - length);
        std::string body = "Line " + std::to_string(++number) + ": ";
        body.append(kWords + start, length);
        const std::size_t cut = 6 + next() % (body.size() - 6);
        lines.push_back(Line{kColours[next() % kColours.size()], body.substr(0, cut), kColours[next() % kColours.size()],
                             body.substr(cut) + "\r\n"});
        total += body.size() + 2;
    }
    return lines;
}

}  // namespace stream_text
