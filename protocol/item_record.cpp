/* The record of the item being shown, and the decoding of the three replies
 * that fill it: get-mgt-item (keys, then values), get-recipients-by-item-id
 * and get-alerts-by-item-id (three texts per alert). */
#include <cstdlib>
#include <strings.h>

#include "protocol/session_internal.h"

namespace {

void free_alert(AlertRecord *alert)
{
    if (alert == nullptr)
        return;
    free(alert->first_text);
    free(alert->second_text);
    free(alert);
}

/* Frees every node of a list and, through free_data, its data. */
template <typename FreeData> void free_list(PtrListNode **head, FreeData free_data)
{
    while (*head != nullptr) {
        PtrListNode *node = *head;
        free_data(node->data);
        ptr_list_remove(head, node);
    }
}

/* A copy of a member; a nil member is taken as an empty text. */
char *copy_member(const char *member)
{
    return safe_strdup(member != nullptr ? member : "");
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
    free_list(&item->recipients, [](void *data) { free(data); });
    item->recipient_count = 0;
    free_list(&item->alerts, [](void *data) { free_alert(static_cast<AlertRecord *>(data)); });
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
    for (int64_t i = 0; i < count; ++i) {
        char *copy = copy_member(members[i]);
        if (copy == nullptr)
            return QM_CONVERSION;
        if (ptr_list_push_front(&item->recipients, copy) != 0) {
            free(copy);
            return QM_CONVERSION;
        }
    }
    return QM_OK;
}

int decode_item_alerts(ItemRecord *item, char *const *members, int64_t count)
{
    int64_t groups = count / 3;
    item->alert_count = groups;
    for (int64_t g = 0; g < groups; ++g) {
        char *const *group = members + 3 * g;
        int32_t alert_count = 0;
        if (parse_int32(group[2], &alert_count) != 0)
            return QM_CONVERSION;
        auto *alert = static_cast<AlertRecord *>(calloc(1, sizeof(AlertRecord)));
        if (alert == nullptr)
            return QM_CONVERSION;
        alert->count = alert_count == 0 ? 1 : alert_count;
        alert->first_text = copy_member(group[0]);
        alert->second_text = copy_member(group[1]);
        if (alert->first_text == nullptr || alert->second_text == nullptr ||
            ptr_list_push_front(&item->alerts, alert) != 0) {
            free_alert(alert);
            return QM_CONVERSION;
        }
    }
    return QM_OK;
}
