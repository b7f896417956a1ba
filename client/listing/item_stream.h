/* The one fetch of every listing and selection: the items of an ID list,
 * each fetched as a plan says (the filters, and the parts the caller needs),
 * handed to the caller one by one in the list's order, without keeping
 * them. One call at a time, or with -P N calls in flight on threads of
 * their own ahead of the caller. list, search, count, the dry run and
 * `matching` all take their items from here. */
#ifndef QZ_CLIENT_ITEM_STREAM_H
#define QZ_CLIENT_ITEM_STREAM_H

#include <cstdint>
#include <functional>

#include "client/core/client.h"
#include "client/listing/item_fetch.h"

struct QmSession;
struct ItemRecord;

/* Gets one selected item: how its calls ended and its record (the parts
 * that were not asked for are empty), both valid only during the call.
 * EXIT_OK to go on, else the status the stream ends with. */
using ItemVisitor = std::function<ExitStatus(const ItemFetch &fetch, const ItemRecord *item)>;
/* Asked after every item looked at, selected or not: false ends the stream
 * there, with EXIT_OK (the caller knows why). */
using GoOn = std::function<bool()>;

/* Fetches the items of ids as plan says and hands each selected one to
 * visit, in order, each before the next one is handed over; items not
 * selected are passed over. The progress line (list's: items looked at of
 * count) is kept on standard error meanwhile. What a call reports (a
 * connection that failed) is reported at its item's place. Ends with
 * EXIT_OK after the last item, with visit's status when that is not EXIT_OK,
 * or with EXIT_CONNECT when the daemon cannot be reached any more (already
 * reported); no further call is started then. go_on (may be empty) can end
 * the stream between two items. */
ExitStatus for_each_item(QmSession *session, const int64_t *ids, int64_t count, const FetchPlan &plan,
                         const ItemVisitor &visit, const GoOn &go_on = {});

/* The items of a stream whose record the daemon failed to give for another
 * reason than "no such item" (the stream hands them over, filters or not):
 * each is reported on standard error at its place, with its ID and the
 * error text, and the command ends with EXIT_COMMAND once everything else
 * is done, so that no item is left out in silence. */
class UnreadableItems {
  public:
    /* True when the item's record could not be loaded; it is reported then
     * unless the daemon no longer has it. */
    bool passed_over(const ItemFetch &fetch);
    /* Reports the item of database ID id whose get-mgt-item ended with result. */
    void report(int64_t id, int result);
    /* Whether no item was reported: the figures are complete. */
    bool none() const { return count_ == 0; }
    /* The command's status: status itself, or EXIT_COMMAND when it is
     * EXIT_OK and an item was reported. */
    ExitStatus status_after(ExitStatus status) const
    {
        return status == EXIT_OK && count_ > 0 ? EXIT_COMMAND : status;
    }

  private:
    int64_t count_ = 0;
};

#endif
