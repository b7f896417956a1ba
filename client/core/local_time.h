/* Dates and instants in local time as the client reads them: a day, an
 * instant or a period (for `delete date:` and the filter options --after and
 * --before), checked against what the daemon's 32-bit seconds hold. Pure:
 * nothing here talks to the daemon. */
#ifndef QZ_CLIENT_LOCAL_TIME_H
#define QZ_CLIENT_LOCAL_TIME_H

#include <cstdint>
#include <ctime>

/* -1 on failure, 0 for a date only (*value its first instant), 1 for a date
 * and a time of day. */
int parse_time_point(const char *text, time_t *value);
/* 0 and both instants, or -1. The caller's text is not changed. */
int parse_time_span(const char *date_text, time_t *start, time_t *end);

/* An instant as the daemon receives it: an unsigned 32-bit count of
 * seconds (parse_time_span gives only instants from 1970 to its end). */
inline uint32_t time_on_wire(time_t instant)
{
    return static_cast<uint32_t>(instant);
}

#endif
