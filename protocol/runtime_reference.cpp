/* The runtime's own per-item calls and the item description of the tests. */
#include "protocol/runtime_reference.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "protocol/session_internal.h"
#include "soapH.h"

namespace {

// Makes the daemon's calls by two routes, through the session's own functions and through the
// generated soap_call_ stubs, and renders each outcome as text, so that comparing the routes comes
// down to comparing two strings. A call number picks the operation, and the switches of both
// routes must give a number the same operation with the same arguments. On the stub route a call
// runs between qm_context_begin_call and qm_context_end_call. What the reply holds has to be
// decoded or copied between the two, because the end releases the call's memory.
template <typename Response, typename Call>
int runtime_call(QmSession *session, Call call, int (*decode)(ItemRecord *, char *const *, int64_t))
{
    struct soap *soap = session->context;
    qm_context_begin_call(soap);
    Response response{};
    // Both branches must finish before qm_context_end_call, since the texts and the fault lie in
    // memory that it releases. A successful reply without an array reaches the decoder as null
    // with count 0, so the decoder alone decides what an empty reply means.
    int result = call(soap, &response) == SOAP_OK
                     ? decode(session->item, response.array != nullptr ? response.array->texts : nullptr,
                              response.array != nullptr ? response.array->count : 0)
                     : result_from_fault(session);
    qm_context_end_call(soap);
    return result;
}

// Keeps null apart from any real text: null gives name=null, the word null gives name=[null] and
// an empty text gives name=[]. The brackets also make blanks at either end visible.
void describe_text(std::string &out, const char *name, const char *text)
{
    out += name;
    if (text == nullptr) {
        out += "=null\n";
        return;
    }
    out += "=[";
    out += text;
    out += "]\n";
}

void describe_version(std::string &out, const char *name, const Version4 &v, bool present)
{
    // The names passed here have 11 characters; with the flag, four parts of up to ten digits, the
    // separators and the line end that makes 58, well within 96.
    char line[96];
    snprintf(line, sizeof line, "%s=%d %u.%u.%u.%u\n", name, present, v.part[0], v.part[1], v.part[2],
             v.part[3]);
    out += line;
}

} // namespace

// A value outside the enumeration makes no call and gives QM_BAD_PARAMETER, the same answer as in
// runtime_per_item_call.
int session_per_item_call(QmSession *session, PerItemCall call, int64_t id)
{
    switch (call) {
    case PerItemCall::FIELDS:
        return load_item(session, id);
    case PerItemCall::RECIPIENTS:
        return load_item_recipients(session, id);
    case PerItemCall::ALERTS:
        return load_item_alerts(session, id);
    }
    return QM_BAD_PARAMETER;
}

// The null endpoint makes a stub use the address built into the generated code. The decoders are
// the session's own, so a difference between the routes comes from the request or from the reading
// of the reply, not from the decoding.
int runtime_per_item_call(QmSession *session, PerItemCall call, int64_t id)
{
    switch (call) {
    case PerItemCall::FIELDS:
        // The response type is named here because it appears only inside runtime_call, where the
        // compiler cannot deduce it. It must have an array member with texts and count.
        return runtime_call<ns__get_mgt_itemResponse>(
            session,
            [id](struct soap *soap, ns__get_mgt_itemResponse *r) {
                return soap_call_ns__get_mgt_item(soap, nullptr, "", id, r);
            },
            decode_item_fields);
    case PerItemCall::RECIPIENTS:
        return runtime_call<ns__get_recipients_by_item_idResponse>(
            session,
            [id](struct soap *soap, ns__get_recipients_by_item_idResponse *r) {
                return soap_call_ns__get_recipients_by_item_id(soap, nullptr, "", id, r);
            },
            decode_item_recipients);
    case PerItemCall::ALERTS:
        return runtime_call<ns__get_alerts_by_item_idResponse>(
            session,
            [id](struct soap *soap, ns__get_alerts_by_item_idResponse *r) {
                return soap_call_ns__get_alerts_by_item_id(soap, nullptr, "", id, r);
            },
            decode_item_alerts);
    }
    return QM_BAD_PARAMETER;
}

namespace {

std::string outcome_text(int result)
{
    return "result=" + std::to_string(result) + "\n";
}

// The result line comes first even for a failed call, then one ID a line in the order received.
// Result 3 with IDs 5 and 9 gives the lines result=3, 5 and 9. With count 0 the pointer is not
// read and may be null.
std::string ids_text(int result, const int64_t *ids, int64_t count)
{
    std::string out = outcome_text(result);
    for (int64_t i = 0; i < count; ++i)
        out += std::to_string(ids[i]) + "\n";
    return out;
}

/* A call of the runtime's own, its fault turned into a result code. */
template <typename Call> int plain_runtime_call(QmSession *session, Call call)
{
    struct soap *soap = session->context;
    qm_context_begin_call(soap);
    // The fault has to be read before the call ends. A failure that left no fault gives
    // QM_UNKNOWN. The callable must itself copy out whatever it wants to keep from the reply.
    const int result = call(soap) == SOAP_OK ? QM_OK : result_from_fault(session);
    qm_context_end_call(soap);
    return result;
}

char ID_TEXT[] = "16358-mHMeQX";
// Key and value together must say the same as the "alert_type=worm" that session_call_outcome
// passes as one text, or the two routes would search for different things.
char SEARCH_KEY[] = "alert_type";
char SEARCH_VALUE[] = "worm";

} // namespace

std::string session_call_outcome(QmSession *session, unsigned which)
{
    // Starts zeroed, so that the cases which list no IDs leave a null pointer for the free at the
    // end.
    ItemIdArray ids{};
    std::string out;
    switch (which) {
    // Subtracting 3 turns the call number into the enumeration's value: 3 is FIELDS, 4 is
    // RECIPIENTS and 5 is ALERTS. Reordering PerItemCall would change which call a number makes.
    case 3:
    case 4:
    case 5:
        out = outcome_text(session_per_item_call(session, static_cast<PerItemCall>(which - 3), 1)) +
              describe_item(session->item);
        break;
    case 0: {
        const int result = list_item_ids(session, &ids);
        out = ids_text(result, ids.ids, ids.count);
        break;
    }
    case 1: {
        const int result = search_item_ids(session, "alert_type=worm", &ids);
        out = ids_text(result, ids.ids, ids.count);
        break;
    }
    case 2:
        out = "count=" + std::to_string(count_items(session)) + "\n";
        break;
    case 7:
        out = outcome_text(delete_item(session, QUEUE_ID, ID_TEXT));
        break;
    case 6:
        out = outcome_text(delete_all_items(session));
        break;
    case 8:
        // The bounds lie 86400 apart. runtime_call_outcome carries the same pair, and both must
        // change together.
        out = outcome_text(delete_items_in_time_span(session, 1272672000u, 1272758400u));
        break;
    case 9:
        out = outcome_text(reprocess_item(session, DATABASE_ID, ID_TEXT));
        break;
    // Number 10 and anything above it end up here, and likewise in runtime_call_outcome, so an
    // out-of-range number still compares like with like.
    default:
        out = outcome_text(deliver_item(session, QUEUE_ID, ID_TEXT));
        break;
    }
    // ids_text has already copied the numbers into out, so the list can go.
    free(ids.ids);
    return out;
}

std::string runtime_call_outcome(QmSession *session, unsigned which)
{
    switch (which) {
    case 3:
    case 4:
    case 5:
        return outcome_text(runtime_per_item_call(session, static_cast<PerItemCall>(which - 3), 1)) +
               describe_item(session->item);
    case 0:
    case 1: {
        /* The IDs copied out of the call's memory before it is released. */
        std::vector<int64_t> ids;
        const int result = plain_runtime_call(session, [&](struct soap *soap) {
            // Declared outside the branches because each response object ends with its branch. The
            // array it pointed to lies in the call's memory and lasts until plain_runtime_call
            // ends the call.
            WireIdArray *array = nullptr;
            int error;
            if (which == 0) {
                ns__get_item_idsResponse response{};
                error = soap_call_ns__get_item_ids(soap, nullptr, "", &response);
                array = response.array;
            } else {
                ns__get_item_ids_byResponse response{};
                error = soap_call_ns__get_item_ids_by(soap, nullptr, "", SEARCH_KEY, SEARCH_VALUE, &response);
                array = response.array;
            }
            // A failed call, a missing array and an empty one all leave ids empty; only the result
            // line then tells them apart. The count test also keeps out the null ids pointer of an
            // array without members.
            if (error == SOAP_OK && array != nullptr && array->count > 0)
                ids.assign(array->ids, array->ids + array->count);
            return error;
        });
        return ids_text(result, ids.data(), static_cast<int64_t>(ids.size()));
    }
    case 2: {
        // Stays -1 when the call fails, while a successful reply without a count gives 0. The
        // result code is dropped, so this number alone carries the outcome.
        int64_t count = -1;
        plain_runtime_call(session, [&](struct soap *soap) {
            ns__get_item_countResponse response{};
            const int error = soap_call_ns__get_item_count(soap, nullptr, "", &response);
            if (error == SOAP_OK)
                count = response.count != nullptr ? *response.count : 0;
            return error;
        });
        return "count=" + std::to_string(count) + "\n";
    }
    case 7:
        // For the changing calls only the result code is compared; the content of the response is
        // not looked at.
        return outcome_text(plain_runtime_call(session, [](struct soap *soap) {
            ns__delete_item_by_condResponse response{};
            return soap_call_ns__delete_item_by_cond(soap, nullptr, "", QUEUE_ID, ID_TEXT, &response);
        }));
    case 6:
        return outcome_text(plain_runtime_call(session, [](struct soap *soap) {
            ns__delete_allResponse response{};
            return soap_call_ns__delete_all(soap, nullptr, "", &response);
        }));
    case 8:
        return outcome_text(plain_runtime_call(session, [](struct soap *soap) {
            ns__delete_item_time_spanResponse response{};
            return soap_call_ns__delete_item_time_span(soap, nullptr, "", 1272672000u, 1272758400u,
                                                       &response);
        }));
    case 9:
        return outcome_text(plain_runtime_call(session, [](struct soap *soap) {
            ns__restore_fileResponse response{};
            return soap_call_ns__restore_file(soap, nullptr, "", DATABASE_ID, ID_TEXT, &response);
        }));
    default:
        return outcome_text(plain_runtime_call(session, [](struct soap *soap) {
            ns__deliver_mailResponse response{};
            return soap_call_ns__deliver_mail(soap, nullptr, "", QUEUE_ID, ID_TEXT, &response);
        }));
    }
}

std::string describe_item(const ItemRecord *item)
{
    std::string out;
    char line[64];
    snprintf(line, sizeof line, "timestamp=%d %" PRIu32 "\n", item->has_timestamp, item->timestamp);
    out += line;
    describe_text(out, "queue_id", item->queue_id);
    describe_text(out, "sender", item->sender);
    describe_text(out, "header_to", item->header_to);
    describe_text(out, "subject", item->subject);
    describe_text(out, "header_date", item->header_date);
    describe_text(out, "header_from", item->header_from);
    describe_text(out, "message_id", item->message_id);
    describe_text(out, "quarantine_file_name", item->quarantine_file_name);
    describe_version(out, "qze_version", item->qze_version, item->has_qze_version);
    describe_version(out, "vdf_version", item->vdf_version, item->has_vdf_version);
    // The count comes from the record's own counter and not from walking the list, so a counter
    // that disagrees with the list shows in the text. The same holds for the alerts below.
    snprintf(line, sizeof line, "recipients=%" PRId64 "\n", item->recipient_count);
    out += line;
    for (const PtrListNode *n = item->recipients; n != nullptr; n = n->next)
        describe_text(out, " recipient", static_cast<const char *>(n->data));
    snprintf(line, sizeof line, "alerts=%" PRId64 "\n", item->alert_count);
    out += line;
    // An alert takes three lines, each begun with a blank that sets it off from the record's own
    // fields. First text x, a null second text and count 2 give " alert=[x]", " type=null" and "
    // count=2".
    for (const PtrListNode *n = item->alerts; n != nullptr; n = n->next) {
        const auto *alert = static_cast<const AlertRecord *>(n->data);
        describe_text(out, " alert", alert->first_text);
        describe_text(out, " type", alert->second_text);
        snprintf(line, sizeof line, " count=%" PRId32 "\n", alert->count);
        out += line;
    }
    return out;
}
