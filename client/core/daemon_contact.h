/* The client's first contact with the daemon: the probe of its socket and the
 * session, each failure reported to the user as the client words it. */
#ifndef QZ_CLIENT_DAEMON_CONTACT_H
#define QZ_CLIENT_DAEMON_CONTACT_H

#include "protocol/qmsession.h"

#include <sys/types.h>

#include <string>

/* What the client does when the session tells it something: reports it; the
 * daemon must run as root or as daemon_uid; each wait for it lasts at most
 * the time limit of --timeout. */
QmEvents client_session_events(uid_t daemon_uid);

/* Message 400157 on stderr (and level 1 of the log) with the socket path and
 * the system's text for errnum, then for EACCES of a client not started by
 * root message 400225 (who may use the socket); for ETIMEDOUT (the daemon
 * did not answer within the time limit) message 400220 with the path and
 * the limit. */
void report_connect_failure(const char *socket_path, int errnum);

/* What report_connect_failure says for errnum, in English whatever the
 * locale (for the audit record), about the socket the client is built for. */
std::string english_contact_failure(int errnum);

/* Message 400186 on stderr (and level 1 of the log): the process answering on
 * socket_path runs as peer_uid, not as expected_uid. */
void report_peer_refused(const char *socket_path, uid_t peer_uid, uid_t expected_uid);

/* 0 when the daemon's socket accepts a connection from a daemon running as
 * root or daemon_uid; else -1 after reporting why. */
int probe_daemon_reported(uid_t daemon_uid);

/* A session that reports through the client and talks only to a daemon
 * running as root or daemon_uid, or null after the message for the failed
 * handshake (none when the daemon refused it). */
QmSession *open_client_session(uid_t daemon_uid);

#endif
