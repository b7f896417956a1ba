/* inspect and export --part: the fetch hands over, the content room reads,
 * listing's layouts print. Everything here runs after the identity switch:
 * the e-mail is read by a client that has given up root (unless the socket
 * is root's, or --force-root). */
#include "client/commands/inspect.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "client/commands/item_finder.h"
#include "client/content/inspection.h"
#include "client/core/client.h"
#include "client/core/message_ids.h"
#include "client/core/output.h"
#include "client/core/result_text.h"
#include "client/listing/email_file.h"
#include "client/listing/inspect_layouts.h"
#include "client/listing/json_output.h"
#include "util/qzutil.h"

namespace {

/* The limits of one reading as the options set them. */
InspectLimits client_limits()
{
    InspectLimits limits;
    limits.text_lines = client_state.text_lines;
    return limits;
}

/* The system's text for errnum as a call's reason. */
void set_system_reason(int errnum)
{
    char buffer[256];
    set_call_reason(strerror_r(errnum, buffer, sizeof buffer));
}

/* With -j, the error line of an item that could not be inspected. */
void print_json_failure(int64_t id, int result)
{
    if (!client_state.json_output)
        return;
    std::string line;
    if (json_format_item_error(line, id, result, english_error_text(result).get()) == 0)
        json_write_line(stdout, line);
}

int failed(const ItemFetch &fetch, int result)
{
    print_json_failure(fetch.id, result);
    return result;
}

/* The parts an e-mail has, for the message of a part it lacks. */
std::string part_list(const std::vector<std::string> &parts)
{
    std::string list;
    for (const std::string &part : parts)
        list += (list.empty() ? "" : ", ") + part;
    return list;
}

void set_missing_part_reason(const char *asked, const std::vector<std::string> &parts)
{
    ArgList *args = arglist_new();
    if (args == nullptr)
        return;
    const std::string list = part_list(parts);
    arglist_add_string(args, asked);
    arglist_add_string(args, list.c_str());
    set_call_reason(message_text(MSG_NO_SUCH_PART, args));
    arglist_destroy(args);
}

} // namespace

int inspect_fetched(QmSession *, const ItemFetch &fetch, const ItemRecord *item)
{
    if (fetch.item_result != QM_OK)
        return failed(fetch, fetch.item_result);
    if (fetch.email_result != QM_OK) {
        if (fetch.email.errnum != 0)
            set_system_reason(fetch.email.errnum);
        return failed(fetch, fetch.email_result);
    }
    const Inspection inspection = inspect_message(fetch.email.fd, client_limits(), fetch.email.digest.get());
    if (inspection.error_number != 0) {
        set_system_reason(inspection.error_number);
        return failed(fetch, QM_READ_QUARANTINE_FILE);
    }
    print_inspection(item, fetch, inspection);
    /* The loop takes a failed write of standard output from the check. */
    return check_output() == EXIT_OK ? int(QM_OK) : int(QM_UNKNOWN);
}

int inspect_email(QmSession *session, IdKind kind, const char *id_text)
{
    if (session == nullptr || session->item == nullptr)
        return QM_BAD_PARAMETER;
    int64_t id = 0;
    if (kind == QUEUE_ID) {
        /* The daemon names items by queue ID only for the calls that act
         * on them: the database ID is found among all items. */
        const int found = ItemFinder(session, client_state.parallel).find(kind, id_text, &id);
        if (found != QM_OK)
            return found;
    } else if (parse_int64(id_text, &id) != 0) {
        return QM_BAD_PARAMETER;
    }
    ItemFetch fetch;
    fetch_item(session, id, &fetch, FetchPlan{nullptr, ItemParts{true, true}, true});
    const int result = inspect_fetched(session, fetch, session->item);
    release_email(&fetch);
    return result;
}

int export_part(QmSession *session, IdKind kind, const char *id_text)
{
    if (session == nullptr || client_state.export_part == nullptr)
        return QM_BAD_PARAMETER;
    EmailFile email;
    const int fetched = fetch_email_file(session, kind, id_text, &email);
    if (fetched != QM_OK) {
        if (email.errnum != 0)
            set_system_reason(email.errnum);
        return fetched;
    }
    if (check_output() != EXIT_OK) {
        close(email.fd);
        return QM_UNKNOWN;
    }
    const ExtractResult written =
        write_part(email.fd, client_state.export_part, STDOUT_FILENO, client_limits());
    close(email.fd);
    switch (written.status) {
    case ExtractStatus::ok:
        return QM_OK;
    case ExtractStatus::no_such_part:
    case ExtractStatus::not_a_leaf:
        set_missing_part_reason(client_state.export_part, written.parts);
        return QM_BAD_PARAMETER;
    case ExtractStatus::read_failed:
        set_system_reason(written.error_number);
        return QM_READ_QUARANTINE_FILE;
    case ExtractStatus::write_failed:
        note_output_failure(written.error_number);
        return QM_UNKNOWN;
    }
    return QM_UNKNOWN;
}
