/* Finding the items that a command would act on now, without any call that
 * changes the quarantine: for the dry run (-n) of delete, reprocess and
 * deliver. The daemon can name an item only by its database ID, so queue IDs
 * and periods are matched against the item records of the whole quarantine,
 * which are loaded once per run. */
#ifndef QZ_CLIENT_ITEM_FINDER_H
#define QZ_CLIENT_ITEM_FINDER_H

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "protocol/qmsession.h"

/* Whether an item quarantined at when lies in the period [start, end) that a
 * date argument gives; a period whose start equals its end is a point in
 * time and holds only that instant. All three as the daemon has them: 32-bit
 * counts of seconds since 1970. */
bool in_period(uint32_t when, uint32_t start, uint32_t end);

class ItemFinder {
  public:
    explicit ItemFinder(QmSession *session) : session_(session) {}

    /* The database ID of the item that id (of kind) names: QM_OK and
     * *item_id, else the failed call's code (QM_NO_SUCH_ITEM when no item
     * has that ID). */
    int find(IdKind kind, const char *id, int64_t *item_id);
    /* Every item's database ID, in the daemon's order: QM_OK (also for an
     * empty quarantine) or the failed call's code. */
    int all(std::vector<int64_t> *ids);
    /* The items quarantined in the period (in_period), in the daemon's
     * order: QM_OK or a failed call's code. */
    int quarantined_in(uint32_t start, uint32_t end, std::vector<int64_t> *ids);

  private:
    /* Loads every item's quarantine time and queue ID once. */
    int load_records();

    struct Record {
        int64_t id;
        bool has_time;
        uint32_t when;
    };
    QmSession *session_;
    bool loaded_ = false;
    std::vector<Record> records_;
    std::unordered_map<std::string, int64_t> by_queue_id_;
};

#endif
