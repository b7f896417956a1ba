/* The client's first contact with the daemon: the probe of its socket and the
 * session, each failure reported to the user as the client words it. */
#ifndef QZ_CLIENT_DAEMON_CONTACT_H
#define QZ_CLIENT_DAEMON_CONTACT_H

#include "protocol/qmsession.h"

/* What the client does when the session tells it something: reports it. */
extern const QmEvents CLIENT_SESSION_EVENTS;

/* Message 400157 on stderr (and level 1 of the log) with the socket path and
 * the system's text for errnum. */
void report_connect_failure(const char *socket_path, int errnum);

/* 0 when the daemon's socket accepts a connection; else -1 after reporting why. */
int probe_daemon_reported(void);

/* A session that reports through the client, or null after the message for
 * the failed handshake (none when the daemon refused it). */
QmSession *open_client_session(void);

#endif
