/* The item display of list and search: for each ID the item, its recipients
 * and its alerts are loaded from the daemon and printed as a labelled block
 * or, with -m, as a row of a comma-separated table with one header line.
 * Texts come from e-mail headers, which anyone can write: on a terminal both
 * layouts show their control characters escaped; output into a pipe or file
 * carries them byte for byte. A text the item does not have is printed as an
 * empty text in both layouts. */
#include "client/listing/display.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <memory>
#include <new>
#include <string>

#include "client/core/client.h"
#include "client/core/message_ids.h"
#include "client/core/output.h"
#include "client/core/result_text.h"
#include "client/listing/item_fetch.h"
#include "client/listing/item_stream.h"
#include "client/listing/json_output.h"
#include "client/listing/summary_layouts.h"
#include "client/listing/terminal_text.h"
#include "messages/qzmres.h"
#include "protocol/qmsession.h"
#include "util/qzutil.h"

namespace {

constexpr size_t DATE_BUFFER_SIZE = 128;
constexpr size_t VERSION_BUFFER_SIZE = 16;

const char *const table_columns[] = {
    "item_id",
    "queue_id",
    "quarantine_date",
    "envelope_sender",
    "envelope_recipients",
    "subject",
    "message_id",
    "date",
    "to",
    "from",
    "qze",
    "vdf",
    "alerts",
};

const char *or_empty(const char *text)
{
    return text ? text : "";
}

/* How the item's texts reach standard output: escaped for a terminal, else
 * byte for byte. */
struct TextOutput {
    bool escape;
    bool utf8;

    void text(const char *value) const
    {
        if (escape)
            write_terminal_safe(stdout, or_empty(value), utf8);
        else
            fputs(or_empty(value), stdout);
    }
    /* One labelled line: the label as it stands, the value, a newline. */
    void line(const char *label, const char *value) const
    {
        fputs(label, stdout);
        text(value);
        putchar('\n');
    }
};

void print_recipients(const ItemRecord *item, bool loaded, const TextOutput &out)
{
    if (!loaded) {
        print_message(stderr, MSG_RECEIVE_RECIPIENTS_FAILED, nullptr);
        return;
    }
    const char *prefix = "";
    if (item->recipient_count > 1) {
        fputs(" Envelope recipients:\n", stdout);
        prefix = " ";
    }
    for (const PtrListNode *node = item->recipients; node; node = node->next) {
        const char *address = static_cast<const char *>(node->data);
        printf(" %sEnvelope recipient: ", prefix);
        out.text(address);
        putchar('\n');
    }
}

void print_alerts(const ItemRecord *item, bool loaded, const TextOutput &out)
{
    if (!loaded) {
        print_message(stderr, MSG_RECEIVE_ALERTS_FAILED, nullptr);
        return;
    }
    const char *prefix = "";
    if (item->alert_count > 1) {
        fputs(" Alerts:\n", stdout);
        prefix = " ";
    }
    for (const PtrListNode *node = item->alerts; node; node = node->next) {
        const AlertRecord *alert = static_cast<const AlertRecord *>(node->data);
        printf(" %sAlert: ", prefix);
        out.text(alert->first_text);
        fputs(" (", stdout);
        out.text(alert->second_text);
        printf(") (%u)\n", static_cast<unsigned>(alert->count));
    }
}

void print_version_line(const char *label, const Version4 &version)
{
    char text[VERSION_BUFFER_SIZE];
    if (format_version4(&version, text, sizeof text) == 0)
        printf("%s%s\n", label, text);
}

/* The first lines of an item's block: its IDs, date, sender and recipients. */
void print_envelope_head(const ItemRecord *item, const ItemFetch &fetch, const TextOutput &out)
{
    char date[DATE_BUFFER_SIZE];
    printf("ID: %llu\n", static_cast<unsigned long long>(fetch.id));
    out.line(" Queue-ID: ", item->queue_id);
    out.line(" Quarantine date: ", format_record_date(item, date, sizeof date));
    out.line(" Envelope sender: ", item->sender);
    print_recipients(item, fetch.recipients_ok, out);
}

void print_block(const ItemRecord *item, const ItemFetch &fetch, const TextOutput &out)
{
    print_envelope_head(item, fetch, out);
    out.line(" Subject: ", item->subject);
    out.line(" Message-ID: ", item->message_id);
    out.line(" Date: ", item->header_date);
    out.line(" To: ", item->header_to);
    out.line(" From: ", item->header_from);
    print_alerts(item, fetch.alerts_ok, out);
    print_version_line(" QZE version: ", item->qze_version);
    print_version_line(" VDF version: ", item->vdf_version);
}

} // namespace

void print_item_envelope(const ItemRecord *item, const ItemFetch &fetch, bool escape, bool utf8)
{
    const TextOutput out{escape, utf8};
    print_envelope_head(item, fetch, out);
    print_alerts(item, fetch.alerts_ok, out);
}

namespace {

/* ,"text" with every double quote of text doubled. */
void print_column(const char *text, const TextOutput &out)
{
    char *quoted = nullptr;
    escape_quotes('"', '"', text, &quoted);
    fputs(",\"", stdout);
    out.text(quoted ? quoted : text);
    putchar('"');
    free(quoted);
}

/* ,"text" for a joined text that the caller made; frees it. */
void print_joined_column(char *joined, const TextOutput &out)
{
    print_column(joined, out);
    free(joined);
}

void print_version_column(const Version4 &version, const TextOutput &out)
{
    char text[VERSION_BUFFER_SIZE] = "";
    format_version4(&version, text, sizeof text); /* a cut text is printed as it is */
    print_column(text, out);
}

void print_table_header()
{
    if (client_state.table_header_printed)
        return;
    const char *separator = "";
    for (const char *column : table_columns) {
        printf("%s\"%s\"", separator, column);
        separator = ",";
    }
    putchar('\n');
    client_state.table_header_printed = 1;
}

/* One row of the table; the item's recipients and alerts are loaded already. */
void print_row(const ItemRecord *item, int64_t id, const TextOutput &out)
{
    print_table_header();
    char date[DATE_BUFFER_SIZE];
    printf("\"%lld\"", static_cast<long long>(id));
    print_column(item->queue_id, out);
    print_column(format_record_date(item, date, sizeof date), out);
    print_column(item->sender, out);
    /* A failed load is not reported in the table; whatever it stored before
     * failing is still shown. */
    char *recipients = nullptr;
    join_record_recipients(item, &recipients);
    print_joined_column(recipients, out);
    print_column(item->subject, out);
    print_column(item->message_id, out);
    print_column(item->header_date, out);
    print_column(item->header_to, out);
    print_column(item->header_from, out);
    print_version_column(item->qze_version, out);
    print_version_column(item->vdf_version, out);
    char *alerts = nullptr;
    join_record_alerts(item, ":", &alerts);
    print_joined_column(alerts, out);
    putchar('\n');
}

/* -i: a database ID alone on its line. */
void print_id(int64_t id)
{
    printf("%lld\n", static_cast<long long>(id));
}

/* -i without filters: the IDs as the daemon listed them, without a call for
 * any item. */
ExitStatus print_listed_ids(int64_t count, const int64_t *ids, ListingTally *tally)
{
    BlockOutput output(false); /* nothing waits between the lines */
    ExitStatus status = EXIT_OK;
    int64_t shown = 0;
    for (; shown < count && status == EXIT_OK; ++shown) {
        print_id(ids[shown]);
        status = output.check();
    }
    const ExitStatus written = output.finish();
    if (tally)
        *tally = ListingTally{shown, status == EXIT_OK && written == EXIT_OK};
    return status != EXIT_OK ? status : written;
}

/* The one printer of list and search: shows each fetched item in the
 * chosen layout, reports each item whose record the daemon failed to give,
 * and tells whether the listing goes on. */
class ItemPrinter {
  public:
    explicit ItemPrinter(BlockOutput &output) : output_(output)
    {
        /* A terminal has no program reading it: whatever the layout, it
         * must not receive the control sequences of a hostile text. */
        if (!client_state.json_output && isatty(STDOUT_FILENO)) {
            out_.escape = true;
            out_.utf8 = locale_codeset_is_utf8();
        }
    }

    /* Shows one item whose calls have been made: EXIT_OK to go on, else
     * the status the listing ends with. The output goes out in blocks; a
     * write that failed stops the listing at the next item. */
    ExitStatus show(const ItemFetch &fetch, const ItemRecord *item)
    {
        /* An item deleted since the IDs were listed is passed over; any
         * other failure is told at the item's place. */
        unreadable_.passed_over(fetch);
        if (client_state.ids_only) {
            if (fetch.item_result == 0)
                print_id(fetch.id);
        } else if (client_state.json_output) {
            /* One line per ID, its error line when get-mgt-item failed;
             * one buffer serves every line. */
            const bool made =
                fetch.item_result != 0
                    ? json_format_item_error(json_line_, fetch.id, fetch.item_result,
                                             english_error_text(fetch.item_result).get()) == 0
                    : json_format_item(json_line_, fetch.id, *item,
                                       ItemListCalls{fetch.recipients_ok, fetch.alerts_ok}) == 0;
            if (!made)
                return EXIT_OUTPUT;
            json_write_line(stdout, json_line_); /* a failed write shows in the check */
        } else if (fetch.item_result == 0) {
            if (client_state.machine_readable)
                print_row(item, fetch.id, out_);
            else
                print_block(item, fetch, out_);
        }
        shown_ += fetch.item_result == 0;
        return output_.check();
    }

    int64_t shown() const { return shown_; }
    const UnreadableItems &unreadable() const { return unreadable_; }

  private:
    BlockOutput &output_;
    TextOutput out_{false, false};
    std::string json_line_;
    int64_t shown_ = 0;
    UnreadableItems unreadable_;
};

/* Ends summary when memory ran short: "summary failed (<the text of QM_NO_MEMORY>)". */
ExitStatus summary_out_of_memory()
{
    char *text = error_text(client_state.catalog, QM_NO_MEMORY);
    if (ArgList *args = arglist_new()) {
        arglist_add_string(args, "summary");
        arglist_add_string(args, text ? text : "");
        report_message(args, REPORT_STDERR, MSG_CALL_FAILED, QZLOG_ERROR);
        arglist_destroy(args);
    }
    qzmres_free(text);
    return EXIT_COMMAND;
}

} // namespace

ExitStatus print_items(QmSession *session, int64_t count, const int64_t *ids, const Selection &selection,
                       ListingTally *tally)
{
    if (client_state.ids_only && !selection.any())
        return print_listed_ids(ids ? count : 0, ids, tally);
    /* A listing of more than one item may wait between items: what has
     * been shown goes out meanwhile. */
    BlockOutput output(count > 1);
    ItemPrinter printer(output);
    /* IDs alone need no more calls than the filters'. */
    const bool whole = !client_state.ids_only;
    const FetchPlan plan{&selection, ItemParts{whole, whole}};
    const ExitStatus status =
        for_each_item(session, ids, count, plan, [&printer](const ItemFetch &fetch, const ItemRecord *item) {
            return printer.show(fetch, item);
        });
    const ExitStatus written = output.finish();
    if (tally)
        *tally = ListingTally{printer.shown(), status == EXIT_OK && written == EXIT_OK};
    if (status != EXIT_OK)
        return status;
    if (written != EXIT_OK)
        return written;
    /* Every other item is shown; the listing is still incomplete. */
    return printer.unreadable().status_after(EXIT_OK);
}

ExitStatus summarize_items(QmSession *session, int64_t count, const int64_t *ids, const Selection &selection,
                           SummaryKey key)
{
    try {
        /* The ages count from the instant the command started, as the filters' do. */
        Summary summary(key, selection.now(), client_state.summary_top);
        const ItemParts parts = summary_parts(key);
        UnreadableItems unreadable;
        auto count_item = [&summary, &unreadable, parts](const ItemFetch &fetch, const ItemRecord *item) {
            if (unreadable.passed_over(fetch))
                return EXIT_OK; /* reported as list reports it */
            /* An item whose groups cannot be read is left out, as list reports it. */
            if (parts.recipients && !fetch.recipients_ok)
                print_message(stderr, MSG_RECEIVE_RECIPIENTS_FAILED, nullptr);
            else if (parts.alerts && !fetch.alerts_ok)
                print_message(stderr, MSG_RECEIVE_ALERTS_FAILED, nullptr);
            else
                summary.add(*item);
            return EXIT_OK;
        };
        if (const ExitStatus status =
                for_each_item(session, ids, count, FetchPlan{&selection, parts}, count_item);
            status != EXIT_OK)
            return status;
        /* The figures of every item that could be read; they are still incomplete. */
        return unreadable.status_after(print_summary(summary, unreadable.none()));
    } catch (const std::bad_alloc &) {
        return summary_out_of_memory();
    }
}

ExitStatus print_json_count(int64_t count)
{
    std::string line;
    if (json_format_count(line, count) != 0)
        return EXIT_OUTPUT;
    json_write_line(stdout, line); /* a failed write shows in the check */
    return check_output();
}

char *format_quarantine_date(QmSession *session, char *buf, size_t size)
{
    if (!session)
        return nullptr;
    return format_record_date(session->item, buf, size);
}

char *format_record_date(const ItemRecord *item, char *buf, size_t size)
{
    if (!item || !buf || size == 0)
        return nullptr;
    time_t when = item->timestamp;
    struct tm local;
    if (!localtime_r(&when, &local))
        return nullptr;
    if (strftime(buf, size, "%a %b %e %H:%M:%S %Z %Y (%Y-%m-%d)", &local) == 0)
        return nullptr;
    return buf;
}

void escape_quotes(char escape, char special, const char *text, char **out)
{
    if (!text || !*text || !out || !strchr(text, special))
        return;
    size_t specials = 0;
    for (const char *p = text; *p; ++p)
        specials += *p == special;
    char *copy = static_cast<char *>(malloc(strlen(text) + specials + 1));
    if (!copy)
        return;
    char *q = copy;
    for (const char *p = text; *p; ++p) {
        if (*p == special)
            *q++ = escape;
        *q++ = *p;
    }
    *q = '\0';
    *out = copy;
}

namespace {

/* A joined column built piece by piece in one growing buffer: each piece is
 * copied once and the buffer grows by doubling, so joining n pieces costs
 * time linear in the text's length. After a failed allocation it holds
 * nothing and stores nothing. */
class JoinedText {
  public:
    /* Appends an entry made of pieces, with separator before all but the first. */
    void add_entry(const char *separator, std::initializer_list<const char *> pieces)
    {
        if (entries_ > 0)
            append(separator);
        for (const char *piece : pieces)
            append(piece);
        ++entries_;
    }
    /* Hands the text to *out; nothing when no entry was added or memory ran short. */
    void store(char **out)
    {
        if (entries_ > 0 && text_)
            *out = text_.release();
    }

  private:
    struct FreeText {
        void operator()(char *text) const { free(text); }
    };

    void append(const char *piece)
    {
        if (failed_)
            return;
        size_t piece_length = strlen(piece);
        if (!reserve(piece_length)) {
            failed_ = true;
            text_.reset();
            return;
        }
        memcpy(text_.get() + length_, piece, piece_length);
        length_ += piece_length;
        text_.get()[length_] = '\0';
    }
    /* Room for more bytes after the text and its terminating NUL. */
    bool reserve(size_t more)
    {
        if (more > SIZE_MAX - length_ - 1)
            return false;
        size_t needed = length_ + more + 1;
        if (text_ && needed <= capacity_)
            return true;
        size_t capacity = capacity_ > 0 ? capacity_ : INITIAL_CAPACITY;
        while (capacity < needed)
            capacity = capacity > SIZE_MAX / 2 ? needed : capacity * 2;
        char *grown = static_cast<char *>(realloc(text_.get(), capacity));
        if (!grown)
            return false;
        (void)text_.release();
        text_.reset(grown);
        capacity_ = capacity;
        return true;
    }

    static constexpr size_t INITIAL_CAPACITY = 64;
    std::unique_ptr<char, FreeText> text_;
    size_t length_ = 0;
    size_t capacity_ = 0;
    size_t entries_ = 0;
    bool failed_ = false;
};

} // namespace

void join_recipients(QmSession *session, char **out)
{
    if (session)
        join_record_recipients(session->item, out);
}

void join_record_recipients(const ItemRecord *item, char **out)
{
    if (!item || !out)
        return;
    JoinedText joined;
    for (const PtrListNode *node = item->recipients; node; node = node->next) {
        const char *address = static_cast<const char *>(node->data);
        joined.add_entry(":", {address});
    }
    joined.store(out);
}

void join_alerts(QmSession *session, const char *separator, char **out)
{
    if (session)
        join_record_alerts(session->item, separator, out);
}

void join_record_alerts(const ItemRecord *item, const char *separator, char **out)
{
    if (!item || !out || !separator)
        return;
    JoinedText joined;
    for (const PtrListNode *node = item->alerts; node; node = node->next) {
        const AlertRecord *alert = static_cast<const AlertRecord *>(node->data);
        char count[16];
        snprintf(count, sizeof count, "%d", static_cast<int>(alert->count));
        joined.add_entry(separator, {alert->first_text, ";", alert->second_text, ";", count});
    }
    joined.store(out);
}
