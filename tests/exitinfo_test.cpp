/*
 * Builds EXITINFO.BBS records of chosen sizes, lets exitinfo_read load them into the global door,
 * changes fields there and compares what exitinfo_write leaves on disk byte by byte. The slot
 * tables tie each file offset to a door field and serve the record builder as well as the checks
 * on both sides. A read has to come before a write, because the writer works from the record that
 * the read took in, and the door fields and that state outlive a single read. Each test therefore
 * starts from a reset runtime and an empty temporary directory, and loops over several records
 * reset the state for each case. Elapsed time comes from a fake clock, so the time adjustment made
 * by the write is exact.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "door/core/door_control.h"
#include "door/core/startup.h"
#include "door/dropfile/exitinfo.h"
#include "platform/testing/fake_clock.h"
#include "tests/support/temp_dir.h"

namespace {

// ---------------------------------------------------------------------------
// Record layouts as the BBS writes them, stated here independently of the
// reader so that a misplaced field shows up as a mismatch.

struct TextSlot {
    // Position of the length byte; the characters begin one byte later.
    int offset;
    // Most characters the slot can hold, not counting the length byte, so a slot covers limit + 1
    // bytes of the file.
    int limit;
    // Points straight into the global door, so a table built before a read still sees the values
    // the read puts there.
    char* field;
    int field_size;
};

// The parameter f is a member name of the global door. Taking sizeof needs the member itself to be
// an array, not a pointer.
#define SLOT(offset, limit, f) TextSlot{offset, limit, door.f, static_cast<int>(sizeof door.f)}

// Texts in the first 452 bytes, which the short, middle and long variants lay out alike. The last
// one, login_date, covers bytes 426 to 434.
std::vector<TextSlot> short_texts() {
    return {SLOT(6, 35, bbs_last_caller),      SLOT(170, 8, time_log_start_date), SLOT(241, 35, user_name),
            SLOT(277, 25, user_location),      SLOT(303, 15, user_password),      SLOT(319, 12, user_data_phone),
            SLOT(332, 12, user_voice_phone),   SLOT(345, 5, user_last_call_time), SLOT(351, 8, user_last_call_date),
            SLOT(400, 5, event_start_time),    SLOT(409, 8, event_last_run_date), SLOT(420, 5, login_time),
            SLOT(426, 8, login_date)};
}

// Kept apart from short_texts because only the short and long variants have texts here. The middle
// variant uses the bytes from 453 on for its chat flag, stack pointer and menu stack.
std::vector<TextSlot> short_tail_texts() { return {SLOT(453, 5, time_of_creation), SLOT(459, 15, logon_password)}; }

// Extension offsets counted from the start of the file (476 + extension offset).
std::vector<TextSlot> extension_texts() {
    // The extension starts right behind the 476-byte short record, so user_alias at extension
    // offset 453 sits at file offset 929.
    std::vector<TextSlot> slots = {SLOT(476 + 453, 35, user_alias),          SLOT(476 + 489, 80, user_comment),
                                   SLOT(476 + 570, 8, user_first_call_date), SLOT(476 + 604, 8, user_birth_date),
                                   SLOT(476 + 613, 8, user_subscription_date), SLOT(476 + 627, 35, user_forward_to)};
    // Nine bytes an entry, one for the length and eight for the text. Entry 49 starts at 476 + 2 +
    // 441 = 919 and ends just before the stack pointer at 928.
    for (int i = 0; i < 50; ++i) slots.push_back({476 + 2 + 9 * i, 8, door.menu_stack[i], 9});
    // Five entries of 41 bytes run from extension offset 709 up to 914, where the hold attributes
    // begin.
    for (int i = 0; i < 5; ++i) slots.push_back({476 + 709 + 41 * i, 40, door.emsi_fields[i], 41});
    return slots;
}

// The full variant is a layout of its own, not the short one extended: the password moves from 303
// to 1210 and the data phone slot grows from 12 to 15 characters. None of the short tables can be
// reused for it.
std::vector<TextSlot> full_texts() {
    std::vector<TextSlot> slots = {
        SLOT(6, 35, bbs_last_caller),         SLOT(42, 35, bbs_last_caller_alias), SLOT(170, 8, time_log_start_date),
        SLOT(241, 35, user_name),             SLOT(277, 25, user_location),        SLOT(303, 50, user_organisation),
        SLOT(507, 35, user_alias),            SLOT(543, 80, user_comment),         SLOT(628, 15, user_data_phone),
        SLOT(644, 15, user_voice_phone),      SLOT(660, 5, user_last_call_time),   SLOT(666, 8, user_last_call_date),
        SLOT(1128, 8, user_first_call_date),  SLOT(1137, 8, user_birth_date),      SLOT(1146, 8, user_subscription_date),
        SLOT(1158, 35, user_forward_to),      SLOT(1210, 15, user_password),       SLOT(1258, 5, event_start_time),
        SLOT(1267, 8, event_last_run_date),   SLOT(1278, 5, login_time),           SLOT(1284, 8, login_date),
        SLOT(1307, 5, time_of_creation),      SLOT(2182, 77, chat_reason),         SLOT(2264, 8, last_cost_menu)};
    // Three entries of 51 bytes fill 354 to 506, directly before user_alias at 507.
    for (int i = 0; i < 3; ++i) slots.push_back({354 + 51 * i, 50, door.user_address[i], 51});
    // Fifty entries of nine bytes fill 1320 to 1769, so the stack pointer follows at 1770.
    for (int i = 0; i < 50; ++i) slots.push_back({1320 + 9 * i, 8, door.menu_stack[i], 9});
    for (int i = 0; i < 5; ++i) slots.push_back({1974 + 41 * i, 40, door.emsi_fields[i], 41});
    return slots;
}

// Integers: offset and width in the file, how the field is read and set.
struct NumberSlot {
    int offset;
    int width;
    // Plain function pointers are enough because the lambdas made by the macros capture nothing;
    // they reach the field through the global door.
    uint64_t (*get)();
    void (*set)(uint64_t);
    const char* name;
};

// Reading widens the field to 64 bits and setting cuts the value to the field's own type, so one
// table can hold fields of different widths. The member name is kept as text for the failure
// trace.
#define NUM(offset, width, f)                                                                       \
    NumberSlot{offset, width, [] { return static_cast<uint64_t>(door.f); },                       \
               [](uint64_t v) { door.f = static_cast<decltype(door.f)>(v); }, #f}
// For signed 16-bit fields. The step through uint16_t stops sign extension: -1 comes out as
// 0xFFFF, which is what le_value gives for two bytes FF FF, and not as sixty-four set bits.
#define SNUM(offset, f)                                                                             \
    NumberSlot{offset, 2, [] { return static_cast<uint64_t>(static_cast<uint16_t>(door.f)); },    \
               [](uint64_t v) { door.f = static_cast<int16_t>(static_cast<uint16_t>(v)); }, #f}

// Leaves out the speed at 0, which is read but not written back, and the time limit at 435, which
// the writer adjusts; both are checked on their own. The download limit at 451 spans bytes 451 and
// 452, so a 452-byte file holds only its low half.
std::vector<NumberSlot> short_numbers() {
    return {NUM(2, 4, bbs_total_calls),       NUM(360, 1, user_flags),           NUM(365, 2, user_credit),
            NUM(367, 2, user_pending_credit), NUM(369, 2, user_messages_posted), NUM(371, 2, user_last_read),
            NUM(373, 2, user_security),       NUM(375, 2, user_times_called),    NUM(377, 2, user_uploads),
            NUM(379, 2, user_downloads),      NUM(381, 2, user_upload_kbytes),   NUM(383, 2, user_download_kbytes),
            NUM(385, 2, user_today_kbytes),   NUM(387, 2, user_minutes_used_today), NUM(389, 2, user_screen_lines),
            NUM(391, 1, user_last_password_change), NUM(392, 1, user_flags2), NUM(393, 1, user_group),
            NUM(394, 2, user_xi_record),      NUM(399, 1, event_status),         NUM(437, 4, login_seconds),
            NUM(445, 2, user_record_number),  NUM(447, 2, user_read_through),    NUM(449, 2, times_paged),
            NUM(451, 2, user_download_limit)};
}

// wants_chat at 475 is the last byte before the extension. It is listed here so that the long
// record's test covers it along with the extension fields.
std::vector<NumberSlot> extension_numbers() {
    return {SNUM(476 + 0, deducted_time),     NUM(476 + 452, 1, menu_stack_pointer), NUM(476 + 622, 1, user_screen_width),
            NUM(476 + 623, 1, user_msg_area), NUM(476 + 624, 1, user_file_area),     NUM(476 + 625, 1, user_language),
            NUM(476 + 626, 1, user_date_format), NUM(476 + 706, 1, error_free_connect), NUM(476 + 707, 1, sysop_next),
            NUM(476 + 708, 1, emsi_session),  NUM(475, 1, wants_chat)};
}

// Widths differ from the short layout as well as offsets: user_credit takes four bytes at 681 here
// but two at 365 there. time_left exists only in this table, so only a full record loads it from
// the file.
std::vector<NumberSlot> full_numbers() {
    return {NUM(0, 2, baud),                   NUM(2, 4, bbs_total_calls),         NUM(624, 4, user_password_crc),
            NUM(675, 1, user_flags),           NUM(676, 1, user_flags2),           NUM(681, 4, user_credit),
            NUM(685, 4, user_pending_credit),  NUM(689, 2, user_messages_posted),  NUM(691, 2, user_security),
            NUM(693, 4, user_last_read),       NUM(697, 4, user_times_called),     NUM(701, 4, user_uploads),
            NUM(705, 4, user_downloads),       NUM(709, 4, user_upload_kbytes),    NUM(713, 4, user_download_kbytes),
            NUM(717, 4, user_today_kbytes),    NUM(721, 2, user_minutes_used_today), NUM(723, 2, user_screen_lines),
            NUM(725, 1, user_last_password_change), NUM(726, 2, user_group),   NUM(1155, 1, user_screen_width),
            NUM(1156, 1, user_language),       NUM(1157, 1, user_date_format),     NUM(1194, 2, user_msg_area),
            NUM(1196, 2, user_file_area),      NUM(1198, 1, user_default_protocol), NUM(1199, 2, user_file_group),
            NUM(1201, 1, user_last_dob_check), NUM(1203, 4, user_xi_record),       NUM(1207, 2, user_msg_group),
            NUM(1209, 1, user_flags3),         NUM(1257, 1, event_status),         SNUM(1293, time_left),
            NUM(1295, 4, login_seconds),       NUM(1299, 2, user_record_number),   NUM(1301, 2, user_read_through),
            NUM(1303, 2, times_paged),         NUM(1305, 2, user_download_limit),  NUM(1313, 4, logon_password_crc),
            NUM(1317, 1, wants_chat),          SNUM(1318, deducted_time),          NUM(1770, 1, menu_stack_pointer),
            NUM(1971, 1, error_free_connect),  NUM(1972, 1, sysop_next),           NUM(1973, 1, emsi_session),
            NUM(2273, 2, menu_cost_per_minute), NUM(2276, 1, user_rip),            NUM(2277, 1, rip_version)};
}

// A run of bytes with no length byte and no number order, compared and filled as a block.
struct RawSlot {
    int offset;
    int length;
    uint8_t* field;
};

std::vector<RawSlot> full_raw() {
    return {{179, 62, door.time_log_busy}, {677, 4, door.user_access_flags}, {728, 200, door.user_combined_areas},
            {1264, 3, door.event_errorlevel_days_forced}, {1276, 2, door.mail_entered}, {2179, 3, door.hold_attributes}};
}

// ---------------------------------------------------------------------------
// Building records.

// Recognisable text for a slot: depends on the offset, so that a field read
// from the wrong place does not match.
std::string text_for(int offset, int length, char base = 'A') {
    // Letters step by three from a start set by the offset. For offset 241 the start is 241 * 7 %
    // 26 = 23, which gives "XAD..." in capitals. The base 'a' gives the same letters in lower
    // case, so new text cannot be mistaken for old.
    std::string text;
    for (int i = 0; i < length; ++i) text.push_back(static_cast<char>(base + (offset * 7 + i * 3) % 26));
    return text;
}

// Texts alternate between full length and a shorter one, leaving the
// pattern bytes behind the shorter ones (they are carried as they are).
int text_length(const TextSlot& slot) { return (slot.offset % 2 == 0) ? slot.limit : slot.limit / 2; }

// Because 31 is odd, 256 neighbouring bytes all differ before the pattern repeats: 7, 38, 69 and
// so on. A block copied one byte off is therefore noticed.
uint8_t pattern_byte(size_t i) { return static_cast<uint8_t>(i * 31 + 7); }

// Reads a little-endian number by starting at the highest byte and shifting down to the lowest, so
// the bytes 07 26 give 0x2607. The cast to uint8_t keeps a char above 0x7F from filling the upper
// bits with ones. The caller must keep offset + width inside the string.
uint64_t le_value(const std::string& bytes, int offset, int width) {
    uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(bytes[offset + i]);
    return value;
}

// Stores the length byte and the characters but does not touch the bytes behind a shorter text.
// The slot must lie wholly inside the string, since nothing here makes it grow.
void put_text(std::string& bytes, int offset, const std::string& text) {
    bytes[offset] = static_cast<char>(text.size());
    std::memcpy(&bytes[offset + 1], text.data(), text.size());
}

// Low byte first, the order in which le_value reads it back.
void put16(std::string& bytes, int offset, uint16_t value) {
    bytes[offset] = static_cast<char>(value & 0xFF);
    bytes[offset + 1] = static_cast<char>(value >> 8);
}

// States the size limits a second time, apart from the reader, with the largest first so that the
// first match wins. A file of 2362 bytes falls through to the long variant, and one of 451 bytes
// has no kind at all.
DropFileKind kind_for_size(size_t size) {
    if (size >= 2363) return DROP_EXITINFO_FULL;
    if (size >= 1493) return DROP_EXITINFO_LONG;
    if (size >= 477) return DROP_EXITINFO_MIDDLE;
    if (size >= 452) return DROP_EXITINFO_SHORT;
    return DROP_NONE;
}

// The middle kind gets only the common texts, because its menu stack entries depend on a pointer
// and are placed by make_record. A size without a kind also gets the common texts, and make_record
// leaves out those that do not fit.
std::vector<TextSlot> texts_for_kind(DropFileKind kind) {
    std::vector<TextSlot> slots;
    if (kind == DROP_EXITINFO_FULL) return full_texts();
    slots = short_texts();
    // The middle variant must be excluded here: a text at 453 would overwrite its chat flag and
    // its stack pointer.
    if (kind == DROP_EXITINFO_SHORT || kind == DROP_EXITINFO_LONG)
        for (const TextSlot& s : short_tail_texts()) slots.push_back(s);
    if (kind == DROP_EXITINFO_LONG)
        for (const TextSlot& s : extension_texts()) slots.push_back(s);
    return slots;
}

// A record of the given size: pattern bytes everywhere, a valid counted text
// in every text slot of its variant, and valid values where the format needs
// them (sex byte, middle stack pointer and its entries).
std::string make_record(size_t size) {
    // Sized first and then filled, so the result has exactly the requested length, even when that
    // is 0.
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(pattern_byte(i));
    const DropFileKind kind = kind_for_size(size);
    // True when span bytes starting at offset end within the record. It keeps the writes below in
    // bounds for records that stop in the middle of a slot.
    const auto fits = [size](int offset, int span) { return offset + span <= static_cast<int>(size); };
    for (const TextSlot& slot : texts_for_kind(kind)) {
        // For 470 bytes the text at 453 fits whole, while the one at 459 would need bytes up to
        // 474 and is given length 0. For 452 bytes neither length byte exists, and both slots are
        // passed over.
        if (fits(slot.offset, 1 + slot.limit))
            put_text(bytes, slot.offset, text_for(slot.offset, text_length(slot)));
        else if (fits(slot.offset, 1))
            bytes[slot.offset] = 0;  // a slot cut by the end of the file: an empty text
    }
    // The writer stores only 1 or 2 in the sex byte, so a pattern byte here would spoil the
    // byte-for-byte comparison of an unchanged record.
    if (kind == DROP_EXITINFO_FULL) bytes[1202] = 1;
    if (kind == DROP_EXITINFO_MIDDLE) {
        // Three entries of nine bytes from 455 end at 482. A record of 477 bytes cannot hold them,
        // so its pointer is 0.
        const bool three = fits(455, 27);
        bytes[454] = three ? 3 : 0;
        if (three)
            for (int i = 0; i < 3; ++i) put_text(bytes, 455 + 9 * i, text_for(455 + 9 * i, 8));
        // The entry at the stack pointer has a fixed place of its own at 635. It gets five
        // characters, so that pattern bytes remain behind it.
        if (fits(635, 9)) put_text(bytes, 635, text_for(635, 5));
    }
    return bytes;
}

// Gives each test a reset door, a fake clock and an empty directory. Most of the work goes through
// write_file, read_record and file; a test that calls exitinfo_read itself also has to look after
// the two time-left fields.
class Exitinfo : public ::testing::Test {
protected:
    void SetUp() override {
        door_reset_runtime();
        where = dir.path();
        door.drop_file_kind = DROP_NONE;
        // Puts the start of the session at the present fake time, so no minutes have been spent
        // unless a test moves the start or the clock.
        door_set_session_start_time(fake.clock.calendar_time());
    }
    void TearDown() override { door_reset_runtime(); }

    void write_file(const std::string& bytes, const char* name = "EXITINFO.BBS") { dir.write(name, bytes); }
    std::string file(const char* name = "EXITINFO.BBS") { return dir.read(name); }

    // Reads the record; the time fields are set so that no adjustment applies.
    void read_record(const std::string& bytes) {
        write_file(bytes);
        door.drop_file_kind = DROP_NONE;
        exitinfo_read(where);
        // Has to follow the read, because a full record loads time_left from offset 1293. With
        // both values equal and no minutes spent, the write finds no time added or taken.
        door.drop_file_time_left = door.time_left;
    }

    ScopedFakeClock fake;
    TempDir dir;
    std::string where;  // the directory the record is read from and written to
};

// ---------------------------------------------------------------------------
// Choosing the variant by size.

TEST_F(Exitinfo, SizeChoosesTheVariant) {
    struct Case {
        size_t size;
        DropFileKind kind;
    };
    // Both sides of each limit are tried: 451 and 452, 476 and 477, 1492 and 1493, 2362 and 2363.
    // The 5000-byte case shows that the full variant has no upper limit at that size.
    const Case cases[] = {{0, DROP_NONE},
                          {451, DROP_NONE},
                          {452, DROP_EXITINFO_SHORT},
                          {476, DROP_EXITINFO_SHORT},
                          {477, DROP_EXITINFO_MIDDLE},
                          {1492, DROP_EXITINFO_MIDDLE},
                          {1493, DROP_EXITINFO_LONG},
                          {2362, DROP_EXITINFO_LONG},
                          {2363, DROP_EXITINFO_FULL},
                          {5000, DROP_EXITINFO_FULL}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        // SetUp runs once for the whole test, so each case has to drop what the previous record
        // left behind.
        exitinfo_reset_state();
        write_file(make_record(c.size));
        door.drop_file_kind = DROP_NONE;
        // Set beforehand so that the cases without a kind show the read clearing it, not merely
        // leaving it at zero.
        door.extended_info_loaded = 1;
        exitinfo_read(where);
        EXPECT_EQ(door.drop_file_kind, c.kind);
        EXPECT_EQ(door.extended_info_loaded, c.kind == DROP_NONE ? 0 : 1);
    }
}

TEST_F(Exitinfo, MissingFileLeavesNoKindAndWritesNothing) {
    exitinfo_read(where);
    EXPECT_EQ(door.drop_file_kind, DROP_NONE);
    EXPECT_EQ(door.extended_info_loaded, 0);
    // After a read that found nothing, the write must not create a record out of the door's
    // fields.
    exitinfo_write(where);
    EXPECT_FALSE(dir.exists("EXITINFO.BBS"));
}

TEST_F(Exitinfo, TooSmallFileIsNotRewritten) {
    const std::string bytes = make_record(451);
    write_file(bytes);
    exitinfo_read(where);
    ASSERT_EQ(door.drop_file_kind, DROP_NONE);
    // Setting the kind by hand gets past a check of the kind alone, so the unchanged file shows
    // that the writer also needs a record it has read.
    door.drop_file_kind = DROP_EXITINFO_SHORT;  // even if someone claims a kind, no blocks exist
    exitinfo_write(where);
    EXPECT_EQ(file(), bytes);
}

TEST_F(Exitinfo, FoundWhateverTheLetterCaseAndSeparator) {
    write_file(make_record(2363), "exitinfo.bbs");
    std::string directory = dir.path() + "\\";  // the directory as a DOS path with its separator
    where = directory;
    exitinfo_read(where);
    EXPECT_EQ(door.drop_file_kind, DROP_EXITINFO_FULL);
    // Only the offset and limit matter to text_length, so the other members are left empty. Offset
    // 241 is odd, which gives 35 / 2 = 17 characters.
    EXPECT_STREQ(door.user_name, text_for(241, text_length(TextSlot{241, 35, nullptr, 0})).c_str());
}

// ---------------------------------------------------------------------------
// Field placement, read and written back.

void check_texts_read(const std::vector<TextSlot>& slots) {
    for (const TextSlot& slot : slots) {
        SCOPED_TRACE(slot.offset);
        EXPECT_EQ(std::string(slot.field), text_for(slot.offset, text_length(slot)));
    }
}

// Sets every text to a new value of another length and checks that each
// lands in its slot, bytes behind the new length left as they were.
void check_texts_written(const std::vector<TextSlot>& slots, const std::string& before, const std::string& after) {
    // The new length is always different from the old one: a full slot shrinks by one and a
    // half-filled slot grows to its limit. For offset 6 that is 35 to 34, for offset 241 it is 17
    // to 35. The same rule is used in set_texts, and the two must stay in step.
    for (const TextSlot& slot : slots) {
        SCOPED_TRACE(slot.offset);
        const int length = text_length(slot) == slot.limit ? slot.limit - 1 : slot.limit;
        const std::string expected = text_for(slot.offset, length, 'a');
        // The slot's last byte is at offset + limit, so the record has to be longer than that
        // before it is cut up below. A failure leaves only this helper, not the test that called
        // it.
        ASSERT_GT(after.size(), static_cast<size_t>(slot.offset + slot.limit));
        EXPECT_EQ(static_cast<uint8_t>(after[slot.offset]), length);
        EXPECT_EQ(after.substr(slot.offset + 1, length), expected);
        // For a slot that shrank, this is the one old character behind the new end. For a slot
        // filled to its limit, both pieces are empty.
        EXPECT_EQ(after.substr(slot.offset + 1 + length, slot.limit - length),
                  before.substr(slot.offset + 1 + length, slot.limit - length));
    }
}

void set_texts(const std::vector<TextSlot>& slots) {
    for (const TextSlot& slot : slots) {
        const int length = text_length(slot) == slot.limit ? slot.limit - 1 : slot.limit;
        // Needs room in the field for limit characters and the closing NUL.
        std::strcpy(slot.field, text_for(slot.offset, length, 'a').c_str());
    }
}

void check_numbers(const std::vector<NumberSlot>& slots, const std::string& bytes) {
    for (const NumberSlot& slot : slots) {
        SCOPED_TRACE(slot.name);
        // Compares with the bytes of the record, not with a fixed number, so pattern bytes serve
        // as the expected values.
        EXPECT_EQ(slot.get(), le_value(bytes, slot.offset, slot.width));
    }
}

// New values with bits above the file width set: only the low bits may reach
// the file.
uint64_t new_value(const NumberSlot& slot) { return 0xA5C3E1F0B4D29687ull ^ static_cast<uint64_t>(slot.offset); }

void set_numbers(const std::vector<NumberSlot>& slots) {
    for (const NumberSlot& slot : slots) slot.set(new_value(slot));
}

void check_numbers_written(const std::vector<NumberSlot>& slots, const std::string& after) {
    for (const NumberSlot& slot : slots) {
        SCOPED_TRACE(slot.name);
        // Width 2 gives 0xFFFF. Width 8 is handled apart because shifting a 64-bit value by 64 is
        // undefined.
        const uint64_t mask = slot.width == 8 ? ~0ull : ((1ull << (8 * slot.width)) - 1);
        EXPECT_EQ(le_value(after, slot.offset, slot.width), new_value(slot) & mask);
    }
}

TEST_F(Exitinfo, FullRecordFieldsAreReadFromTheirOffsets) {
    const std::string bytes = make_record(2363);
    read_record(bytes);
    ASSERT_EQ(door.drop_file_kind, DROP_EXITINFO_FULL);
    check_texts_read(full_texts());
    check_numbers(full_numbers(), bytes);
    for (const RawSlot& raw : full_raw()) {
        SCOPED_TRACE(raw.offset);
        EXPECT_EQ(std::memcmp(raw.field, &bytes[raw.offset], raw.length), 0);
    }
}

TEST_F(Exitinfo, FullRecordFieldsAreWrittenToTheirOffsets) {
    const std::string before = make_record(2363);
    read_record(before);
    set_texts(full_texts());
    set_numbers(full_numbers());
    for (const RawSlot& raw : full_raw()) std::memset(raw.field, 0xEE, raw.length);
    // set_numbers has just changed time_left through its slot at 1293. The two values are made
    // equal again so that the change does not count as time added or taken.
    door.drop_file_time_left = door.time_left;
    exitinfo_write(where);
    const std::string after = file();
    // Checked first and fatal, because the substr calls that follow rely on the record having its
    // full length.
    ASSERT_EQ(after.size(), before.size());
    check_texts_written(full_texts(), before, after);
    check_numbers_written(full_numbers(), after);
    for (const RawSlot& raw : full_raw()) {
        SCOPED_TRACE(raw.offset);
        EXPECT_EQ(after.substr(raw.offset, raw.length), std::string(raw.length, '\xEE'));
    }
    EXPECT_EQ(after[2263], before[2263]);  // the BBS's own status-line byte
}

TEST_F(Exitinfo, ShortRecordFieldsAreReadAndWrittenBack) {
    const std::string before = make_record(476);
    read_record(before);
    ASSERT_EQ(door.drop_file_kind, DROP_EXITINFO_SHORT);
    check_texts_read(short_texts());
    check_texts_read(short_tail_texts());
    check_numbers(short_numbers(), before);
    EXPECT_EQ(door.wants_chat, static_cast<uint8_t>(before[475]));
    // The statistics take 62 bytes, from 179 to 240. All of them are read, although only 31 are
    // written back.
    EXPECT_EQ(std::memcmp(door.time_log_busy, &before[179], 62), 0);
    EXPECT_EQ(std::memcmp(door.user_access_flags, &before[361], 4), 0);
    EXPECT_EQ(door.baud, le_value(before, 0, 2));

    set_texts(short_texts());
    set_texts(short_tail_texts());
    set_numbers(short_numbers());
    // The record's own speed is made of the pattern bytes 07 26, which is 9735, so a written 57600
    // would show up in the first two bytes.
    door.baud = 57600;
    std::memset(door.time_log_busy, 0xEE, sizeof door.time_log_busy);
    door.wants_chat = 0x77;
    door.drop_file_time_left = door.time_left;
    exitinfo_write(where);
    const std::string after = file();
    ASSERT_EQ(after.size(), 476u);
    check_texts_written(short_texts(), before, after);
    check_texts_written(short_tail_texts(), before, after);
    check_numbers_written(short_numbers(), after);
    EXPECT_EQ(after.substr(0, 2), before.substr(0, 2));  // the speed is never written here
    // Only the first half of the usage statistics goes back.
    EXPECT_EQ(after.substr(179, 31), std::string(31, '\xEE'));
    EXPECT_EQ(after.substr(210, 31), before.substr(210, 31));
    EXPECT_EQ(static_cast<uint8_t>(after[475]), 0x77);
}

TEST_F(Exitinfo, ShortRecordCutsLongerFieldsToItsLimits) {
    read_record(make_record(476));
    // The door's field is long enough for the 15 characters of the full variant. A copy without a
    // cut would run from 320 over the length byte of the voice phone at 332.
    std::strcpy(door.user_data_phone, "123456789012345");  // 15 characters; the slot takes 12
    exitinfo_write(where);
    const std::string after = file();
    EXPECT_EQ(static_cast<uint8_t>(after[319]), 12);
    EXPECT_EQ(after.substr(320, 12), "123456789012");
    EXPECT_EQ(static_cast<uint8_t>(after[332]), text_length(TextSlot{332, 12, nullptr, 0}));  // next slot intact
}

TEST_F(Exitinfo, LongRecordExtensionFieldsAreReadAndWrittenBack) {
    const std::string before = make_record(1493);
    read_record(before);
    ASSERT_EQ(door.drop_file_kind, DROP_EXITINFO_LONG);
    check_texts_read(short_texts());
    check_texts_read(short_tail_texts());
    check_texts_read(extension_texts());
    check_numbers(extension_numbers(), before);
    // The long variant has room for only 25 of the 200 bytes that the full variant stores for the
    // combined areas. The whole field is filled further down, yet only these 25 may reach the
    // file.
    EXPECT_EQ(std::memcmp(door.user_combined_areas, &before[476 + 579], 25), 0);
    EXPECT_EQ(std::memcmp(door.hold_attributes, &before[476 + 914], 3), 0);

    set_texts(extension_texts());
    set_texts(short_tail_texts());
    set_numbers(extension_numbers());
    std::memset(door.user_combined_areas, 0xEE, sizeof door.user_combined_areas);
    door.drop_file_time_left = door.time_left;
    exitinfo_write(where);
    const std::string after = file();
    ASSERT_EQ(after.size(), 1493u);
    check_texts_written(extension_texts(), before, after);
    check_texts_written(short_tail_texts(), before, after);
    check_numbers_written(extension_numbers(), after);
    EXPECT_EQ(after.substr(476 + 579, 25), std::string(25, '\xEE'));
}

TEST_F(Exitinfo, OverlongCountedTextReadsEmptyAndIsWrittenEmpty) {
    std::string bytes = make_record(2363);
    // A length above the limit makes the whole text count as empty; it is not cut to 35. The next
    // slot at 277 must still read correctly, so the bad length must not shift anything behind it.
    bytes[241] = 40;  // a name of 40 characters in a 35-character slot
    read_record(bytes);
    EXPECT_STREQ(door.user_name, "");
    EXPECT_STREQ(door.user_location, text_for(277, text_length(TextSlot{277, 25, nullptr, 0})).c_str());
    exitinfo_write(where);
    const std::string after = file();
    EXPECT_EQ(after[241], 0);
    EXPECT_EQ(after.substr(242, 35), bytes.substr(242, 35));  // the characters stay as they were
}

TEST_F(Exitinfo, UnchangedRecordIsWrittenBackByteForByte) {
    // Bigger files keep everything behind the rewritten part; shorter files
    // grow to the size that is written.
    struct Case {
        size_t size;
        size_t written;
    };
    // The second number is the larger of the file's own size and the smallest size its variant is
    // written with: 476 for short, 644 for middle, 1493 for long and 2363 for full.
    const Case cases[] = {{452, 476},   {470, 476},   {476, 476},   {477, 644},   {700, 700},
                          {1492, 1492}, {1493, 1493}, {2362, 2362}, {2363, 2363}, {6000, 6000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        exitinfo_reset_state();
        // Fields that a smaller variant does not carry would otherwise still hold values from the
        // record before.
        door = DoorControl{};
        const std::string before = make_record(c.size);
        read_record(before);
        // Without a recognised record the write would do nothing, and the cases that do not grow
        // would pass without having tested it.
        ASSERT_EQ(door.drop_file_kind, kind_for_size(c.size));
        exitinfo_write(where);
        std::string expected = before;
        // Bytes the file did not have are expected as zeros. For 477 bytes this covers 477 to 643,
        // including an empty top menu entry at 635.
        expected.resize(c.written, '\0');
        const std::string after = file();
        ASSERT_EQ(after.size(), expected.size());
        EXPECT_EQ(after, expected);
    }
}

TEST_F(Exitinfo, BytesBehindTheRewrittenPartAreKept) {
    // Every field changed: only the first bytes of the variant may differ.
    struct Case {
        size_t size;
        size_t rewritten;
    };
    const Case cases[] = {{1492, 644}, {2362, 1493}, {6000, 2363}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        exitinfo_reset_state();
        door = DoorControl{};
        const std::string before = make_record(c.size);
        read_record(before);
        // Every caller field, texts left without their NUL.
        std::memset(&door, 0x41, offsetof(DoorControl, drop_file_kind));
        // The middle variant uses the pointer to choose which entries to write, so it is put back
        // to the value the record was built with.
        door.menu_stack_pointer = 3;
        door.drop_file_time_left = door.time_left;
        exitinfo_write(where);
        const std::string after = file();
        ASSERT_EQ(after.size(), c.size);
        EXPECT_EQ(after.substr(c.rewritten), before.substr(c.rewritten));
        // Shows that a write took place; an untouched file would satisfy the check before it.
        EXPECT_NE(after.substr(0, c.rewritten), before.substr(0, c.rewritten));
    }
}

// ---------------------------------------------------------------------------
// Flags, sex byte, the middle variant's menu stack.

TEST_F(Exitinfo, CallerFlagsGiveTerminalAndPausing) {
    struct Case {
        size_t size;
        int flags_offset;
        int flags2_offset;
    };
    // One size for each variant. The short, middle and long records share the flag offsets 360 and
    // 392, while the full one has its flags side by side at 675 and 676.
    const Case cases[] = {{2363, 675, 676}, {1493, 360, 392}, {900, 360, 392}, {476, 360, 392}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        exitinfo_reset_state();
        door = DoorControl{};
        std::string bytes = make_record(c.size);
        // 0x0E sets bits 1, 2 and 3. The second half of the test keeps only bit 1 and clears the
        // second flag byte, and then terminal, pausing and avatar must all be off.
        bytes[c.flags_offset] = 0x0E;
        bytes[c.flags2_offset] = 0x02;
        read_record(bytes);
        EXPECT_NE(door.user_ansi, 0);
        EXPECT_NE(door.page_pausing, 0);
        EXPECT_NE(door.user_flags & 0x02, 0);  // clear screen wanted
        EXPECT_NE(door.user_avatar, 0);

        exitinfo_reset_state();
        bytes[c.flags_offset] = 0x02;
        bytes[c.flags2_offset] = 0x00;
        // The settings from the first half are still on, so the read has to clear them actively
        // when the flags are not set.
        door.page_pausing = 1;
        read_record(bytes);
        EXPECT_EQ(door.user_ansi, 0);
        EXPECT_EQ(door.page_pausing, 0);
        EXPECT_EQ(door.user_avatar, 0);
    }
}

TEST_F(Exitinfo, SexByteReadsAsLetterAndIsWrittenOneOrTwo) {
    struct Case {
        uint8_t stored;
        char sex;
        uint8_t written;
    };
    // Only 1 means 'M'; other stored values read as 'F' and go back as 2. A stored 0 or 0xFF is
    // therefore changed even when nobody touched the field.
    const Case cases[] = {{1, 'M', 1}, {0, 'F', 2}, {2, 'F', 2}, {0xFF, 'F', 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.stored));
        exitinfo_reset_state();
        std::string bytes = make_record(2363);
        bytes[1202] = static_cast<char>(c.stored);
        read_record(bytes);
        EXPECT_EQ(door.user_sex, c.sex);
        exitinfo_write(where);
        const std::string after = file();
        EXPECT_EQ(static_cast<uint8_t>(after[1202]), c.written);
        EXPECT_EQ(after.substr(1194, 8), bytes.substr(1194, 8));  // its neighbours stay
        EXPECT_EQ(after.substr(1203, 6), bytes.substr(1203, 6));
    }
}

TEST_F(Exitinfo, MiddleRecordMenuStackBelowThePointerAndTheEntryAbove) {
    std::string bytes = make_record(1000);
    bytes[453] = 5;  // wants chat
    read_record(bytes);
    ASSERT_EQ(door.drop_file_kind, DROP_EXITINFO_MIDDLE);
    EXPECT_EQ(door.wants_chat, 5);
    EXPECT_EQ(door.menu_stack_pointer, 3);
    EXPECT_EQ(std::string(door.menu_stack[0]), text_for(455, 8));
    EXPECT_EQ(std::string(door.menu_stack[1]), text_for(464, 8));
    EXPECT_EQ(std::string(door.menu_stack[2]), text_for(473, 8));
    // With the pointer at 3, entries 0 to 2 come from the stack at 455 and entry 3 comes from the
    // separate place at 635.
    EXPECT_EQ(std::string(door.menu_stack[3]), text_for(635, 5));
    EXPECT_STREQ(door.menu_stack[4], "");  // the slot at 482 is not an entry

    std::strcpy(door.menu_stack[0], "MAIN");
    std::strcpy(door.menu_stack[2], "FILES");
    std::strcpy(door.menu_stack[3], "TOP");
    // Entry 4 lies above the pointer and the top entry, so it has no place in the file. The bytes
    // at 482 are compared below to show that it was not written.
    std::strcpy(door.menu_stack[4], "NOTHERE");
    door.wants_chat = 0;
    exitinfo_write(where);
    const std::string after = file();
    ASSERT_EQ(after.size(), 1000u);
    EXPECT_EQ(after.substr(455, 5), std::string("\x04MAIN", 5));
    EXPECT_EQ(after.substr(464, 9), bytes.substr(464, 9));
    // The literal is split because F is a hexadecimal digit and would otherwise be taken into the
    // escape.
    EXPECT_EQ(after.substr(473, 6), std::string("\x05" "FILES", 6));
    EXPECT_EQ(after.substr(635, 4), std::string("\x03TOP", 4));
    EXPECT_EQ(after.substr(482, 9), bytes.substr(482, 9));
    EXPECT_EQ(after[453], 0);
    EXPECT_EQ(after[454], 3);
    // The rewritten part ends with the top entry, 635 + 9 = 644.
    EXPECT_EQ(after.substr(644), bytes.substr(644));
}

TEST_F(Exitinfo, MiddleRecordStackPointerAboveTwentyIsTakenAsTwenty) {
    std::string bytes = make_record(900);
    bytes[454] = static_cast<char>(200);
    // Twenty entries of nine bytes fill 455 to 634, right up to the top entry at 635. A pointer of
    // 200 taken as it stands would reach far beyond this stack.
    for (int i = 0; i < 20; ++i) put_text(bytes, 455 + 9 * i, text_for(455 + 9 * i, 8));
    put_text(bytes, 635, "TOPMENU");
    read_record(bytes);
    EXPECT_EQ(door.menu_stack_pointer, 20);
    EXPECT_EQ(std::string(door.menu_stack[19]), text_for(455 + 9 * 19, 8));
    EXPECT_STREQ(door.menu_stack[20], "TOPMENU");
    exitinfo_write(where);
    const std::string after = file();
    // The limited value is what goes back, so the stored 200 is corrected in the file.
    EXPECT_EQ(after[454], 20);
    // 189 bytes from 455 reach to 643: all twenty entries and the top entry come back unchanged.
    EXPECT_EQ(after.substr(455, 189), bytes.substr(455, 189));
}

TEST_F(Exitinfo, MiddleRecordRipByteOnlyWhenTheFileReachesIt) {
    struct Case {
        size_t size;
        uint8_t stored;
        uint8_t expected;
    };
    // Before the read the caller's RIP flag is 1.
    const Case cases[] = {{702, 0, 1}, {703, 0, 0}, {703, 1, 1}, {1492, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        exitinfo_reset_state();
        std::string bytes = make_record(c.size);
        // A 702-byte string has no element 702 to set.
        if (c.size > 702) bytes[702] = static_cast<char>(c.stored);
        door.user_rip = 1;
        read_record(bytes);
        EXPECT_EQ(door.user_rip, c.expected);
    }
}

TEST_F(Exitinfo, ShortFileReadsMissingBytesAsZeroAndGrowsTo476) {
    std::string bytes = make_record(452);
    read_record(bytes);
    ASSERT_EQ(door.drop_file_kind, DROP_EXITINFO_SHORT);
    EXPECT_STREQ(door.time_of_creation, "");
    EXPECT_STREQ(door.logon_password, "");
    EXPECT_EQ(door.wants_chat, 0);
    // The field covers 451 and 452, but the file ends after 451. The value is just that one
    // pattern byte, 164.
    EXPECT_EQ(door.user_download_limit, static_cast<uint8_t>(bytes[451]));  // its high byte reads 0
    std::strcpy(door.logon_password, "SECRET");
    door.wants_chat = 1;
    exitinfo_write(where);
    const std::string after = file();
    ASSERT_EQ(after.size(), 476u);
    // Growing the file must not disturb the part it already had; only the added 24 bytes may carry
    // the new values.
    EXPECT_EQ(after.substr(0, 452), bytes);
    EXPECT_EQ(after.substr(459, 7), std::string("\x06SECRET", 7));
    EXPECT_EQ(after[475], 1);
}

// ---------------------------------------------------------------------------
// Time limit at offset 435 (short record).

TEST_F(Exitinfo, TimeLimitMovesByTheTimeAddedOrTaken) {
    struct Case {
        int16_t drop_time_left;
        int16_t time_left;
        int64_t seconds_spent;
        uint16_t limit_before;
        uint16_t limit_after;
    };
    // The limit moves by time_left - drop_time_left + whole minutes spent. In the second case that
    // is 55 - 60 + 10 = 5, so 100 becomes 105. In the last case it is 10, and 65535 + 10 wraps to
    // 9.
    const Case cases[] = {
        {60, 50, 600, 100, 100},  // ten minutes spent, nothing added
        {60, 55, 600, 100, 105},  // five minutes added by the sysop
        {60, 40, 600, 100, 90},   // ten minutes taken away
        {60, 50, 659, 100, 100},  // part minutes are not charged
        {60, 49, 660, 100, 100},  // eleven whole minutes
        {60, 60, 0, 100, 100},
        {60, 50, -120, 100, 90},  // a clock set back charges no minutes
        {10, 20, 0, 0xFFFF, 9},   // 16-bit arithmetic
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds_spent);
        exitinfo_reset_state();
        std::string bytes = make_record(476);
        put16(bytes, 435, c.limit_before);
        write_file(bytes);
        door.drop_file_kind = DROP_NONE;
        exitinfo_read(where);
        // Moving the start back makes the seconds count as spent without touching the clock. A
        // negative number puts the start in the future, as after a clock set back.
        door_set_session_start_time(fake.clock.calendar_time() - c.seconds_spent);
        door.drop_file_time_left = c.drop_time_left;
        door.time_left = c.time_left;
        exitinfo_write(where);
        const std::string after = file();
        EXPECT_EQ(le_value(after, 435, 2), c.limit_after);
        // The limit takes up bytes 435 and 436, so everything from 437 on must be as before.
        EXPECT_EQ(after.substr(437), bytes.substr(437));
    }
}

TEST_F(Exitinfo, TimeAdjustmentIsSettledOnce) {
    read_record(make_record(476));
    door.drop_file_time_left = 60;
    door.time_left = 50;
    door_set_session_start_time(fake.clock.calendar_time() - 590);
    // The result is the time taken away: 60 - 9 - 50 = 1.
    EXPECT_EQ(exitinfo_settle_time(), 1);  // 9 minutes spent of the 10 used
    // 620 seconds have now passed, which is ten whole minutes. Working it out again would give 60
    // - 10 - 50 = 0, so the repeated 1 shows that the first result is kept.
    fake.clock.advance_seconds(30);        // a minute boundary passes during the exit
    EXPECT_EQ(exitinfo_settle_time(), 1);
    exitinfo_write(where);
    // The next session works it out afresh.
    read_record(make_record(476));
    door.drop_file_time_left = 60;
    door.time_left = 50;
    // A new read drops the kept result. The session start has not moved, so ten minutes count as
    // spent and nothing is left over.
    EXPECT_EQ(exitinfo_settle_time(), 0);
}

// ---------------------------------------------------------------------------
// How the file is replaced.

TEST_F(Exitinfo, RewrittenFileKeepsItsPermissions) {
    read_record(make_record(2363));
    // Changed after the read, so the writer has to take the mode from the file as it is when
    // writing.
    ASSERT_EQ(chmod(dir.file("EXITINFO.BBS").c_str(), 0640), 0);
    std::strcpy(door.user_name, "Changed");
    exitinfo_write(where);
    struct stat info {};
    ASSERT_EQ(stat(dir.file("EXITINFO.BBS").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    // One length byte and seven characters. The literal is split because C is a hexadecimal digit
    // and would join the escape.
    EXPECT_EQ(file().substr(241, 8), "\x07" "Changed");
    // No stray file is left beside it.
    int entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        (void)entry;
        ++entries;
    }
    // Counts everything in the directory, so a temporary file left behind under another name would
    // be noticed.
    EXPECT_EQ(entries, 1);
}

TEST_F(Exitinfo, FileWithASecondNameIsUpdatedInPlace) {
    const std::string before = make_record(3000);
    read_record(before);
    // A hard link: both names lead to the same file. Putting a new file under the first name would
    // leave the second with the old record.
    ASSERT_EQ(link(dir.file("EXITINFO.BBS").c_str(), dir.file("other.bbs").c_str()), 0);
    std::strcpy(door.user_name, "Changed");
    exitinfo_write(where);
    const std::string after = file();
    EXPECT_EQ(file("other.bbs"), after);  // still the same file
    EXPECT_EQ(after.substr(241, 8), "\x07" "Changed");
    EXPECT_EQ(after.substr(2363), before.substr(2363));
}

TEST_F(Exitinfo, SymbolicLinkKeepsPointingAtTheRecord) {
    const std::string before = make_record(2363);
    dir.write("real/EXITINFO.BBS", before);
    std::filesystem::create_directory(dir.file("bbs"));
    std::filesystem::create_symlink(dir.file("real/EXITINFO.BBS"), dir.file("bbs/EXITINFO.BBS"));
    where = dir.file("bbs");
    exitinfo_read(where);
    ASSERT_EQ(door.drop_file_kind, DROP_EXITINFO_FULL);
    std::strcpy(door.user_name, "Changed");
    door.drop_file_time_left = door.time_left;
    exitinfo_write(where);
    // Replacing the directory entry itself would turn the link into an ordinary file and leave the
    // real record out of date.
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("bbs/EXITINFO.BBS")));
    EXPECT_EQ(dir.read("real/EXITINFO.BBS").substr(241, 8), "\x07" "Changed");
}

TEST_F(Exitinfo, UnwritableDirectoryIsUpdatedInPlace) {
    if (geteuid() == 0) GTEST_SKIP() << "directory permissions do not bind the superuser";
    const std::string before = make_record(3000);
    read_record(before);
    // Nothing can be created or renamed in the directory now, but the file in it can still be
    // written.
    ASSERT_EQ(chmod(dir.path().c_str(), 0555), 0);
    std::strcpy(door.user_name, "Changed");
    exitinfo_write(where);
    // Restored before the checks, since the directory's entries could not be deleted without write
    // permission.
    chmod(dir.path().c_str(), 0755);
    const std::string after = file();
    EXPECT_EQ(after.substr(241, 8), "\x07" "Changed");
    EXPECT_EQ(after.substr(2363), before.substr(2363));
}

// Read-only by its mode: left alone even by a door running as the superuser.
TEST_F(Exitinfo, ReadOnlyFileIsLeftAlone) {
    const std::string before = make_record(2363);
    read_record(before);
    // The superuser can open such a file for writing, so a failing open is not enough to protect
    // it there; the mode itself has to count.
    ASSERT_EQ(chmod(dir.file("EXITINFO.BBS").c_str(), 0444), 0);
    std::strcpy(door.user_name, "Changed");
    exitinfo_write(where);
    EXPECT_EQ(file(), before);
}

TEST_F(Exitinfo, FileRemovedDuringTheSessionIsNotCreated) {
    read_record(make_record(2363));
    std::filesystem::remove(dir.file("EXITINFO.BBS"));
    // The record is still known from the read, but it may only update a file that exists.
    exitinfo_write(where);
    EXPECT_FALSE(dir.exists("EXITINFO.BBS"));
}

// A huge EXITINFO.BBS costs the door no more memory than its record: only
// the record is read, and the bytes behind it are copied back as they are.
TEST_F(Exitinfo, AHugeFileIsReadAndWrittenBackWithoutHoldingIt) {
    constexpr off_t kSize = off_t{64} << 20;
    const std::string record = make_record(2363);
    write_file(record);
    {
        const int fd = ::open(dir.file("EXITINFO.BBS").c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        // Writing the last four bytes sets the size to 64 MiB. The gap reads as zeros and need not
        // take up disk space where the file system supports holes.
        ASSERT_EQ(pwrite(fd, "tail", 4, kSize - 4), 4);
        ::close(fd);
    }
    // Read and write run in a child process so that its peak memory can be measured around these
    // two calls alone.
    const pid_t child = fork();
    if (child == 0) {
        rusage before {};
        getrusage(RUSAGE_SELF, &before);
        door.drop_file_kind = DROP_NONE;
        exitinfo_read(where);
        door.drop_file_time_left = door.time_left;
        std::strcpy(door.user_name, "Changed");
        exitinfo_write(where);
        rusage after {};
        getrusage(RUSAGE_SELF, &after);
        // ru_maxrss is the peak resident size, counted in KiB on Linux. The limit of 16 MiB is a
        // quarter of the file, so holding the file whole would exceed it.
        const long grown_kib = after.ru_maxrss - before.ru_maxrss;
        // Test assertions made in the child would not reach the parent, so the outcome travels in
        // the exit status. _exit skips the destructors and exit handlers, which still belong to
        // the parent.
        _exit(door.drop_file_kind == DROP_EXITINFO_FULL && grown_kib < 16 * 1024 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "read whole, or not read";
    // The size must be unchanged, so the bytes behind the record were neither cut off nor added
    // to.
    EXPECT_EQ(std::filesystem::file_size(dir.file("EXITINFO.BBS")), static_cast<uintmax_t>(kSize));
    const int fd = ::open(dir.file("EXITINFO.BBS").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    char name[8] = {};
    char tail[4] = {};
    // Reads just the name slot and the last four bytes, so the check does not load the large file
    // either.
    EXPECT_EQ(pread(fd, name, sizeof name, 241), 8);
    EXPECT_EQ(pread(fd, tail, sizeof tail, kSize - 4), 4);
    ::close(fd);
    EXPECT_EQ(std::string(name, 8), "\x07" "Changed");
    EXPECT_EQ(std::string(tail, 4), "tail");
}

}  // namespace
