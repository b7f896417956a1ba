/* Date arguments of `delete date:`: a day, an instant or a period in local
 * time (client/core/local_time.h), turned into the two instants sent to the
 * daemon. */
#ifndef QZ_CLIENT_DATES_H
#define QZ_CLIENT_DATES_H

#include "client/core/local_time.h"

struct QmSession;

/* 0, 15 when the date text does not parse, else the failed call's code. */
int delete_by_time_span(QmSession *session, const char *date_text);

#endif
