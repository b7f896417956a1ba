/* The record of the item being shown, and the decoding of the three replies
 * that fill it: get-mgt-item (keys, then values), get-recipients-by-item-id
 * and get-alerts-by-item-id (three texts per alert).
 *
 * A reply may hold millions of members. Each decoded list therefore lives
 * in one allocation: its nodes (the head first), then for alerts their
 * records, then the texts. A member costs its node, its text and nothing
 * else, and the record frees a list by freeing its head. */
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "protocol/session_internal.h"

namespace {

/* A member as a text: a nil member is taken as an empty text. */
const char *member_text(const char *member)
{
    return member != nullptr ? member : "";
}

/* One block for a list of count entries: the nodes, linked in order with
 * the head at the block's start, then record_size bytes per entry, then
 * text_bytes for the texts. */
class ListBlock {
  public:
    ListBlock(size_t count, size_t record_size, size_t text_bytes) : count_(count), record_size_(record_size)
    {
        size_t nodes = 0;
        size_t records = 0;
        size_t total = 0;
        if (__builtin_mul_overflow(count, sizeof(PtrListNode), &nodes) ||
            __builtin_mul_overflow(count, record_size, &records) ||
            __builtin_add_overflow(nodes, records, &total) ||
            __builtin_add_overflow(total, text_bytes, &total))
            return;
        base_ = static_cast<char *>(malloc(total > 0 ? total : 1));
        if (base_ == nullptr)
            return;
        text_ = base_ + nodes + records;
        auto *node = reinterpret_cast<PtrListNode *>(base_);
        for (size_t i = 0; i < count; ++i) {
            node[i].prev = i > 0 ? &node[i - 1] : nullptr;
            node[i].next = i + 1 < count ? &node[i + 1] : nullptr;
            node[i].data = nullptr;
        }
    }
    ~ListBlock() { free(base_); }
    ListBlock(const ListBlock &) = delete;
    ListBlock &operator=(const ListBlock &) = delete;

    bool made() const { return base_ != nullptr; }
    PtrListNode &node(size_t i) { return reinterpret_cast<PtrListNode *>(base_)[i]; }
    void *record(size_t i) { return base_ + count_ * sizeof(PtrListNode) + i * record_size_; }
    /* A copy of text after the texts copied so far. */
    char *copy(const char *text)
    {
        const size_t size = strlen(text) + 1;
        char *at = text_;
        memcpy(at, text, size);
        text_ += size;
        return at;
    }
    /* The list's head, now owned by the caller (null for an empty list). */
    PtrListNode *release()
    {
        PtrListNode *head = count_ > 0 ? &node(0) : nullptr;
        if (head == nullptr)
            free(base_);
        base_ = nullptr;
        return head;
    }

  private:
    char *base_ = nullptr;
    char *text_ = nullptr;
    size_t count_;
    size_t record_size_;
};

/* Frees a list that the decoding made. */
void free_list(PtrListNode **head)
{
    free(*head);
    *head = nullptr;
}

/* Replaces *field with a copy of value: 0, or -1 when no copy can be made. */
int store_text(char **field, const char *value)
{
    char *copy = safe_strdup(value);
    if (copy == nullptr)
        return -1;
    free(*field);
    *field = copy;
    return 0;
}

enum class FieldKind { Timestamp, Text, Version };

struct FieldRule {
    const char *key;
    FieldKind kind;
    char *ItemRecord::*text;
    Version4 ItemRecord::*version;
    bool ItemRecord::*present; /* the timestamp's or version's presence flag */
};

const FieldRule FIELD_RULES[] = {
    {"timestamp", FieldKind::Timestamp, nullptr, nullptr, &ItemRecord::has_timestamp},
    {"queue_id", FieldKind::Text, &ItemRecord::queue_id, nullptr, nullptr},
    {"sender", FieldKind::Text, &ItemRecord::sender, nullptr, nullptr},
    {"header_to", FieldKind::Text, &ItemRecord::header_to, nullptr, nullptr},
    {"subject", FieldKind::Text, &ItemRecord::subject, nullptr, nullptr},
    {"header_date", FieldKind::Text, &ItemRecord::header_date, nullptr, nullptr},
    {"header_from", FieldKind::Text, &ItemRecord::header_from, nullptr, nullptr},
    {"message_id", FieldKind::Text, &ItemRecord::message_id, nullptr, nullptr},
    {"quarantine_file_name", FieldKind::Text, &ItemRecord::quarantine_file_name, nullptr, nullptr},
    {"qze_version", FieldKind::Version, nullptr, &ItemRecord::qze_version, &ItemRecord::has_qze_version},
    {"vdf_version", FieldKind::Version, nullptr, &ItemRecord::vdf_version, &ItemRecord::has_vdf_version},
};

const FieldRule *find_rule(const char *key)
{
    for (const FieldRule &rule : FIELD_RULES)
        if (strcasecmp(rule.key, key) == 0)
            return &rule;
    return nullptr;
}

/* Stores one key's value: 0, or -1 for a value that cannot be taken. */
int store_field(ItemRecord *item, const FieldRule &rule, const char *value)
{
    switch (rule.kind) {
    case FieldKind::Timestamp: {
        uint32_t timestamp = 0;
        if (parse_uint32(value, &timestamp) != 0)
            return -1;
        item->timestamp = timestamp;
        item->*rule.present = true;
        return 0;
    }
    case FieldKind::Text:
        return store_text(&(item->*rule.text), value);
    case FieldKind::Version: {
        Version4 version;
        if (parse_version4(&version, value) != 0)
            return -1;
        item->*rule.version = version;
        item->*rule.present = true;
        return 0;
    }
    }
    return -1;
}

} // namespace

ItemRecord *item_record_new(void)
{
    return static_cast<ItemRecord *>(calloc(1, sizeof(ItemRecord)));
}

void item_record_clear(ItemRecord *item)
{
    if (item == nullptr)
        return;
    for (const FieldRule &rule : FIELD_RULES) {
        if (rule.kind == FieldKind::Text) {
            free(item->*rule.text);
            item->*rule.text = nullptr;
        }
    }
    free_list(&item->recipients);
    item->recipient_count = 0;
    free_list(&item->alerts);
    item->alert_count = 0;
    /* The values stay (a reply without them leaves them as they were); only
     * their presence goes. */
    item->has_timestamp = false;
    item->has_qze_version = false;
    item->has_vdf_version = false;
}

void item_record_free(ItemRecord *item)
{
    item_record_clear(item);
    free(item);
}

int decode_item_fields(ItemRecord *item, char *const *members, int64_t count)
{
    if (members == nullptr || count <= 0)
        return QM_CONVERSION;
    int64_t pairs = count / 2;
    for (int64_t i = 0; i < pairs; ++i) {
        const char *key = members[i];
        const char *value = members[pairs + i];
        if (key == nullptr || value == nullptr)
            continue;
        const FieldRule *rule = find_rule(key);
        if (rule == nullptr)
            continue;
        if (store_field(item, *rule, value) != 0)
            return QM_CONVERSION;
    }
    return QM_OK;
}

int decode_item_recipients(ItemRecord *item, char *const *members, int64_t count)
{
    item->recipient_count = count;
    const size_t entries = count > 0 ? static_cast<size_t>(count) : 0;
    size_t text_bytes = 0;
    for (size_t i = 0; i < entries; ++i)
        text_bytes += strlen(member_text(members[i])) + 1;
    ListBlock block(entries, 0, text_bytes);
    if (!block.made())
        return QM_CONVERSION;
    /* The list holds the members in the reverse of their order in the reply. */
    for (size_t i = 0; i < entries; ++i)
        block.node(i).data = block.copy(member_text(members[entries - 1 - i]));
    free_list(&item->recipients);
    item->recipients = block.release();
    return QM_OK;
}

int decode_item_alerts(ItemRecord *item, char *const *members, int64_t count)
{
    const size_t groups = count > 0 ? static_cast<size_t>(count / 3) : 0;
    item->alert_count = static_cast<int64_t>(groups);
    /* The alerts before the first count that cannot be read are kept. */
    size_t good = 0;
    size_t text_bytes = 0;
    for (; good < groups; ++good) {
        char *const *group = members + 3 * good;
        int32_t alert_count = 0;
        if (parse_int32(group[2], &alert_count) != 0)
            break;
        text_bytes += strlen(member_text(group[0])) + 1 + strlen(member_text(group[1])) + 1;
    }
    ListBlock block(good, sizeof(AlertRecord), text_bytes);
    if (!block.made())
        return QM_CONVERSION;
    for (size_t i = 0; i < good; ++i) {
        char *const *group = members + 3 * (good - 1 - i);
        int32_t alert_count = 0;
        parse_int32(group[2], &alert_count);
        auto *alert = static_cast<AlertRecord *>(block.record(i));
        alert->first_text = block.copy(member_text(group[0]));
        alert->second_text = block.copy(member_text(group[1]));
        alert->count = alert_count == 0 ? 1 : alert_count;
        block.node(i).data = alert;
    }
    free_list(&item->alerts);
    item->alerts = block.release();
    return good == groups ? QM_OK : QM_CONVERSION;
}
