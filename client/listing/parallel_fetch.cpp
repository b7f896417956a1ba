/* The parallel fetch of a listing: fetching threads with sessions of their
 * own in front of a reorder window, the printer behind it. gSOAP contexts
 * are never shared: each thread uses only its own session. */
#include "client/listing/parallel_fetch.h"

#include <malloc.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

#include "client/listing/reorder_window.h"
#include "client/listing/session_threads.h"
#include "protocol/qmsession.h"

namespace {

/* Items held per fetching thread: enough that a slow answer does not stall
 * the others, few enough that memory stays bounded. */
constexpr size_t SLOTS_PER_THREAD = 2;
/* The bytes of decoded items ahead of the printer, whatever the number of
 * threads and the items' sizes (a single larger item is fetched alone). */
constexpr size_t WINDOW_BYTES = 32 * 1024 * 1024;
/* Blocks from this size on are mappings of their own (glibc's default). */
constexpr int LARGE_BLOCK_BYTES = 128 * 1024;

size_t text_bytes(const char *text)
{
    return text != nullptr ? strlen(text) + 1 : 0;
}

/* The memory that a decoded item record holds: the record, its texts, and
 * the nodes and texts of its recipients and alerts. */
size_t record_bytes(const ItemRecord *record)
{
    if (record == nullptr)
        return 0;
    size_t bytes = sizeof *record;
    for (const char *text :
         {record->queue_id, record->sender, record->header_to, record->subject, record->header_date,
          record->header_from, record->message_id, record->quarantine_file_name})
        bytes += text_bytes(text);
    for (const PtrListNode *node = record->recipients; node != nullptr; node = node->next)
        bytes += sizeof *node + text_bytes(static_cast<const char *>(node->data));
    for (const PtrListNode *node = record->alerts; node != nullptr; node = node->next) {
        const auto *alert = static_cast<const AlertRecord *>(node->data);
        bytes += sizeof *node + sizeof *alert;
        if (alert != nullptr)
            bytes += text_bytes(alert->first_text) + text_bytes(alert->second_text);
    }
    return bytes;
}

/* The quarantine time and the versions of an item whose reply lacked them
 * are those of the item before it, as one record reused for every item
 * keeps them; the fetching threads' records carry them over here. */
struct CarriedValues {
    uint32_t timestamp = 0;
    Version4 qze_version{};
    Version4 vdf_version{};
    bool any = false;

    void apply(ItemRecord *record)
    {
        if (any) {
            if (!record->has_timestamp)
                record->timestamp = timestamp;
            if (!record->has_qze_version)
                record->qze_version = qze_version;
            if (!record->has_vdf_version)
                record->vdf_version = vdf_version;
        }
        timestamp = record->timestamp;
        qze_version = record->qze_version;
        vdf_version = record->vdf_version;
        any = true;
    }
};

} // namespace

struct ParallelFetch::State {
    const int64_t *ids;
    FetchPlan plan;
    ReorderWindow window;
    std::vector<FetchedItem> slots;
    SessionThreads workers;
    CarriedValues carried;
    bool ended = false;     /* the last item delivered ended the listing */
    int64_t delivered = -1; /* the position next() gave last */

    State(const int64_t *ids_, int64_t count, const FetchPlan &plan_, size_t slot_count)
        : ids(ids_), plan(plan_), window(count, slot_count, WINDOW_BYTES), slots(slot_count)
    {
    }

    static bool wanted(const void *context, int64_t position)
    {
        return static_cast<const ReorderWindow *>(context)->wanted(position);
    }

    void fetch_loop(QmSession *session)
    {
        for (int64_t position; (position = window.claim()) >= 0;) {
            FetchedItem &slot = slots[window.slot_of(position)];
            slot.reports = SessionReports{};
            keep_session_reports(&slot.reports);
            /* The session fills the slot's record: swap it in for the call. */
            std::swap(session->item, slot.record);
            fetch_item(session, ids[position], &slot.fetch, plan, KeepGoing{wanted, &window, position});
            std::swap(session->item, slot.record);
            keep_session_reports(nullptr);
            if (slot.fetch.daemon_gone)
                window.end_after(position);
            /* An e-mail waits on disk, not in memory, but as many bytes:
             * the window's budget keeps large ones to one at a time. */
            window.complete(position, record_bytes(slot.record) + static_cast<size_t>(slot.fetch.email.size));
        }
    }
};

ParallelFetch::ParallelFetch(QmSession *session, const int64_t *ids, int64_t count, const FetchPlan &plan,
                             unsigned threads)
{
    /* Large texts come and go in every thread: glibc would raise its mmap
     * threshold after the first of them is freed and keep the next ones in
     * per-thread arenas, whose freed memory stays with the process. A fixed
     * threshold keeps large blocks as mappings, returned when freed. */
    mallopt(M_MMAP_THRESHOLD, LARGE_BLOCK_BYTES);
    const size_t slot_count = SLOTS_PER_THREAD * std::max(threads, 1u);
    state_ = std::make_unique<State>(ids, count, plan, slot_count);
    for (FetchedItem &slot : state_->slots) {
        slot = FetchedItem{};
        slot.record = session_item_record_new();
        if (slot.record == nullptr)
            return;
    }
    /* Signals stay with the main thread, which may hold them (an action
     * on an item found while the fetch goes on). */
    state_->workers.start(session, threads, [this](QmSession *own) { state_->fetch_loop(own); });
}

ParallelFetch::~ParallelFetch()
{
    stop();
    state_->workers.join();
    for (FetchedItem &slot : state_->slots) {
        release_email(&slot.fetch);
        session_item_record_free(slot.record);
    }
}

bool ParallelFetch::started() const
{
    return state_->workers.started();
}

const FetchedItem *ParallelFetch::next()
{
    if (state_->ended)
        return nullptr;
    const int64_t position = state_->window.next_in_order();
    if (position < 0)
        return nullptr;
    FetchedItem &item = state_->slots[state_->window.slot_of(position)];
    state_->delivered = position;
    state_->ended = item.fetch.daemon_gone || item.fetch.abandoned;
    state_->carried.apply(item.record);
    return &item;
}

void ParallelFetch::release()
{
    /* The item's memory goes with it: a slot waiting for its next position
     * holds nothing (the carried values are the printer's). */
    const int64_t position = state_->delivered;
    if (position >= 0) {
        FetchedItem &item = state_->slots[state_->window.slot_of(position)];
        release_email(&item.fetch);
        if (ItemRecord *empty = session_item_record_new()) {
            session_item_record_free(item.record);
            item.record = empty;
        }
    }
    state_->window.release();
}

void ParallelFetch::stop()
{
    state_->window.close();
}
