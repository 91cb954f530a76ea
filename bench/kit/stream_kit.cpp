// The kit_layer benchmark's stream door on the C++ kit: the same stream as
// stream-c, written the way a C++ door writes it.
#include <tessavane/door.hpp>

#include "bench/kit/stream_text.h"

int main(int argc, char** argv) {
    const auto lines = stream_text::make();
    tessavane::Door door(argc, argv, {.name = "stream-kit", .description = "Sends the benchmark's stream."});
    return tessavane::run(door, [&lines](tessavane::Door& d) {
        d << "Ready.\r\n";
        d.key();
        for (const auto& line : lines)
            d << tessavane::Colour{line.head_colour} << line.head << tessavane::Colour{line.tail_colour} << line.tail;
        return 0;
    });
}
