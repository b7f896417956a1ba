/* The order of a parallel listing: positions 0 .. count-1 are handed out to
 * the fetching threads in order, never more than `size` beyond the first one
 * not yet shown, and come back to the one printing thread in order, each as
 * soon as it and every position before it are complete. Position p uses slot
 * p % size, which is free again once p has been released.
 *
 * The window also holds its items' bytes to a budget: a position is handed
 * out only while the bytes of the complete positions not yet released, and
 * for each position in flight twice the largest size among the recent ones
 * (a reply being decoded and its copy), stay within it. The first position goes out alone (no size is known
 * before it), and a position is always handed out when nothing is ahead of the printer, so an item larger
 * than the budget is still fetched and shown, alone.
 *
 * An open-ended window (count OPEN_ENDED) starts with no position: the
 * thread that takes them back adds them one by one (append) as its work
 * arrives, and the claimers wait for the next one; stop_claims ends it with
 * the positions claimed so far. */
#ifndef QZ_CLIENT_REORDER_WINDOW_H
#define QZ_CLIENT_REORDER_WINDOW_H

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

class ReorderWindow {
  public:
    /* The count of an open-ended window. */
    static constexpr int64_t OPEN_ENDED = -1;

    /* byte_budget: the bytes of items held ahead of the printer (see above). */
    ReorderWindow(int64_t count, size_t size, size_t byte_budget = SIZE_MAX);

    /* Fetching threads. The next position to fetch; waits while the window
     * is full or its bytes are spent. -1 when every position is handed out,
     * or after close. */
    int64_t claim();
    /* As claim, but -2 instead of waiting. */
    int64_t try_claim();
    /* Position is complete (fetched or abandoned); its slot holds it, and
     * bytes of memory until it is released. */
    void complete(int64_t position, size_t bytes = 0);
    /* Whether position is still to be fetched: not closed, and not beyond
     * the end set by end_after. */
    bool wanted(int64_t position) const;
    /* No position after this one is handed out or delivered: the listing
     * ends here (the daemon has gone). */
    void end_after(int64_t position);

    /* The printing thread. The next position in order once it is complete;
     * waits for it. -1 when all are delivered, or after close. */
    int64_t next_in_order();
    /* As next_in_order, but -2 instead of waiting. */
    int64_t try_next_in_order();
    /* The position delivered last has been shown: its slot is free. */
    void release();

    /* Ends the work: nothing more is handed out or delivered. */
    void close();

    /* An open-ended window. Whether one more position fits: it would lie
     * less than size beyond the first one not yet released. */
    bool has_room() const;
    /* The next position append adds (the count of positions so far). */
    int64_t appended() const;
    /* Adds the next position for the claimers; false (nothing added) when
     * it does not fit, after stop_claims or close, or for a window that is
     * not open-ended. */
    bool append();
    /* No position that has not been claimed yet is ever handed out: those
     * claimed so far are the last ones, and are delivered as they complete.
     * Also for a window of a fixed count. */
    void stop_claims();

    size_t slot_of(int64_t position) const { return static_cast<size_t>(position) % size_; }

    /* Bytes of the complete positions not yet released. */
    size_t held_bytes() const;

  private:
    int64_t claimable_locked() const;
    int64_t deliverable_locked() const;
    bool bytes_allow_claim_locked() const;
    bool claimers_may_go_on_locked() const;
    void announce(bool printer, bool claimers);

    const size_t size_;
    const size_t byte_budget_;
    mutable std::mutex lock_;
    std::condition_variable claimable_;   /* the fetching threads wait here */
    std::condition_variable deliverable_; /* the printer waits here */
    int64_t end_;                         /* positions from here on are never handed out */
    int64_t next_claim_ = 0;              /* the next position to hand out */
    int64_t next_deliver_ = 0;            /* the next position to give the printer */
    int64_t released_ = 0;                /* positions before this one are shown and their slots free */
    bool closed_ = false;
    bool open_ = false;              /* positions are still appended */
    int64_t in_flight_ = 0;          /* handed out and not yet complete */
    size_t held_bytes_ = 0;          /* of the complete positions not yet released */
    int64_t largest_recent_ = -1;    /* the largest bytes among the slots' positions; -1 before any */
    std::vector<int64_t> completed_; /* per slot: the position completed in it, or -1 */
    std::vector<size_t> bytes_;      /* per slot: the bytes of that position (kept after its release) */
};

#endif
