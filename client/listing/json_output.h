/* JSON Lines for list, search, count and the acting commands (option -j): one JSON object per
 * line, texts as UTF-8 JSON strings whatever the locale, keys never
 * translated. Each function replaces the content of a caller's buffer with
 * one whole line (newline included), so one buffer serves every item of a
 * run and a line is written with a single call. */
#ifndef QZ_CLIENT_JSON_OUTPUT_H
#define QZ_CLIENT_JSON_OUTPUT_H

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

struct ItemRecord;

/* Appends text as a JSON string, quotes included: '"' and '\' escaped, the
 * control characters U+0000..U+001F, U+007F and U+0080..U+009F escaped,
 * every byte that does not belong to a well-formed UTF-8 sequence written
 * as U+FFFD, all else as it is. 0, or -1 when memory is short (line then
 * holds part of the text). */
int json_append_string(std::string &line, std::string_view text);

/* The UTC text of a time in seconds since 1970 as -j writes it,
 * YYYY-MM-DDTHH:MM:SSZ; empty when it cannot be converted. */
std::string utc_date_text(int64_t seconds);

/* How the two list calls for an item ended: a list whose call failed is
 * written as null, whatever the record holds of it. */
struct ItemListCalls {
    bool recipients_ok;
    bool alerts_ok;
};

/* The line of one loaded item: item_id, queue_id, quarantine_time,
 * quarantine_date (UTC), envelope_sender, envelope_recipients, subject,
 * message_id, date, to, from, qze, vdf, alerts, in this order. Recipients
 * and alerts come in the daemon's order. Values the record does not have
 * are null. 0, or -1 when memory is short. */
int json_format_item(std::string &line, int64_t id, const ItemRecord &item, ItemListCalls calls);

/* The line of an item whose get-mgt-item failed with code:
 * {"item_id": N, "error": {"code": C, "text": T}}; a null text is null.
 * The caller passes the English text of the code. 0, or -1. */
int json_format_item_error(std::string &line, int64_t id, int code, const char *text);

/* {"count": N} as a line. 0, or -1. */
int json_format_count(std::string &line, int64_t count);

/* An ID that delete, reprocess or deliver acted on, as far as it is known:
 * a null text, or no item_id, is written as null. */
struct ActedItem {
    std::optional<int64_t> item_id;
    const char *queue_id = nullptr;
    const char *envelope_sender = nullptr;
    bool done = false;
    const char *argument = nullptr; /* an ID that could not be used, as given; null: none */
};

/* The line of an ID acted on (-j with delete, reprocess, deliver):
 * {"action": A, "item_id": N, "queue_id": Q, "envelope_sender": S,
 * "result": "done"}, or for a failure "result": "failed", "error": error
 * (the English text), then "argument": the argument when there is one.
 * 0, or -1 when memory is short. */
int json_format_action(std::string &line, const char *action, const ActedItem &item, const char *error);

/* Writes the line to stream: 0, or -1 when it could not be written whole. */
int json_write_line(FILE *stream, const std::string &line);

#endif
