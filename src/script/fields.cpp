// The fields of a record's contents and of the clock: the size ^l ^L,
// the digest ^h and the time ^T.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "fields.h"
#include "run_state.h"
#include "script.h"

namespace {

// Minutes east of UTC of a local time, as the host's time zone had it then:
// the local fields read as UTC, less the moment they stand for.
int utc_offset_minutes(const dos_clock &when) {
    std::tm local{};
    local.tm_year = when.year - 1900;
    local.tm_mon = when.month - 1;
    local.tm_mday = when.day;
    local.tm_hour = when.hour;
    local.tm_min = when.minute;
    local.tm_sec = when.second;
    local.tm_isdst = -1;
    const std::time_t moment = std::mktime(&local);
    if (moment == static_cast<std::time_t>(-1)) return 0;
    const long long as_utc = days_from_civil(local.tm_year + 1900LL, local.tm_mon + 1, local.tm_mday) * 86400 +
                             local.tm_hour * 3600LL + local.tm_min * 60LL + local.tm_sec;
    return static_cast<int>((as_utc - static_cast<long long>(moment)) / 60);
}

// Minutes east of UTC of a local time that stands for the moment `seconds`
// (since 1970, UTC).
int local_offset_minutes(const dos_clock &when, int64_t seconds) {
    const long long as_utc = days_from_civil(when.year, when.month, when.day) * 86400 + when.hour * 3600LL +
                             when.minute * 60LL + when.second;
    return static_cast<int>((as_utc - seconds) / 60);
}

// "YYYY-MM-DD  HH:MM:SS" as "%4d-%02d-%02d  %02d:%02d:%02d" writes it, for
// a year of four digits and fields of two (the time of every entry a
// report shows: printf would cost more than the rest of the line). False
// for anything else.
bool plain_clock(char *text, int year, int month, int day, int hour, int minute, int second) {
    if (year < 1000 || year > 9999) return false;
    if (static_cast<unsigned>(month) > 99 || static_cast<unsigned>(day) > 99 || static_cast<unsigned>(hour) > 99 ||
        static_cast<unsigned>(minute) > 99 || static_cast<unsigned>(second) > 99)
        return false;
    // Two digits at a time from a table of them.
    static const char pairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    auto put_two = [](char *at, int value) { std::memcpy(at, pairs + 2 * value, 2); };
    put_two(text, year / 100);
    put_two(text + 2, year % 100);
    text[4] = '-';
    put_two(text + 5, month);
    text[7] = '-';
    put_two(text + 8, day);
    text[10] = ' ';
    text[11] = ' ';
    put_two(text + 12, hour);
    text[14] = ':';
    put_two(text + 15, minute);
    text[17] = ':';
    put_two(text + 18, second);
    text[20] = 0;
    return true;
}

// With long names a record's time is the host's, to the second and of any
// year, in local time; a listing records it in UTC, so that it compares the
// same in every time zone. A record that is no file (the head, sub and
// foot scripts) shows as it always has.
bool exact_time(const file_entry &chosen) {
    return plat.long_names && (chosen.mtime != 0 || chosen.date != 0 || chosen.time != 0);
}

// The clock of a record's time: its DOS fields, or when `exact` the host's
// time, in UTC or local time (then in `moment` too).
dos_clock record_clock(const file_entry &chosen, bool exact, bool utc, stamp_clock &moment) {
    if (exact) {
        if (utc)
            utc_time_of(chosen.mtime, moment);
        else
            local_time_of(chosen.mtime, moment);
        return dos_clock{static_cast<int>(moment.year), moment.month, moment.day, moment.hour, moment.minute,
                         moment.second};
    }
    dos_clock when{};
    when.year = (chosen.date >> 9) + 1980;
    when.month = (chosen.date >> 5) & 0x0F;
    when.day = chosen.date & 0x1F;
    when.hour = chosen.time >> 11;
    when.minute = (chosen.time >> 5) & 0x3F;
    when.second = (chosen.time & 0x1F) * 2;
    return when;
}

}  // namespace

int side_operand(script_call &call, int letter) {
    int operand = take_operand(call);
    if (operand != '1' && operand != '2') operand_error(letter, operand);
    return operand - '0';
}

void size_field(script_call &call, int letter, const file_entry &chosen) {
    side_operand(call, letter);
    emit_number(call, chosen.size, letter == 'l' ? "%lld" : "%8lld", false);
}

void digest_field(script_call &call) {
    int which = side_operand(call, 'h');
    char text[digest_text_size];
    record_digest(which, which == 1 ? call.record_1 : call.record_2, text);
    emit_text(call, text);
}

size_t size_text(int64_t value, char *text) {
    // As "%8lld": the digits, a minus sign before them, blanks before
    // that up to eight.
    char digits[24];
    char *end = digits + sizeof digits, *first = decimal_digits(value, end);
    if (value < 0) *--first = '-';
    const size_t length = static_cast<size_t>(end - first);
    const size_t pad = length < 8 ? 8 - length : 0;
    std::memset(text, ' ', pad);
    std::memcpy(text + pad, first, length);
    return pad + length;
}

size_t record_time_text(const file_entry &chosen, char *text) {
    const bool exact = exact_time(chosen);
    const bool iso = exact && scr.listing_form;
    stamp_clock moment{};
    const dos_clock when = record_clock(chosen, exact, scr.listing_form, moment);
    // The host's year may be past what the clock's fields hold.
    const bool fits = !exact || (moment.year >= 1000 && moment.year <= 9999);
    if (fits && plain_clock(text, when.year, when.month, when.day, when.hour, when.minute, when.second)) {
        if (iso) {
            // ISO 8601 in UTC: one word, so a listing line keeps its fields.
            text[10] = 'T';
            std::memmove(text + 11, text + 12, 8);
            text[19] = 'Z';
        }
        return 20;
    }
    if (iso)
        std::snprintf(text, time_text_size, "%04lld-%02d-%02dT%02d:%02d:%02dZ", static_cast<long long>(moment.year),
                      moment.month, moment.day, moment.hour, moment.minute, moment.second);
    else if (exact)
        std::snprintf(text, time_text_size, "%4lld-%02d-%02d  %02d:%02d:%02d", static_cast<long long>(moment.year),
                      moment.month, moment.day, moment.hour, moment.minute, moment.second);
    else
        std::snprintf(text, time_text_size, "%4d-%02d-%02d  %02d:%02d:%02d", when.year, when.month, when.day,
                      when.hour, when.minute, when.second);
    return std::strlen(text);
}

void time_field(script_call &call, const file_entry &chosen) {
    int operand = take_operand(call);
    const bool record = operand == '1' || operand == '2';
    char text[time_text_size];
    if (record && !call.json_flag) {
        const size_t length = record_time_text(chosen, text);
        put_field_bytes("%s", text, length);
        return;
    }
    // The clock, or a record's time as JSON.
    dos_clock when{};
    const bool exact = record && exact_time(chosen);
    stamp_clock moment{};
    if (operand == 'c')
        local_clock(when);
    else if (record)
        when = record_clock(chosen, exact, false, moment);
    else
        operand_error('T', operand);
    size_t length = 0;  // known for the plain clock; measured for the rest
    if (call.json_flag) {
        // ISO 8601 with the offset of the local time, so that a program
        // reading the report knows the moment; null for a record without a
        // time stamp (the head, sub and foot scripts).
        call.json_flag = false;
        if (when.month == 0) {
            put_field_bytes("%s", "null", 4);
            return;
        }
        // A host time is a moment already: its offset is exact, also in the
        // hour that a change back from summer time shows twice.
        int offset = exact ? local_offset_minutes(when, chosen.mtime) : utc_offset_minutes(when);
        const char sign = offset < 0 ? '-' : '+';
        if (offset < 0) offset = -offset;
        std::snprintf(text, sizeof text, "\"%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d\"", when.year, when.month,
                      when.day, when.hour, when.minute, when.second, sign, offset / 60, offset % 60);
    } else if (plain_clock(text, when.year, when.month, when.day, when.hour, when.minute, when.second)) {
        length = 20;
    } else {
        std::snprintf(text, sizeof text, "%4d-%02d-%02d  %02d:%02d:%02d", when.year, when.month, when.day,
                      when.hour, when.minute, when.second);
    }
    put_field_bytes("%s", text, length ? length : std::strlen(text));
}
