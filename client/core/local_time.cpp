/* Dates and instants in local time as the client reads them: a day, an
 * instant or a period, for `delete date:` and the filter options --after and
 * --before.
 *
 * A point is a date year-month-day, optionally followed directly by a
 * capital T and a time hour:minute:second; every number is one or more
 * decimal digits, and nothing else may come before, between or after them.
 * A date text is one point or two points joined by '/'. A date alone spans
 * its calendar day, from local midnight to the next local midnight, so a day
 * on which the clocks change lasts 23 or 25 hours. Dates are local time,
 * converted with mktime and the daylight-saving flag left to the conversion.
 * A time of day that the clocks skip (the hour lost when they go forward)
 * is refused rather than moved; one they pass twice means its first pass.
 * Only instants from 1970-01-01 00:00:00 UTC to the last second an unsigned
 * 32-bit count can hold are accepted, because that is what the daemon
 * receives, and a period must not end before it starts. */
#include "client/core/local_time.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

struct FreeDeleter {
    void operator()(char *p) const { std::free(p); }
};

/* The fields of one point as written; hour, minute and second are 0 for a date alone. */
struct PointFields {
    int year, month, day;
    int hour, minute, second;
    bool has_time;
};

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

/* Reads one or more decimal digits at *pos as an int and advances past
 * them; false when there is no digit or the number does not fit an int. */
bool read_number(const char **pos, int *value)
{
    const char *p = *pos;
    if (!is_digit(*p))
        return false;
    long long number = 0;
    for (; is_digit(*p); ++p) {
        number = number * 10 + (*p - '0');
        if (number > INT_MAX)
            return false;
    }
    *value = static_cast<int>(number);
    *pos = p;
    return true;
}

/* Three numbers joined by the character sep, as 2010-5-1 or 14:30:00. */
bool read_number_triple(const char **pos, char sep, int out[3])
{
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            if (**pos != sep)
                return false;
            ++*pos;
        }
        if (!read_number(pos, &out[i]))
            return false;
    }
    return true;
}

/* The whole text as a date, or a date, a capital T and a time. */
bool read_point_text(const char *text, PointFields &fields)
{
    const char *p = text;
    int date[3];
    if (!read_number_triple(&p, '-', date))
        return false;
    int clock[3] = {0, 0, 0};
    const bool has_time = *p == 'T';
    if (has_time) {
        ++p;
        if (!read_number_triple(&p, ':', clock))
            return false;
    }
    if (*p != '\0')
        return false;
    fields = {date[0], date[1], date[2], clock[0], clock[1], clock[2], has_time};
    return true;
}

bool is_leap_year(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int days_in_month(int year, int month)
{
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && is_leap_year(year))
        return 29;
    return days[month - 1];
}

/* Year after 1900, a month, a day of that month, and a time of day in which a
 * leap second 60 is allowed. */
bool fields_are_valid(const PointFields &f)
{
    if (f.year <= 1900)
        return false;
    if (f.month < 1 || f.month > 12)
        return false;
    if (f.day < 1)
        return false;
    if (f.hour > 23 || f.minute > 59 || f.second > 60)
        return false;
    return f.day <= days_in_month(f.year, f.month);
}

/* Whether the daemon can receive value: from 1970 to 2106-02-07 06:28:15 UTC.
 * (A failed conversion, -1, lies before 1970 and is refused with it.) */
bool fits_wire(time_t value)
{
    return value >= 0 && static_cast<uint64_t>(value) <= UINT32_MAX;
}

/* Whether the local time of value shows the wall-clock fields asked for:
 * false for a time that the clocks skip, which the conversion moves. */
bool shows_fields(time_t value, const struct tm &asked)
{
    struct tm shown {};
    if (localtime_r(&value, &shown) == nullptr)
        return false;
    return shown.tm_year == asked.tm_year && shown.tm_mon == asked.tm_mon && shown.tm_mday == asked.tm_mday &&
           shown.tm_hour == asked.tm_hour && shown.tm_min == asked.tm_min && shown.tm_sec == asked.tm_sec;
}

/* The local instant of the fields, moved by day_offset calendar days (the
 * conversion carries a day past the month's end into the next month). false
 * when the conversion fails, the instant lies outside what the daemon
 * receives, or a time given with the date does not exist in the local zone.
 * A date alone stands for the first instant of its day, which the
 * conversion finds also where the clocks skip midnight. */
bool local_instant(const PointFields &f, int day_offset, time_t *value)
{
    /* A leap second 60 is the first second of the next minute: the
     * conversion checks second 59, which exists whenever 60 is meant. */
    const int leap = f.second == 60 ? 1 : 0;
    struct tm broken_down {};
    broken_down.tm_year = f.year - 1900;
    broken_down.tm_mon = f.month - 1;
    broken_down.tm_mday = f.day + day_offset;
    broken_down.tm_hour = f.hour;
    broken_down.tm_min = f.minute;
    broken_down.tm_sec = f.second - leap;
    broken_down.tm_isdst = -1;
    const struct tm asked = broken_down;
    time_t converted = mktime(&broken_down);
    if (f.has_time && !shows_fields(converted, asked))
        return false;
    /* A time the clocks pass twice is its first pass. (Left alone, the
     * conversion's choice would follow whatever it converted before.) */
    struct tm other_pass = asked;
    other_pass.tm_isdst = broken_down.tm_isdst > 0 ? 0 : 1;
    const time_t other = mktime(&other_pass);
    if (other < converted && shows_fields(other, asked))
        converted = other;
    if (!fits_wire(converted) || !fits_wire(converted + leap))
        return false;
    *value = converted + leap;
    return true;
}

/* Reads and validates a point: false for any text that is not one. */
bool read_point(const char *text, PointFields &fields)
{
    return read_point_text(text, fields) && fields_are_valid(fields);
}

} // namespace

int parse_time_point(const char *text, time_t *value)
{
    if (text == nullptr || value == nullptr)
        return -1;
    PointFields fields;
    time_t converted;
    if (!read_point(text, fields) || !local_instant(fields, 0, &converted))
        return -1;
    *value = converted;
    return fields.has_time ? 1 : 0;
}

int parse_time_span(const char *date_text, time_t *start, time_t *end)
{
    if (date_text == nullptr || start == nullptr || end == nullptr)
        return -1;
    std::unique_ptr<char, FreeDeleter> copy(strdup(date_text));
    if (!copy)
        return -1;

    char *slash = std::strchr(copy.get(), '/');
    if (slash != nullptr)
        *slash = '\0';
    PointFields first;
    time_t time_a = 0;
    if (!read_point(copy.get(), first) || !local_instant(first, 0, &time_a))
        return -1;

    time_t time_b = 0;
    if (slash != nullptr) {
        /* A second '/' is part of the end point's text and so fails it. */
        if (parse_time_point(slash + 1, &time_b) < 0)
            return -1;
    } else if (first.has_time) {
        time_b = time_a;
    } else {
        /* The whole calendar day: up to the next local midnight, which may
         * be 23 or 25 hours away, or beyond the last instant the daemon takes. */
        if (!local_instant(first, 1, &time_b))
            return -1;
    }
    if (time_b < time_a)
        return -1;

    *start = time_a;
    *end = time_b;
    return 0;
}
