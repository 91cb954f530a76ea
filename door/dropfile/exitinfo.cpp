// The EXITINFO.BBS record: the caller's user record, the BBS's system record
// and the state of the BBS session, in one of four sizes.
//
// The record bytes are kept in memory from the read at start-up to the
// write-back at exit. Only the fields the door knows are put back into them,
// so every byte the door does not interpret goes back to the BBS as it came.
//
// Each variant is described by a table of fields (file offset, encoding and
// the control-record field it feeds); the same table drives the read and the
// write-back so that the two can never disagree about where a field lies.
//
// Parts, in order: the field table's encodings and the read and write of a
// table; the tables of the four variants (with the menu stack and EMSI
// fields); the record's state and blocks; the middle variant's stack; the
// head that is written back; settling the time, reading, writing, reset.
#include "door/dropfile/exitinfo.h"


#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "door/core/door_control.h"
#include "door/util/files.h"
#include "door/util/strings.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace {

constexpr const char* EXITINFO_NAME = "EXITINFO.BBS";
constexpr int EXITINFO_PATH_SIZE = DOOR_PATH_SIZE;

// Middle variant: the menu stack stored behind the short record.
constexpr int MIDDLE_WANTS_CHAT = 453;
constexpr int MIDDLE_STACK_POINTER = 454;
constexpr int MIDDLE_STACK = 455;
constexpr int MIDDLE_STACK_ENTRIES = 20;
constexpr int MIDDLE_STACK_TOP = 635;
constexpr int MIDDLE_USER_RIP = 702;
constexpr int MENU_ENTRY_SIZE = 9;
constexpr uint8_t MENU_ENTRY_LIMIT = 8;

constexpr int SHORT_TIME_LIMIT = 435;
constexpr int FULL_SEX_BYTE = 1202;

enum class Encoding : uint8_t {
    Byte,      // 8 bits into an 8-bit field
    Byte16,    // 8 bits into a 16-bit field (zero-extended, low byte written)
    Word,      // 16 bits into a 16-bit field
    Word32,    // 16 bits into a 32-bit field (zero-extended, low 16 bits written)
    Signed16,  // 16 bits signed
    Long,      // 32 bits
    Text,      // counted text
    Raw,       // bytes as they stand
    Sex,       // 1 = 'M', anything else 'F'; written 1 or 2
};

struct Field {
    uint16_t offset;     // within the block
    Encoding encoding;
    void* target;        // the control-record field
    uint16_t width;      // Raw: bytes read; Text: the length limit
    uint16_t written;    // Raw: bytes written back; other encodings: 0 = read only
    uint16_t field_size; // Text: size of the field buffer
};

constexpr Field byte_at(uint16_t offset, uint8_t& field) { return {offset, Encoding::Byte, &field, 1, 1, 0}; }
constexpr Field char_sex_at(uint16_t offset, char& field) { return {offset, Encoding::Sex, &field, 1, 1, 0}; }
constexpr Field byte16_at(uint16_t offset, uint16_t& field) { return {offset, Encoding::Byte16, &field, 1, 1, 0}; }
constexpr Field word_at(uint16_t offset, uint16_t& field) { return {offset, Encoding::Word, &field, 2, 1, 0}; }
constexpr Field word32_at(uint16_t offset, uint32_t& field, bool written = true) {
    return {offset, Encoding::Word32, &field, 2, static_cast<uint16_t>(written ? 1 : 0), 0};
}
constexpr Field signed_at(uint16_t offset, int16_t& field) { return {offset, Encoding::Signed16, &field, 2, 1, 0}; }
constexpr Field long_at(uint16_t offset, uint32_t& field) { return {offset, Encoding::Long, &field, 4, 1, 0}; }

template <uint8_t Limit, size_t N>
constexpr Field text_at(uint16_t offset, char (&field)[N]) {
    static_assert(Limit < N, "a counted text must fit its field with the NUL");
    return {offset, Encoding::Text, field, Limit, 1, static_cast<uint16_t>(N)};
}

template <size_t N>
constexpr Field raw_at(uint16_t offset, uint8_t (&field)[N], uint16_t count = N, uint16_t written = N) {
    return {offset, Encoding::Raw, field, count, written, 0};
}

uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
void put16(uint8_t* p, uint16_t value) {
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
}
void put32(uint8_t* p, uint32_t value) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Bytes of the file that a field occupies.
uint16_t field_span(const Field& f) {
    if (f.encoding == Encoding::Text) return static_cast<uint16_t>(f.width + 1);
    return f.width;
}

void read_text(char* destination, uint16_t field_size, const uint8_t* source, uint8_t limit) {
    // A limit that does not leave room for the NUL would be a table fault;
    // the field is then left empty rather than overrun.
    if (limit >= field_size) {
        destination[0] = '\0';
        return;
    }
    str_from_counted(destination, source, limit);
}

void write_text(uint8_t* destination, uint8_t limit, const char* field, uint16_t field_size) {
    // The field is copied through a terminated buffer so that a text that
    // some writer left without its NUL cannot be read past its end.
    char text[256];
    const size_t length = strnlen(field, field_size);
    std::memcpy(text, field, length);
    text[length] = '\0';
    str_to_counted(destination, limit, text);
}

void read_fields(const uint8_t* block, size_t block_size, std::span<const Field> fields) {
    for (const Field& f : fields) {
        if (static_cast<size_t>(f.offset) + field_span(f) > block_size) continue;
        const uint8_t* p = block + f.offset;
        switch (f.encoding) {
            case Encoding::Byte: *static_cast<uint8_t*>(f.target) = p[0]; break;
            case Encoding::Byte16: *static_cast<uint16_t*>(f.target) = p[0]; break;
            case Encoding::Word: *static_cast<uint16_t*>(f.target) = get16(p); break;
            case Encoding::Word32: *static_cast<uint32_t*>(f.target) = get16(p); break;
            case Encoding::Signed16: *static_cast<int16_t*>(f.target) = static_cast<int16_t>(get16(p)); break;
            case Encoding::Long: *static_cast<uint32_t*>(f.target) = get32(p); break;
            case Encoding::Text:
                read_text(static_cast<char*>(f.target), f.field_size, p, static_cast<uint8_t>(f.width));
                break;
            case Encoding::Raw: std::memcpy(f.target, p, f.width); break;
            case Encoding::Sex: *static_cast<char*>(f.target) = p[0] == 1 ? 'M' : 'F'; break;
        }
    }
}

void write_fields(uint8_t* block, size_t block_size, std::span<const Field> fields) {
    for (const Field& f : fields) {
        if (f.written == 0) continue;
        if (static_cast<size_t>(f.offset) + field_span(f) > block_size) continue;
        uint8_t* p = block + f.offset;
        switch (f.encoding) {
            case Encoding::Byte: p[0] = *static_cast<const uint8_t*>(f.target); break;
            case Encoding::Byte16: p[0] = static_cast<uint8_t>(*static_cast<const uint16_t*>(f.target)); break;
            case Encoding::Word: put16(p, *static_cast<const uint16_t*>(f.target)); break;
            case Encoding::Word32: put16(p, static_cast<uint16_t>(*static_cast<const uint32_t*>(f.target))); break;
            case Encoding::Signed16: put16(p, static_cast<uint16_t>(*static_cast<const int16_t*>(f.target))); break;
            case Encoding::Long: put32(p, *static_cast<const uint32_t*>(f.target)); break;
            case Encoding::Text:
                write_text(p, static_cast<uint8_t>(f.width), static_cast<const char*>(f.target), f.field_size);
                break;
            case Encoding::Raw: std::memcpy(p, f.target, std::min(f.written, f.width)); break;
            case Encoding::Sex: p[0] = *static_cast<const char*>(f.target) == 'M' ? 1 : 2; break;
        }
    }
}

// Fields of the first 476 bytes, shared by the short, middle and long variants.
constexpr Field SHORT_FIELDS[] = {
    word32_at(0, door.baud, /*written=*/false),
    long_at(2, door.bbs_total_calls),
    text_at<35>(6, door.bbs_last_caller),
    text_at<8>(170, door.time_log_start_date),
    raw_at(179, door.time_log_busy, 62, 31),
    text_at<35>(241, door.user_name),
    text_at<25>(277, door.user_location),
    text_at<15>(303, door.user_password),
    text_at<12>(319, door.user_data_phone),
    text_at<12>(332, door.user_voice_phone),
    text_at<5>(345, door.user_last_call_time),
    text_at<8>(351, door.user_last_call_date),
    byte_at(360, door.user_flags),
    raw_at(361, door.user_access_flags),
    word32_at(365, door.user_credit),
    word32_at(367, door.user_pending_credit),
    word_at(369, door.user_messages_posted),
    word32_at(371, door.user_last_read),
    word_at(373, door.user_security),
    word32_at(375, door.user_times_called),
    word32_at(377, door.user_uploads),
    word32_at(379, door.user_downloads),
    word32_at(381, door.user_upload_kbytes),
    word32_at(383, door.user_download_kbytes),
    word32_at(385, door.user_today_kbytes),
    word_at(387, door.user_minutes_used_today),
    word_at(389, door.user_screen_lines),
    byte_at(391, door.user_last_password_change),
    byte_at(392, door.user_flags2),
    byte16_at(393, door.user_group),
    word32_at(394, door.user_xi_record),
    byte_at(399, door.event_status),
    text_at<5>(400, door.event_start_time),
    raw_at(406, door.event_errorlevel_days_forced),
    text_at<8>(409, door.event_last_run_date),
    raw_at(418, door.mail_entered),
    text_at<5>(420, door.login_time),
    text_at<8>(426, door.login_date),
    long_at(437, door.login_seconds),
    raw_at(441, door.login_spare),
    word_at(445, door.user_record_number),
    word_at(447, door.user_read_through),
    word_at(449, door.times_paged),
    word_at(451, door.user_download_limit),
};

// The end of the short record in the short and long variants.
constexpr Field SHORT_TAIL_FIELDS[] = {
    text_at<5>(453, door.time_of_creation),
    text_at<15>(459, door.logon_password),
    byte_at(475, door.wants_chat),
};

constexpr Field EXTENSION_FIELDS[] = {
    signed_at(0, door.deducted_time),
    // menu stack entries 0 to 49 from offset 2: see menu_stack_fields
    byte_at(452, door.menu_stack_pointer),
    text_at<35>(453, door.user_alias),
    text_at<80>(489, door.user_comment),
    text_at<8>(570, door.user_first_call_date),
    raw_at(579, door.user_combined_areas, 25, 25),
    text_at<8>(604, door.user_birth_date),
    text_at<8>(613, door.user_subscription_date),
    byte_at(622, door.user_screen_width),
    byte16_at(623, door.user_msg_area),
    byte16_at(624, door.user_file_area),
    byte_at(625, door.user_language),
    byte_at(626, door.user_date_format),
    text_at<35>(627, door.user_forward_to),
    byte_at(706, door.error_free_connect),
    byte_at(707, door.sysop_next),
    byte_at(708, door.emsi_session),
    // EMSI texts from offset 709: see emsi_fields
    raw_at(914, door.hold_attributes),
};

constexpr Field FULL_FIELDS[] = {
    word32_at(0, door.baud),
    long_at(2, door.bbs_total_calls),
    text_at<35>(6, door.bbs_last_caller),
    text_at<35>(42, door.bbs_last_caller_alias),
    text_at<8>(170, door.time_log_start_date),
    raw_at(179, door.time_log_busy),
    text_at<35>(241, door.user_name),
    text_at<25>(277, door.user_location),
    text_at<50>(303, door.user_organisation),
    text_at<50>(354, door.user_address[0]),
    text_at<50>(405, door.user_address[1]),
    text_at<50>(456, door.user_address[2]),
    text_at<35>(507, door.user_alias),
    text_at<80>(543, door.user_comment),
    long_at(624, door.user_password_crc),
    text_at<15>(628, door.user_data_phone),
    text_at<15>(644, door.user_voice_phone),
    text_at<5>(660, door.user_last_call_time),
    text_at<8>(666, door.user_last_call_date),
    byte_at(675, door.user_flags),
    byte_at(676, door.user_flags2),
    raw_at(677, door.user_access_flags),
    long_at(681, door.user_credit),
    long_at(685, door.user_pending_credit),
    word_at(689, door.user_messages_posted),
    word_at(691, door.user_security),
    long_at(693, door.user_last_read),
    long_at(697, door.user_times_called),
    long_at(701, door.user_uploads),
    long_at(705, door.user_downloads),
    long_at(709, door.user_upload_kbytes),
    long_at(713, door.user_download_kbytes),
    long_at(717, door.user_today_kbytes),
    word_at(721, door.user_minutes_used_today),
    word_at(723, door.user_screen_lines),
    byte_at(725, door.user_last_password_change),
    word_at(726, door.user_group),
    raw_at(728, door.user_combined_areas),
    text_at<8>(1128, door.user_first_call_date),
    text_at<8>(1137, door.user_birth_date),
    text_at<8>(1146, door.user_subscription_date),
    byte_at(1155, door.user_screen_width),
    byte_at(1156, door.user_language),
    byte_at(1157, door.user_date_format),
    text_at<35>(1158, door.user_forward_to),
    word_at(1194, door.user_msg_area),
    word_at(1196, door.user_file_area),
    byte_at(1198, door.user_default_protocol),
    word_at(1199, door.user_file_group),
    byte_at(1201, door.user_last_dob_check),
    char_sex_at(FULL_SEX_BYTE, door.user_sex),
    long_at(1203, door.user_xi_record),
    word_at(1207, door.user_msg_group),
    byte_at(1209, door.user_flags3),
    text_at<15>(1210, door.user_password),
    byte_at(1257, door.event_status),
    text_at<5>(1258, door.event_start_time),
    raw_at(1264, door.event_errorlevel_days_forced),
    text_at<8>(1267, door.event_last_run_date),
    raw_at(1276, door.mail_entered),
    text_at<5>(1278, door.login_time),
    text_at<8>(1284, door.login_date),
    signed_at(1293, door.time_left),
    long_at(1295, door.login_seconds),
    word_at(1299, door.user_record_number),
    word_at(1301, door.user_read_through),
    word_at(1303, door.times_paged),
    word_at(1305, door.user_download_limit),
    text_at<5>(1307, door.time_of_creation),
    long_at(1313, door.logon_password_crc),
    byte_at(1317, door.wants_chat),
    signed_at(1318, door.deducted_time),
    // menu stack entries 0 to 49 from offset 1320: see menu_stack_fields
    byte_at(1770, door.menu_stack_pointer),
    byte_at(1971, door.error_free_connect),
    byte_at(1972, door.sysop_next),
    byte_at(1973, door.emsi_session),
    // EMSI texts from offset 1974: see emsi_fields
    raw_at(2179, door.hold_attributes),
    text_at<77>(2182, door.chat_reason),
    // 2263: the BBS's status-line mode, carried as it stands
    text_at<8>(2264, door.last_cost_menu),
    word_at(2273, door.menu_cost_per_minute),
    byte_at(2276, door.user_rip),
    byte_at(2277, door.rip_version),
};

// Repeated texts: count entries of the menu stack or the EMSI fields.
template <size_t Count>
struct FieldList {
    Field fields[Count];
};

constexpr FieldList<50> menu_stack_fields(uint16_t base) {
    FieldList<50> list{};
    for (uint16_t i = 0; i < 50; ++i) list.fields[i] = text_at<8>(static_cast<uint16_t>(base + 9 * i), door.menu_stack[i]);
    return list;
}

constexpr FieldList<5> emsi_fields(uint16_t base) {
    FieldList<5> list{};
    for (uint16_t i = 0; i < 5; ++i) list.fields[i] = text_at<40>(static_cast<uint16_t>(base + 41 * i), door.emsi_fields[i]);
    return list;
}

constexpr FieldList<50> FULL_MENU_STACK = menu_stack_fields(1320);
constexpr FieldList<5> FULL_EMSI = emsi_fields(1974);
constexpr FieldList<50> EXTENSION_MENU_STACK = menu_stack_fields(2);
constexpr FieldList<5> EXTENSION_EMSI = emsi_fields(709);

using FullBlock = std::array<uint8_t, EXITINFO_FULL_SIZE>;
using ShortBlock = std::array<uint8_t, EXITINFO_SHORT_BLOCK>;
using ExtensionBlock = std::array<uint8_t, EXITINFO_EXTENSION_SIZE>;

struct ExitinfoState {
    std::unique_ptr<FullBlock> full;
    std::unique_ptr<ShortBlock> short_record;
    std::unique_ptr<ExtensionBlock> extension;
    uint8_t adjustment_settled = 0;
    int16_t adjustment = 0;
};
ExitinfoState state;

// Copies count bytes of the file from offset; false when it is shorter.
bool read_exact(std::string_view bytes, size_t offset, uint8_t* buffer, size_t count) {
    if (offset > bytes.size() || bytes.size() - offset < count) return false;
    std::memcpy(buffer, bytes.data() + offset, count);
    return true;
}

void apply_flags() {
    door.user_ansi = door.user_flags & 0x08;
    door.user_avatar = door.user_flags2 & 0x02;
}

// Copies the first byte_count bytes (at most EXITINFO_SHORT_BLOCK) into the
// short-record block and reads the short-record fields from it.
bool read_short(std::string_view bytes, size_t byte_count) {
    if (byte_count > EXITINFO_SHORT_BLOCK) return false;
    if (!state.short_record) state.short_record = std::make_unique<ShortBlock>();
    ShortBlock& block = *state.short_record;
    block.fill(0);
    if (!read_exact(bytes, 0, block.data(), byte_count)) return false;
    read_fields(block.data(), block.size(), SHORT_FIELDS);
    apply_flags();
    return true;
}

void release_blocks() {
    state.full.reset();
    state.short_record.reset();
    state.extension.reset();
}

// The record's path in dir; false when it does not fit a path buffer.
bool exitinfo_path(char* path, std::string_view dir) {
    char directory[EXITINFO_PATH_SIZE];
    if (dir.size() >= sizeof directory) return false;
    std::memcpy(directory, dir.data(), dir.size());
    directory[dir.size()] = '\0';
    return path_join(path, directory, EXITINFO_NAME, EXITINFO_PATH_SIZE) == RC_OK;
}

// Middle variant: the stack pointer as stored, at most 20.
uint8_t middle_stack_depth(uint8_t pointer) {
    return static_cast<uint8_t>(std::min<int>(pointer, MIDDLE_STACK_ENTRIES));
}

void read_middle(const ShortBlock& block, uint32_t size) {
    door.wants_chat = block[MIDDLE_WANTS_CHAT];
    door.menu_stack_pointer = middle_stack_depth(block[MIDDLE_STACK_POINTER]);
    for (int i = 0; i < door.menu_stack_pointer; ++i)
        str_from_counted(door.menu_stack[i], &block[MIDDLE_STACK + MENU_ENTRY_SIZE * i], MENU_ENTRY_LIMIT);
    str_from_counted(door.menu_stack[door.menu_stack_pointer], &block[MIDDLE_STACK_TOP], MENU_ENTRY_LIMIT);
    if (size > static_cast<uint32_t>(MIDDLE_USER_RIP)) door.user_rip = block[MIDDLE_USER_RIP];
}

void write_middle(ShortBlock& block) {
    const uint8_t depth = middle_stack_depth(door.menu_stack_pointer);
    block[MIDDLE_WANTS_CHAT] = door.wants_chat;
    block[MIDDLE_STACK_POINTER] = depth;
    for (int i = 0; i < depth; ++i)
        write_text(&block[MIDDLE_STACK + MENU_ENTRY_SIZE * i], MENU_ENTRY_LIMIT, door.menu_stack[i], MENU_ENTRY_SIZE);
    write_text(&block[MIDDLE_STACK_TOP], MENU_ENTRY_LIMIT, door.menu_stack[depth], MENU_ENTRY_SIZE);
}

// Puts the short-record fields back and moves the caller's time limit at
// offset 435 by the session's adjustment.
void prepare_short() {
    if (!state.short_record) return;
    ShortBlock& block = *state.short_record;
    write_fields(block.data(), block.size(), SHORT_FIELDS);
    const uint16_t limit = get16(&block[SHORT_TIME_LIMIT]);
    put16(&block[SHORT_TIME_LIMIT], static_cast<uint16_t>(limit - static_cast<uint16_t>(exitinfo_settle_time())));
}

// The new first bytes of the file for the variant read, built from the kept
// blocks; empty when the blocks are missing.
std::string build_head() {
    std::string head;
    auto append = [&head](const uint8_t* bytes, size_t count) {
        head.append(reinterpret_cast<const char*>(bytes), count);
    };
    switch (door.drop_file_kind) {
        case DROP_EXITINFO_FULL:
            if (!state.full) break;
            write_fields(state.full->data(), state.full->size(), FULL_FIELDS);
            write_fields(state.full->data(), state.full->size(), FULL_MENU_STACK.fields);
            write_fields(state.full->data(), state.full->size(), FULL_EMSI.fields);
            append(state.full->data(), state.full->size());
            break;
        case DROP_EXITINFO_LONG:
            if (!state.short_record || !state.extension) break;
            write_fields(state.extension->data(), state.extension->size(), EXTENSION_FIELDS);
            write_fields(state.extension->data(), state.extension->size(), EXTENSION_MENU_STACK.fields);
            write_fields(state.extension->data(), state.extension->size(), EXTENSION_EMSI.fields);
            write_fields(state.short_record->data(), state.short_record->size(), SHORT_TAIL_FIELDS);
            prepare_short();
            append(state.short_record->data(), EXITINFO_SHORT_SIZE);
            append(state.extension->data(), state.extension->size());
            break;
        case DROP_EXITINFO_MIDDLE:
            if (!state.short_record) break;
            write_middle(*state.short_record);
            prepare_short();
            append(state.short_record->data(), EXITINFO_MIDDLE_WRITE_SIZE);
            break;
        case DROP_EXITINFO_SHORT:
            if (!state.short_record) break;
            write_fields(state.short_record->data(), state.short_record->size(), SHORT_TAIL_FIELDS);
            prepare_short();
            append(state.short_record->data(), EXITINFO_SHORT_SIZE);
            break;
        default: break;
    }
    return head;
}

}  // namespace

int16_t exitinfo_settle_time() {
    if (state.adjustment_settled) return state.adjustment;
    int64_t elapsed = plat_clock().calendar_time() - door_session_start_time();
    // A clock set back during the session charges nothing rather than a
    // huge number of minutes.
    if (elapsed < 0) elapsed = 0;
    if (elapsed > static_cast<int64_t>(UINT32_MAX)) elapsed = UINT32_MAX;
    uint32_t minutes = 0;
    u32_divide(&minutes, nullptr, static_cast<uint32_t>(elapsed), 60);
    const uint16_t adjustment = static_cast<uint16_t>(static_cast<uint16_t>(door.drop_file_time_left) -
                                                      static_cast<uint16_t>(door.time_left) -
                                                      static_cast<uint16_t>(minutes));
    state.adjustment = static_cast<int16_t>(adjustment);
    state.adjustment_settled = 1;
    return state.adjustment;
}

void exitinfo_read_bytes(std::string_view bytes) {
    door.extended_info_loaded = 0;
    release_blocks();
    state.adjustment_settled = 0;

    const size_t size = bytes.size();
    uint8_t kind = DROP_NONE;
    if (size >= static_cast<size_t>(EXITINFO_FULL_SIZE)) {
        state.full = std::make_unique<FullBlock>();
        if (read_exact(bytes, 0, state.full->data(), state.full->size())) {
            read_fields(state.full->data(), state.full->size(), FULL_FIELDS);
            read_fields(state.full->data(), state.full->size(), FULL_MENU_STACK.fields);
            read_fields(state.full->data(), state.full->size(), FULL_EMSI.fields);
            kind = DROP_EXITINFO_FULL;
        }
    } else if (size >= static_cast<size_t>(EXITINFO_LONG_SIZE)) {
        if (read_short(bytes, EXITINFO_SHORT_SIZE)) {
            state.extension = std::make_unique<ExtensionBlock>();
            if (read_exact(bytes, EXITINFO_SHORT_SIZE, state.extension->data(), state.extension->size())) {
                read_fields(state.short_record->data(), state.short_record->size(), SHORT_TAIL_FIELDS);
                read_fields(state.extension->data(), state.extension->size(), EXTENSION_FIELDS);
                read_fields(state.extension->data(), state.extension->size(), EXTENSION_MENU_STACK.fields);
                read_fields(state.extension->data(), state.extension->size(), EXTENSION_EMSI.fields);
                kind = DROP_EXITINFO_LONG;
            }
        }
    } else if (size > static_cast<size_t>(EXITINFO_SHORT_SIZE)) {
        const size_t count = std::min<size_t>(size, EXITINFO_SHORT_BLOCK);
        if (read_short(bytes, count)) {
            read_middle(*state.short_record, size);
            kind = DROP_EXITINFO_MIDDLE;
        }
    } else if (size >= static_cast<size_t>(EXITINFO_MINIMUM_SIZE)) {
        if (read_short(bytes, size)) {
            read_fields(state.short_record->data(), state.short_record->size(), SHORT_TAIL_FIELDS);
            kind = DROP_EXITINFO_SHORT;
        }
    }

    if (kind != DROP_NONE) {
        apply_flags();
        door.drop_file_kind = kind;
        door.extended_info_loaded = 1;
    } else {
        release_blocks();
    }
    door.page_pausing = door.user_flags & 0x04;
}

void exitinfo_read(std::string_view dir) {
    door.extended_info_loaded = 0;
    release_blocks();
    state.adjustment_settled = 0;

    char path[EXITINFO_PATH_SIZE];
    if (!exitinfo_path(path, dir)) return;
    // No more than the largest record is ever read.
    std::string bytes;
    if (!file_read_bounded(path, EXITINFO_FULL_SIZE, bytes)) return;
    exitinfo_read_bytes(bytes);
    // A run killed while it wrote the record back may have left its new
    // file beside it: this run's write-back clears it away.
}

std::string exitinfo_write_back_head() { return build_head(); }

void exitinfo_write(std::string_view dir) {
    const std::string head = build_head();
    char path[EXITINFO_PATH_SIZE];
    if (!head.empty() && exitinfo_path(path, dir)) {
        // The new record goes in front of the old file's bytes behind it,
        // which are kept as they are; a file that cannot be written, or that
        // is gone, is left alone.
        file_replace_head(path, head);
    }
    release_blocks();
    state.adjustment_settled = 0;
}

void exitinfo_reset_state() { state = ExitinfoState{}; }
