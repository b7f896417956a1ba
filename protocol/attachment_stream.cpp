/* The attachment callbacks of get-file: the stored e-mail goes from the reply
 * straight into the descriptor that the caller registered, chunk by chunk.
 * The bytes pass unchanged, or with the ">From " quoting of a mailbox when
 * the caller asks for it. A transfer into a pager's pipe is watched: it ends at once when the
 * caller asks it to stop, or when the pipe's reader has gone, even while
 * the daemon sends nothing. */
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "protocol/session_internal.h"
#include "soapH.h"

namespace {

struct AttachmentStream {
    AttachmentTarget *target;
};

bool is_readable(int fd)
{
    struct pollfd watched = {fd, POLLIN, 0};
    return fd >= 0 && poll(&watched, 1, 0) > 0;
}

/* Waits until fd (non-blocking) takes bytes again or its reader has gone:
 * true; false when the transfer is to stop instead. */
bool wait_until_writable(AttachmentTarget *target)
{
    for (;;) {
        struct pollfd watched[2] = {{target->fd, POLLOUT, 0}, {target->stop_fd, POLLIN, 0}};
        int ready = poll(watched, 2, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0 || watched[1].revents != 0) {
            target->stopped = ready > 0;
            return false;
        }
        return true;
    }
}

/* Records a write that failed with errnum: false, which fails the call. */
bool fail_write(struct soap *soap, AttachmentTarget *target, int errnum)
{
    if (errnum == EPIPE)
        target->reader_gone = 1;
    if (target->write_errno == 0)
        target->write_errno = errnum;
    soap->errnum = errnum;
    return false;
}

/* The descriptor registered for the get-file call in progress, or null. */
AttachmentTarget *registered_target(const struct soap *soap)
{
    const auto *session = static_cast<const QmSession *>(soap->user);
    return session != nullptr ? session->attachment : nullptr;
}

/* A stream that writes the attachment into the registered descriptor, or
 * null when there is none for it. */
AttachmentStream *stream_to_target(struct soap *soap)
{
    AttachmentTarget *target = registered_target(soap);
    /* Only the first attachment reaches the descriptor; once its stream has
     * closed the descriptor, its number may already name something else. */
    if (target == nullptr || target->fd < 0 || target->closed || target->open_stream != nullptr)
        return nullptr;
    auto *stream = static_cast<AttachmentStream *>(malloc(sizeof(AttachmentStream)));
    if (stream == nullptr)
        return nullptr;
    stream->target = target;
    target->open_stream = stream;
    return stream;
}

} // namespace

void *qm_dime_write_open(struct soap *soap, const char *, const char *, const char *)
{
    AttachmentStream *stream = stream_to_target(soap);
    if (stream == nullptr) {
        /* The runtime keeps this attachment in memory, allocated at the
         * length its record states: beyond the reply bound it is refused. */
        if (!qm_dime_record_fits(soap))
            soap->error = SOAP_LENGTH;
        return nullptr;
    }
    /* The e-mail may be of any size: the reply bound applies to the XML only. */
    soap->recv_maxlength = 0;
    return stream;
}

namespace {

struct WriteContext {
    struct soap *soap;
    AttachmentTarget *target;
};

/* Writes all of bytes into the target's descriptor: remainders after short
 * writes, waits while a non-blocking pipe is full. False when the write
 * failed or the transfer is to stop. */
bool write_fully(void *context, const char *bytes, size_t length)
{
    struct soap *soap = static_cast<WriteContext *>(context)->soap;
    AttachmentTarget *target = static_cast<WriteContext *>(context)->target;
    while (length > 0) {
        if (is_readable(target->stop_fd)) {
            target->stopped = 1;
            return fail_write(soap, target, ECANCELED);
        }
        ssize_t written = write(target->fd, bytes, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (wait_until_writable(target))
                continue;
            return fail_write(soap, target, ECANCELED);
        }
        if (written <= 0)
            return fail_write(soap, target, written < 0 ? errno : EIO);
        bytes += written;
        length -= static_cast<size_t>(written);
        if (target->written != nullptr)
            target->written(target->written_context, static_cast<size_t>(written));
    }
    return true;
}

} // namespace

int qm_dime_write(struct soap *soap, void *handle, const char *bytes, size_t length)
{
    auto *stream = static_cast<AttachmentStream *>(handle);
    WriteContext context = {soap, stream->target};
    const bool written = stream->target->quoter != nullptr
                             ? from_quoter_feed(stream->target->quoter, bytes, length, write_fully, &context)
                             : write_fully(&context, bytes, length);
    return written ? 0 : -1;
}

void qm_dime_write_close(struct soap *soap, void *handle)
{
    auto *stream = static_cast<AttachmentStream *>(handle);
    AttachmentTarget *target = stream->target;
    close(target->fd);
    target->closed = 1;
    target->open_stream = nullptr;
    free(stream);
    /* Whatever follows the attachment is held to the reply bound again. */
    soap->recv_maxlength = soap->count + qm_reply_limit;
}

size_t qm_watched_recv(struct soap *soap, char *buffer, size_t length)
{
    AttachmentTarget *target = registered_target(soap);
    if (target == nullptr || target->runtime_recv == nullptr)
        return 0;
    while (soap_valid_socket(soap->socket)) {
        /* The reader's departure shows as an error on the write end; it is
         * watched only while the descriptor is still the caller's pipe. */
        int reader_fd = target->watch_reader && !target->closed ? target->fd : -1;
        struct pollfd watched[3] = {
            {target->stop_fd, POLLIN, 0}, {soap->socket, POLLIN, 0}, {reader_fd, 0, 0}};
        int ready = poll(watched, 3, qm_wait_limit_ms(soap));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            break;
        if (ready == 0) {
            qm_note_timeout(soap);
            return 0;
        }
        if (watched[0].revents != 0) {
            target->stopped = 1;
            return 0;
        }
        /* What the daemon has sent is read first: a fault that is already
         * there is still reported. */
        if (watched[1].revents != 0)
            break;
        if (watched[2].revents != 0) {
            target->reader_gone = 1;
            return 0;
        }
    }
    return target->runtime_recv(soap, buffer, length);
}
