/* Date arguments of `delete date:`: a day, an instant or a
 * period in local time, turned into the two instants sent to the daemon. */
#ifndef QZ_CLIENT_DATES_H
#define QZ_CLIENT_DATES_H

#include <cstdint>
#include <ctime>

struct QmSession;

/* -1 on failure, 0 for a date only, 1 for a date and a time of day. */
int parse_time_point(const char *text, time_t *value);
/* 0 and both instants, or -1. The caller's text is not changed. */
int parse_time_span(const char *date_text, time_t *start, time_t *end);
/* 0, 15 when the date text does not parse, else the failed call's code. */
int delete_by_time_span(QmSession *session, const char *date_text);

/* An instant as the daemon receives it: an unsigned 32-bit count of
 * seconds (parse_time_span gives only instants from 1970 to its end). */
inline uint32_t time_on_wire(time_t instant)
{
    return static_cast<uint32_t>(instant);
}

#endif
