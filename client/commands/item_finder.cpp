/* Finding the items a changing command would act on, for its dry run: by
 * database ID with get-mgt-item, by queue ID or period from the records of
 * every item (get-item-ids, then get-mgt-item for each, with up to -P calls
 * in flight on sessions of their own). */
#include "client/commands/item_finder.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "util/qzutil.h"

namespace {

struct FreeDeleter {
    void operator()(void *memory) const { free(memory); }
};

struct SessionDeleter {
    void operator()(QmSession *session) const { session_destroy(session); }
};
using OwnedSession = std::unique_ptr<QmSession, SessionDeleter>;

/* What the session of a loading thread would have reported for one item's
 * call: it is reported afterwards, in the items' order, as one call at a
 * time would have reported it. */
struct KeptReport {
    bool peer_refused;
    int errnum;
    uid_t peer_uid;
    uid_t expected_uid;
    const char *socket_path;
};

/* Where the calling thread's session reports land: the item being loaded. */
thread_local std::optional<KeptReport> *reporting_slot = nullptr;

void keep_connect_failure(const char *socket_path, int errnum)
{
    if (reporting_slot != nullptr)
        *reporting_slot = KeptReport{false, errnum, 0, 0, socket_path};
}

void keep_peer_refusal(const char *socket_path, uid_t peer_uid, uid_t expected_uid)
{
    if (reporting_slot != nullptr)
        *reporting_slot = KeptReport{true, 0, peer_uid, expected_uid, socket_path};
}

/* Copies what the lookups need of the session's record. */
void take_record(const QmSession *session, int64_t id, ItemFinder::Record *record)
{
    const ItemRecord *item = session->item;
    record->id = id;
    record->present = true;
    record->has_time = item->has_timestamp;
    record->when = item->timestamp;
    record->has_queue_id = item->queue_id != nullptr;
    if (item->queue_id)
        record->queue_id = item->queue_id;
}

/* An item whose get-mgt-item failed (not for a daemon that is gone). */
void take_failure(int64_t id, int result, ItemFinder::Record *record)
{
    record->id = id;
    record->present = false;
    record->failure = result;
}

} // namespace

bool in_period(uint32_t when, uint32_t start, uint32_t end)
{
    if (start == end)
        return when == start;
    return when >= start && when < end;
}

int ItemFinder::find(IdKind kind, const char *id, int64_t *item_id)
{
    if (kind == DATABASE_ID) {
        int64_t value = 0;
        if (parse_int64(id, &value) != 0)
            return QM_BAD_PARAMETER;
        session_reset_item(session_);
        const int result = load_item(session_, value);
        if (result == QM_OK)
            *item_id = value;
        else if (session_connect_errno(session_) != 0)
            daemon_lost_ = true;
        return result;
    }
    if (const int result = load_records(); result != QM_OK)
        return result;
    const auto found = by_queue_id_.find(id);
    if (found == by_queue_id_.end())
        return QM_NO_SUCH_ITEM;
    *item_id = found->second;
    return QM_OK;
}

int ItemFinder::all(std::vector<int64_t> *ids)
{
    ItemIdArray listed = {0, nullptr};
    const int result = list_item_ids(session_, &listed);
    const std::unique_ptr<int64_t, FreeDeleter> owned(listed.ids);
    if (result == QM_NO_ITEMS)
        return QM_OK;
    if (result != QM_OK) {
        daemon_lost_ = session_connect_errno(session_) != 0;
        return result;
    }
    ids->assign(listed.ids, listed.ids + listed.count);
    return QM_OK;
}

int ItemFinder::quarantined_in(uint32_t start, uint32_t end, std::vector<int64_t> *ids)
{
    if (const int result = load_records(); result != QM_OK)
        return result;
    for (const Record &record : records_) {
        if (record.has_time && in_period(record.when, start, end))
            ids->push_back(record.id);
    }
    return QM_OK;
}

int ItemFinder::load_records()
{
    if (loaded_)
        return QM_OK;
    std::vector<int64_t> ids;
    if (const int result = all(&ids); result != QM_OK)
        return result;
    std::vector<Record> loaded(ids.size());
    const int result =
        parallel_ > 1 && ids.size() > 1 ? load_in_parallel(ids, loaded) : load_one_by_one(ids, loaded);
    if (result != QM_OK) {
        daemon_lost_ = true;
        return result;
    }
    /* An item gone meanwhile is passed over, as the listing does; one that
     * could not be read is noted. */
    for (Record &record : loaded) {
        if (!record.present && record.failure != 0 && record.failure != QM_NO_SUCH_ITEM)
            unreadable_.push_back(Unreadable{record.id, record.failure});
        if (!record.present)
            continue;
        if (record.has_queue_id)
            by_queue_id_.emplace(record.queue_id, record.id);
        records_.push_back(std::move(record));
    }
    loaded_ = true;
    return QM_OK;
}

int ItemFinder::load_one_by_one(const std::vector<int64_t> &ids, std::vector<Record> &records)
{
    for (size_t i = 0; i < ids.size(); ++i) {
        session_reset_item(session_);
        const int result = load_item(session_, ids[i]);
        if (result == QM_OK)
            take_record(session_, ids[i], &records[i]);
        else if (session_connect_errno(session_) != 0)
            return QM_IPC_ERROR; /* a daemon that is gone ends the lookups */
        else
            take_failure(ids[i], result, &records[i]);
    }
    return QM_OK;
}

int ItemFinder::load_in_parallel(const std::vector<int64_t> &ids, std::vector<Record> &records)
{
    QmEvents events = session_->events;
    events.connect_failed = keep_connect_failure;
    events.peer_refused = keep_peer_refusal;
    std::vector<OwnedSession> sessions;
    for (unsigned i = 0; i < std::min<size_t>(parallel_, ids.size()); ++i) {
        OwnedSession clone(session_clone(session_, &events));
        if (!clone)
            break;
        sessions.push_back(std::move(clone));
    }
    if (sessions.empty())
        return load_one_by_one(ids, records);

    std::vector<std::optional<KeptReport>> reports(ids.size());
    std::atomic<size_t> next{0};
    std::atomic<size_t> lost_at{ids.size()}; /* the first item whose call found the daemon gone */
    auto load = [&](QmSession *session) {
        for (size_t i; (i = next++) < ids.size() && i < lost_at.load();) {
            reporting_slot = &reports[i];
            session_reset_item(session);
            const int result = load_item(session, ids[i]);
            reporting_slot = nullptr;
            if (result == QM_OK) {
                take_record(session, ids[i], &records[i]);
            } else if (session_connect_errno(session) != 0) {
                size_t earlier = lost_at.load();
                while (i < earlier && !lost_at.compare_exchange_weak(earlier, i)) {
                }
            } else {
                take_failure(ids[i], result, &records[i]);
            }
        }
    };
    std::vector<std::thread> threads;
    for (size_t i = 1; i < sessions.size(); ++i) {
        try {
            threads.emplace_back(load, sessions[i].get());
        } catch (const std::system_error &) {
            break; /* the threads that started, and this one, do the work */
        }
    }
    load(sessions[0].get());
    for (std::thread &thread : threads)
        thread.join();

    /* What one call at a time would have reported, up to the item that
     * found the daemon gone. */
    const size_t last = lost_at.load();
    for (size_t i = 0; i < ids.size() && i <= last; ++i) {
        if (!reports[i])
            continue;
        const KeptReport &report = *reports[i];
        if (report.peer_refused && session_->events.peer_refused != nullptr)
            session_->events.peer_refused(report.socket_path, report.peer_uid, report.expected_uid);
        else if (!report.peer_refused && session_->events.connect_failed != nullptr)
            session_->events.connect_failed(report.socket_path, report.errnum);
    }
    return last < ids.size() ? QM_IPC_ERROR : QM_OK;
}
