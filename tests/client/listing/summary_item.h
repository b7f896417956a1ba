// An item of the summary tests as the session would have loaded it: the
// record with its recipients and alerts pushed at the front of their lists,
// as the session pushes what it receives.
#ifndef QZ_TESTS_CLIENT_LISTING_SUMMARY_ITEM_H
#define QZ_TESTS_CLIENT_LISTING_SUMMARY_ITEM_H

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

#include "client/listing/summary.h"
#include "protocol/qmsession.h"
#include "util/qzutil.h"

struct TestItem {
    std::optional<uint32_t> time;
    const char *sender = nullptr;
    std::vector<const char *> recipients = {};
    std::vector<std::pair<const char *, const char *>> alerts = {}; // name, type
};

/* The record of one test item; its lists hold the item's texts, not copies. */
class LoadedItem {
  public:
    explicit LoadedItem(const TestItem &item)
    {
        record_.has_timestamp = item.time.has_value();
        record_.timestamp = item.time.value_or(0);
        record_.sender = const_cast<char *>(item.sender);
        for (const char *address : item.recipients) {
            ptr_list_push_front(&record_.recipients, const_cast<char *>(address));
            ++record_.recipient_count;
        }
        alerts_.reserve(item.alerts.size());
        for (const auto &[name, type] : item.alerts) {
            alerts_.push_back({const_cast<char *>(name), const_cast<char *>(type), 1});
            ptr_list_push_front(&record_.alerts, &alerts_.back());
            ++record_.alert_count;
        }
    }
    ~LoadedItem()
    {
        while (record_.recipients)
            ptr_list_remove(&record_.recipients, record_.recipients);
        while (record_.alerts)
            ptr_list_remove(&record_.alerts, record_.alerts);
    }
    LoadedItem(const LoadedItem &) = delete;
    LoadedItem &operator=(const LoadedItem &) = delete;

    const ItemRecord &record() const { return record_; }

  private:
    ItemRecord record_{};
    std::vector<AlertRecord> alerts_;
};

/* Adds every item to summary, one after the other. */
inline void add_items(Summary &summary, std::initializer_list<TestItem> items)
{
    for (const TestItem &item : items) {
        const LoadedItem loaded(item);
        summary.add(loaded.record());
    }
}

#endif
