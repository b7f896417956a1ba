/* The grouping and the counters of summary. Each item is looked at once:
 * its keys are made in one reused buffer and counted in their groups; a
 * group remembers the last item it counted, so an item with two alerts of
 * the same name (two recipients in one domain) counts there once. */
#include "client/listing/summary.h"

#include <algorithm>
#include <cstring>

#include "protocol/qmsession.h"
#include "util/qzutil.h"

namespace {

// Turns each item into one or more text keys and adds it to the counters of the matching groups
// and of the total. add drives the pass: it numbers the item, lets count_groups pick the field for
// the key, and with a top limit also records which set of groups the item fell in. groups and
// others then both rely on shown for the same choice of rows, so together they account for every
// item. Nothing here locks, so one Summary needs one thread at a time.
struct KeyName {
    SummaryKey key;
    const char *name;
    const char *label;
};

constexpr KeyName KEY_NAMES[] = {
    {SummaryKey::ALERT, "alert", "alert"},
    {SummaryKey::ALERT_TYPE, "alert-type", "alert_type"},
    {SummaryKey::SENDER, "sender", "sender"},
    {SummaryKey::SENDER_DOMAIN, "sender-domain", "sender_domain"},
    {SummaryKey::RECIPIENT_DOMAIN, "recipient-domain", "recipient_domain"},
    {SummaryKey::DAY, "day", "day"},
};

const KeyName &key_name(SummaryKey key)
{
    for (const KeyName &entry : KEY_NAMES) {
        if (entry.key == key)
            return entry;
    }
    return KEY_NAMES[0];
}

/* The upper bounds of the buckets but the last, in seconds. */
constexpr int64_t HOUR = 3600;
// Indexed by AgeBucket from AGE_HOUR to AGE_MONTH, so the order must follow the enum; AGE_OLDER
// has no limit here.
constexpr int64_t AGE_LIMITS[] = {HOUR, 24 * HOUR, 7 * 24 * HOUR, 30 * 24 * HOUR};

constexpr const char *AGE_NAMES[AGE_BUCKETS] = {"1h", "1d", "7d", "30d", "older"};

/* "YYYY-MM-DD" and its NUL. */
constexpr size_t DAY_TEXT_SIZE = 11;

/* U+FFFD REPLACEMENT CHARACTER in UTF-8. */
constexpr std::string_view REPLACEMENT = "\xef\xbf\xbd";

/* Length of the well-formed UTF-8 sequence at p (not reading past end), or 0. */
size_t utf8_sequence_length(const unsigned char *p, const unsigned char *end)
{
    auto continuation = [](unsigned char c) { return (c & 0xc0) == 0x80; };
    const size_t left = size_t(end - p);
    const unsigned char lead = p[0];
    if (lead < 0x80)
        return 1;
    // Leads 0xc0 and 0xc1 are left out because they could only encode ASCII in an overlong form.
    if (lead >= 0xc2 && lead <= 0xdf)
        return left >= 2 && continuation(p[1]) ? 2 : 0;
    if (lead >= 0xe0 && lead <= 0xef) {
        // After 0xe0 a second byte below 0xa0 would be overlong, and after 0xed one above 0x9f
        // would encode a UTF-16 surrogate.
        const unsigned char low = lead == 0xe0 ? 0xa0 : 0x80;
        const unsigned char high = lead == 0xed ? 0x9f : 0xbf;
        return left >= 3 && p[1] >= low && p[1] <= high && continuation(p[2]) ? 3 : 0;
    }
    if (lead >= 0xf0 && lead <= 0xf4) {
        // After 0xf0 a second byte below 0x90 would be overlong, and after 0xf4 one above 0x8f
        // would pass U+10FFFF.
        const unsigned char low = lead == 0xf0 ? 0x90 : 0x80;
        const unsigned char high = lead == 0xf4 ? 0x8f : 0xbf;
        return left >= 4 && p[1] >= low && p[1] <= high && continuation(p[2]) && continuation(p[3]) ? 4 : 0;
    }
    return 0;
}

void count_in(SummaryCounts &counts, const ItemRecord &item, int64_t now)
{
    ++counts.items;
    // Returning here leaves oldest, newest and timed alone, so an item without a time cannot pull
    // oldest down to 0.
    if (!item.has_timestamp) {
        ++counts.ages[AGE_OLDER];
        return;
    }
    ++counts.ages[age_bucket(item.timestamp, now)];
    // Until timed is set, oldest holds a plain 0 that no real time would be below, so the first
    // time is taken unconditionally.
    if (!counts.timed || item.timestamp < counts.oldest)
        counts.oldest = item.timestamp;
    if (!counts.timed || item.timestamp > counts.newest)
        counts.newest = item.timestamp;
    counts.timed = true;
}

const char *or_empty(const char *text)
{
    return text ? text : "";
}

/* Adds the counters of from to into. */
void merge_into(SummaryCounts &into, const SummaryCounts &from)
{
    into.items += from.items;
    for (size_t bucket = 0; bucket < into.ages.size(); ++bucket)
        into.ages[bucket] += from.ages[bucket];
    // Without a time, the 0 in from.oldest is no time and must not win the comparison below.
    if (!from.timed)
        return;
    if (!into.timed || from.oldest < into.oldest)
        into.oldest = from.oldest;
    if (!into.timed || from.newest > into.newest)
        into.newest = from.newest;
    into.timed = true;
}

} // namespace

std::optional<SummaryKey> parse_summary_key(const char *text)
{
    if (!text)
        return std::nullopt;
    for (const KeyName &entry : KEY_NAMES) {
        if (strcmp(entry.name, text) == 0)
            return entry.key;
    }
    return std::nullopt;
}

const char *summary_key_name(SummaryKey key)
{
    return key_name(key).name;
}

const char *summary_key_label(SummaryKey key)
{
    return key_name(key).label;
}

ItemParts summary_parts(SummaryKey key)
{
    // The sender and the quarantine time are read from the record itself, so those keys ask for
    // neither part.
    return {key == SummaryKey::RECIPIENT_DOMAIN, key == SummaryKey::ALERT || key == SummaryKey::ALERT_TYPE};
}

AgeBucket age_bucket(int64_t when, int64_t now)
{
    // The limits are inclusive: an age of 3600 seconds is still "1h", 3601 is "1d". A time after
    // now gives a negative age and lands in the first bucket.
    const int64_t age = now - when;
    for (int bucket = AGE_HOUR; bucket < AGE_OLDER; ++bucket) {
        if (age <= AGE_LIMITS[bucket])
            return static_cast<AgeBucket>(bucket);
    }
    return AGE_OLDER;
}

const char *age_bucket_name(AgeBucket bucket)
{
    return bucket >= AGE_HOUR && bucket < AGE_BUCKETS ? AGE_NAMES[bucket] : "";
}

void summary_key_text(std::string_view raw, bool domain, std::string &out)
{
    out.clear();
    if (domain) {
        const size_t at = raw.rfind('@');
        raw = at == std::string_view::npos ? std::string_view() : raw.substr(at + 1);
    }
    const auto *p = reinterpret_cast<const unsigned char *>(raw.data());
    const auto *end = p + raw.size();
    while (p < end) {
        const size_t length = utf8_sequence_length(p, end);
        if (length == 0) {
            out.append(REPLACEMENT);
            // Skips a single byte, so decoding can resume at the very next one: the bytes e2 82 41
            // become two replacement characters and then the letter.
            ++p;
            continue;
        }
        if (length == 1 && domain && *p >= 'A' && *p <= 'Z')
            out.push_back(char(*p - 'A' + 'a'));
        else
            out.append(reinterpret_cast<const char *>(p), length);
        p += length;
    }
    if (out.empty())
        out.append(MISSING_KEY);
}

Summary::Summary(SummaryKey key, int64_t now, unsigned top) : key_(key), now_(now), top_(top) {}

void Summary::count_in_group(const std::string &key, const ItemRecord &item)
{
    auto found = groups_.find(key);
    // The index is the group count before the insertion, so groups are numbered 0, 1, 2 as they
    // appear, and others can use the index as a position in a vector.
    if (found == groups_.end())
        found = groups_.emplace(key, Group{{}, 0, static_cast<uint32_t>(groups_.size())}).first;
    Group &group = found->second;
    // Besides keeping the counters right, this keeps an index from entering item_groups_ twice for
    // one item.
    if (group.last_item == item_number_)
        return;
    group.last_item = item_number_;
    count_in(group.counts, item, now_);
    if (top_ != 0)
        item_groups_.push_back(group.index);
}

void Summary::count_key(std::string_view raw, bool domain, const ItemRecord &item)
{
    summary_key_text(raw, domain, buffer_);
    count_in_group(buffer_, item);
}

void Summary::count_day(const ItemRecord &item)
{
    const time_t when = item.timestamp;
    struct tm local;
    char day[DAY_TEXT_SIZE];
    // The day is taken in the local time zone. When a step fails, day may be unset, so it is read
    // only if dated is true.
    const bool dated = item.has_timestamp && localtime_r(&when, &local) &&
                       strftime(day, sizeof day, "%Y-%m-%d", &local) != 0;
    buffer_.clear();
    buffer_.append(dated ? std::string_view(day) : MISSING_KEY);
    count_in_group(buffer_, item);
}

void Summary::add(const ItemRecord &item)
{
    // Must come before any counting: numbers start at 1, so a new group's last_item of 0 never
    // matches the current item.
    ++item_number_;
    count_in(total_, item, now_);
    item_groups_.clear();
    count_groups(item);
    if (top_ == 0)
        return;
    // Sorting makes the same set of groups give the same key, whatever order the item's recipients
    // or alerts came in.
    std::sort(item_groups_.begin(), item_groups_.end());
    // The buffer can be reused here because the groups hold their own copies of their keys. Groups
    // 0 and 2 make a key of eight bytes, four for each index.
    buffer_.assign(reinterpret_cast<const char *>(item_groups_.data()),
                   item_groups_.size() * sizeof(uint32_t));
    count_in(combinations_[buffer_], item, now_);
}

void Summary::count_groups(const ItemRecord &item)
{
    switch (key_) {
    case SummaryKey::SENDER:
    case SummaryKey::SENDER_DOMAIN:
        count_key(or_empty(item.sender), key_ == SummaryKey::SENDER_DOMAIN, item);
        return;
    case SummaryKey::DAY:
        count_day(item);
        return;
    case SummaryKey::RECIPIENT_DOMAIN:
        // An empty list still has to count once, under MISSING_KEY, or the item would be in the
        // total but in no group.
        if (!item.recipients)
            count_key({}, true, item);
        for (const PtrListNode *node = item.recipients; node; node = node->next)
            count_key(or_empty(static_cast<const char *>(node->data)), true, item);
        return;
    case SummaryKey::ALERT:
    case SummaryKey::ALERT_TYPE:
        if (!item.alerts)
            count_key({}, false, item);
        for (const PtrListNode *node = item.alerts; node; node = node->next) {
            const auto *alert = static_cast<const AlertRecord *>(node->data);
            const char *text = !alert                      ? nullptr
                               : key_ == SummaryKey::ALERT ? alert->first_text
                                                           : alert->second_text;
            count_key(or_empty(text), false, item);
        }
        return;
    }
}

std::vector<const Summary::GroupEntry *> Summary::shown() const
{
    std::vector<const GroupEntry *> sorted;
    sorted.reserve(groups_.size());
    for (const GroupEntry &entry : groups_) {
        // A real key may read "(others)", for instance a sender. With a top limit it would look
        // like the collecting row, so it is left out here and its items go to others.
        if (top_ == 0 || entry.first != OTHERS_KEY)
            sorted.push_back(&entry);
    }
    const auto most_items = [](const GroupEntry *a, const GroupEntry *b) {
        if (a->second.counts.items != b->second.counts.items)
            return a->second.counts.items > b->second.counts.items;
        // Keys are unique, so this settles every tie and the cut at top_ does not depend on the
        // hash map's order.
        return a->first < b->first;
    };
    if (top_ != 0 && sorted.size() > top_) {
        std::partial_sort(sorted.begin(), sorted.begin() + top_, sorted.end(), most_items);
        sorted.resize(top_);
    }
    // For days the cut above has already chosen those with the most items; only the survivors are
    // put in date order.
    if (key_ != SummaryKey::DAY) {
        std::sort(sorted.begin(), sorted.end(), most_items);
        return sorted;
    }
    /* Days as YYYY-MM-DD sort by their bytes; the items without a day last. */
    std::sort(sorted.begin(), sorted.end(), [](const GroupEntry *a, const GroupEntry *b) {
        const bool a_missing = a->first == MISSING_KEY;
        const bool b_missing = b->first == MISSING_KEY;
        // Exactly one of the two is the missing key here, and a goes first when that one is b.
        if (a_missing != b_missing)
            return b_missing;
        return a->first < b->first;
    });
    return sorted;
}

std::vector<SummaryGroup> Summary::groups() const
{
    std::vector<SummaryGroup> rows;
    for (const GroupEntry *entry : shown())
        rows.push_back({&entry->first, &entry->second.counts});
    return rows;
}

std::optional<SummaryCounts> Summary::others() const
{
    if (top_ == 0)
        return std::nullopt;
    std::vector<bool> is_shown(groups_.size(), false);
    for (const GroupEntry *entry : shown())
        is_shown[entry->second.index] = true;
    SummaryCounts others;
    // Adding up the hidden groups would count an item once for each of them: one item in hidden
    // groups b and c would give 2. Its combination is a single entry, so it adds 1. An item in
    // both a shown and a hidden group counts in the shown row and here too.
    for (const auto &[indexes, counts] : combinations_) {
        bool beyond = false;
        for (size_t at = 0; at + sizeof(uint32_t) <= indexes.size() && !beyond; at += sizeof(uint32_t)) {
            uint32_t index = 0;
            // Copied out because the string's bytes need not be aligned for a uint32_t.
            std::memcpy(&index, indexes.data() + at, sizeof index);
            beyond = index >= is_shown.size() || !is_shown[index];
        }
        if (beyond)
            merge_into(others, counts);
    }
    return others;
}
