/* Date and time specifications of `delete date:`: a day, an instant or a
 * period in local time, turned into the two instants sent to the daemon.
 *
 * A point reads year-month-day, optionally followed somewhere by a capital T
 * and hour:minute:second. A date text is one point or two points joined
 * by '/'. Dates are local time, converted with mktime and the daylight-saving
 * flag left to the conversion. Only instants that a signed 32-bit count of
 * seconds can hold are accepted, because that is what the daemon receives. */
#include "client/dates.h"

#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "protocol/qmsession.h"

namespace {

constexpr time_t seconds_per_day = 86400;

struct FreeDeleter {
    void operator()(char *p) const { std::free(p); }
};

/* Reads one decimal int as the "%d" conversion of the formatted scan does:
 * white space skipped, an optional sign, at least one digit. A number that
 * does not fit an int fails instead of being cut. Advances *pos past it. */
bool read_int(const char **pos, int *value)
{
    const char *p = *pos;
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = (*p == '-');
        ++p;
    }
    if (!std::isdigit(static_cast<unsigned char>(*p)))
        return false;
    long long magnitude = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
        magnitude = magnitude * 10 + (*p - '0');
        if (magnitude > static_cast<long long>(INT_MAX) + 1)
            return false;
        ++p;
    }
    long long signed_value = negative ? -magnitude : magnitude;
    if (signed_value > INT_MAX || signed_value < INT_MIN)
        return false;
    *value = static_cast<int>(signed_value);
    *pos = p;
    return true;
}

/* Three ints separated by the literal character sep ("%d<sep>%d<sep>%d"). */
bool read_int_triple(const char *text, char sep, int out[3])
{
    const char *p = text;
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            if (*p != sep)
                return false;
            ++p;
        }
        if (!read_int(&p, &out[i]))
            return false;
    }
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

bool fits_32_bits(time_t value)
{
    return value >= static_cast<time_t>(INT32_MIN) && value <= static_cast<time_t>(INT32_MAX);
}

} // namespace

int parse_time_point(const char *text, time_t *value)
{
    if (text == nullptr || value == nullptr)
        return -1;

    int date[3];
    if (!read_int_triple(text, '-', date))
        return -1;
    const int year = date[0], month = date[1], day = date[2];

    int clock[3] = {0, 0, 0};
    int kind = 0;
    if (const char *t = std::strchr(text, 'T')) {
        if (!read_int_triple(t + 1, ':', clock))
            return -1;
        kind = 1;
    }
    const int hour = clock[0], minute = clock[1], second = clock[2];

    if (year <= 1900)
        return -1;
    if (month < 1 || month > 12)
        return -1;
    if (day < 1)
        return -1;
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60)
        return -1;
    if (day > days_in_month(year, month))
        return -1;

    struct tm broken_down {};
    broken_down.tm_year = year - 1900;
    broken_down.tm_mon = month - 1;
    broken_down.tm_mday = day;
    broken_down.tm_hour = hour;
    broken_down.tm_min = minute;
    broken_down.tm_sec = second;
    broken_down.tm_wday = 0;
    broken_down.tm_yday = 0;
    broken_down.tm_isdst = -1;
    const time_t converted = mktime(&broken_down);
    if (converted == static_cast<time_t>(-1) || !fits_32_bits(converted))
        return -1;

    *value = converted;
    return kind;
}

int parse_time_span(const char *date_text, time_t *start, time_t *end)
{
    if (date_text == nullptr || start == nullptr || end == nullptr)
        return -1;
    std::unique_ptr<char, FreeDeleter> copy(strdup(date_text));
    if (!copy)
        return -1;

    time_t time_a = 0;
    time_t time_b = 0;
    char *slash = std::strchr(copy.get(), '/');
    if (slash != nullptr) {
        if (parse_time_point(slash + 1, &time_b) < 0)
            return -1;
        *slash = '\0';
    }

    const int start_kind = parse_time_point(copy.get(), &time_a);
    if (start_kind < 0)
        return -1;

    if (slash == nullptr)
        time_b = (start_kind == 0) ? time_a + seconds_per_day : time_a;

    /* The end of a whole day may step past the last instant the daemon can take. */
    if (time_a == static_cast<time_t>(-1) || time_b == static_cast<time_t>(-1) ||
        !fits_32_bits(time_b))
        return -1;

    *start = time_a;
    *end = time_b;
    return 0;
}

int delete_by_time_span(QmSession *session, const char *date_text)
{
    time_t time_a = 0;
    time_t time_b = 0;
    if (parse_time_span(date_text, &time_a, &time_b) != 0)
        return QM_PARSE_TIME;
    /* Before 1970 an instant travels as its 32-bit two's-complement pattern. */
    const auto wire_a = static_cast<uint32_t>(static_cast<int32_t>(time_a));
    const auto wire_b = static_cast<uint32_t>(static_cast<int32_t>(time_b));
    return delete_items_in_time_span(session, wire_a, wire_b);
}
