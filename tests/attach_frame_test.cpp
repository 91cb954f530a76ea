// The attach protocol's frames and the socket path: every frame comes back
// as it was encoded, a frame cut anywhere asks for more, a malformed one is
// refused, and the node number lands in the path.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "door/attach/attach_frame.h"

namespace {

// The buffer starts at the largest frame's size and is cut to the byte count the encoder returns.
// An encoder that refuses returns 0, so a refusal comes back as an empty vector, which the callers
// must test for.
std::vector<uint8_t> encoded(const std::function<size_t(std::span<uint8_t>)>& encode) {
    std::vector<uint8_t> frame(ATTACH_FRAME_MAX);
    frame.resize(encode(frame));
    return frame;
}

TEST(AttachFrame, EveryFrameDecodesAsEncodedAndACutOneAsksForMore) {
    std::array<uint8_t, ATTACH_SCREEN_CELL_BYTES> cells{};
    // The multiplier is odd, so the values run through all 256 bytes before they repeat; cells
    // shifted by a few bytes would fail the comparison.
    for (size_t i = 0; i < cells.size(); ++i) cells[i] = static_cast<uint8_t>(i * 7);
    const std::array<uint16_t, 3> keys{0x2E00, 'a', 0x4800};
    struct Case {
        const char* label;
        std::vector<uint8_t> bytes;
        std::function<void(const AttachFrame&)> check;
    } const cases[] = {
        {"hello", encoded([](auto out) { return attach_encode_hello(out, ATTACH_WANTS_KEYS); }),
         [](const AttachFrame& f) {
             EXPECT_EQ(f.version, ATTACH_PROTOCOL_VERSION);
             EXPECT_EQ(f.flags, ATTACH_WANTS_KEYS);
         }},
        {"welcome", encoded([](auto out) { return attach_encode_welcome(out, ATTACH_ROLE_TYPE, 513, -2, "Ann Lee"); }),
         [](const AttachFrame& f) {
             EXPECT_EQ(f.role, ATTACH_ROLE_TYPE);
             // 513 is 0x0201: its two bytes differ, so a swapped order would come back as 258. The
             // time of -2 likewise shows that the sign survives.
             EXPECT_EQ(f.node, 513);
             EXPECT_EQ(f.time_left, -2);
             EXPECT_STREQ(f.name, "Ann Lee");
         }},
        {"screen", encoded([&](auto out) { return attach_encode_screen(out, 80, 25, 0x2607, cells); }),
         [&](const AttachFrame& f) {
             // Column 80 and row 25 are accepted here, while the next test has column 81 refused.
             EXPECT_EQ(f.cursor_column, 80);
             EXPECT_EQ(f.cursor_row, 25);
             EXPECT_EQ(f.cursor_shape, 0x2607);
             EXPECT_EQ(std::memcmp(f.cells, cells.data(), cells.size()), 0);
         }},
        {"keys", encoded([&](auto out) { return attach_encode_keys(out, keys); }),
         [](const AttachFrame& f) {
             // A wrong count leaves this lambda before the keys are read; the loop over the cases
             // still goes on.
             ASSERT_EQ(f.key_count, 3);
             EXPECT_EQ(f.keys[0], 0x2E00);
             EXPECT_EQ(f.keys[1], 'a');
             EXPECT_EQ(f.keys[2], 0x4800);
         }},
        {"shell", encoded([](auto out) { return attach_encode_shell(out, "/opt/doors/vorna"); }),
         [](const AttachFrame& f) { EXPECT_STREQ(f.directory, "/opt/doors/vorna"); }},
        {"shell done", encoded([](auto out) { return attach_encode_shell_done(out, 0x10F); }),
         [](const AttachFrame& f) { EXPECT_EQ(f.result, 0x10F); }},
        {"changes", encoded([&](auto out) {
             std::array<uint8_t, ATTACH_SCREEN_CELL_BYTES> after = cells;
             // Byte 10 is the first byte of cell 5, as a cell takes two. The one run is then 5
             // bytes: two for the position, one for the count and two for the cell.
             after[10] ^= 1;
             return attach_encode_changes(out, 6, 24, 0x0607, cells, after);
         }),
         [](const AttachFrame& f) {
             EXPECT_EQ(f.cursor_column, 6);
             EXPECT_EQ(f.cursor_row, 24);
             EXPECT_EQ(f.cursor_shape, 0x0607);
             EXPECT_EQ(f.runs_size, 5);
         }},
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(c.bytes.empty()) << c.label;
        static AttachFrame frame;
        size_t used = 0;
        std::vector<uint8_t> with_more = c.bytes;
        with_more.push_back(ATTACH_HELLO);  // the next frame's first byte
        ASSERT_EQ(attach_frame_decode(with_more, frame, used), ATTACH_DECODE_OK) << c.label;
        // The extra byte must not be counted, since a reader of several frames in a row finds the
        // next one by this number.
        EXPECT_EQ(used, c.bytes.size()) << c.label;
        EXPECT_EQ(frame.type, c.bytes[0]) << c.label;
        // The check has to come before the loop below, which hands the same frame object to the
        // decoder again.
        c.check(frame);
        // Cuts run from no bytes at all to one byte short of the whole, so they fall inside the
        // header as well as the contents.
        for (size_t cut = 0; cut < c.bytes.size(); ++cut)
            ASSERT_EQ(attach_frame_decode(std::span(c.bytes.data(), cut), frame, used), ATTACH_DECODE_NEED_MORE)
                << c.label << " cut at " << cut;
    }
}

TEST(AttachFrame, MalformedFramesAreRefused) {
    // A valid frame with one byte spoiled: byte 3 is the first after the three header bytes and
    // holds the cursor column. Everything else stays right, so only the column can cause the
    // refusal.
    const std::vector<uint8_t> screen_cursor_off = [] {
        std::vector<uint8_t> f(ATTACH_FRAME_MAX);
        std::array<uint8_t, ATTACH_SCREEN_CELL_BYTES> cells{};
        f.resize(attach_encode_screen(f, 0, 0, 0, cells));
        f[3] = 81;
        return f;
    }();
    // The bytes are the type, a two-byte length with the low byte first, then the contents. Apart
    // from the bare 0xFFFF length, each case carries as many bytes as its length says, so it is
    // refused for its contents and not for being incomplete. In "a run past the last cell", 0xCF
    // 0x07 is cell 1999, the last of 2000, and a count of 2 goes one beyond it.
    struct Case {
        const char* label;
        std::vector<uint8_t> bytes;
    } const cases[] = {
        {"unknown type", {'Q', 0, 0}},
        {"hello too long", {ATTACH_HELLO, 3, 0, 1, 0, 0}},
        {"hello with an unknown flag", {ATTACH_HELLO, 2, 0, 1, 0x04}},
        {"welcome name length past the frame", {ATTACH_WELCOME, 7, 0, 1, 0, 1, 0, 0, 0, 5}},
        {"welcome with an unknown role", {ATTACH_WELCOME, 7, 0, 1, 9, 1, 0, 0, 0, 0}},
        {"welcome name with a NUL", {ATTACH_WELCOME, 8, 0, 1, 0, 1, 0, 0, 0, 1, 0}},
        {"screen of the wrong size", {ATTACH_SCREEN, 4, 0, 0, 0, 0, 0}},
        {"screen cursor past the screen", screen_cursor_off},
        {"no keys", {ATTACH_KEYS, 0, 0}},
        {"a zero key", {ATTACH_KEYS, 2, 0, 0, 0}},
        {"half a key", {ATTACH_KEYS, 1, 0, 'a'}},
        {"33 keys", [] {
             // 66 is 33 keys of two bytes. Each key is a valid 'a', so only their number is wrong.
             std::vector<uint8_t> f{ATTACH_KEYS, 66, 0};
             for (int i = 0; i < 33; ++i) f.insert(f.end(), {'a', 0});
             return f;
         }()},
        {"directory with a NUL", {ATTACH_SHELL, 2, 0, '/', 0}},
        {"shell done too short", {ATTACH_SHELL_DONE, 1, 0, 0}},
        {"length past the largest frame", {ATTACH_SHELL, 0xFF, 0xFF}},
        {"changes without the cursor", {ATTACH_CHANGES, 3, 0, 0, 0, 0}},
        {"changes cursor past the screen", {ATTACH_CHANGES, 4, 0, 81, 0, 0, 0}},
        {"a run of no cells", {ATTACH_CHANGES, 7, 0, 0, 0, 0, 0, 5, 0, 0}},
        {"a run cut short", {ATTACH_CHANGES, 9, 0, 0, 0, 0, 0, 5, 0, 2, 'a', 7}},
        {"a run header cut short", {ATTACH_CHANGES, 6, 0, 0, 0, 0, 0, 5, 0}},
        {"a run past the last cell", {ATTACH_CHANGES, 11, 0, 0, 0, 0, 0, 0xCF, 0x07, 2, 'a', 7, 'b', 7}},
        {"runs that overlap", {ATTACH_CHANGES, 16, 0, 0, 0, 0, 0, 4, 0, 2, 'a', 7, 'b', 7, 5, 0, 1, 'c', 7}},
        {"runs out of order", {ATTACH_CHANGES, 14, 0, 0, 0, 0, 0, 9, 0, 1, 'a', 7, 4, 0, 1, 'c', 7}},
    };
    for (const Case& c : cases) {
        static AttachFrame frame;
        size_t used = 0;
        // The answer must be "bad" and not "need more", which would leave a reader waiting for
        // bytes that cannot mend the frame. This matters most for the 0xFFFF length, which has no
        // contents yet.
        EXPECT_EQ(attach_frame_decode(c.bytes, frame, used), ATTACH_DECODE_BAD) << c.label;
    }
    // The encoders refuse what the decoder would.
    std::array<uint8_t, ATTACH_FRAME_MAX> out{};
    // One zero key after a good one refuses the whole frame; the good key is not sent alone.
    const std::array<uint16_t, 2> zero_key{'a', 0};
    EXPECT_EQ(attach_encode_keys(out, zero_key), 0u);
    EXPECT_EQ(attach_encode_keys(out, std::span<const uint16_t>{}), 0u);
    // A name that is too long is refused, not shortened.
    EXPECT_EQ(attach_encode_welcome(out, 0, 1, 1, "a name far longer than thirty-five characters"), 0u);
    EXPECT_EQ(attach_encode_hello(out, 0x80), 0u);
    // A hello takes 5 bytes, three of header and one each for version and flags, so a room of 4 is
    // one short.
    EXPECT_EQ(attach_encode_hello(std::span(out.data(), 4), 0), 0u) << "a frame that does not fit";
}

// The changes between two pictures, put on the first, give the second, in
// no more bytes than the cells that changed need (a gap of one equal cell is
// sent within the run, as it costs less than a new run); what would be
// larger than the whole screen is refused, so that the screen goes instead.
TEST(AttachFrame, ChangesTurnOnePictureIntoTheOther) {
    std::array<uint8_t, ATTACH_SCREEN_CELL_BYTES> before{};
    // Even bytes are characters from 32 to 120, odd bytes the attribute 0x07.
    for (size_t i = 0; i < before.size(); ++i) before[i] = static_cast<uint8_t>(i % 2 == 0 ? ' ' + i % 90 : 0x07);
    // A run costs 3 bytes and 2 for each cell. Cells 100 and 102 as one run of three take 9 bytes
    // against 10 for two runs; for 100 and 103 one run of four would take 11, so two runs win. The
    // count is one byte, at most 255, so 300 cells need two runs. All 2000 cells would need 8
    // runs, 4024 bytes against the screen's 4000.
    struct Case {
        const char* label;
        std::vector<size_t> changed;  // cells
        int runs_size;                // the runs' bytes; -1: refused
    } const cases[] = {
        {"nothing but the cursor", {}, 0},
        {"one cell", {81}, 3 + 2},
        {"the last cell", {1999}, 3 + 2},
        {"two cells a cell apart", {100, 102}, 3 + 3 * 2},
        {"two cells two cells apart", {100, 103}, 2 * (3 + 2)},
        {"a whole row", [] {
             std::vector<size_t> row;
             for (size_t x = 0; x < 80; ++x) row.push_back(160 + x);
             return row;
         }(), 3 + 80 * 2},
        {"a run longer than a run may be", [] {
             // These cells cross several row ends, yet two runs are expected: a run does not stop
             // at the end of a row.
             std::vector<size_t> cells;
             for (size_t x = 0; x < 300; ++x) cells.push_back(x);
             return cells;
         }(), 2 * 3 + 300 * 2},
        {"every cell", [] {
             std::vector<size_t> cells;
             for (size_t x = 0; x < ATTACH_SCREEN_CELLS; ++x) cells.push_back(x);
             return cells;
         }(), -1},
    };
    for (const Case& c : cases) {
        std::array<uint8_t, ATTACH_SCREEN_CELL_BYTES> after = before;
        // Only the attribute byte changes, from 0x07 to 0x1E, but the run still carries both bytes
        // of the cell.
        for (size_t cell : c.changed) after[cell * 2 + 1] = 0x1E;
        std::vector<uint8_t> frame(ATTACH_FRAME_MAX);
        frame.resize(attach_encode_changes(frame, 3, 4, 0x0607, before, after));
        if (c.runs_size < 0) {
            EXPECT_TRUE(frame.empty()) << c.label;
            continue;
        }
        ASSERT_FALSE(frame.empty()) << c.label;
        // The 4 bytes are the cursor's column, row and two-byte shape. They are sent even when no
        // cell changed, so an empty list of runs still gives a frame and is not mistaken for a
        // refusal.
        EXPECT_EQ(frame.size(), ATTACH_HEADER_BYTES + 4 + static_cast<size_t>(c.runs_size)) << c.label;
        static AttachFrame decoded;
        size_t used = 0;
        ASSERT_EQ(attach_frame_decode(frame, decoded, used), ATTACH_DECODE_OK) << c.label;
        EXPECT_EQ(used, frame.size()) << c.label;
        // Starts from the old picture, as the receiver does; comparing the whole buffer also
        // catches a cell changed by mistake.
        std::array<uint8_t, ATTACH_SCREEN_CELL_BYTES> seen = before;
        attach_apply_changes(decoded, seen);
        EXPECT_EQ(seen, after) << c.label;
    }
}

TEST(AttachSocketPath, TheNodeGoesIntoThePattern) {
    // %N becomes the node and %% a single percent sign; another letter after %, or a % at the end,
    // stays as written. The room includes the closing NUL: "/run/node12.sock" is 16 characters and
    // just fits in 17, while node 123 needs 18.
    struct Case {
        const char* pattern;
        uint16_t node;
        size_t room;
        const char* expected;  // nullptr: refused
    } const cases[] = {
        {"/run/bbs/node%N.sock", 3, 64, "/run/bbs/node3.sock"},
        {"/run/%N/%N", 65535, 64, "/run/65535/65535"},
        {"/run/100%%/%N%", 1, 64, "/run/100%/1%"},
        {"/run/%x", 1, 64, "/run/%x"},
        {"/run/node%N.sock", 12, 17, "/run/node12.sock"},
        {"/run/node%N.sock", 123, 17, nullptr},
        {"", 1, 64, nullptr},
    };
    for (const Case& c : cases) {
        // Filled beforehand so that a refusal is seen to leave an empty string and not the old
        // contents.
        char out[64] = "junk";
        const bool made = attach_socket_path(out, c.room, c.pattern, c.node);
        EXPECT_EQ(made, c.expected != nullptr) << c.pattern;
        EXPECT_STREQ(out, c.expected != nullptr ? c.expected : "") << c.pattern;
    }
    char pattern[128];
    // A percent sign in the runtime directory must come through both steps as itself. The user id
    // 50 has no part in this path; it names the directory only when there is no runtime directory,
    // as in the last case.
    ASSERT_TRUE(attach_default_pattern(pattern, sizeof pattern, "/run/user/50%", 50));
    char path[128];
    ASSERT_TRUE(attach_socket_path(path, sizeof path, pattern, 4));
    EXPECT_STREQ(path, "/run/user/50%/tessavane/node4.sock");
    ASSERT_TRUE(attach_default_pattern(pattern, sizeof pattern, nullptr, 50));
    EXPECT_STREQ(pattern, "/tmp/tessavane-50/node%N.sock");
}

}  // namespace
