/* The client's first contact with the daemon: the session reports through
 * callbacks and outcomes, and this module turns them into the client's
 * messages. */
#include "client/core/daemon_contact.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "client/core/client.h"
#include "client/core/message_ids.h"
#include "client/core/result_text.h"
#include "qz_config.h"

namespace {

struct ArgListDeleter {
    void operator()(ArgList *args) const { arglist_destroy(args); }
};
using Args = std::unique_ptr<ArgList, ArgListDeleter>;

} // namespace

// The time limit is read from client_state at the call, so the options must have been parsed
// before. Both the probe and the session take their events from here, and so check the peer and
// report alike.
QmEvents client_session_events(uid_t daemon_uid)
{
    QmEvents events{};
    events.connect_failed = report_connect_failure;
    events.peer_refused = report_peer_refused;
    events.check_peer = true;
    events.expected_peer_uid = daemon_uid;
    events.call_timeout = client_state.timeout;
    return events;
}

// The arguments go in the order the message takes them: the path, then the limit in seconds or the
// system's text. The latter is appended by report_message_errno, so only the path is added here.
// When no argument list can be had, nothing is reported.
void report_connect_failure(const char *socket_path, int errnum)
{
    const Args args(arglist_new());
    if (args == nullptr)
        return;
    arglist_add_string(args.get(), socket_path);
    if (errnum == ETIMEDOUT) {
        arglist_add_ulong(args.get(), client_state.timeout);
        report_message(args.get(), REPORT_STDERR, MSG_TIMED_OUT, 1);
        return;
    }
    report_message_errno(args.get(), errnum, REPORT_STDERR, MSG_CONNECT_FAILED, 1);
    /* Another user whom the socket's permissions keep out: who may use it. */
    if (errnum == EACCES && !client_state.started_by_root)
        print_message(stderr, MSG_RUN_AS_ROOT, nullptr);
}

// Chooses message and arguments as report_connect_failure does, so a change to one belongs in the
// other too. Gives an empty string when no argument list can be had.
std::string english_contact_failure(int errnum)
{
    const Args args(arglist_new());
    if (args == nullptr)
        return {};
    arglist_add_string(args.get(), QZQMD_SOCKET_PATH);
    if (errnum == ETIMEDOUT) {
        arglist_add_ulong(args.get(), client_state.timeout);
        return english_message_text(MSG_TIMED_OUT, args.get());
    }
    // strerrordesc_np gives the untranslated description, where strerror would follow the locale;
    // it is null for a number it does not know.
    const char *text = strerrordesc_np(errnum);
    arglist_add_string(args.get(), text ? text : "Unknown error");
    return english_message_text(MSG_CONNECT_FAILED, args.get());
}

void report_peer_refused(const char *socket_path, uid_t peer_uid, uid_t expected_uid)
{
    // Held by a plain pointer, not by Args, so each return after this check has to destroy it.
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
    // Only a failed handshake and a version mismatch get their message here. The other outcomes
    // are listed without a default, so that a compiler's switch warning can point out a value
    // added to SessionFailure.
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
