// Video memory with no display: the headless back end, also the test double.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/video.h"

class HeadlessVideo : public PlatformVideo {
public:
    // Constant: the back end's static object starts blank without a
    // constructor writing its cells at program start.
    constexpr HeadlessVideo() { clear(); }
    uint8_t* memory() override { return cells.data(); }
    uint8_t mode() override { return video_mode; }
    void set_mode(uint8_t mode) override {
        video_mode = mode;
        clear();
    }
    uint8_t page() override { return 0; }
    void get_cursor(uint8_t& column, uint8_t& row) override {
        column = cursor_column;
        row = cursor_row;
    }
    void set_cursor(uint8_t column, uint8_t row) override {
        cursor_column = column;
        cursor_row = row;
    }
    uint16_t cursor_shape() override { return shape; }
    void set_cursor_shape(uint16_t value) override { shape = value; }
    void bell() override { ++bells; }
    void present() override { ++presents; }
    void suspend() override {}
    void resume() override {}
    bool on_screen() override { return showing; }

    constexpr void clear() { plat_video_blank(cells.data()); }
    // Character and attribute of the 0-based cell (x, y), with every held
    // write in the cells.
    uint8_t char_at(int x, int y) const { return shown()[(y * VIDEO_COLUMNS + x) * 2]; }
    uint8_t attr_at(int x, int y) const { return shown()[(y * VIDEO_COLUMNS + x) * 2 + 1]; }
    // The characters of `count` cells from the 0-based cell (x, y) on.
    std::string text(int x, int y, int count) const {
        const uint8_t* picture_cells = shown();
        std::string characters;
        for (int i = 0; i < count; ++i) characters += static_cast<char>(picture_cells[(y * VIDEO_COLUMNS + x + i) * 2]);
        return characters;
    }

    // The picture as a terminal would show it. Putting the held writes into
    // the cells is no change of what the double shows, so the readers above
    // stay const.
    const uint8_t* shown() const { return const_cast<HeadlessVideo*>(this)->picture(); }

    std::array<uint8_t, VIDEO_BYTES> cells{};
    uint8_t video_mode = 3;
    uint8_t cursor_column = 0;
    uint8_t cursor_row = 0;
    uint16_t shape = 0x0607;
    int bells = 0;
    int presents = 0;
    bool showing = false;  // stands for a terminal that shows the cells
};
