/* The time limit of a call: every wait for the daemon to take a request or to
 * send the next part of its answer lasts at most the session's call_timeout
 * (the connect is limited in connection.cpp). The runtime's own receive and
 * send do the transfer; in front of each, the socket is polled with the
 * limit, and a wait that runs out ends the call as a closed connection does,
 * with the session told why. */
#include <poll.h>

#include <cerrno>
#include <climits>

#include "protocol/session_internal.h"
#include "qz_config.h"
#include "soapH.h"

namespace {

/* The runtime's own transfer functions, the same for every context. */
struct RuntimeIo {
    size_t (*recv)(struct soap *, char *, size_t);
    int (*send)(struct soap *, const char *, size_t);
};

const RuntimeIo &runtime_io(const struct soap *fresh = nullptr)
{
    static const RuntimeIo io = {fresh->frecv, fresh->fsend};
    return io;
}

/* Waits until the daemon's socket is ready for events or the limit has run
 * out: false then (noted). Without a limit or a socket: true at once. */
bool wait_for_daemon(struct soap *soap, short events)
{
    const int limit = qm_wait_limit_ms(soap);
    if (limit < 0 || !soap_valid_socket(soap->socket))
        return true;
    struct pollfd watched = {soap->socket, events, 0};
    for (;;) {
        const int ready = poll(&watched, 1, limit);
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return true; /* the transfer itself reports the failure */
        if (ready == 0) {
            qm_note_timeout(soap);
            return false;
        }
    }
}

size_t timed_recv(struct soap *soap, char *buffer, size_t length)
{
    if (!wait_for_daemon(soap, POLLIN))
        return 0;
    return runtime_io().recv(soap, buffer, length);
}

int timed_send(struct soap *soap, const char *bytes, size_t length)
{
    if (!wait_for_daemon(soap, POLLOUT))
        return SOAP_EOF;
    return runtime_io().send(soap, bytes, length);
}

} // namespace

int qm_wait_limit_ms(const struct soap *soap)
{
    const auto *session = static_cast<const QmSession *>(soap->user);
    if (session == nullptr || session->events.call_timeout == 0)
        return -1;
    constexpr unsigned LONGEST = INT_MAX / 1000;
    const unsigned seconds = session->events.call_timeout < LONGEST ? session->events.call_timeout : LONGEST;
    return static_cast<int>(seconds * 1000);
}

void qm_note_timeout(struct soap *soap)
{
    soap->errnum = ETIMEDOUT;
    auto *session = static_cast<QmSession *>(soap->user);
    if (session == nullptr || session->connect_errno == ETIMEDOUT)
        return;
    session->connect_errno = ETIMEDOUT;
    if (session->events.connect_failed != nullptr)
        session->events.connect_failed(QZQMD_SOCKET_PATH, ETIMEDOUT);
}

void qm_install_timed_io(struct soap *soap)
{
    runtime_io(soap);
    soap->frecv = timed_recv;
    soap->fsend = timed_send;
}
