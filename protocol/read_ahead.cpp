/* The exchange of a call whose request comes from a template: the request
 * sent on the call's connection, and for the per-item calls the reply read
 * ahead of the runtime into the session's buffer. A reply of the usual
 * shape is taken by the reply reader; any other is handed to the runtime's
 * receive from the same buffer, then from the connection, so that it reads
 * the reply as it always has. */
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "protocol/reply_reader.h"
#include "protocol/request_template.h"
#include "protocol/session_internal.h"
#include "soapH.h"

/* The bytes read ahead of the runtime and the reader's members. */
struct ReplyAhead {
    char *bytes = nullptr;
    size_t capacity = 0;
    size_t size = 0;
    size_t handed = 0;  /* of size, the bytes the runtime has taken */
    bool ended = false; /* the connection's receive gave the end (or ran out of time) */
    size_t (*connection_recv)(struct soap *, char *, size_t) = nullptr;
    ReplyMembers members;
    std::string request;

    ~ReplyAhead() { free(bytes); }
};

namespace {

/* A per-item reply larger than this is left to the runtime from where the
 * buffer ends: a list of recipients may be long. */
constexpr size_t READ_AHEAD_LIMIT = 1024 * 1024;
constexpr size_t FIRST_CAPACITY = 16 * 1024;
/* What a session keeps between calls: a buffer grown beyond it for a large
 * reply is given back, so that calls in flight hold little. */
constexpr size_t KEPT_CAPACITY = 64 * 1024;

ReplyAhead *ahead_of(QmSession *session)
{
    if (session->reply_ahead == nullptr)
        session->reply_ahead = new (std::nothrow) ReplyAhead;
    return session->reply_ahead;
}

bool reserve(ReplyAhead *ahead, size_t capacity)
{
    if (ahead->capacity >= capacity)
        return true;
    auto *grown = static_cast<char *>(realloc(ahead->bytes, capacity));
    if (grown == nullptr)
        return false;
    ahead->bytes = grown;
    ahead->capacity = capacity;
    return true;
}

/* The runtime's receive while a reply read ahead is handed over. */
size_t handed_recv(struct soap *soap, char *buffer, size_t length)
{
    ReplyAhead *ahead = static_cast<QmSession *>(soap->user)->reply_ahead;
    if (ahead->handed < ahead->size) {
        size_t n = ahead->size - ahead->handed;
        if (n > length)
            n = length;
        memcpy(buffer, ahead->bytes + ahead->handed, n);
        ahead->handed += n;
        return n;
    }
    if (ahead->ended)
        return 0;
    const size_t n = ahead->connection_recv(soap, buffer, length);
    if (n == 0)
        ahead->ended = true;
    return n;
}

} // namespace

void qm_reply_ahead_free(QmSession *session)
{
    delete session->reply_ahead;
    session->reply_ahead = nullptr;
}

bool qm_send_templated(QmSession *session, const char *operation, const RequestChild *children, size_t count)
{
    struct soap *soap = session->context;
    ReplyAhead *ahead = ahead_of(session);
    if (ahead == nullptr) {
        soap->error = SOAP_EOM;
        return false;
    }
    build_request(ahead->request, operation, children, count);
    if (soap->fconnect(soap, "", "", 0) != SOAP_OK || !soap_valid_socket(soap->socket))
        return false;
    return soap->fsend(soap, ahead->request.data(), ahead->request.size()) == SOAP_OK;
}

const ReplyMembers *qm_read_ahead(QmSession *session, const char *response)
{
    struct soap *soap = session->context;
    ReplyAhead *ahead = session->reply_ahead;
    ahead->size = 0;
    ahead->handed = 0;
    ahead->ended = false;
    if (!reserve(ahead, FIRST_CAPACITY))
        return nullptr;
    size_t total = 0;
    ReplyHead head = ReplyHead::INCOMPLETE;
    for (;;) {
        if (ahead->size == ahead->capacity)
            break;
        const size_t n = soap->frecv(soap, ahead->bytes + ahead->size, ahead->capacity - ahead->size);
        if (n == 0) {
            ahead->ended = true;
            break;
        }
        ahead->size += n;
        if (head == ReplyHead::INCOMPLETE) {
            head = scan_reply_head(ahead->bytes, ahead->size, &total);
            if (head == ReplyHead::OTHER || (head == ReplyHead::USUAL && total > READ_AHEAD_LIMIT))
                break;
            if (head == ReplyHead::USUAL && !reserve(ahead, total))
                break;
        }
        if (head == ReplyHead::USUAL && ahead->size >= total)
            break;
    }
    if (head != ReplyHead::USUAL || ahead->size != total ||
        !read_array_reply(ahead->bytes, ahead->size, response, ahead->members))
        return nullptr;
    return &ahead->members;
}

void qm_end_read_ahead(QmSession *session)
{
    ReplyAhead *ahead = session->reply_ahead;
    if (ahead == nullptr)
        return;
    if (ahead->capacity > KEPT_CAPACITY) {
        free(ahead->bytes);
        ahead->bytes = nullptr;
        ahead->capacity = 0;
    }
    if (ahead->members.texts.capacity() > KEPT_CAPACITY) {
        std::vector<char>().swap(ahead->members.texts);
        std::vector<char *>().swap(ahead->members.members);
    }
}

void qm_prepare_receive(struct soap *soap)
{
    /* What the runtime's own send leaves for the receive: a context begun
     * afresh, literal style, and the namespace table that the previous
     * reply's declarations may have changed set up again. */
    soap_begin(soap);
    soap->encodingStyle = nullptr;
    soap_set_local_namespaces(soap);
}

void qm_hand_over_read_ahead(QmSession *session, bool handing)
{
    struct soap *soap = session->context;
    ReplyAhead *ahead = session->reply_ahead;
    if (handing) {
        ahead->connection_recv = soap->frecv;
        soap->frecv = handed_recv;
    } else {
        soap->frecv = ahead->connection_recv;
    }
}
