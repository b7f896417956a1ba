/* Connections to the daemon's UNIX socket: the probe before the session, and
 * the connect callback through which the runtime gets one per call. A
 * connection that cannot be made is told to the session's owner and kept in
 * the session for it to ask. */
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "protocol/session_internal.h"
#include "qz_config.h"
#include "soapH.h"

namespace
{

void tell_connect_failure(const QmEvents *events, const char *path, int errnum)
{
    if (events != nullptr && events->connect_failed != nullptr)
        events->connect_failed(path, errnum);
}

} // namespace

int connect_daemon_socket(const char *path, int *errnum)
{
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) {
        *errnum = errno;
        return -1;
    }
    struct sockaddr_un address;
    memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, path, sizeof address.sun_path - 1);
    if (connect(fd, reinterpret_cast<struct sockaddr *>(&address), sizeof address) != 0) {
        *errnum = errno;
        close(fd);
        return -1;
    }
    return fd;
}

int probe_daemon(const QmEvents *events)
{
    int errnum = 0;
    int fd = connect_daemon_socket(QZQMD_SOCKET_PATH, &errnum);
    if (fd < 0) {
        tell_connect_failure(events, QZQMD_SOCKET_PATH, errnum);
        return -1;
    }
    close(fd);
    return 0;
}

int qm_connect_callback(struct soap *soap, const char *, const char *, int)
{
    if (soap_valid_socket(soap->socket))
        return SOAP_OK;
    int errnum = 0;
    int fd = connect_daemon_socket(QZQMD_SOCKET_PATH, &errnum);
    if (fd < 0) {
        if (auto *session = static_cast<QmSession *>(soap->user)) {
            session->connect_errno = errnum;
            tell_connect_failure(&session->events, QZQMD_SOCKET_PATH, errnum);
        }
        return SOAP_FATAL_ERROR;
    }
    soap->socket = fd;
    return SOAP_OK;
}
