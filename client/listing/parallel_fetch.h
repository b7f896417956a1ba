/* The parallel fetch of a listing (-P N): N threads, each with a session of
 * its own (one runtime context per call in flight), fetch the items of the
 * ID list ahead of the printer, one call at a time each, over connections
 * of their own. The printer takes the items back in the list's order from a
 * bounded reorder window: at most two items per thread, and 32 MiB of
 * decoded items ahead of the printer whatever the number of threads (an
 * item larger than that is fetched and shown alone). What a
 * thread's session would have reported (a connection that failed, a peer
 * that was refused) is kept with the item and reported by the printer at
 * the item's place. */
#ifndef QZ_CLIENT_PARALLEL_FETCH_H
#define QZ_CLIENT_PARALLEL_FETCH_H

#include <cstdint>
#include <memory>
#include <sys/types.h>

#include "client/listing/item_fetch.h"
#include "client/listing/session_reports.h"

struct QmSession;
struct ItemRecord;

/* A complete item as the printer gets it. */
struct FetchedItem {
    ItemFetch fetch;
    ItemRecord *record;
    SessionReports reports; /* what its calls would have reported */
};

class ParallelFetch {
  public:
    /* Starts up to threads fetching threads, each with a session cloned from
     * session, each item fetched as plan says; started() is false when none
     * could be made. ids and plan's selection must live until the fetch has
     * ended. */
    ParallelFetch(QmSession *session, const int64_t *ids, int64_t count, const FetchPlan &plan,
                  unsigned threads);
    /* Stops the work and waits for the threads. */
    ~ParallelFetch();
    ParallelFetch(const ParallelFetch &) = delete;
    ParallelFetch &operator=(const ParallelFetch &) = delete;

    bool started() const;
    /* The next item in the list's order once it is complete; null at the
     * end of the list, after stop, or after an item that ended the listing
     * because the daemon has gone. Valid until release(). */
    const FetchedItem *next();
    /* The item from next() has been shown; its memory is freed. */
    void release();
    /* No further call is started; the calls in flight end by themselves. */
    void stop();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

#endif
