/* Connections to the daemon's UNIX socket: the probe before the session, and
 * the connect callback through which the runtime gets one per call. */
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "client/client.h"
#include "messages/message_ids.h"
#include "protocol/session_internal.h"
#include "qz_config.h"
#include "soapH.h"

namespace {

void report_connect_failure(const char *path, int errnum)
{
    ArgList *args = arglist_new();
    if (args == nullptr)
        return;
    arglist_add_string(args, path);
    report_message_errno(args, errnum, REPORT_STDERR, MSG_CONNECT_FAILED, 1);
    arglist_destroy(args);
}

} // namespace

int connect_daemon_socket(const char *path)
{
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) {
        report_connect_failure(path, errno);
        return -1;
    }
    struct sockaddr_un address;
    memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, path, sizeof address.sun_path - 1);
    if (connect(fd, reinterpret_cast<struct sockaddr *>(&address), sizeof address) != 0) {
        int errnum = errno;
        close(fd);
        report_connect_failure(path, errnum);
        return -1;
    }
    return fd;
}

int probe_daemon(void)
{
    int fd = connect_daemon_socket(QZQMD_SOCKET_PATH);
    if (fd < 0)
        return -1;
    close(fd);
    return 0;
}

int qm_connect_callback(struct soap *soap, const char *, const char *, int)
{
    if (soap_valid_socket(soap->socket))
        return SOAP_OK;
    int fd = connect_daemon_socket(QZQMD_SOCKET_PATH);
    if (fd < 0)
        return SOAP_FATAL_ERROR;
    soap->socket = fd;
    return SOAP_OK;
}
