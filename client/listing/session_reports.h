/* What the session of a thread of its own would have reported (a connection
 * that failed, a daemon that runs as the wrong user), kept for the thread
 * that prints, which reports it through the client's reporting path at the
 * place of the item or call it belongs to: the threads of -P never write to
 * standard error themselves. */
#ifndef QZ_CLIENT_SESSION_REPORTS_H
#define QZ_CLIENT_SESSION_REPORTS_H

#include <sys/types.h>

#include "protocol/qmsession.h"

/* One event of a session. */
struct SessionReport {
    enum Kind { CONNECT_FAILED, PEER_REFUSED } kind;
    int errnum;         /* CONNECT_FAILED */
    uid_t peer_uid;     /* PEER_REFUSED */
    uid_t expected_uid; /* PEER_REFUSED */
    const char *socket_path;
};

/* The events of one item's or one call's session calls, in their order
 * (a few calls each: more are dropped). */
struct SessionReports {
    SessionReport list[3];
    int count = 0;
};

/* base with its connect_failed and peer_refused replaced by keepers: a
 * session made with them keeps its events in the reports named by the
 * calling thread's keep_session_reports. */
QmEvents keeping_events(const QmEvents &base);

/* Where the calling thread's sessions keep their events from now on; null:
 * nowhere (they are dropped). */
void keep_session_reports(SessionReports *reports);

/* Reports what was kept, in order, through the client's reporting path. */
void replay_session_reports(const SessionReports &reports);

#endif
