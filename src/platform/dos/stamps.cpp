// Time stamps as the comparison sees them: in the 8.3 view the DOS date and
// time words (local time, two-second steps, 1980 to 2107), with long names
// the host's own seconds; either way equal within the time window, and,
// with time_hour, also one hour apart within it.
#include <atomic>
#include <climits>

#include "platform.h"
#include "platform/hosts/host.h"

namespace {

// Back from a day count to the date (the civil calendar's arithmetic,
// exact for every 64-bit day count a time stamp can give).
void civil_from_days(int64_t days, int64_t &year, int &month, int &day) {
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t day_of_era = days - era * 146097;
    const int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const int64_t mp = (5 * day_of_year + 2) / 153;
    day = static_cast<int>(day_of_year - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = year_of_era + era * 400 + (month <= 2);
}

// The UTC offsets of the days converted last, on each thread its own; a
// slot is good for the host and the generation it was filled under.
std::atomic<unsigned> offsets_generation{1};

struct day_offset {
    int64_t day = INT64_MIN;
    int64_t offset = 0;
    const host_system *host = nullptr;
    unsigned generation = 0;
};

// A slot for each day of almost three years: the times of a tree's files
// spread over many days (a photo collection over years), and with few
// slots nearly every time shown would ask the host three times.
constexpr int offset_slots = 1024;
thread_local day_offset recent_offsets[offset_slots];

bool offset_at(int64_t seconds, int64_t &offset) {
    host_time t{};
    if (!host().local_time(seconds, t)) return false;
    offset = days_from_civil(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 + t.second - seconds;
    return true;
}

// The seconds a pair of DOS words stands for, counted as if local time
// were UTC: differences between two of them are true differences (but
// across a change of the clocks).
int64_t dos_seconds(uint16_t date, uint16_t time) {
    const int64_t days = days_from_civil((date >> 9) + 1980, (date >> 5) & 0x0F, date & 0x1F);
    return days * 86400 + (time >> 11) * 3600 + ((time >> 5) & 0x3F) * 60 + (time & 0x1F) * 2;
}

}  // namespace

// The civil calendar's arithmetic, exact for every 64-bit day count a time
// stamp can give.
int64_t days_from_civil(int64_t year, int month, int day) {
    year -= month <= 2;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t year_of_era = year - era * 400;
    const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + day_of_era - 719468;
}

int stamp_order(const time_stamp &a, const time_stamp &b) {
    // Without a window the words compare as they always have: date first,
    // then time, unsigned.
    if (!plat.long_names && plat.time_window == 0 && !plat.time_hour) {
        if (a.date != b.date) return a.date < b.date ? -1 : 1;
        if (a.time != b.time) return a.time < b.time ? -1 : 1;
        return 0;
    }
    const int64_t one = plat.long_names ? a.mtime : dos_seconds(a.date, a.time);
    const int64_t two = plat.long_names ? b.mtime : dos_seconds(b.date, b.time);
    if (one == two) return 0;
    // No overflow: the difference of two such stamps is taken unsigned,
    // and a difference too great for a window is simply not within it.
    const uint64_t gap = one < two ? static_cast<uint64_t>(two) - static_cast<uint64_t>(one)
                                   : static_cast<uint64_t>(one) - static_cast<uint64_t>(two);
    const uint64_t window = static_cast<uint64_t>(plat.time_window);
    if (gap <= window) return 0;
    if (plat.time_hour && gap <= 3600 + window && gap + window >= 3600) return 0;
    return one < two ? -1 : 1;
}

void utc_time_of(int64_t seconds, stamp_clock &when) {
    int64_t days = seconds / 86400, rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    civil_from_days(days, when.year, when.month, when.day);
    when.hour = static_cast<int>(rest / 3600);
    when.minute = static_cast<int>(rest / 60 % 60);
    when.second = static_cast<int>(rest % 60);
}

void local_time_of(int64_t seconds, stamp_clock &when) {
    host_time t{};
    if (cached_local_time(seconds, t)) {
        when = stamp_clock{t.year, t.month, t.day, t.hour, t.minute, t.second};
        return;
    }
    // A time the host's calendar does not reach is shown in UTC.
    utc_time_of(seconds, when);
}

bool cached_local_time(int64_t seconds, host_time &out) {
    // Far outside any calendar the host keeps: its own answer.
    if (seconds < -(int64_t{1} << 50) || seconds > (int64_t{1} << 50)) return host().local_time(seconds, out);
    const int64_t day = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
    day_offset &slot = recent_offsets[static_cast<uint64_t>(day) % offset_slots];
    const host_system *now_host = &host();
    const unsigned generation = offsets_generation.load(std::memory_order_relaxed);
    if (slot.day != day || slot.host != now_host || slot.generation != generation) {
        // A day whose clocks change (or leap) is asked second by second.
        int64_t start, middle, end;
        const int64_t first = day * 86400;
        if (!offset_at(first, start) || !offset_at(first + 43200, middle) || !offset_at(first + 86399, end) ||
            start != middle || middle != end)
            return host().local_time(seconds, out);
        slot = day_offset{day, start, now_host, generation};
    }
    const int64_t local = seconds + slot.offset;
    int64_t days = local / 86400, rest = local % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    int64_t year;
    int month, mday;
    civil_from_days(days, year, month, mday);
    out = host_time{static_cast<int>(year), month, mday, static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60),
                    static_cast<int>(rest % 60)};
    return true;
}

void forget_local_offsets() { offsets_generation.fetch_add(1, std::memory_order_relaxed); }
