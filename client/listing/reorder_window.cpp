/* The reorder window of the parallel listing: one lock, one condition that
 * every change announces; the fetching threads and the printer wait on it. */
#include "client/listing/reorder_window.h"

#include <algorithm>

ReorderWindow::ReorderWindow(int64_t count, size_t size)
    : size_(std::max<size_t>(size, 1)), end_(std::max<int64_t>(count, 0)), completed_(size_, -1)
{
}

/* The next position to hand out; -1 for none left, -2 while the window is full. */
int64_t ReorderWindow::claimable_locked() const
{
    if (closed_ || next_claim_ >= end_)
        return -1;
    if (next_claim_ >= released_ + static_cast<int64_t>(size_))
        return -2;
    return next_claim_;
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
    if (position >= 0)
        ++next_claim_;
    return position;
}

int64_t ReorderWindow::claim()
{
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait(guard, [this] { return claimable_locked() != -2; });
    const int64_t position = claimable_locked();
    if (position >= 0)
        ++next_claim_;
    return position;
}

void ReorderWindow::complete(int64_t position)
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (position < 0 || position >= next_claim_)
            return;
        completed_[slot_of(position)] = position;
    }
    changed_.notify_all();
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
    changed_.notify_all();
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
    changed_.wait(guard, [this] { return deliverable_locked() != -2; });
    const int64_t position = deliverable_locked();
    if (position >= 0)
        ++next_deliver_;
    return position;
}

void ReorderWindow::release()
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (released_ < next_deliver_)
            released_ = next_deliver_;
    }
    changed_.notify_all();
}

void ReorderWindow::close()
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        closed_ = true;
    }
    changed_.notify_all();
}
