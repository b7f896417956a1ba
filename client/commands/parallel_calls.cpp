/* The calls of -P N behind an open-ended reorder window: the handing
 * thread writes a call into its slot before it appends the position, a
 * calling thread claims the position, makes the call on its own session
 * and completes it, and the handing thread reads the result after it was
 * delivered, before it releases the slot. gSOAP contexts are never shared:
 * each thread uses only its own session. */
#include "client/commands/parallel_calls.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "client/listing/reorder_window.h"
#include "client/listing/session_threads.h"
#include "protocol/qmsession.h"

namespace {

/* Calls handed over per calling thread: one in flight and one waiting, so
 * that a thread finds its next call when it ends one. */
constexpr size_t SLOTS_PER_THREAD = 2;

struct Slot {
    ParallelCalls::Call call;
    int result = 0;
    SessionReports reports;
};

} // namespace

struct ParallelCalls::State {
    ReorderWindow window;
    std::vector<Slot> slots;
    SessionThreads workers;

    explicit State(size_t slot_count) : window(ReorderWindow::OPEN_ENDED, slot_count), slots(slot_count) {}

    void call_loop(QmSession *session)
    {
        for (int64_t position; (position = window.claim()) >= 0;) {
            Slot &slot = slots[window.slot_of(position)];
            slot.reports = SessionReports{};
            keep_session_reports(&slot.reports);
            slot.result = slot.call(session);
            keep_session_reports(nullptr);
            slot.call = nullptr; /* what it held goes now */
            window.complete(position);
        }
    }
};

ParallelCalls::ParallelCalls(QmSession *session, unsigned threads)
    : state_(std::make_unique<State>(SLOTS_PER_THREAD * std::max(threads, 1u)))
{
    /* Signals stay with the main thread, which holds them. */
    state_->workers.start(session, threads, [this](QmSession *own) { state_->call_loop(own); });
}

ParallelCalls::~ParallelCalls()
{
    stop();
    /* The calls in flight end by themselves; their threads then find no position. */
    state_->workers.join();
}

bool ParallelCalls::started() const
{
    return state_->workers.started();
}

bool ParallelCalls::has_room() const
{
    return state_->window.has_room();
}

bool ParallelCalls::start(Call call)
{
    if (!has_room())
        return false;
    /* The slot of the next position is free: it has been released, and no
     * thread can claim the position before it is appended. */
    std::vector<Slot> &slots = state_->slots;
    Slot &slot = slots[state_->window.slot_of(state_->window.appended())];
    slot.call = std::move(call);
    if (state_->window.append())
        return true;
    slot.call = nullptr;
    return false;
}

std::optional<ParallelCalls::Finished> ParallelCalls::next(bool wait)
{
    ReorderWindow &window = state_->window;
    const int64_t position = wait ? window.next_in_order() : window.try_next_in_order();
    if (position < 0)
        return std::nullopt;
    const Slot &slot = state_->slots[window.slot_of(position)];
    Finished finished = {slot.result, slot.reports};
    window.release();
    return finished;
}

void ParallelCalls::stop()
{
    state_->window.stop_claims();
}
