/* The runtime's own per-item calls and the item description of the tests. */
#include "protocol/runtime_reference.h"

#include <cinttypes>
#include <cstdio>

#include "protocol/session_internal.h"
#include "soapH.h"

namespace {

template <typename Response, typename Call>
int runtime_call(QmSession *session, Call call, int (*decode)(ItemRecord *, char *const *, int64_t))
{
    struct soap *soap = session->context;
    qm_context_begin_call(soap);
    Response response{};
    int result = call(soap, &response) == SOAP_OK
                     ? decode(session->item, response.array != nullptr ? response.array->texts : nullptr,
                              response.array != nullptr ? response.array->count : 0)
                     : result_from_fault(session);
    qm_context_end_call(soap);
    return result;
}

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
    char line[96];
    snprintf(line, sizeof line, "%s=%d %u.%u.%u.%u\n", name, present, v.part[0], v.part[1], v.part[2],
             v.part[3]);
    out += line;
}

} // namespace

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

int runtime_per_item_call(QmSession *session, PerItemCall call, int64_t id)
{
    switch (call) {
    case PerItemCall::FIELDS:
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
    snprintf(line, sizeof line, "recipients=%" PRId64 "\n", item->recipient_count);
    out += line;
    for (const PtrListNode *n = item->recipients; n != nullptr; n = n->next)
        describe_text(out, " recipient", static_cast<const char *>(n->data));
    snprintf(line, sizeof line, "alerts=%" PRId64 "\n", item->alert_count);
    out += line;
    for (const PtrListNode *n = item->alerts; n != nullptr; n = n->next) {
        const auto *alert = static_cast<const AlertRecord *>(n->data);
        describe_text(out, " alert", alert->first_text);
        describe_text(out, " type", alert->second_text);
        snprintf(line, sizeof line, " count=%" PRId32 "\n", alert->count);
        out += line;
    }
    return out;
}
