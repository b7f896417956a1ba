/* The time limit of a call: from the connect to the last byte of its answer
 * the call lasts at most the session's call_timeout (a deadline set when the
 * call begins; get-file gives each wait the whole limit instead). The
 * connect is limited in connection.cpp. A request goes out without waiting
 * when the socket takes it at once, as it almost always does; only a socket
 * that would block is polled. Before each receive the socket is polled with
 * what is left of the limit. A wait that runs out ends the call as a closed
 * connection does, with the session told why. */
#include <poll.h>
#include <sys/socket.h>
#include <time.h>

#include <cerrno>
#include <climits>

#include "protocol/session_internal.h"
#include "qz_config.h"
#include "soapH.h"

namespace {

constexpr int64_t NS_PER_MS = 1000000;
constexpr int64_t NS_PER_S = 1000000000;

int64_t monotonic_ns()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * NS_PER_S + now.tv_nsec;
}

/* The runtime's own receive, the same for every context. */
size_t (*runtime_recv)(struct soap *, char *, size_t) = nullptr;

/* Waits until the daemon's socket is ready for events or the limit has run
 * out: false then (noted). Without a limit or a socket: true at once. */
bool wait_for_daemon(struct soap *soap, short events)
{
    if (!soap_valid_socket(soap->socket))
        return true;
    for (;;) {
        const int limit = qm_wait_limit_ms(soap);
        if (limit < 0)
            return true;
        struct pollfd watched = {soap->socket, events, 0};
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
    return runtime_recv(soap, buffer, length);
}

} // namespace

int qm_send_request(struct soap *soap, const char *bytes, size_t length)
{
    while (length > 0) {
        const ssize_t sent = send(soap->socket, bytes, length, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent > 0) {
            bytes += sent;
            length -= static_cast<size_t>(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!wait_for_daemon(soap, POLLOUT))
                return SOAP_EOF;
            continue;
        }
        soap->errnum = sent < 0 ? errno : EPIPE;
        return SOAP_EOF;
    }
    return SOAP_OK;
}

void qm_start_deadline(struct soap *soap)
{
    auto *session = static_cast<QmSession *>(soap->user);
    if (session == nullptr)
        return;
    session->limit_per_wait = false;
    const unsigned seconds = session->events.call_timeout;
    session->call_deadline_ns = seconds > 0 ? monotonic_ns() + static_cast<int64_t>(seconds) * NS_PER_S : 0;
}

void qm_limit_each_wait(struct soap *soap)
{
    if (auto *session = static_cast<QmSession *>(soap->user))
        session->limit_per_wait = true;
}

int qm_wait_limit_ms(const struct soap *soap)
{
    const auto *session = static_cast<const QmSession *>(soap->user);
    if (session == nullptr || session->events.call_timeout == 0)
        return -1;
    constexpr unsigned LONGEST = INT_MAX / 1000;
    if (session->limit_per_wait || session->call_deadline_ns == 0) {
        const unsigned seconds =
            session->events.call_timeout < LONGEST ? session->events.call_timeout : LONGEST;
        return static_cast<int>(seconds * 1000);
    }
    const int64_t left = session->call_deadline_ns - monotonic_ns();
    if (left <= 0)
        return 0;
    const int64_t ms = (left + NS_PER_MS - 1) / NS_PER_MS;
    return ms < INT_MAX ? static_cast<int>(ms) : INT_MAX;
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

namespace {

/* A connection ends with close(2) alone: nothing else holds the socket
 * (it is made close-on-exec), so a shutdown(2) first would tell the daemon
 * nothing more. */
int no_shutdown(struct soap *, SOAP_SOCKET, int)
{
    return SOAP_OK;
}

} // namespace

void qm_install_timed_io(struct soap *soap)
{
    if (runtime_recv == nullptr)
        runtime_recv = soap->frecv;
    soap->frecv = timed_recv;
    soap->fsend = qm_send_request;
    soap->fshutdownsocket = no_shutdown;
}
