/* The three calls of one listed item, in the order the layouts show them. */
#include "client/listing/item_fetch.h"

#include "protocol/qmsession.h"

void fetch_item(QmSession *session, int64_t id, ItemFetch *out, KeepGoing keep_going)
{
    *out = ItemFetch{};
    out->id = id;
    session_reset_item(session);
    /* A daemon that is gone ends the listing; any other failed call only
     * touches this item. */
    auto gone = [&] { return session_connect_errno(session) != 0; };
    auto abandon = [&] {
        out->abandoned = !keep_going();
        return out->abandoned;
    };
    if (abandon())
        return;
    out->item_result = load_item(session, id);
    if (out->item_result != 0) {
        out->daemon_gone = gone();
        return;
    }
    if (abandon())
        return;
    out->recipients_ok = load_item_recipients(session, id) == 0;
    if (!out->recipients_ok && gone()) {
        out->daemon_gone = true;
        return;
    }
    if (abandon())
        return;
    out->alerts_ok = load_item_alerts(session, id) == 0;
    out->daemon_gone = !out->alerts_ok && gone();
}
