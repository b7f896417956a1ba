/* `export`: streams quarantined e-mails from the daemon to standard output.
 *
 * The e-mail goes the way of view's: the daemon's get-file attachment is
 * written by the session, chunk by chunk, into a descriptor, here a
 * duplicate of standard output, so memory stays flat whatever the size.
 * What the client writes itself around it (the separator line and the end
 * of a mailbox message) goes through stdio, which is flushed before the
 * e-mail and checked after it. A failed write of standard output is handed
 * to the output check, which decides the exit status (74, or 141 for a
 * closed pipe); a transfer that breaks off is a failed call like any other. */
#include "client/commands/export.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "client/commands/inspect.h"
#include "client/core/client.h"
#include "client/core/output.h"
#include "util/from_quoter.h"
#include "util/qzutil.h"

namespace {

constexpr const char *NO_SENDER = "MAILER-DAEMON";
constexpr const char *WEEKDAYS[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char *MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

/* A result for a call whose own result was success but whose output failed. */
int failed(int result)
{
    return result != QM_OK ? result : QM_UNKNOWN;
}

/* get-file into standard output, after what stdio holds; quoter may be null. */
int fetch_to_standard_output(QmSession *session, IdKind kind, const char *id_text, FromQuoter *quoter)
{
    if (check_output() != EXIT_OK)
        return QM_UNKNOWN;
    const int fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        note_output_failure(errno);
        return QM_UNKNOWN;
    }
    OutputFetch fetch{};
    int result = fetch_file_to_output(session, kind, id_text, fd, quoter, &fetch);
    if (!fetch.fd_closed) {
        close(fd);
        /* A reply without the e-mail wrote nothing: it was not exported. */
        if (result == QM_OK)
            result = QM_UNKNOWN;
    }
    if (fetch.write_errno != 0) {
        note_output_failure(fetch.write_errno);
        return failed(result);
    }
    return result;
}

bool write_to_stdout(void *, const char *bytes, size_t length)
{
    return fwrite(bytes, 1, length, stdout) == length;
}

/* Loads the item named by the ID into the session's record. */
int load_named_item(QmSession *session, IdKind kind, const char *id_text)
{
    if (kind == DATABASE_ID) {
        int64_t id = 0;
        if (parse_int64(id_text, &id) != 0)
            return QM_BAD_PARAMETER;
        session_reset_item(session);
        return load_item(session, id);
    }
    /* The daemon names items by queue ID only for the calls that act on
     * them: the record is found among all items. */
    ItemIdArray all = {0, nullptr};
    const int listed = list_item_ids(session, &all);
    if (listed != QM_OK)
        return listed == QM_NO_ITEMS ? int(QM_NO_SUCH_ITEM) : listed;
    int result = QM_NO_SUCH_ITEM;
    for (int64_t i = 0; i < all.count && result == QM_NO_SUCH_ITEM; ++i) {
        session_reset_item(session);
        if (load_item(session, all.ids[i]) == QM_OK && session->item->queue_id != nullptr &&
            strcmp(session->item->queue_id, id_text) == 0)
            result = QM_OK;
    }
    free(all.ids);
    return result;
}

} // namespace

std::string mbox_separator_line(const char *sender, uint32_t timestamp)
{
    std::string line = "From ";
    if (sender == nullptr || *sender == '\0')
        sender = NO_SENDER;
    for (const char *c = sender; *c != '\0'; ++c) {
        const auto byte = static_cast<unsigned char>(*c);
        line += byte <= ' ' || byte == 0x7f ? '_' : *c;
    }
    const time_t when = timestamp;
    struct tm utc = {};
    gmtime_r(&when, &utc);
    char date[64];
    snprintf(date, sizeof date, " %s %s %2d %02d:%02d:%02d %d\n", WEEKDAYS[utc.tm_wday], MONTHS[utc.tm_mon],
             utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, utc.tm_year + 1900);
    return line + date;
}

int export_email(QmSession *session, IdKind kind, const char *id_text)
{
    if (client_state.export_part != nullptr)
        return export_part(session, kind, id_text);
    if (session == nullptr)
        return QM_BAD_PARAMETER;
    return fetch_to_standard_output(session, kind, id_text, nullptr);
}

int export_mbox_message(QmSession *session, IdKind kind, const char *id_text)
{
    if (session == nullptr || session->item == nullptr)
        return QM_BAD_PARAMETER;
    const int loaded = load_named_item(session, kind, id_text);
    if (loaded != QM_OK)
        return loaded;
    const ItemRecord *item = session->item;
    const std::string separator =
        mbox_separator_line(item->sender, item->has_timestamp ? item->timestamp : 0);

    /* The separator goes out with the e-mail's first bytes: an e-mail that
     * cannot be fetched leaves no message behind. */
    FromQuoter quoter;
    quoter.preamble = separator.data();
    quoter.preamble_length = separator.size();
    const int result = fetch_to_standard_output(session, kind, id_text, &quoter);
    if (check_output() != EXIT_OK)
        return failed(result);
    if (quoter.preamble != nullptr) {
        if (result != QM_OK)
            return result;
        fputs(separator.c_str(), stdout); /* an empty e-mail */
    }
    /* The message ends on a line of its own and a blank line, also when the
     * transfer broke off, so that a reader still finds the next separator. */
    from_quoter_finish(&quoter, write_to_stdout, nullptr);
    if (!from_quoter_at_line_start(&quoter))
        fputc('\n', stdout);
    fputc('\n', stdout);
    if (check_output() != EXIT_OK)
        return failed(result);
    return result;
}
