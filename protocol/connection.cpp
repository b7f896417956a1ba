/* Connections to the daemon's UNIX socket: the probe before the session, and
 * the connect callback through which the runtime gets one per call. A
 * connection that cannot be made is told to the session's owner and kept in
 * the session for it to ask. Every connection is checked against the
 * identity the owner expects of the daemon before anything is sent. */
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include "protocol/session_internal.h"
#include "qz_config.h"
#include "soapH.h"

namespace {

void tell_connect_failure(const QmEvents *events, const char *path, int errnum)
{
    if (events != nullptr && events->connect_failed != nullptr)
        events->connect_failed(path, errnum);
}

/* How the check of a connected peer ended. */
enum class PeerCheck { ACCEPTED, REFUSED, UNREADABLE };

/* Whether the process on the other end of fd may be talked to: it runs as
 * root or as the uid events expects. *peer_uid is the uid read, *errnum the
 * system's error when the credentials cannot be read. */
PeerCheck check_peer(const QmEvents *events, int fd, uid_t *peer_uid, int *errnum)
{
    if (events == nullptr || !events->check_peer)
        return PeerCheck::ACCEPTED;
    struct ucred credentials;
    socklen_t length = sizeof credentials;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
        *errnum = errno;
        return PeerCheck::UNREADABLE;
    }
    if (length != sizeof credentials) {
        *errnum = EPROTO;
        return PeerCheck::UNREADABLE;
    }
    *peer_uid = credentials.uid;
    if (credentials.uid == 0 || credentials.uid == events->expected_peer_uid)
        return PeerCheck::ACCEPTED;
    return PeerCheck::REFUSED;
}

/* A connected descriptor to the daemon whose peer events accepts, or -1 after
 * telling events why not; *errnum is the system's error of a connection that
 * could not be made (0 when the peer was refused). */
int connect_checked(const QmEvents *events, int *errnum)
{
    *errnum = 0;
    int fd = connect_daemon_socket(QZQMD_SOCKET_PATH, errnum, events != nullptr ? events->call_timeout : 0);
    if (fd < 0) {
        tell_connect_failure(events, QZQMD_SOCKET_PATH, *errnum);
        return -1;
    }
    uid_t peer_uid = 0;
    switch (check_peer(events, fd, &peer_uid, errnum)) {
    case PeerCheck::ACCEPTED:
        return fd;
    case PeerCheck::UNREADABLE:
        close(fd);
        tell_connect_failure(events, QZQMD_SOCKET_PATH, *errnum);
        return -1;
    case PeerCheck::REFUSED:
        close(fd);
        if (events->peer_refused != nullptr)
            events->peer_refused(QZQMD_SOCKET_PATH, peer_uid, events->expected_peer_uid);
        return -1;
    }
    close(fd);
    return -1;
}

} // namespace

int connect_daemon_socket(const char *path, int *errnum, unsigned timeout_seconds)
{
    /* Close-on-exec: no program started meanwhile (a pager) keeps the
     * connection open, so that closing it is all its end takes. With a time
     * limit the socket does not block: every receive polls first, and the
     * requests are sent without waiting (qm_send_request). */
    const int nonblocking = timeout_seconds > 0 ? SOCK_NONBLOCK : 0;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | nonblocking, 0);
    if (fd < 0) {
        *errnum = errno;
        return -1;
    }
    struct sockaddr_un address;
    memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, path, sizeof address.sun_path - 1);
    auto *named = reinterpret_cast<struct sockaddr *>(&address);
    if (connect(fd, named, sizeof address) == 0)
        return fd;
    /* A listener whose backlog is full: a UNIX socket's connect waits for
     * room as long as its send timeout allows (then EAGAIN), so the limit
     * is set as that once, and the connect made again, blocking. */
    if (nonblocking != 0 && errno == EAGAIN) {
        const struct timeval limit = {static_cast<time_t>(timeout_seconds), 0};
        if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0 ||
            setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0) {
            *errnum = errno;
            close(fd);
            return -1;
        }
        if (connect(fd, named, sizeof address) == 0)
            return fd;
    }
    *errnum = timeout_seconds > 0 && (errno == EAGAIN || errno == EINPROGRESS) ? ETIMEDOUT : errno;
    close(fd);
    return -1;
}

int probe_daemon(const QmEvents *events)
{
    int errnum = 0;
    int fd = connect_checked(events, &errnum);
    if (fd < 0)
        return -1;
    close(fd);
    return 0;
}

int qm_connect_callback(struct soap *soap, const char *, const char *, int)
{
    if (soap_valid_socket(soap->socket))
        return SOAP_OK;
    auto *session = static_cast<QmSession *>(soap->user);
    int errnum = 0;
    int fd = connect_checked(session != nullptr ? &session->events : nullptr, &errnum);
    if (fd < 0) {
        if (session != nullptr)
            session->connect_errno = errnum;
        return SOAP_FATAL_ERROR;
    }
    soap->socket = fd;
    return SOAP_OK;
}
