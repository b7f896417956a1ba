/* Placeholder until the date specifications are built. */
#include "client/timespec.h"

#include "protocol/qmsession.h"

int parse_time_point(const char *, time_t *) { return -1; }
int parse_time_span(const char *, time_t *, time_t *) { return -1; }
int delete_by_time_span(QmSession *, const char *) { return QM_PARSE_TIME; }
