// Local time from the time zone file's table of transitions.
//
// The C library reads /etc/localtime through a stream (an open, two looks
// at the file, two reads, a seek and a close) the first time a door asks
// for a local time, which every run does for its first log line. The file
// is read here once with an open, a read and a close, and a time looked up
// in its table of transitions (RFC 8536, version 2 and later); wherever the
// table does not settle the time, the C library is asked as before.
#include "platform/local_time.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct TimeType {
    int32_t offset;  // seconds east of UTC
    bool daylight;
    uint8_t name;  // index of the designation in the names
};

struct Rules {
    std::vector<int64_t> transitions;  // ascending
    std::vector<uint8_t> types;        // the time type from each transition on
    std::vector<TimeType> time_types;
    std::string names;  // the designations, each ended by a NUL
    // The footer's rule for the times after the last transition holds a
    // change to and from daylight-saving time: those are the C library's.
    bool rule_changes = false;
    bool has_rule = false;
};

uint32_t be32(const unsigned char* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
int64_t be64(const unsigned char* p) { return static_cast<int64_t>((uint64_t{be32(p)} << 32) | be32(p + 4)); }

constexpr size_t kHeader = 44;

struct Counts {
    uint32_t ut, standard, leap, times, types, chars;
};

bool read_header(std::string_view bytes, size_t at, Counts& counts, char& version) {
    if (bytes.size() < at + kHeader || bytes.compare(at, 4, "TZif") != 0) return false;
    version = bytes[at + 4];
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at + 20);
    counts = {be32(p), be32(p + 4), be32(p + 8), be32(p + 12), be32(p + 16), be32(p + 20)};
    // Bounds that no real file comes near keep the sizes below from
    // overflowing.
    return counts.times < 100000 && counts.types >= 1 && counts.types <= 256 && counts.chars < 100000 &&
           counts.leap < 100000 && counts.ut <= counts.types && counts.standard <= counts.types;
}

bool parse(std::string_view bytes, Rules& rules) {
    Counts first{};
    char version = 0;
    if (!read_header(bytes, 0, first, version) || version < '2') return false;
    // The first block has 32-bit times; the second, after its own header,
    // 64-bit ones.
    const size_t first_block = size_t{first.times} * 5 + size_t{first.types} * 6 + first.chars +
                               size_t{first.leap} * 8 + first.standard + first.ut;
    const size_t second_header = kHeader + first_block;
    Counts counts{};
    char second_version = 0;
    if (!read_header(bytes, second_header, counts, second_version)) return false;
    // Leap seconds shift every time after them: the C library's business.
    if (counts.leap != 0) return false;
    const size_t data = second_header + kHeader;
    const size_t block =
        size_t{counts.times} * 9 + size_t{counts.types} * 6 + counts.chars + counts.standard + counts.ut;
    if (bytes.size() < data + block) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + data);
    rules.transitions.resize(counts.times);
    for (uint32_t i = 0; i < counts.times; ++i) {
        rules.transitions[i] = be64(p + size_t{i} * 8);
        if (i > 0 && rules.transitions[i] <= rules.transitions[i - 1]) return false;
    }
    p += size_t{counts.times} * 8;
    rules.types.assign(p, p + counts.times);
    for (const uint8_t type : rules.types)
        if (type >= counts.types) return false;
    p += counts.times;
    rules.time_types.resize(counts.types);
    for (uint32_t i = 0; i < counts.types; ++i) {
        const unsigned char* record = p + size_t{i} * 6;
        rules.time_types[i] = {static_cast<int32_t>(be32(record)), record[4] != 0, record[5]};
        if (record[5] >= counts.chars) return false;
    }
    p += size_t{counts.types} * 6;
    rules.names.assign(reinterpret_cast<const char*>(p), counts.chars);
    if (counts.chars == 0 || rules.names.back() != '\0') return false;
    // The footer: a newline, the rule in the TZ variable's form (perhaps
    // empty), a newline.
    const std::string_view rest = bytes.substr(data + block);
    if (rest.size() < 2 || rest.front() != '\n') return false;
    const size_t end = rest.find('\n', 1);
    if (end == std::string_view::npos) return false;
    const std::string_view rule = rest.substr(1, end - 1);
    rules.has_rule = !rule.empty();
    rules.rule_changes = rule.find(',') != std::string_view::npos;
    return true;
}

// The time type of a time by the rules, or nullptr where the footer's rule
// of changes governs it.
const TimeType* type_at(const Rules& rules, int64_t seconds) {
    const auto& times = rules.transitions;
    // Past the last transition (or with none at all) the footer's rule
    // governs; a rule without changes is the last type's offset.
    if ((times.empty() || seconds >= times.back()) && rules.rule_changes) return nullptr;
    if (times.empty() || seconds < times.front()) return &rules.time_types[0];
    size_t low = 0;
    size_t high = times.size();  // times[low] <= seconds < times[high]
    while (high - low > 1) {
        const size_t middle = low + (high - low) / 2;
        if (times[middle] <= seconds)
            low = middle;
        else
            high = middle;
    }
    return &rules.time_types[rules.types[low]];
}

// The calendar fields of a count of seconds since 1970 taken as UTC. (The
// C library's gmtime_r reads the time zone file on its first call, which is
// what this module spares.)
bool civil_fields(int64_t seconds, std::tm& out) {
    constexpr int64_t kDay = 86400;
    // Years beyond what a tm can hold, or that no door meets.
    if (seconds < -(int64_t{1} << 40) || seconds > (int64_t{1} << 40)) return false;
    int64_t days = seconds / kDay;
    int64_t rest = seconds % kDay;
    if (rest < 0) {
        rest += kDay;
        --days;
    }
    out = std::tm{};
    out.tm_hour = static_cast<int>(rest / 3600);
    out.tm_min = static_cast<int>(rest % 3600 / 60);
    out.tm_sec = static_cast<int>(rest % 60);
    out.tm_wday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
    // Days to year, month and day, counted in eras of 400 years from
    // 0000-03-01, so that the leap day ends a year.
    const int64_t shifted = days + 719468;
    const int64_t era = (shifted >= 0 ? shifted : shifted - 146096) / 146097;
    const int64_t day_of_era = shifted - era * 146097;
    const int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const int64_t month_index = (5 * day_of_year + 2) / 153;  // March is 0
    const int64_t day = day_of_year - (153 * month_index + 2) / 5 + 1;
    const int64_t month = month_index < 10 ? month_index + 3 : month_index - 9;
    const int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    constexpr int kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    out.tm_year = static_cast<int>(year - 1900);
    out.tm_mon = static_cast<int>(month - 1);
    out.tm_mday = static_cast<int>(day);
    out.tm_yday = kDaysBefore[month - 1] + static_cast<int>(day) - 1 + (leap && month > 2 ? 1 : 0);
    return true;
}

bool fill(const Rules& rules, const TimeType& type, int64_t seconds, std::tm& out) {
    if (!civil_fields(seconds + type.offset, out)) return false;
    out.tm_isdst = type.daylight ? 1 : 0;
    out.tm_gmtoff = type.offset;
    out.tm_zone = rules.names.c_str() + type.name;
    return true;
}

// The machine's rules, read once; null when its file cannot be used here.
const Rules* machine_rules() {
    static const Rules* const rules = [] () -> const Rules* {
        const int fd = ::open("/etc/localtime", O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) return nullptr;
        // A file of these rules is a few KiB (the largest of the time zone
        // database under 4); one that fills the buffer is none of them. A short read of an ordinary file is its end (what
        // was not read whole does not parse).
        char bytes[16384];
        ssize_t n = -1;
        do {
            n = ::read(fd, bytes, sizeof bytes);
        } while (n < 0 && errno == EINTR);
        ::close(fd);
        if (n <= 0 || static_cast<size_t>(n) == sizeof bytes) return nullptr;
        // Never destroyed: a door's last log line may be written by a
        // handler that runs at exit after the statics made since are gone.
        auto* read = new Rules;
        if (parse(std::string_view(bytes, static_cast<size_t>(n)), *read)) return read;
        delete read;
        return nullptr;
    }();
    return rules;
}

bool library_local_time(int64_t seconds, std::tm& out) {
    const time_t t = static_cast<time_t>(seconds);
    return localtime_r(&t, &out) != nullptr;
}

}  // namespace

bool plat_local_time(int64_t seconds, std::tm& out) {
    // A TZ of the door's environment names its own rules.
    if (std::getenv("TZ") == nullptr) {
        if (const Rules* rules = machine_rules()) {
            if (const TimeType* type = type_at(*rules, seconds)) return fill(*rules, *type, seconds, out);
        }
    }
    return library_local_time(seconds, out);
}

bool plat_local_time_in(std::string_view tzif, int64_t seconds, std::tm& out) {
    thread_local Rules rules;
    rules = Rules{};
    if (!parse(tzif, rules)) return false;
    const TimeType* type = type_at(rules, seconds);
    return type != nullptr && fill(rules, *type, seconds, out);
}
