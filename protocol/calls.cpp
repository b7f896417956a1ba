/* The session calls that the commands make: each is one operation of the
 * quarantine service over its own connection, a failure turned into a
 * result code, what the reply holds copied out, and the call's memory
 * released before returning. */
#include <cstdlib>
#include <cstring>
#include <memory>

#include "protocol/session_internal.h"
#include "soapH.h"

namespace {

/* Makes one service call; on success extracts what the reply holds. */
template <typename Call, typename Extract> int run_call(QmSession *session, Call call, Extract extract)
{
    struct soap *soap = session->context;
    qm_context_begin_call(soap);
    int result = call(soap) == SOAP_OK ? extract() : result_from_fault(session);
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

char *const *texts_of(const WireTextArray *array)
{
    return array != nullptr ? array->texts : nullptr;
}
int64_t count_of(const WireTextArray *array)
{
    return array != nullptr ? array->count : 0;
}

} // namespace

int list_item_ids(QmSession *session, ItemIdArray *out)
{
    if (session == nullptr || out == nullptr)
        return QM_BAD_PARAMETER;
    ns__get_item_idsResponse response{};
    return run_call(
        session, [&](struct soap *soap) { return soap_call_ns__get_item_ids(soap, nullptr, "", &response); },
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
    return run_call(
        session,
        [&](struct soap *soap) {
            return soap_call_ns__get_item_ids_by(soap, nullptr, "", key, value, &response);
        },
        [&] { return copy_ids(response.array, out); });
}

int64_t count_items(QmSession *session)
{
    if (session == nullptr)
        return -1;
    struct soap *soap = session->context;
    qm_context_begin_call(soap);
    ns__get_item_countResponse response{};
    int64_t count = -1;
    if (soap_call_ns__get_item_count(soap, nullptr, "", &response) == SOAP_OK)
        count = response.count != nullptr ? *response.count : 0;
    qm_context_end_call(soap);
    return count;
}

int load_item(QmSession *session, int64_t id)
{
    if (session == nullptr || session->item == nullptr)
        return QM_BAD_PARAMETER;
    ns__get_mgt_itemResponse response{};
    return run_call(
        session,
        [&](struct soap *soap) { return soap_call_ns__get_mgt_item(soap, nullptr, "", id, &response); },
        [&] {
            return decode_item_fields(session->item, texts_of(response.array), count_of(response.array));
        });
}

int load_item_recipients(QmSession *session, int64_t id)
{
    if (session == nullptr || session->item == nullptr)
        return QM_BAD_PARAMETER;
    ns__get_recipients_by_item_idResponse response{};
    return run_call(
        session,
        [&](struct soap *soap) {
            return soap_call_ns__get_recipients_by_item_id(soap, nullptr, "", id, &response);
        },
        [&] {
            return decode_item_recipients(session->item, texts_of(response.array), count_of(response.array));
        });
}

int load_item_alerts(QmSession *session, int64_t id)
{
    if (session == nullptr || session->item == nullptr)
        return QM_BAD_PARAMETER;
    ns__get_alerts_by_item_idResponse response{};
    return run_call(
        session,
        [&](struct soap *soap) {
            return soap_call_ns__get_alerts_by_item_id(soap, nullptr, "", id, &response);
        },
        [&] {
            return decode_item_alerts(session->item, texts_of(response.array), count_of(response.array));
        });
}

int delete_item(QmSession *session, IdKind kind, const char *id_text)
{
    if (session == nullptr)
        return QM_BAD_PARAMETER;
    ns__delete_item_by_condResponse response{};
    return run_call(
        session,
        [&](struct soap *soap) {
            return soap_call_ns__delete_item_by_cond(soap, nullptr, "", kind, const_cast<char *>(id_text),
                                                     &response);
        },
        no_extraction);
}

int delete_all_items(QmSession *session)
{
    if (session == nullptr)
        return QM_BAD_PARAMETER;
    ns__delete_allResponse response{};
    return run_call(
        session, [&](struct soap *soap) { return soap_call_ns__delete_all(soap, nullptr, "", &response); },
        no_extraction);
}

int reprocess_item(QmSession *session, IdKind kind, const char *id_text)
{
    if (session == nullptr)
        return QM_BAD_PARAMETER;
    ns__restore_fileResponse response{};
    return run_call(
        session,
        [&](struct soap *soap) {
            return soap_call_ns__restore_file(soap, nullptr, "", kind, const_cast<char *>(id_text),
                                              &response);
        },
        no_extraction);
}

int deliver_item(QmSession *session, IdKind kind, const char *id_text)
{
    if (session == nullptr)
        return QM_BAD_PARAMETER;
    ns__deliver_mailResponse response{};
    return run_call(
        session,
        [&](struct soap *soap) {
            return soap_call_ns__deliver_mail(soap, nullptr, "", kind, const_cast<char *>(id_text),
                                              &response);
        },
        no_extraction);
}

int delete_items_in_time_span(QmSession *session, uint32_t time_a, uint32_t time_b)
{
    if (session == nullptr)
        return QM_BAD_PARAMETER;
    ns__delete_item_time_spanResponse response{};
    return run_call(
        session,
        [&](struct soap *soap) {
            return soap_call_ns__delete_item_time_span(soap, nullptr, "", time_a, time_b, &response);
        },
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

int fetch_file_to_output(QmSession *session, IdKind kind, const char *id_text, int fd, FromQuoter *quoter,
                         OutputFetch *outcome)
{
    if (outcome != nullptr)
        *outcome = OutputFetch{};
    if (session == nullptr || fd < 0)
        return QM_BAD_PARAMETER;
    AttachmentTarget target{};
    target.fd = fd;
    target.stop_fd = -1;
    target.quoter = quoter;
    int result = fetch_file(session, kind, id_text, &target);
    if (outcome != nullptr)
        *outcome = OutputFetch{target.closed, target.write_errno};
    return result;
}
