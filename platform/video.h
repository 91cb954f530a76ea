// Video service: the PC text screen as a model. 80x25 cells of two bytes
// (character in code page 437, then its TextAttribute), a mode, a display page,
// a cursor position and a cursor shape. Writing a cell is just a store into
// the cell memory; a back end shows the memory somewhere.
#pragma once

#include <cstdint>

constexpr int VIDEO_COLUMNS = 80;
constexpr int VIDEO_ROWS = 25;
constexpr int VIDEO_BYTES = VIDEO_COLUMNS * VIDEO_ROWS * 2;

class PlatformVideo {
public:
    virtual ~PlatformVideo() = default;
    // Cell memory of the active page, for writing: VIDEO_BYTES bytes, cell
    // (x, y) at (y * 80 + x) * 2.
    virtual uint8_t* memory() = 0;
    // The same cells for showing or copying them: every write a writer holds
    // back (see plat_video_hold_writes) is put into them first. Whoever shows
    // the picture, copies it or sends it on reads it here.
    const uint8_t* picture();
    virtual uint8_t mode() = 0;            // 3 unless set otherwise
    virtual void set_mode(uint8_t mode) = 0;  // clears the cells to blanks in attribute 7
    virtual uint8_t page() = 0;            // always 0 here
    virtual void get_cursor(uint8_t& column, uint8_t& row) = 0;   // 0-based screen coordinates
    virtual void set_cursor(uint8_t column, uint8_t row) = 0;
    virtual uint16_t cursor_shape() = 0;   // start line in the high byte; bit 5 of it = hidden
    virtual void set_cursor_shape(uint16_t shape) = 0;
    virtual void bell() = 0;
    // Brings what is shown up to date with the memory (only changed cells).
    virtual void present() = 0;
    // Hands the display back to the system (a child program runs) and takes it
    // again, redrawing everything.
    virtual void suspend() = 0;
    virtual void resume() = 0;
    // Whether what is in the memory is shown to somebody (a terminal); a
    // headless back end has nobody looking, so nothing is redrawn for it on
    // a timer.
    virtual bool on_screen() { return false; }
};

// Fills VIDEO_BYTES of cell memory with blanks in attribute 7, as a mode set
// leaves the screen.
constexpr void plat_video_blank(uint8_t* cells) {
    for (int i = 0; i < VIDEO_BYTES; i += 2) {
        cells[i] = ' ';
        cells[i + 1] = 0x07;
    }
}

// A writer of the cells may hold some of its writes back for a while (the
// local window gathers its scrolling and moves the cells once): it names here
// the function that puts them into the cells, and PlatformVideo::picture()
// runs it before it hands the cells out, so that no reader has to know who
// holds what. nullptr: nothing is held.
void plat_video_hold_writes(void (*put_held_writes)());

// The video back end in use (headless until a console is opened).
PlatformVideo& plat_video();
// Installs a back end (a test double); nullptr puts the headless one back.
void plat_set_video(PlatformVideo* video);
