// The sysop's real terminal as the PC text screen and keyboard: the cell
// memory is shown through curses with its colours and code-page-437 glyphs,
// and the terminal's keys come back as PC key codes.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>

#include "platform/keyboard.h"
#include "platform/linux/key_decode.h"
#include "platform/video.h"

struct screen;

class TerminalConsole final : public PlatformVideo, public PlatformKeyboard {
public:
    TerminalConsole();
    ~TerminalConsole() override;
    TerminalConsole(const TerminalConsole&) = delete;
    TerminalConsole& operator=(const TerminalConsole&) = delete;

    // Takes the terminal on in_fd/out_fd (duplicated). False, with nothing
    // changed, when they are not terminals or the terminal type is unusable.
    bool open(int in_fd, int out_fd);
    // Gives the terminal back. With keep_picture the last picture is painted
    // on the terminal's normal screen and the cursor left on the line below.
    void close(bool keep_picture);
    bool is_open() const { return curses_screen != nullptr; }
    // The descriptor keys are read from (-1 when closed).
    int input_fd() const { return in_fd; }
    int output_fd() const { return out_fd; }
    // Reads whatever the terminal sent into the key buffer and handles a
    // change of the terminal's size.
    void pump_input();

    uint8_t* memory() override { return cells.data(); }
    uint8_t mode() override { return video_mode; }
    void set_mode(uint8_t mode) override;
    uint8_t page() override { return 0; }
    void get_cursor(uint8_t& column, uint8_t& row) override;
    void set_cursor(uint8_t column, uint8_t row) override;
    uint16_t cursor_shape() override { return shape; }
    void set_cursor_shape(uint16_t value) override { shape = value; }
    void bell() override;
    void present() override;
    void suspend() override;
    bool on_screen() override { return is_open() && !suspended; }
    void resume() override;

    bool key_waiting() override;
    uint16_t read_key() override;
    bool key_held() override { return key_count > 0; }

    // Signal-safe restore of the terminal that is open (if any).
    static void restore_from_signal();

private:
    enum class ColourMode { NONE, EIGHT, SIXTEEN };

    void draw_cell(int x, int y);
    void redraw_all();
    void push_key(uint16_t code);
    void push_keys(std::span<const uint16_t> codes);
    void build_key_table();
    void keypad_transmit();
    void settle_key_wait(int64_t now_ms);
    void stop_input();
    void paint_normal_screen();
    void prepare_signal_restore();

    std::array<uint8_t, VIDEO_BYTES> cells{};
    std::array<uint8_t, VIDEO_BYTES> shown{};
    bool shown_valid = false;
    std::array<wchar_t, 256> glyphs{};
    uint8_t video_mode = 3;
    uint8_t cursor_column = 0;
    uint8_t cursor_row = 0;
    uint16_t shape = 0x0607;
    int shown_cursor_visible = -1;
    int shown_cursor_x = -1;
    int shown_cursor_y = -1;

    screen* curses_screen = nullptr;
    FILE* out_file = nullptr;
    FILE* in_file = nullptr;
    int in_fd = -1;
    int out_fd = -1;
    bool input_closed = false;
    bool suspended = false;
    bool unicode = true;
    ColourMode colours = ColourMode::NONE;
    char saved_ctype[64] = {};

    // The key sequences the terminal's description names, and the decoder
    // of its input that holds a sequence not all arrived.
    KeyTable key_table{};
    KeyDecoder decoder{};

    static constexpr int kKeyBuffer = 32;
    std::array<uint16_t, kKeyBuffer> keys{};
    int key_head = 0;
    int key_count = 0;
};
