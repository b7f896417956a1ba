/* The summary of the quarantine: items grouped by one key (the alert's name
 * or type, the sender or its domain, the recipients' domains, the day of
 * quarantine), and per group the number of items, their ages in five
 * buckets against one "now", the oldest and the newest quarantine time. One
 * pass over the items; only the groups' counters are kept, never an item
 * (with --top also one counter per set of groups that items fell in). */
#ifndef QZ_CLIENT_SUMMARY_H
#define QZ_CLIENT_SUMMARY_H

#include <array>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "client/core/selection.h"

struct ItemRecord;

/* What summary groups by (--by). */
enum class SummaryKey { ALERT, ALERT_TYPE, SENDER, SENDER_DOMAIN, RECIPIENT_DOMAIN, DAY };

/* The key named as --by takes it ("alert", "sender-domain", ...); empty for any other text. */
std::optional<SummaryKey> parse_summary_key(const char *text);
/* The name --by takes for key. */
const char *summary_key_name(SummaryKey key);
/* The name of key as a Prometheus label: its --by name with '-' as '_'. */
const char *summary_key_label(SummaryKey key);

/* The parts of an item that grouping by key needs besides its record. */
ItemParts summary_parts(SummaryKey key);

/* The key of items that lack the field grouped by. */
constexpr std::string_view MISSING_KEY = "-";
/* The key of the row that --top gives the items of the groups not shown, in
 * every layout but the table (whose text comes from the catalog). */
constexpr std::string_view OTHERS_KEY = "(others)";

/* The age buckets: at most 1 hour, 1 day, 7 days, 30 days old, and older. */
enum AgeBucket { AGE_HOUR, AGE_DAY, AGE_WEEK, AGE_MONTH, AGE_OLDER, AGE_BUCKETS };
/* The bucket of an item quarantined at when against now; a time after now is at most an hour old. */
AgeBucket age_bucket(int64_t when, int64_t now);
/* The bucket's name in every layout: "1h", "1d", "7d", "30d", "older". */
const char *age_bucket_name(AgeBucket bucket);

/* The counters of one group, or of all items. */
struct SummaryCounts {
    int64_t items = 0;
    std::array<int64_t, AGE_BUCKETS> ages{};
    uint32_t oldest = 0; /* both valid when timed is true */
    uint32_t newest = 0;
    bool timed = false; /* some item of the group had a quarantine time */
};

/* A group as the layouts show it. */
struct SummaryGroup {
    const std::string *key;
    const SummaryCounts *counts;
};

class Summary {
  public:
    /* top: how many groups are shown (--top), the items of the others in one
     * row; 0: every group. */
    Summary(SummaryKey key, int64_t now, unsigned top = 0);

    SummaryKey key() const { return key_; }
    int64_t now() const { return now_; }
    unsigned top() const { return top_; }

    /* Counts one item: once in each of its groups, once in the total. The
     * caller hands over only items whose parts summary_parts names were
     * loaded. An item without a quarantine time counts as older than 30
     * days and in the day group "-". Throws std::bad_alloc when memory is
     * short. */
    void add(const ItemRecord &item);

    const SummaryCounts &total() const { return total_; }
    /* The groups shown: most items first, then by key (byte order); by day
     * the days in their order, the oldest first ("-" last). With top only
     * the first top of them by items (a group keyed OTHERS_KEY is never
     * shown: it belongs to the others), in that order. Valid until the next
     * add. */
    std::vector<SummaryGroup> groups() const;
    /* With top: the items of every group not shown, each item once however
     * many of those groups it is in (none: zero items); without top empty. */
    std::optional<SummaryCounts> others() const;

  private:
    struct Group {
        SummaryCounts counts;
        uint64_t last_item = 0; /* the item last counted here: an item counts once per group */
        uint32_t index = 0;     /* in the order the groups were met */
    };
    using GroupEntry = std::pair<const std::string, Group>;

    void count_groups(const ItemRecord &item);
    void count_in_group(const std::string &key, const ItemRecord &item);
    void count_key(std::string_view raw, bool domain, const ItemRecord &item);
    void count_day(const ItemRecord &item);
    /* The entries of groups(), in its order. */
    std::vector<const GroupEntry *> shown() const;

    SummaryKey key_;
    int64_t now_;
    unsigned top_;
    uint64_t item_number_ = 0;
    SummaryCounts total_;
    std::unordered_map<std::string, Group> groups_;
    std::string buffer_; /* the key being looked up, reused for every item */
    /* With top: the counters per set of groups that items were in (the
     * groups' indexes, ascending, as bytes), so that the others count each
     * item once; the item's indexes are gathered in item_groups_. */
    std::unordered_map<std::string, SummaryCounts> combinations_;
    std::vector<uint32_t> item_groups_;
};

/* A key as grouped: each byte that is not part of a well-formed UTF-8
 * sequence replaced by U+FFFD, so that every layout shows the same groups;
 * with domain, the part after the last '@' with ASCII letters in lower case
 * ("-" when there is no '@' or nothing after it). An empty result is "-". */
void summary_key_text(std::string_view raw, bool domain, std::string &out);

#endif
