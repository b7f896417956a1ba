/* Fetching one item of a listing: get-mgt-item, then its recipients and its
 * alerts, each call over a connection of its own, with the stops the listing
 * makes. The same for one session in the main thread and for the sessions of
 * the parallel fetch. */
#ifndef QZ_CLIENT_ITEM_FETCH_H
#define QZ_CLIENT_ITEM_FETCH_H

#include <cstdint>

struct QmSession;

/* How the calls for one item ended; the record itself is the session's. */
struct ItemFetch {
    int64_t id = 0;
    int item_result = 0; /* result of get-mgt-item */
    bool recipients_ok = false;
    bool alerts_ok = false;
    bool daemon_gone = false; /* a call could not connect: the listing ends at this item */
    bool abandoned = false;   /* keep_going said no before all calls were made */
};

/* Asked before each call; false abandons the item. */
struct KeepGoing {
    bool (*ask)(const void *context, int64_t position) = nullptr;
    const void *context = nullptr;
    int64_t position = 0;
    bool operator()() const { return ask == nullptr || ask(context, position); }
};

/* Empties the session's item record and makes the item's calls into it:
 * get-mgt-item; when it succeeded, get-recipients-by-item-id and
 * get-alerts-by-item-id. After a call that could not connect no further
 * call is made. */
void fetch_item(QmSession *session, int64_t id, ItemFetch *out, KeepGoing keep_going = {});

#endif
