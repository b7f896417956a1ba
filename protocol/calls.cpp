/* The session calls that the commands make: each is one operation of the
 * quarantine service over its own connection, a failure turned into a
 * result code, what the reply holds copied out, and the call's memory
 * released before returning. The requests of the listing and the changing
 * calls come from a template; the per-item replies of the usual shape are
 * read by the reply reader, every other reply by the runtime. */
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>

#include "protocol/reply_reader.h"
#include "protocol/request_template.h"
#include "protocol/session_internal.h"
#include "soapH.h"

namespace {

/* Makes one call whose request comes from a template and whose reply the
 * runtime reads (receive: the runtime's receive of the operation's reply);
 * on success extracts what the reply holds. */
template <typename Receive, typename Extract>
int templated_call(QmSession *session, const char *operation, std::initializer_list<RequestChild> children,
                   Receive receive, Extract extract)
{
    struct soap *soap = session->context;
    qm_context_begin_call(soap);
    int result = QM_UNKNOWN;
    if (qm_send_templated(session, operation, children.begin(), children.size())) {
        qm_prepare_receive(soap);
        result = receive(soap) == SOAP_OK ? extract() : result_from_fault(session);
    }
    qm_context_end_call(soap);
    return result;
}

/* A per-item call: its reply is read ahead, and decoded from the reply
 * reader's members when it has the usual shape; any other reply is handed
 * to the runtime's receive (receive fills response's array) and decoded
 * from what the runtime read. */
template <typename Response, typename Receive>
int per_item_call(QmSession *session, const char *operation, const char *response_element, int64_t id,
                  Receive receive, int (*decode)(ItemRecord *, char *const *, int64_t))
{
    struct soap *soap = session->context;
    qm_context_begin_call(soap);
    const RequestChild child = RequestChild::of_signed("id", id);
    int result = QM_UNKNOWN;
    if (qm_send_templated(session, operation, &child, 1)) {
        if (const ReplyMembers *read = qm_read_ahead(session, response_element)) {
            result = decode(session->item, read->members.data(), static_cast<int64_t>(read->members.size()));
        } else {
            qm_prepare_receive(soap);
            qm_hand_over_read_ahead(session, true);
            Response response{};
            if (receive(soap, &response) == SOAP_OK)
                result = decode(session->item, response.array != nullptr ? response.array->texts : nullptr,
                                response.array != nullptr ? response.array->count : 0);
            else
                result = result_from_fault(session);
            qm_hand_over_read_ahead(session, false);
        }
        qm_end_read_ahead(session);
    }
    qm_context_end_call(soap);
    return result;
}

int no_extraction()
{
    return QM_OK;
}

/* The IDs of a reply in an array that the caller owns. */
int copy_ids(const WireIdArray *array, ItemIdArray *out)
{
    out->count = 0;
    out->ids = nullptr;
    if (array == nullptr || array->count <= 0)
        return QM_OK;
    auto *ids = static_cast<int64_t *>(malloc(static_cast<size_t>(array->count) * sizeof(int64_t)));
    if (ids == nullptr)
        return QM_NO_MEMORY;
    memcpy(ids, array->ids, static_cast<size_t>(array->count) * sizeof(int64_t));
    out->ids = ids;
    out->count = array->count;
    return QM_OK;
}

/* A changing call naming an item by kind and ID text. */
template <typename Response, typename Receive>
int item_action(QmSession *session, const char *operation, IdKind kind, const char *id_text, Receive receive)
{
    if (session == nullptr)
        return QM_BAD_PARAMETER;
    Response response{};
    return templated_call(
        session, operation,
        {RequestChild::of_unsigned("cond-type", kind), RequestChild::of_text("value", id_text)},
        [&](struct soap *soap) { return receive(soap, &response); }, no_extraction);
}

} // namespace

int list_item_ids(QmSession *session, ItemIdArray *out)
{
    if (session == nullptr || out == nullptr)
        return QM_BAD_PARAMETER;
    ns__get_item_idsResponse response{};
    return templated_call(
        session, "get-item-ids", {},
        [&](struct soap *soap) { return soap_recv_ns__get_item_ids(soap, &response); },
        [&] { return copy_ids(response.array, out); });
}

int search_item_ids(QmSession *session, const char *search_text, ItemIdArray *out)
{
    if (session == nullptr || out == nullptr)
        return QM_BAD_PARAMETER;
    char *key = nullptr;
    char *value = nullptr;
    if (split_key_value(search_text, &key, &value, '=') != 0)
        return QM_INVALID_SEARCH;
    std::unique_ptr<char, decltype(&free)> owner(key, free);
    ns__get_item_ids_byResponse response{};
    return templated_call(
        session, "get-item-ids-by",
        {RequestChild::of_text("key", key), RequestChild::of_text("value", value)},
        [&](struct soap *soap) { return soap_recv_ns__get_item_ids_by(soap, &response); },
        [&] { return copy_ids(response.array, out); });
}

int64_t count_items(QmSession *session)
{
    if (session == nullptr)
        return -1;
    ns__get_item_countResponse response{};
    int64_t count = -1;
    templated_call(
        session, "get-item-count", {},
        [&](struct soap *soap) { return soap_recv_ns__get_item_count(soap, &response); },
        [&] {
            count = response.count != nullptr ? *response.count : 0;
            return QM_OK;
        });
    return count;
}

int load_item(QmSession *session, int64_t id)
{
    if (session == nullptr || session->item == nullptr)
        return QM_BAD_PARAMETER;
    return per_item_call<ns__get_mgt_itemResponse>(session, "get-mgt-item", "get-mgt-itemResponse", id,
                                                   soap_recv_ns__get_mgt_item, decode_item_fields);
}

int load_item_recipients(QmSession *session, int64_t id)
{
    if (session == nullptr || session->item == nullptr)
        return QM_BAD_PARAMETER;
    return per_item_call<ns__get_recipients_by_item_idResponse>(
        session, "get-recipients-by-item-id", "get-recipients-by-item-idResponse", id,
        soap_recv_ns__get_recipients_by_item_id, decode_item_recipients);
}

int load_item_alerts(QmSession *session, int64_t id)
{
    if (session == nullptr || session->item == nullptr)
        return QM_BAD_PARAMETER;
    return per_item_call<ns__get_alerts_by_item_idResponse>(
        session, "get-alerts-by-item-id", "get-alerts-by-item-idResponse", id,
        soap_recv_ns__get_alerts_by_item_id, decode_item_alerts);
}

int delete_item(QmSession *session, IdKind kind, const char *id_text)
{
    return item_action<ns__delete_item_by_condResponse>(session, "delete-item-by-cond", kind, id_text,
                                                        soap_recv_ns__delete_item_by_cond);
}

int delete_all_items(QmSession *session)
{
    if (session == nullptr)
        return QM_BAD_PARAMETER;
    ns__delete_allResponse response{};
    return templated_call(
        session, "delete-all", {},
        [&](struct soap *soap) { return soap_recv_ns__delete_all(soap, &response); }, no_extraction);
}

int reprocess_item(QmSession *session, IdKind kind, const char *id_text)
{
    return item_action<ns__restore_fileResponse>(session, "restore-file", kind, id_text,
                                                 soap_recv_ns__restore_file);
}

int deliver_item(QmSession *session, IdKind kind, const char *id_text)
{
    return item_action<ns__deliver_mailResponse>(session, "deliver-mail", kind, id_text,
                                                 soap_recv_ns__deliver_mail);
}

int delete_items_in_time_span(QmSession *session, uint32_t time_a, uint32_t time_b)
{
    if (session == nullptr)
        return QM_BAD_PARAMETER;
    ns__delete_item_time_spanResponse response{};
    return templated_call(
        session, "delete-item-time-span",
        {RequestChild::of_unsigned("time-a", time_a), RequestChild::of_unsigned("time-b", time_b)},
        [&](struct soap *soap) { return soap_recv_ns__delete_item_time_span(soap, &response); },
        no_extraction);
}

namespace {

/* get-file with the attachment streamed into fd; *target tells afterwards
 * what became of fd and why the transfer ended. */
int fetch_file(QmSession *session, IdKind kind, const char *id_text, AttachmentTarget *target)
{
    struct soap *soap = session->context;
    qm_context_begin_call(soap);
    /* The transfer of a large e-mail may take longer than the limit: each
     * wait has all of it. */
    qm_limit_each_wait(soap);
    if (target->fd >= 0)
        session->attachment = target;
    size_t (*runtime_recv)(struct soap *, char *, size_t) = soap->frecv;
    if (target->stop_fd >= 0 || target->watch_reader) {
        target->runtime_recv = runtime_recv;
        soap->frecv = qm_watched_recv;
    }
    ns__get_fileResponse response{};
    int result =
        soap_call_ns__get_file(soap, nullptr, "", kind, const_cast<char *>(id_text), &response) == SOAP_OK
            ? QM_OK
            : result_from_fault(session);
    soap->frecv = runtime_recv;
    /* A reply that ended inside the attachment leaves its stream open. */
    if (target->open_stream != nullptr)
        qm_dime_write_close(soap, target->open_stream);
    if (target->write_errno != 0) {
        /* The runtime may report a failed write inside chunk records as
         * another error, or not at all: the write error decides. */
        soap->errnum = target->write_errno;
        result = QM_UNKNOWN;
    }
    qm_context_end_call(soap);
    return result;
}

} // namespace

int fetch_file_to_descriptor_tracked(QmSession *session, IdKind kind, const char *id_text, int fd,
                                     int *fd_closed)
{
    if (fd_closed != nullptr)
        *fd_closed = 0;
    if (session == nullptr)
        return QM_BAD_PARAMETER;
    AttachmentTarget target{};
    target.fd = fd;
    target.stop_fd = -1;
    int result = fetch_file(session, kind, id_text, &target);
    if (fd_closed != nullptr)
        *fd_closed = target.closed;
    return result;
}

int fetch_file_to_pipe(QmSession *session, IdKind kind, const char *id_text, int fd, int stop_fd,
                       PipeFetch *outcome)
{
    if (outcome != nullptr)
        *outcome = PipeFetch{};
    if (session == nullptr || fd < 0)
        return QM_BAD_PARAMETER;
    AttachmentTarget target{};
    target.fd = fd;
    target.stop_fd = stop_fd;
    target.watch_reader = 1;
    int result = fetch_file(session, kind, id_text, &target);
    if (outcome != nullptr)
        *outcome = PipeFetch{target.closed, target.reader_gone, target.stopped};
    return result;
}

namespace {

/* The e-mail written to fd as it arrives, through target's quoter or
 * watcher; how the output ended in outcome. */
int fetch_file_to_fd(QmSession *session, IdKind kind, const char *id_text, int fd, AttachmentTarget target,
                     OutputFetch *outcome)
{
    if (outcome != nullptr)
        *outcome = OutputFetch{};
    if (session == nullptr || fd < 0)
        return QM_BAD_PARAMETER;
    target.fd = fd;
    target.stop_fd = -1;
    int result = fetch_file(session, kind, id_text, &target);
    if (outcome != nullptr)
        *outcome = OutputFetch{target.closed, target.write_errno};
    return result;
}

} // namespace

int fetch_file_to_output(QmSession *session, IdKind kind, const char *id_text, int fd, FromQuoter *quoter,
                         OutputFetch *outcome)
{
    AttachmentTarget target{};
    target.quoter = quoter;
    return fetch_file_to_fd(session, kind, id_text, fd, target, outcome);
}

int fetch_file_to_watched_output(QmSession *session, IdKind kind, const char *id_text, int fd,
                                 void (*written)(void *context, size_t bytes), void *context,
                                 OutputFetch *outcome)
{
    AttachmentTarget target{};
    target.written = written;
    target.written_context = context;
    return fetch_file_to_fd(session, kind, id_text, fd, target, outcome);
}
