// Local time: a calendar time (seconds since 1970) as the machine's clock on
// the wall reads it, for the log's lines and the DOS times of files.
#pragma once

#include <cstdint>
#include <ctime>
#include <string_view>

// As localtime_r gives it. The time zone file (/etc/localtime, when TZ is not
// set) is read once, with three system calls, and its transitions looked up
// here; the C library is asked where the file's rules go beyond its table (a
// daylight-saving rule for times after the last transition, leap seconds),
// when TZ is set, and when there is no such file. False when the time cannot
// be given.
bool plat_local_time(int64_t seconds, std::tm& out);

// The same by the rules of a time zone file's bytes (TZif, version 2 or
// later): false when they are not such rules, or when the time lies where
// the C library would have to be asked.
bool plat_local_time_in(std::string_view tzif, int64_t seconds, std::tm& out);
