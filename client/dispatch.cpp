/* The command dispatcher: finds the command word after the options, checks
 * its arguments, makes the session calls, reports the outcome and ends the
 * process with the command's exit status. Work done for earlier IDs of a
 * command stays done when a later one fails. */
#include <strings.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "client/client.h"
#include "client/commands.h"
#include "client/display.h"
#include "client/getopt.h"
#include "client/pager.h"
#include "client/dates.h"
#include "client/message_ids.h"
#include "protocol/qmsession.h"
#include "qzlogger/qzlog.h"
#include "util/qzutil.h"

namespace {

/* Result codes and their texts, searched in this order. */
struct ResultText {
    int code;
    unsigned message;
};
constexpr ResultText result_texts[] = {
    {0, 400051},  {1, 400052},  {2, 400053},  {3, 400054},  {4, 400055},  {5, 400056},  {6, 400057},
    {7, 400058},  {8, 400059},  {9, 400060},  {10, 400061}, {11, 400062}, {12, 400063}, {13, 400064},
    {14, 400065}, {15, 400066}, {16, 400067}, {17, 400068}, {18, 400069}, {19, 400070}, {20, 400071},
    {21, 400072}, {22, 400073}, {23, 400074}, {24, 400075}, {25, 400076}, {26, 400077}, {27, 400078},
    {28, 400079}, {29, 400027}, {30, 400080}, {31, 400081}, {32, 400082}, {33, 400083}, {34, 400084},
    {35, 400025}, {37, 400163},
};

/* Reports id with up to two text arguments (null: not added). */
void report_texts(unsigned flags, unsigned id, unsigned level, const char *first, const char *second = nullptr)
{
    ArgList *args = arglist_new();
    if (!args)
        return;
    if (first)
        arglist_add_string(args, first);
    if (second)
        arglist_add_string(args, second);
    report_message(args, flags, id, level);
    arglist_destroy(args);
}

/* Reports id with argument 1 = subject and argument 2 = the text of code. */
void report_with_error_text(unsigned id, const char *subject, int code)
{
    char *text = error_text(client_state.catalog, code);
    report_texts(REPORT_STDERR, id, QZLOG_ERROR, subject, text ? text : "");
    qzmres_free(text);
}

[[noreturn]] void missing_argument()
{
    report_texts(REPORT_STDERR, MSG_MISSING_ARGUMENT, QZLOG_ERROR, client_state.program_path);
    exit(EXIT_COMMAND);
}

/* An operation on one item named by an ID text. */
using IdOperation = int (*)(QmSession *, IdKind, const char *);

struct IdCommand {
    IdOperation operation;
    unsigned failure_message;
    unsigned success_message; /* 0: nothing printed */
};

int view_operation(QmSession *session, IdKind kind, const char *id) { return view_with_pager(session, kind, id); }

constexpr IdCommand view_command = {view_operation, MSG_VIEW_FAILED, 0};
constexpr IdCommand delete_command = {delete_item, MSG_DELETE_FAILED, MSG_DELETED};
constexpr IdCommand reprocess_command = {reprocess_item, MSG_REPROCESS_FAILED, 0};
constexpr IdCommand deliver_command = {deliver_item, MSG_DELIVERY_FAILED, MSG_DELIVERY_INITIATED};

/* Acts on each ID in order; stops with status 70 at the first invalid or failing one. */
[[noreturn]] void run_on_ids(QmSession *session, char **ids, const IdCommand &command)
{
    for (; *ids; ++ids) {
        const char *id = *ids;
        int kind = classify_id(id);
        if (kind == 0) {
            report_texts(REPORT_STDERR, MSG_INVALID_ID, QZLOG_INFO, id);
            exit(EXIT_COMMAND);
        }
        int result = command.operation(session, static_cast<IdKind>(kind), id);
        if (result != QM_OK) {
            report_with_error_text(command.failure_message, id, result);
            exit(EXIT_COMMAND);
        }
        if (command.success_message)
            report_texts(REPORT_STDOUT, command.success_message, QZLOG_INFO, id);
    }
    exit(EXIT_OK);
}

[[noreturn]] void run_list(QmSession *session)
{
    ItemIdArray ids = {0, nullptr};
    int result = list_item_ids(session, &ids);
    if (result == QM_OK) {
        print_items(session, ids.count, ids.ids);
        exit(EXIT_OK);
    }
    if (result == QM_NO_ITEMS) {
        print_message(stderr, MSG_QUARANTINE_EMPTY, nullptr);
        exit(EXIT_OK);
    }
    char *text = error_text(client_state.catalog, result);
    report_texts(REPORT_STDERR, MSG_GET_ITEM_IDS_FAILED, QZLOG_ERROR, text ? text : "");
    qzmres_free(text);
    exit(EXIT_COMMAND);
}

[[noreturn]] void run_count(QmSession *session, char **args)
{
    if (args[0]) {
        print_message(stderr, MSG_TOO_MANY_ARGUMENTS, nullptr);
        exit(EXIT_COMMAND);
    }
    int64_t count = count_items(session);
    if (count < 0)
        exit(EXIT_COMMAND);
    printf("%lld\n", static_cast<long long>(count));
    exit(EXIT_OK);
}

[[noreturn]] void run_delete_by_date(QmSession *session, const char *date_text)
{
    int result = delete_by_time_span(session, date_text);
    if (result == QM_OK)
        exit(EXIT_OK);
    if (ArgList *args = arglist_new()) {
        arglist_add_string(args, date_text);
        if (result == QM_PARSE_TIME) {
            report_message(args, REPORT_STDERR, MSG_DATE_PARSE_FAILED, QZLOG_ERROR);
        } else {
            arglist_add_int(args, result);
            report_message(args, REPORT_STDERR, MSG_DATE_DELETE_FAILED, QZLOG_ERROR);
        }
        arglist_destroy(args);
    }
    exit(EXIT_COMMAND);
}

[[noreturn]] void run_delete(QmSession *session, char **args)
{
    if (!args[0])
        missing_argument();
    if (strcasecmp(args[0], "all") == 0) {
        int result = delete_all_items(session);
        if (result == QM_OK) {
            print_message(stdout, MSG_DELETED_ALL, nullptr);
        } else {
            char *text = error_text(client_state.catalog, result);
            report_texts(REPORT_STDERR, MSG_DELETE_ALL_FAILED, QZLOG_ERROR, text ? text : "");
            qzmres_free(text);
        }
        exit(EXIT_OK);
    }
    if (strncasecmp(args[0], "date:", 5) == 0)
        run_delete_by_date(session, args[0] + 5);
    run_on_ids(session, args, delete_command);
}

[[noreturn]] void run_deliver(QmSession *session, char **args)
{
    if (!args[0])
        missing_argument();
    if (!ask_confirmation(MSG_CONFIRM_DELIVERY, client_state.assume_yes))
        exit(EXIT_OK);
    run_on_ids(session, args, deliver_command);
}

[[noreturn]] void run_search(QmSession *session, char **args)
{
    if (!args[0])
        missing_argument();
    ItemIdArray ids = {0, nullptr};
    int result = search_item_ids(session, args[0], &ids);
    if (result == QM_OK) {
        print_items(session, ids.count, ids.ids);
        exit(EXIT_OK);
    }
    unsigned reason_id = result == QM_UNKNOWN_SEARCH_KEY ? unsigned(MSG_UNKNOWN_SEARCH_KEY) : unsigned(MSG_UNKNOWN_SEARCH_ERROR);
    char *reason = nullptr;
    qzmres_format(client_state.catalog, reason_id, &reason, 0, nullptr);
    report_texts(REPORT_STDERR, MSG_SEARCH_FAILED, QZLOG_ERROR, reason ? reason : "");
    qzmres_free(reason);
    exit(EXIT_COMMAND);
}

[[noreturn]] void run_with_ids(QmSession *session, char **args, const IdCommand &command)
{
    if (!args[0])
        missing_argument();
    run_on_ids(session, args, command);
}

} // namespace

int classify_id(const char *text)
{
    if (!text)
        return 0;
    if (strchr(text, '-'))
        return QUEUE_ID;
    int64_t value = 0;
    return parse_int64(text, &value) == 0 ? int(DATABASE_ID) : 0;
}

char *error_text(const QzmRes *catalog, int code)
{
    unsigned message = MSG_UNKNOWN_ERROR;
    for (const ResultText &row : result_texts) {
        if (row.code == code) {
            message = row.message;
            break;
        }
    }
    char *text = nullptr;
    qzmres_format(catalog, message, &text, 0, nullptr); /* a warning still gives the text */
    return text;
}

void dispatch_command(int argc, char **argv, QmSession *session)
{
    if (argc <= 1 || qz_optind >= argc || !argv[qz_optind])
        run_list(session);
    const char *command = argv[qz_optind];
    char **args = argv + qz_optind + 1;
    if (strcmp(command, "view") == 0)
        run_with_ids(session, args, view_command);
    if (strcmp(command, "count") == 0)
        run_count(session, args);
    if (strcmp(command, "delete") == 0)
        run_delete(session, args);
    if (strcmp(command, "reprocess") == 0)
        run_with_ids(session, args, reprocess_command);
    if (strcmp(command, "deliver") == 0)
        run_deliver(session, args);
    if (strcmp(command, "search") == 0)
        run_search(session, args);
    if (strcmp(command, "list") == 0)
        run_list(session);
    report_texts(REPORT_STDERR, MSG_UNKNOWN_COMMAND, QZLOG_ERROR, command);
    exit(EXIT_COMMAND);
}
