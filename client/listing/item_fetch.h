/* Fetching one item of a listing or a selection: get-mgt-item, then its
 * recipients and its alerts, each call over a connection of its own, only
 * those calls that the filters or the caller need, with the stops the
 * listing makes. The same for one session in the main thread and for the
 * sessions of the parallel fetch. */
#ifndef QZ_CLIENT_ITEM_FETCH_H
#define QZ_CLIENT_ITEM_FETCH_H

#include <cstdint>

#include "client/core/selection.h"
#include "client/listing/email_file.h"

struct QmSession;

/* How the calls for one item ended; the record itself is the session's. */
struct ItemFetch {
    int64_t id = 0;
    int item_result = 0; /* result of get-mgt-item */
    bool recipients_ok = false;
    bool alerts_ok = false;
    bool selected = false;    /* the caller gets the item (below) */
    bool daemon_gone = false; /* a call could not connect: the listing ends at this item */
    bool abandoned = false;   /* keep_going said no before all calls were made */
    /* With FetchPlan::email: get-file's result and the file holding the
     * e-mail (its descriptor is the fetch's until release_email). */
    int email_result = 0;
    EmailFile email;
};

/* Closes the e-mail's file of a fetch, if it has one. */
void release_email(ItemFetch *fetch);

/* What a fetch asks of each item. Without filters every item is selected,
 * also one whose get-mgt-item failed (the caller reports it); with filters
 * an item that matches them all, and one whose record the daemon failed to
 * give for another reason than "no such item" (the caller reports it
 * instead of leaving it out), an item whose call for a filter failed
 * matching none. parts: what the caller shows or counts besides the
 * record, loaded only for a selected item. */
struct FetchPlan {
    const Selection *selection = nullptr; /* null or without filters: every item */
    ItemParts parts = {true, true};
    bool email = false; /* the stored e-mail too (get-file), into a temporary file */
};

/* Asked before each call; false abandons the item. */
struct KeepGoing {
    bool (*ask)(const void *context, int64_t position) = nullptr;
    const void *context = nullptr;
    int64_t position = 0;
    bool operator()() const { return ask == nullptr || ask(context, position); }
};

/* Empties the session's item record and makes the item's calls into it, as
 * few as plan allows: get-mgt-item, and when it succeeded and the record's
 * filters (sender, subject, ages) match, the recipients and the alerts that
 * a filter needs, each tested as soon as it is in, then those that only the
 * caller needs. Without filters that is get-mgt-item,
 * get-recipients-by-item-id and get-alerts-by-item-id; with plan.email
 * then get-file into a temporary file. After a call that could not connect
 * no further call is made. An e-mail file out held from before is closed. */
void fetch_item(QmSession *session, int64_t id, ItemFetch *out, const FetchPlan &plan,
                KeepGoing keep_going = {});

#endif
