// The kit_layer benchmark's stream door on the C interface: it greets, waits
// for a key, sends the stream text and ends.
#include "bench/kit/stream_text.h"
#include "door/config/config.h"
#include "door/core/command_line.h"
#include "door/core/door_control.h"
#include "door/core/startup.h"
#include "door/dropfile/door_exit.h"
#include "door/terminal/input.h"
#include "door/terminal/output.h"

int main(int argc, char** argv) {
    const auto lines = stream_text::make();
    door.config_reader_hook = cfg_read;
    door_take_command_line(argc, argv, "stream-c", "Sends the benchmark's stream.");
    door_start();
    term_print("Ready.\r\n");
    term_get_key(1);
    for (const auto& line : lines) {
        term_set_colour(line.head_colour);
        term_write(line.head.data(), line.head.size());
        term_set_colour(line.tail_colour);
        term_write(line.tail.data(), line.tail.size());
    }
    door_exit(0, false);
    return 0;
}
