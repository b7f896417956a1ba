/* Finding the items a changing command would act on, for its dry run: by
 * database ID with get-mgt-item, by queue ID or period from the records of
 * every item (get-item-ids, then get-mgt-item for each). */
#include "client/commands/item_finder.h"

#include <cstdlib>
#include <memory>

#include "util/qzutil.h"

namespace {

struct FreeDeleter {
    void operator()(void *memory) const { free(memory); }
};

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
    if (result != QM_OK)
        return result;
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
    for (const int64_t id : ids) {
        session_reset_item(session_);
        if (load_item(session_, id) != QM_OK) {
            /* An item gone meanwhile is passed over, as the listing does;
             * a daemon that is gone ends the search. */
            if (session_connect_errno(session_) != 0)
                return QM_IPC_ERROR;
            continue;
        }
        const ItemRecord *item = session_->item;
        records_.push_back({id, item->has_timestamp, item->timestamp});
        if (item->queue_id)
            by_queue_id_.emplace(item->queue_id, id);
    }
    loaded_ = true;
    return QM_OK;
}
