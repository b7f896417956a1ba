/* The reorder window of the parallel listing: one lock, and a condition for
 * each side (the fetching threads, the printer), announced only when a
 * change may let that side go on; a thread that claims passes the news on
 * while more can be claimed. It counts the bytes its complete items hold
 * and the positions in flight. */
#include "client/listing/reorder_window.h"

#include <algorithm>

namespace {

/* What a position in flight is counted as: this many times the largest
 * recent size. */
constexpr size_t IN_FLIGHT_FACTOR = 2;

} // namespace

ReorderWindow::ReorderWindow(int64_t count, size_t size, size_t byte_budget)
    : size_(std::max<size_t>(size, 1)), byte_budget_(byte_budget), end_(std::max<int64_t>(count, 0)),
      open_(count == OPEN_ENDED), completed_(size_, -1), bytes_(size_, 0)
{
}

/* The next position to hand out; -1 for none left, -2 while the window is
 * full, its bytes are spent, or an open-ended window waits for its next
 * position. */
int64_t ReorderWindow::claimable_locked() const
{
    if (closed_)
        return -1;
    if (next_claim_ >= end_)
        return open_ ? -2 : -1;
    if (next_claim_ >= released_ + static_cast<int64_t>(size_))
        return -2;
    if (!bytes_allow_claim_locked())
        return -2;
    return next_claim_;
}

/* Whether one more position in flight keeps the bytes within the budget:
 * those held, and the largest recent size for each position in flight. */
bool ReorderWindow::bytes_allow_claim_locked() const
{
    if (byte_budget_ == SIZE_MAX)
        return true; /* no budget */
    if (next_claim_ == released_)
        return true; /* nothing ahead of the printer: one position always goes out */
    if (largest_recent_ < 0)
        return false; /* no size known yet: the first position goes out alone */
    if (held_bytes_ >= byte_budget_)
        return false;
    /* While a position is decoded, the reply's text and the record's copy
     * of it are both in memory. */
    const size_t reserved = static_cast<size_t>(largest_recent_) * IN_FLIGHT_FACTOR;
    if (reserved == 0)
        return true;
    return static_cast<size_t>(in_flight_ + 1) <= (byte_budget_ - held_bytes_) / reserved;
}

/* The next position for the printer; -1 for none left, -2 while it is not complete. */
int64_t ReorderWindow::deliverable_locked() const
{
    if (closed_ || next_deliver_ >= end_)
        return -1;
    if (next_deliver_ >= next_claim_ || completed_[slot_of(next_deliver_)] != next_deliver_)
        return -2;
    return next_deliver_;
}

int64_t ReorderWindow::try_claim()
{
    std::lock_guard<std::mutex> guard(lock_);
    const int64_t position = claimable_locked();
    if (position >= 0) {
        ++next_claim_;
        ++in_flight_;
    }
    return position;
}

int64_t ReorderWindow::claim()
{
    int64_t next = -2;
    int64_t position = -1;
    {
        std::unique_lock<std::mutex> guard(lock_);
        claimable_.wait(guard, [this] { return claimable_locked() != -2; });
        position = claimable_locked();
        if (position >= 0) {
            ++next_claim_;
            ++in_flight_;
        }
        next = claimable_locked();
    }
    /* More to claim wakes one more claimer; the end wakes every claimer that
     * waits for a slot, since none will be freed for it. */
    if (next == -1)
        claimable_.notify_all();
    else if (next >= 0)
        claimable_.notify_one();
    return position;
}

/* Tells each side that may go on now; called after a change, without the lock. */
void ReorderWindow::announce(bool printer, bool claimers)
{
    if (printer)
        deliverable_.notify_one();
    if (claimers)
        claimable_.notify_one();
}

bool ReorderWindow::claimers_may_go_on_locked() const
{
    return claimable_locked() >= 0;
}

void ReorderWindow::complete(int64_t position, size_t bytes)
{
    bool printer = false;
    bool claimers = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        const size_t slot = slot_of(position);
        if (position < 0 || position >= next_claim_ || completed_[slot] == position)
            return;
        completed_[slot] = position;
        bytes_[slot] = bytes;
        --in_flight_;
        held_bytes_ += bytes;
        /* The recent sizes: those of the positions the slots hold now. */
        largest_recent_ = 0;
        for (size_t i = 0; i < size_; ++i)
            if (completed_[i] >= 0)
                largest_recent_ = std::max<int64_t>(largest_recent_, static_cast<int64_t>(bytes_[i]));
        printer = position == next_deliver_;
        claimers = claimers_may_go_on_locked(); /* the bytes in flight changed */
    }
    announce(printer, claimers);
}

bool ReorderWindow::wanted(int64_t position) const
{
    std::lock_guard<std::mutex> guard(lock_);
    return !closed_ && position < end_;
}

void ReorderWindow::end_after(int64_t position)
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        end_ = std::min(end_, position + 1);
    }
    claimable_.notify_all();
    deliverable_.notify_all();
}

int64_t ReorderWindow::try_next_in_order()
{
    std::lock_guard<std::mutex> guard(lock_);
    const int64_t position = deliverable_locked();
    if (position >= 0)
        ++next_deliver_;
    return position;
}

int64_t ReorderWindow::next_in_order()
{
    std::unique_lock<std::mutex> guard(lock_);
    deliverable_.wait(guard, [this] { return deliverable_locked() != -2; });
    const int64_t position = deliverable_locked();
    if (position >= 0)
        ++next_deliver_;
    return position;
}

void ReorderWindow::release()
{
    bool claimers = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (; released_ < next_deliver_; ++released_)
            held_bytes_ -= bytes_[slot_of(released_)];
        claimers = claimers_may_go_on_locked();
    }
    announce(false, claimers);
}

size_t ReorderWindow::held_bytes() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return held_bytes_;
}

void ReorderWindow::close()
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        closed_ = true;
    }
    claimable_.notify_all();
    deliverable_.notify_all();
}

bool ReorderWindow::has_room() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return end_ < released_ + static_cast<int64_t>(size_);
}

int64_t ReorderWindow::appended() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return end_;
}

bool ReorderWindow::append()
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!open_ || closed_ || end_ >= released_ + static_cast<int64_t>(size_))
            return false;
        ++end_;
    }
    claimable_.notify_one();
    return true;
}

void ReorderWindow::stop_claims()
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        open_ = false;
        end_ = std::min(end_, next_claim_);
    }
    claimable_.notify_all();
    deliverable_.notify_all();
}
