/* JSON Lines for list, search and count (option -j): one JSON object per
 * line, texts as UTF-8 JSON strings whatever the locale, keys never
 * translated. Each function replaces the content of a caller's buffer with
 * one whole line (newline included), so one buffer serves every item of a
 * run and a line is written with a single call. */
#ifndef QZ_CLIENT_JSON_OUTPUT_H
#define QZ_CLIENT_JSON_OUTPUT_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

struct ItemRecord;

/* Appends text as a JSON string, quotes included: '"' and '\' escaped, the
 * control characters U+0000..U+001F, U+007F and U+0080..U+009F escaped,
 * every byte that does not belong to a well-formed UTF-8 sequence written
 * as U+FFFD, all else as it is. 0, or -1 when memory is short (line then
 * holds part of the text). */
int json_append_string(std::string &line, std::string_view text);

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

/* Writes the line to stream: 0, or -1 when it could not be written whole. */
int json_write_line(FILE *stream, const std::string &line);

#endif
