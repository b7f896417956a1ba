/* The calls of one listed or selected item, the filters' calls first. */
#include "client/listing/item_fetch.h"

#include <unistd.h>

#include <string>

#include "protocol/qmsession.h"

void fetch_item(QmSession *session, int64_t id, ItemFetch *out, const FetchPlan &plan, KeepGoing keep_going)
{
    release_email(out);
    *out = ItemFetch{};
    out->id = id;
    session_reset_item(session);
    const Selection *filters = plan.selection && plan.selection->any() ? plan.selection : nullptr;
    /* A daemon that is gone ends the listing; any other failed call only
     * touches this item. */
    auto gone = [&] { return session_connect_errno(session) != 0; };
    auto abandon = [&] {
        out->abandoned = !keep_going();
        return out->abandoned;
    };
    /* One list call: false when the fetch of the item ends with it. */
    auto load = [&](int (*call)(QmSession *, int64_t), bool *ok) {
        if (abandon())
            return false;
        *ok = call(session, id) == 0;
        if (!*ok && gone()) {
            out->daemon_gone = true;
            return false;
        }
        return true;
    };
    if (abandon())
        return;
    out->item_result = load_item(session, id);
    if (out->item_result != 0) {
        out->daemon_gone = gone();
        out->selected = filters == nullptr || out->item_result != QM_NO_SUCH_ITEM;
        return;
    }
    const ItemRecord &item = *session->item;
    if (filters) {
        if (!filters->record_matches(item))
            return;
        const ItemParts needs = filters->needs();
        if (needs.recipients && (!load(load_item_recipients, &out->recipients_ok) || !out->recipients_ok ||
                                 !filters->recipients_match(item)))
            return;
        if (needs.alerts &&
            (!load(load_item_alerts, &out->alerts_ok) || !out->alerts_ok || !filters->alerts_match(item)))
            return;
    }
    const ItemParts loaded = filters ? filters->needs() : ItemParts{};
    if (plan.parts.recipients && !loaded.recipients && !load(load_item_recipients, &out->recipients_ok))
        return;
    if (plan.parts.alerts && !loaded.alerts && !load(load_item_alerts, &out->alerts_ok))
        return;
    out->selected = true;
    if (plan.email && !abandon()) {
        const std::string id_text = std::to_string(id);
        out->email_result = fetch_email_file(session, DATABASE_ID, id_text.c_str(), &out->email, true);
        out->daemon_gone = out->email_result != 0 && gone();
    }
}

void release_email(ItemFetch *fetch)
{
    fetch->email.digest.reset(); /* its thread reads the file: it ends first */
    if (fetch->email.fd >= 0)
        close(fetch->email.fd);
    fetch->email.fd = -1;
}
