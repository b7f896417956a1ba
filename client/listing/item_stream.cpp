/* The fetch of a listing or selection in the list's order: one item at a
 * time on the command's session, or the parallel fetch of -P N. */
#include "client/listing/item_stream.h"

#include <memory>

#include "client/core/message_ids.h"
#include "client/core/result_text.h"
#include "client/listing/parallel_fetch.h"
#include "client/terminal/progress.h"
#include "protocol/qmsession.h"

namespace {

/* What one fetched item means for the stream: the status it ends with, or
 * EXIT_OK to go on. */
ExitStatus hand_over(const ItemFetch &fetch, const ItemRecord *item, const ItemVisitor &visit)
{
    if (fetch.daemon_gone || fetch.abandoned)
        return EXIT_CONNECT; /* reported by the session already */
    return fetch.selected ? visit(fetch, item) : EXIT_OK;
}

/* The items of a parallel fetch, in the list's order. */
ExitStatus hand_over_fetched(ParallelFetch &fetch, const ItemVisitor &visit, const GoOn &go_on,
                             ListingProgress &progress)
{
    int64_t looked_at = 0;
    while (const FetchedItem *item = fetch.next()) {
        replay_session_reports(item->reports);
        const ExitStatus status = hand_over(item->fetch, item->record, visit);
        if (status != EXIT_OK) {
            fetch.stop();
            return status;
        }
        fetch.release();
        progress.update(++looked_at);
        if (go_on && !go_on()) {
            fetch.stop();
            break;
        }
    }
    return EXIT_OK;
}

} // namespace

ExitStatus for_each_item(QmSession *session, const int64_t *ids, int64_t count, const FetchPlan &plan,
                         const ItemVisitor &visit, const GoOn &go_on)
{
    if (count <= 0 || !session || !ids)
        return EXIT_OK;
    ListingProgress progress(count);
    ExitStatus status = EXIT_OK;
    if (client_state.parallel > 1 && count > 1) {
        ParallelFetch fetch(session, ids, count, plan, client_state.parallel);
        if (fetch.started()) {
            status = hand_over_fetched(fetch, visit, go_on, progress);
            progress.finish();
            return status;
        }
    }
    /* One call at a time, each item handed over before the next is asked for. */
    for (int64_t i = 0; i < count && status == EXIT_OK; ++i) {
        ItemFetch fetch;
        fetch_item(session, ids[i], &fetch, plan);
        status = hand_over(fetch, session->item, visit);
        release_email(&fetch);
        progress.update(i + 1);
        if (status == EXIT_OK && go_on && !go_on())
            break;
    }
    progress.finish();
    return status;
}

bool UnreadableItems::passed_over(const ItemFetch &fetch)
{
    if (fetch.item_result == 0)
        return false;
    /* An item deleted since the IDs were listed is passed over in silence. */
    if (fetch.item_result != QM_NO_SUCH_ITEM)
        report(fetch.id, fetch.item_result);
    return true;
}

void UnreadableItems::report(int64_t id, int result)
{
    ++count_;
    std::unique_ptr<char, CatalogTextFree> error(error_text(client_state.catalog, result));
    if (ArgList *args = arglist_new()) {
        arglist_add_long(args, static_cast<long>(id));
        arglist_add_string(args, error ? error.get() : "");
        report_message(args, REPORT_STDERR, MSG_ITEM_UNREADABLE, QZLOG_ERROR);
        arglist_destroy(args);
    }
}
