/* Finding the items that a command would act on now, without any call that
 * changes the quarantine: for the dry run (-n) of delete, reprocess and
 * deliver. The daemon can name an item only by its database ID, so queue IDs
 * and periods are matched against the item records of the whole quarantine,
 * which are loaded once per run, with up to -P calls in flight. A daemon
 * that cannot be reached during the lookups ends them: nothing found is
 * trusted then. */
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
    /* parallel: calls in flight while the records are loaded (0 and 1: one
     * at a time). */
    ItemFinder(QmSession *session, unsigned parallel) : session_(session), parallel_(parallel) {}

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

    /* Whether a lookup failed because the daemon could not be reached (the
     * session has reported it): the lookups' results are then incomplete. */
    bool daemon_lost() const { return daemon_lost_; }

    /* The items whose record the daemon failed to give for another reason
     * than "no such item" while the records were loaded (database ID and
     * result): nobody knows what they are, so the lookups could not match
     * them. */
    struct Unreadable {
        int64_t id;
        int result;
    };
    const std::vector<Unreadable> &unreadable() const { return unreadable_; }

    /* One item's record as the lookups need it. */
    struct Record {
        int64_t id = 0;
        bool present = false; /* get-mgt-item answered; an item gone meanwhile is not */
        int failure = 0;      /* get-mgt-item's result when it did not answer */
        bool has_time = false;
        uint32_t when = 0;
        bool has_queue_id = false;
        std::string queue_id;
    };

  private:
    /* Loads every item's quarantine time and queue ID once. */
    int load_records();
    /* Loads the records of ids into records, one call at a time or with
     * parallel_ calls in flight: QM_OK, or QM_IPC_ERROR when the daemon
     * could not be reached. */
    int load_one_by_one(const std::vector<int64_t> &ids, std::vector<Record> &records);
    int load_in_parallel(const std::vector<int64_t> &ids, std::vector<Record> &records);

    QmSession *session_;
    unsigned parallel_;
    bool daemon_lost_ = false;
    bool loaded_ = false;
    std::vector<Record> records_;
    std::vector<Unreadable> unreadable_;
    std::unordered_map<std::string, int64_t> by_queue_id_;
};

#endif
