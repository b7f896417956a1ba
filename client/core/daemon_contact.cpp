/* The client's first contact with the daemon: the session reports through
 * callbacks and outcomes, and this module turns them into the client's
 * messages. */
#include "client/core/daemon_contact.h"

#include <cstdio>

#include "client/core/client.h"
#include "client/core/message_ids.h"

QmEvents client_session_events(uid_t daemon_uid)
{
    QmEvents events{};
    events.connect_failed = report_connect_failure;
    events.peer_refused = report_peer_refused;
    events.check_peer = true;
    events.expected_peer_uid = daemon_uid;
    return events;
}

void report_connect_failure(const char *socket_path, int errnum)
{
    ArgList *args = arglist_new();
    if (args == nullptr)
        return;
    arglist_add_string(args, socket_path);
    report_message_errno(args, errnum, REPORT_STDERR, MSG_CONNECT_FAILED, 1);
    arglist_destroy(args);
}

void report_peer_refused(const char *socket_path, uid_t peer_uid, uid_t expected_uid)
{
    ArgList *args = arglist_new();
    if (args == nullptr)
        return;
    arglist_add_string(args, socket_path);
    arglist_add_ulong(args, peer_uid);
    arglist_add_ulong(args, expected_uid);
    report_message(args, REPORT_STDERR, MSG_PEER_REFUSED, 1);
    arglist_destroy(args);
}

int probe_daemon_reported(uid_t daemon_uid)
{
    const QmEvents events = client_session_events(daemon_uid);
    return probe_daemon(&events);
}

QmSession *open_client_session(uid_t daemon_uid)
{
    const QmEvents events = client_session_events(daemon_uid);
    SessionFailure failure = SessionFailure::NONE;
    QmSession *session = session_create(&events, &failure);
    switch (failure) {
    case SessionFailure::HANDSHAKE_FAILED:
        print_message(stderr, MSG_VERSION_CHECK_FAILED, nullptr);
        break;
    case SessionFailure::VERSION_MISMATCH:
        print_message(stderr, MSG_VERSION_MISMATCH, nullptr);
        break;
    case SessionFailure::NONE:
    case SessionFailure::NO_MEMORY:
    case SessionFailure::HANDSHAKE_REFUSED:
    case SessionFailure::SYSTEM_UNSUPPORTED:
        break;
    }
    return session;
}
