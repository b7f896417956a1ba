/* The attachment callbacks of get-file: the stored e-mail goes from the reply
 * straight into the descriptor that the caller registered, chunk by chunk. */
#include <cerrno>
#include <cstdlib>
#include <unistd.h>

#include "protocol/session_internal.h"
#include "soapH.h"

namespace {

struct AttachmentStream {
    AttachmentTarget *target;
};

/* A stream that writes the attachment into the registered descriptor, or
 * null when there is none for it. */
AttachmentStream *stream_to_target(struct soap *soap)
{
    auto *session = static_cast<QmSession *>(soap->user);
    AttachmentTarget *target = session != nullptr ? session->attachment : nullptr;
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

int qm_dime_write(struct soap *soap, void *handle, const char *bytes, size_t length)
{
    auto *stream = static_cast<AttachmentStream *>(handle);
    AttachmentTarget *target = stream->target;
    while (length > 0) {
        ssize_t written = write(target->fd, bytes, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            int errnum = written < 0 ? errno : EIO;
            if (target->write_errno == 0)
                target->write_errno = errnum;
            soap->errnum = errnum;
            return -1;
        }
        bytes += written;
        length -= static_cast<size_t>(written);
    }
    return 0;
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
