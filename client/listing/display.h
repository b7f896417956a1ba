/* Showing quarantined items: the human-readable block per item and the
 * machine-readable table (option -m); and their summary. */
#ifndef QZ_CLIENT_DISPLAY_H
#define QZ_CLIENT_DISPLAY_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "client/core/client.h"
#include "client/listing/item_fetch.h"
#include "client/listing/summary.h"

struct QmSession;
struct ItemRecord;

/* Loads and prints the items of ids that selection selects, in order (all
 * of them without filters); with -i only their database IDs, one per line,
 * loading no more than the filters need (without filters: nothing, every ID
 * of ids is printed). An item the daemon no longer has is passed over
 * silently (with -j, without filters, it gets an error line); an item whose
 * record the daemon fails to give for any other reason is reported on
 * standard error with its ID and the error text at its place (with -j it
 * also gets its error line), whatever the filters. Standard output goes out
 * in blocks (BlockOutput), with items loaded one at a time or with -P N by
 * N threads ahead of the printer (for_each_item). Stops at once with
 * EXIT_CONNECT when the daemon cannot be reached any more (already reported
 * by the session), or with check_output's status when standard output
 * fails; after the last item EXIT_COMMAND when an item was reported
 * unreadable, else EXIT_OK. tally (when not null) receives what was
 * shown. */
struct ListingTally {
    int64_t shown = 0;         /* items printed */
    bool went_through = false; /* every item was looked at: the status is EXIT_OK, or EXIT_COMMAND for
                                  items reported unreadable */
};
ExitStatus print_items(QmSession *session, int64_t count, const int64_t *ids, const Selection &selection,
                       ListingTally *tally = nullptr);

/* summary: fetches the items of ids that selection selects as print_items
 * does (for_each_item: -P and the progress line), with only the calls that
 * the filters and the groups of key need, counts each in its groups and
 * prints the summary in the chosen layout; ages count from the selection's
 * now. An item whose record cannot be loaded is reported and left out
 * as list reports it (the summary then ends with EXIT_COMMAND after its
 * figures); one whose recipients or alerts the groups need but cannot be
 * read is left out with list's message. The statuses are print_items';
 * EXIT_COMMAND when memory ran short. */
ExitStatus summarize_items(QmSession *session, int64_t count, const int64_t *ids, const Selection &selection,
                           SummaryKey key);

/* The item's lines of inspect's block: ID, queue ID, quarantine date,
 * envelope sender, recipients and alerts as list shows them; escape: the
 * daemon's texts are written terminal-safe (utf8: in UTF-8). */
void print_item_envelope(const ItemRecord *item, const ItemFetch &fetch, bool escape, bool utf8);

/* The count as the JSON line {"count": N}: EXIT_OK, or check_output's status
 * when standard output fails. */
ExitStatus print_json_count(int64_t count);

/* The item's quarantine time in local time into buf; null when it cannot be converted. */
char *format_quarantine_date(QmSession *session, char *buf, size_t size);
/* The same for an item record. */
char *format_record_date(const ItemRecord *item, char *buf, size_t size);

/* When text contains special, *out receives a new copy with escape before
 * each special; otherwise (also for a null or empty text, or no memory)
 * *out is left as it is and the caller uses text itself. */
void escape_quotes(char escape, char special, const char *text, char **out);

/* The item's recipients joined with ':' (entries without an address passed
 * over) into a new text in *out; nothing is stored for an empty list. */
void join_recipients(QmSession *session, char **out);
/* The item's alerts as "first;second;count" joined with separator; alerts
 * lacking a text are passed over; nothing is stored for an empty list. */
void join_alerts(QmSession *session, const char *separator, char **out);
/* The same two for an item record. */
void join_record_recipients(const ItemRecord *item, char **out);
void join_record_alerts(const ItemRecord *item, const char *separator, char **out);

#endif
