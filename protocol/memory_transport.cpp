/* In-memory transport: connect, send, receive and close hooks of the runtime
 * that touch no socket. */
#include "protocol/memory_transport.h"

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "soapH.h"

namespace {

struct Reply {
    const char *bytes = nullptr;
    size_t size = 0;
    size_t position = 0;
    size_t piece = 0;
};

// One reply and one request serve the whole process, so calls on attached contexts must not
// overlap.
Reply reply;
std::string request;

/* A harmless descriptor stands for the connection: nothing is done with it. */
int stand_in_descriptor()
{
    // Opened once, on first use, and shared by every later connection.
    static int fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    return fd;
}

int memory_connect(struct soap *soap, const char *, const char *, int)
{
    // Sends append, so the previous call's request has to go here.
    request.clear();
    soap->socket = stand_in_descriptor();
    return SOAP_OK;
}

int memory_send(struct soap *, const char *bytes, size_t length)
{
    request.append(bytes, length);
    return SOAP_OK;
}

// With 10 bytes and a piece of 4, successive receives give 4, 4, 2, then 0, the end of input.
size_t memory_receive(struct soap *, char *buffer, size_t length)
{
    size_t left = reply.size - reply.position;
    size_t n = length < left ? length : left;
    if (reply.piece != 0 && n > reply.piece)
        n = reply.piece;
    if (n > 0)
        memcpy(buffer, reply.bytes + reply.position, n);
    reply.position += n;
    return n;
}

int memory_close(struct soap *, SOAP_SOCKET)
{
    // The shared descriptor stays open for the next connect.
    return SOAP_OK;
}

int memory_shutdown(struct soap *, SOAP_SOCKET, int)
{
    return SOAP_OK;
}

} // namespace

void memory_transport_attach(struct soap *soap)
{
    soap->fconnect = memory_connect;
    soap->fsend = memory_send;
    soap->frecv = memory_receive;
    soap->fclosesocket = memory_close;
    soap->fshutdownsocket = memory_shutdown;
}

void memory_transport_set_reply(const char *bytes, size_t size, size_t piece)
{
    // Connecting does not rewind the position, so a reply already read must be set again before
    // another call.
    reply = Reply{bytes, size, 0, piece};
}

const std::string &memory_transport_request(void)
{
    // This refers to the live buffer, which the next connect empties.
    return request;
}
