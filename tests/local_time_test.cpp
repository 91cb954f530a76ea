// Local time looked up in a time zone file's table, against the C library
// reading the same file.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "platform/local_time.h"
#include "tests/support/temp_dir.h"

namespace {

void put32(std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}
void put64(std::string& out, int64_t v) {
    put32(out, static_cast<uint32_t>(static_cast<uint64_t>(v) >> 32));
    put32(out, static_cast<uint32_t>(v));
}

struct Type {
    int32_t offset;
    bool daylight;
    uint8_t name;
};

// A version 2 time zone file: the 32-bit block holds the same table (what
// the C library reads first), the 64-bit one after it, then the footer.
std::string tzif(const std::vector<int64_t>& times, const std::vector<uint8_t>& types,
                 const std::vector<Type>& time_types, const std::string& names, const std::string& rule,
                 uint32_t leaps = 0) {
    std::string out;
    for (const bool wide : {false, true}) {
        out += "TZif2";
        out.append(15, '\0');
        for (const uint32_t count : {0u, 0u, leaps, static_cast<uint32_t>(times.size()),
                                     static_cast<uint32_t>(time_types.size()), static_cast<uint32_t>(names.size())})
            put32(out, count);
        for (const int64_t t : times) {
            if (wide)
                put64(out, t);
            else
                put32(out, static_cast<uint32_t>(static_cast<int32_t>(t)));
        }
        for (const uint8_t type : types) out.push_back(static_cast<char>(type));
        for (const Type& type : time_types) {
            put32(out, static_cast<uint32_t>(type.offset));
            out.push_back(type.daylight ? 1 : 0);
            out.push_back(static_cast<char>(type.name));
        }
        out += names;
        for (uint32_t i = 0; i < leaps; ++i) {
            if (wide) put64(out, 78796800);
            else put32(out, 78796800);
            put32(out, 1);
        }
    }
    return out + "\n" + rule + "\n";
}

// Central Europe in 2026 and 2027: summer time from the last Sunday of
// March, 01:00 UTC, to the last Sunday of October.
constexpr int64_t kSummer2026 = 1774746000;  // 2026-03-29 01:00 UTC
constexpr int64_t kWinter2026 = 1792890000;  // 2026-10-25 01:00 UTC
constexpr int64_t kSummer2027 = 1806195600;  // 2027-03-28 01:00 UTC

std::string europe(const std::string& rule) {
    return tzif({kSummer2026, kWinter2026, kSummer2027}, {1, 0, 1}, {{3600, false, 0}, {7200, true, 4}},
                std::string("CET\0CEST\0", 9), rule);
}

// The C library's local time with TZ naming a file or a rule.
std::tm library_local_time(const std::string& tz, int64_t seconds) {
    const char* before = std::getenv("TZ");
    const std::string saved = before != nullptr ? before : "";
    setenv("TZ", tz.c_str(), 1);
    tzset();
    std::tm out{};
    const time_t t = static_cast<time_t>(seconds);
    localtime_r(&t, &out);
    if (before != nullptr)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
    return out;
}

void expect_same(const std::tm& got, const std::tm& want, int64_t seconds) {
    SCOPED_TRACE(seconds);
    EXPECT_EQ(got.tm_year, want.tm_year);
    EXPECT_EQ(got.tm_mon, want.tm_mon);
    EXPECT_EQ(got.tm_mday, want.tm_mday);
    EXPECT_EQ(got.tm_hour, want.tm_hour);
    EXPECT_EQ(got.tm_min, want.tm_min);
    EXPECT_EQ(got.tm_sec, want.tm_sec);
    EXPECT_EQ(got.tm_wday, want.tm_wday);
    EXPECT_EQ(got.tm_yday, want.tm_yday);
    EXPECT_EQ(got.tm_isdst, want.tm_isdst);
    EXPECT_EQ(got.tm_gmtoff, want.tm_gmtoff);
}

// Times around the calendar's edges: leap days, centuries, before 1970,
// after 2038.
const int64_t kTimes[] = {0,          -1,          951782400,   951868799,  951868800,   4107542399,
                          4107542400, -2208988800, -62135596800, 2147483647, 2147483648, 253402300799,
                          1798848000, 1798934399,  1709164800,  1709251199, 1709251200, 86399};

TEST(LocalTime, WithoutTransitionsTheFieldsAreThoseOfUtc) {
    const std::string utc = tzif({}, {}, {{0, false, 0}}, std::string("UTC\0", 4), "UTC0");
    for (const int64_t t : kTimes) {
        std::tm got{};
        ASSERT_TRUE(plat_local_time_in(utc, t, got)) << t;
        std::tm want{};
        const time_t seconds = static_cast<time_t>(t);
        gmtime_r(&seconds, &want);
        expect_same(got, want, t);
    }
}

// Each time of the table gives what the C library gives reading the same
// file; past the last transition a rule of changes is the library's.
TEST(LocalTime, TheTableGivesWhatTheLibraryReadsFromTheSameFile) {
    TempDir dir;
    const std::string bytes = europe("CET-1CEST,M3.5.0,M10.5.0/3");
    dir.write("zone", bytes);
    const int64_t times[] = {kSummer2026 - 3600, kSummer2026 - 1, kSummer2026, kSummer2026 + 1, kWinter2026 - 1,
                             kWinter2026, kWinter2026 + 86400 * 30, kSummer2027 - 1, 0, -86400 * 365};
    for (const int64_t t : times) {
        std::tm got{};
        ASSERT_TRUE(plat_local_time_in(bytes, t, got)) << t;
        expect_same(got, library_local_time(dir.file("zone"), t), t);
    }
    std::tm got{};
    EXPECT_STREQ((plat_local_time_in(bytes, kSummer2026, got), got.tm_zone), "CEST");
    EXPECT_STREQ((plat_local_time_in(bytes, kWinter2026, got), got.tm_zone), "CET");
    // From the last transition on, the footer's changes govern: asked of
    // the library.
    EXPECT_FALSE(plat_local_time_in(bytes, kSummer2027, got));
    EXPECT_FALSE(plat_local_time_in(bytes, kSummer2027 + 86400 * 365, got));
    // A footer with no changes holds the last type for ever.
    const std::string fixed = europe("CEST-2");
    ASSERT_TRUE(plat_local_time_in(fixed, kSummer2027 + 86400 * 365, got));
    EXPECT_EQ(got.tm_gmtoff, 7200);
}

// A file that is no such table, or one with leap seconds, is left to the
// library.
TEST(LocalTime, WhatIsNoTableOfItsOwnIsLeftToTheLibrary) {
    const std::string rule = "CET-1CEST,M3.5.0,M10.5.0/3";
    const std::string good = europe(rule);
    std::string version_one = good;
    version_one[4] = '\0';
    std::string bad_type = good;
    // The first transition's type in the 64-bit block (before the types: the
    // times; after them the two types, the names and the footer) made 7 of 2.
    bad_type[bad_type.size() - (rule.size() + 2) - 9 - 12 - 3] = 7;
    const std::string leaps = tzif({kSummer2026}, {1}, {{3600, false, 0}, {7200, true, 4}},
                                   std::string("CET\0CEST\0", 9), "CET-1", 1);
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"not a TZif", "TZjf" + good.substr(4)},
        {"version 1 alone", version_one},
        {"cut short", good.substr(0, good.size() - 20)},
        {"no footer", good.substr(0, good.size() - 1)},
        {"a transition to a type not there", bad_type},
        {"leap seconds", leaps},
    };
    for (const auto& c : cases) {
        std::tm got{};
        EXPECT_FALSE(plat_local_time_in(c.bytes, kSummer2026 + 10, got)) << c.what;
    }
}

// The machine's own local time is the C library's, whatever the machine's
// zone, and a TZ of the environment is honoured.
TEST(LocalTime, TheMachinesLocalTimeIsTheLibrarysAndTzIsHonoured) {
    for (const int64_t t : kTimes) {
        std::tm got{};
        ASSERT_TRUE(plat_local_time(t, got));
        std::tm want{};
        const time_t seconds = static_cast<time_t>(t);
        localtime_r(&seconds, &want);
        expect_same(got, want, t);
    }
    setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
    tzset();
    std::tm got{};
    ASSERT_TRUE(plat_local_time(kSummer2026 + 86400 * 30, got));
    EXPECT_EQ(got.tm_gmtoff, -4 * 3600);
    unsetenv("TZ");
    tzset();
}

}  // namespace
