/* The client's first contact with the daemon: the session reports through
 * callbacks and outcomes, and this module turns them into the client's
 * messages. */
#include "client/daemon_contact.h"

#include <cstdio>

#include "client/client.h"
#include "client/message_ids.h"

// Shared by the probe and the session, so a failed connection is worded the same way from either.
const QmEvents CLIENT_SESSION_EVENTS = {report_connect_failure};

void report_connect_failure(const char *socket_path, int errnum)
{
    // Without an argument list nothing is reported; the caller still learns of the failure from
    // its own result.
    ArgList *args = arglist_new();
    if (args == nullptr)
        return;
    arglist_add_string(args, socket_path);
    report_message_errno(args, errnum, REPORT_STDERR, MSG_CONNECT_FAILED, 1);
    arglist_destroy(args);
}

int probe_daemon_reported(void)
{
    return probe_daemon(&CLIENT_SESSION_EVENTS);
}

QmSession *open_client_session(void)
{
    // Starts as NONE so that the switch below prints nothing unless session_create names a
    // failure.
    SessionFailure failure = SessionFailure::NONE;
    QmSession *session = session_create(&CLIENT_SESSION_EVENTS, &failure);
    switch (failure) {
    case SessionFailure::HANDSHAKE_FAILED:
        print_message(stderr, MSG_VERSION_CHECK_FAILED, nullptr);
        break;
    case SessionFailure::VERSION_MISMATCH:
        print_message(stderr, MSG_VERSION_MISMATCH, nullptr);
        break;
    // These cases add no message here. They are listed instead of using a default, so a compiler
    // that checks enum switches can point out a newly added failure.
    case SessionFailure::NONE:
    case SessionFailure::NO_MEMORY:
    case SessionFailure::HANDSHAKE_REFUSED:
    case SessionFailure::SYSTEM_UNSUPPORTED:
        break;
    }
    return session;
}
