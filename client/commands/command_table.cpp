/* The command table of qzqmc-mgt: every form of every command with its
 * arguments, its session call, its messages and its exit statuses; how the
 * words after the options choose a form; and how a call's result becomes a
 * message and a status. Nothing here talks to the terminal or the daemon
 * itself: the dispatcher runs what the table says. */
#include <strings.h>

#include <cstdint>
#include <cstring>

#include "client/commands/commands.h"
#include "client/commands/dates.h"
#include "client/commands/export.h"
#include "client/commands/inspect.h"
#include "client/core/message_ids.h"
#include "client/terminal/pager.h"
#include "util/qzutil.h"

namespace {

/* The once-called forms' session calls in the table's calling shape. */
int call_list(QmSession *session, const char *, CallAnswer *answer)
{
    return list_item_ids(session, &answer->ids);
}

int call_search(QmSession *session, const char *search_text, CallAnswer *answer)
{
    return search_item_ids(session, search_text, &answer->ids);
}

/* summary of an empty quarantine (result 30) is a summary of no item. */
int call_summary(QmSession *session, const char *, CallAnswer *answer)
{
    const int result = list_item_ids(session, &answer->ids);
    return result == QM_NO_ITEMS ? QM_OK : result;
}

/* count_items gives a count, or a negative number when the call failed. */
int call_count(QmSession *session, const char *, CallAnswer *answer)
{
    answer->count = count_items(session);
    return answer->count < 0 ? -1 : QM_OK;
}

int call_delete_all(QmSession *session, const char *, CallAnswer *)
{
    return delete_all_items(session);
}

int call_delete_period(QmSession *session, const char *period, CallAnswer *)
{
    return delete_by_time_span(session, period);
}

/* A message left out: nothing is printed. */
constexpr CommandMessage NO_MESSAGE = {};

/* The failure of an ID: argument 1 is the ID as typed, argument 2 the result's text. */
constexpr unsigned ID_AND_ERROR_TEXT = INSERT_SUBJECT | INSERT_ERROR_TEXT;

/* The per-ID forms, each also reachable with '-' (from_standard_input). */
constexpr CommandForm VIEW_IDS = {.name = "view",
                                  .argument = ArgumentForm::IDS,
                                  .per_id = view_with_pager,
                                  .failure = {MSG_VIEW_FAILED, ID_AND_ERROR_TEXT}};

/* The failure message names a queue ID for both kinds of ID. */
constexpr CommandForm DELETE_IDS = {
    .name = "delete",
    .argument = ArgumentForm::IDS,
    .per_id = delete_item,
    .success = {MSG_DELETED, INSERT_SUBJECT},
    .failure = {MSG_DELETE_FAILED, ID_AND_ERROR_TEXT},
    .changes = {MSG_WOULD_DELETE, MSG_DELETED_SUMMARY, MSG_DELETED_INTERRUPTED_OF, MSG_DELETED_INTERRUPTED},
    .keeps_going = true};

constexpr CommandForm REPROCESS_IDS = {.name = "reprocess",
                                       .argument = ArgumentForm::IDS,
                                       .per_id = reprocess_item,
                                       .failure = {MSG_REPROCESS_FAILED, ID_AND_ERROR_TEXT},
                                       .changes = {MSG_WOULD_REPROCESS, MSG_REPROCESSED_SUMMARY,
                                                   MSG_REPROCESSED_INTERRUPTED_OF,
                                                   MSG_REPROCESSED_INTERRUPTED},
                                       .keeps_going = true};

/* deliver asks once, after its argument is found present and before the
 * first ID is looked at, unless -f was given; the answer no ends the
 * program with status 0. */
constexpr CommandForm DELIVER_IDS = {.name = "deliver",
                                     .argument = ArgumentForm::IDS,
                                     .per_id = deliver_item,
                                     .confirmation = MSG_CONFIRM_DELIVERY,
                                     .success = {MSG_DELIVERY_INITIATED, INSERT_SUBJECT},
                                     .failure = {MSG_DELIVERY_FAILED, ID_AND_ERROR_TEXT},
                                     .changes = {MSG_WOULD_DELIVER, MSG_DELIVERED_SUMMARY,
                                                 MSG_DELIVERED_INTERRUPTED_OF, MSG_DELIVERED_INTERRUPTED},
                                     .keeps_going = true};

/* export writes the e-mails themselves to standard output, never to a
 * terminal: one ID gives the e-mail as stored, several IDs (and IDs from
 * standard input, whose number is not known before the first is written) an
 * mboxrd mailbox. */
constexpr CommandForm EXPORT_MAILBOX = {.name = "export",
                                        .argument = ArgumentForm::IDS,
                                        .per_id = export_mbox_message,
                                        .refuses_terminal = MSG_EXPORT_TO_TERMINAL,
                                        .failure = {MSG_EXPORT_FAILED, ID_AND_ERROR_TEXT},
                                        .keeps_going = true};

constexpr CommandForm EXPORT_ONE = {.name = "export",
                                    .argument = ArgumentForm::ONE_ID,
                                    .per_id = export_email,
                                    .refuses_terminal = MSG_EXPORT_TO_TERMINAL,
                                    .failure = {MSG_EXPORT_FAILED, ID_AND_ERROR_TEXT},
                                    .keeps_going = true};

/* inspect reads the e-mails and changes nothing: no audit record, -k goes
 * on past a failed ID, and with -P the e-mails are fetched ahead of the
 * printer (per_item), in the order given. */
constexpr CommandForm INSPECT_IDS = {.name = "inspect",
                                     .argument = ArgumentForm::IDS,
                                     .per_id = inspect_email,
                                     .per_item = inspect_fetched,
                                     .failure = {MSG_INSPECT_FAILED, ID_AND_ERROR_TEXT},
                                     .keeps_going = true};

/* The form that reads the IDs of ids_form from standard input: the same
 * calls and messages for each ID. needs_force: standard input holds the IDs,
 * so it cannot answer a question; the form then refuses to run without -f. */
constexpr CommandForm from_standard_input(CommandForm ids_form, unsigned needs_force = 0)
{
    ids_form.argument = ArgumentForm::STANDARD_INPUT;
    ids_form.needs_force = needs_force;
    return ids_form;
}

/* The form that acts on every item the filter options select, by its
 * database ID, with the calls and messages of ids_form. needs_force: no
 * question is asked of a selection, so a form that would ask one refuses
 * to run without -f. */
constexpr CommandForm on_matching(CommandForm ids_form, unsigned needs_force = 0)
{
    ids_form.argument = ArgumentForm::MATCHING;
    ids_form.needs_force = needs_force;
    return ids_form;
}

/* The command word is compared exactly, in the order of this table; the
 * forms of one command are tried in their order against its arguments.
 * Left out: no call, no confirmation, nothing shown, no message, no special
 * result, and status 70 for a failure. */
constexpr CommandForm COMMANDS[] = {
    from_standard_input(VIEW_IDS),
    VIEW_IDS,

    /* A failed count ends with status 70 without any message. */
    {.name = "count",
     .argument = ArgumentForm::NOTHING,
     .call = call_count,
     .shows = Shows::COUNT,
     .failure = NO_MESSAGE},

    /* check counts as count does and reports as a monitoring plugin
     * (check.h); a failed count has a message, the plugin line's reason. */
    {.name = "check",
     .argument = ArgumentForm::NOTHING,
     .call = call_count,
     .shows = Shows::CHECK,
     .failure = {MSG_CHECK_COUNT_FAILED, INSERT_NOTHING}},

    {.name = "delete",
     .argument = ArgumentForm::ALL,
     .call = call_delete_all,
     .success = {MSG_DELETED_ALL, INSERT_NOTHING},
     .failure = {MSG_DELETE_ALL_FAILED, INSERT_ERROR_TEXT},
     .changes = {MSG_WOULD_DELETE, 0}},

    /* delete date:<period>: a period that does not parse (result 15) has a
     * message of its own, followed by the forms a period may take; any
     * other failure is reported with the result's number (message 400042),
     * not its text. */
    {.name = "delete",
     .argument = ArgumentForm::PERIOD,
     .call = call_delete_period,
     .special = {QM_PARSE_TIME, {MSG_DATE_PARSE_FAILED, INSERT_SUBJECT, MSG_DATE_FORMS}, EXIT_COMMAND},
     .failure = {MSG_DATE_DELETE_FAILED, INSERT_SUBJECT | INSERT_RESULT_NUMBER},
     .changes = {MSG_WOULD_DELETE, 0}},

    from_standard_input(DELETE_IDS),
    on_matching(DELETE_IDS),
    DELETE_IDS,

    from_standard_input(REPROCESS_IDS),
    on_matching(REPROCESS_IDS),
    REPROCESS_IDS,

    from_standard_input(DELIVER_IDS, MSG_STDIN_DELIVER_NEEDS_FORCE),
    on_matching(DELIVER_IDS, MSG_DELIVER_MATCHING_NEEDS_FORCE),
    DELIVER_IDS,

    from_standard_input(INSPECT_IDS),
    on_matching(INSPECT_IDS),
    INSPECT_IDS,

    from_standard_input(EXPORT_MAILBOX),
    on_matching(EXPORT_MAILBOX),
    EXPORT_ONE,
    EXPORT_MAILBOX,

    /* search reports a reason of its own (search_reason), not the result's text. */
    {.name = "search",
     .argument = ArgumentForm::SEARCH_TEXT,
     .call = call_search,
     .shows = Shows::ITEMS,
     .failure = {MSG_SEARCH_FAILED, INSERT_SEARCH_REASON}},

    /* summary reads every item once and prints its groups; it fails as list does. */
    {.name = "summary",
     .argument = ArgumentForm::NOTHING,
     .call = call_summary,
     .shows = Shows::SUMMARY,
     .failure = {MSG_GET_ITEM_IDS_FAILED, INSERT_ERROR_TEXT}},

    /* list is also the default command; an empty quarantine (result 30)
     * prints "Quarantine is empty" on standard error and ends with status 0. */
    {.name = "list",
     .argument = ArgumentForm::NOTHING,
     .call = call_list,
     .shows = Shows::ITEMS,
     .special = {QM_NO_ITEMS, {MSG_QUARANTINE_EMPTY, INSERT_NOTHING}, EXIT_OK},
     .failure = {MSG_GET_ITEM_IDS_FAILED, INSERT_ERROR_TEXT}},
};

/* The command run when nothing follows the options. */
constexpr const char *DEFAULT_COMMAND = "list";

constexpr const char *ALL_WORD = "all";
constexpr const char *PERIOD_PREFIX = "date:";
constexpr size_t PERIOD_PREFIX_LENGTH = 5;
constexpr const char *STANDARD_INPUT_WORD = "-";
constexpr const char *MATCHING_WORD = "matching";

bool takes_arguments(ArgumentForm form)
{
    return form != ArgumentForm::NOTHING;
}

/* The IDS forms use every argument they are given. */
constexpr size_t EVERY_ARGUMENT = SIZE_MAX;

/* How many of the arguments after the command word a form uses. */
size_t arguments_used(ArgumentForm form)
{
    switch (form) {
    case ArgumentForm::NOTHING:
        return 0;
    case ArgumentForm::IDS:
        return EVERY_ARGUMENT;
    case ArgumentForm::SEARCH_TEXT:
    case ArgumentForm::ONE_ID:
    case ArgumentForm::STANDARD_INPUT:
    case ArgumentForm::ALL:
    case ArgumentForm::PERIOD:
    case ArgumentForm::MATCHING:
        return 1;
    }
    return 0;
}

/* Whether the null-terminated arguments hold more than used of them. */
bool more_arguments_than(char *const *arguments, size_t used)
{
    for (size_t i = 0; i < used; ++i) {
        if (!arguments[i])
            return false;
    }
    return used != EVERY_ARGUMENT && arguments[used] != nullptr;
}

/* Whether the arguments (the first non-null) select form; *argument is
 * what the form's call gets. */
bool form_matches(ArgumentForm form, char *const *arguments, const char **argument)
{
    const char *first = arguments[0];
    switch (form) {
    case ArgumentForm::STANDARD_INPUT:
        *argument = nullptr;
        return strcmp(first, STANDARD_INPUT_WORD) == 0 && !arguments[1];
    case ArgumentForm::ALL:
        *argument = nullptr;
        return strcasecmp(first, ALL_WORD) == 0;
    case ArgumentForm::MATCHING:
        *argument = nullptr;
        return strcasecmp(first, MATCHING_WORD) == 0;
    case ArgumentForm::PERIOD:
        if (strncasecmp(first, PERIOD_PREFIX, PERIOD_PREFIX_LENGTH) != 0)
            return false;
        *argument = first + PERIOD_PREFIX_LENGTH;
        return true;
    case ArgumentForm::NOTHING:
        *argument = nullptr;
        return true;
    case ArgumentForm::ONE_ID:
        *argument = first;
        return !arguments[1];
    case ArgumentForm::SEARCH_TEXT:
    case ArgumentForm::IDS:
        *argument = first;
        return true;
    }
    return false;
}

} // namespace

std::span<const CommandForm> command_table()
{
    return COMMANDS;
}

ChosenCommand choose_command(const char *word, char *const *arguments)
{
    static char *const NO_ARGUMENTS[] = {nullptr};
    if (!word) {
        word = DEFAULT_COMMAND;
        arguments = NO_ARGUMENTS;
    }
    const char *first = arguments[0];
    bool named = false;
    for (const CommandForm &form : COMMANDS) {
        if (strcmp(form.name, word) != 0)
            continue;
        /* All forms of a command that takes arguments need at least one. */
        if (!named && takes_arguments(form.argument) && !first)
            return {Choice::MISSING_ARGUMENT, nullptr, nullptr, nullptr};
        named = true;
        const char *argument = nullptr;
        if (!form_matches(form.argument, arguments, &argument))
            continue;
        /* An argument the form would leave unused is refused, never ignored. */
        if (const size_t used = arguments_used(form.argument); more_arguments_than(arguments, used))
            return {Choice::TOO_MANY_ARGUMENTS, nullptr, nullptr, arguments + used};
        return {Choice::FORM, &form, argument, nullptr};
    }
    return {Choice::UNKNOWN_COMMAND, nullptr, nullptr, nullptr};
}

const char *option_not_taken(const CommandForm &form)
{
    if (client_state.summary_by_given && form.shows != Shows::SUMMARY)
        return "--by";
    if (client_state.summary_top != 0 && form.shows != Shows::SUMMARY)
        return "--top";
    /* IDs alone are what list and search show, and what a dry run would act on. */
    const bool previews = form.changes.would != 0 && client_state.dry_run;
    if (client_state.ids_only && form.shows != Shows::ITEMS && !previews)
        return "-i";
    if (client_state.prometheus && form.shows != Shows::COUNT && form.shows != Shows::SUMMARY)
        return "--prometheus";
    if (client_state.check.given && form.shows != Shows::CHECK)
        return client_state.check.given;
    if (form.shows == Shows::CHECK && client_state.json_output)
        return "-j";
    if (form.shows == Shows::CHECK && client_state.machine_readable)
        return "-m";
    if (client_state.text_lines_given && form.per_item == nullptr)
        return "--lines";
    /* One part of one e-mail: export with a single ID. */
    if (client_state.export_part && !(form.per_id == export_email && form.argument == ArgumentForm::ONE_ID))
        return "--part";
    return nullptr;
}

bool form_selects(const CommandForm &form)
{
    if (form.argument == ArgumentForm::MATCHING)
        return true;
    return (form.argument == ArgumentForm::NOTHING || form.argument == ArgumentForm::SEARCH_TEXT) &&
           (form.shows == Shows::ITEMS || form.shows == Shows::COUNT || form.shows == Shows::SUMMARY ||
            form.shows == Shows::CHECK);
}

bool names_check(const char *word)
{
    for (const CommandForm &form : COMMANDS) {
        if (form.shows == Shows::CHECK && word && strcmp(form.name, word) == 0)
            return true;
    }
    return false;
}

Outcome outcome_of(const CommandForm &form, int result)
{
    if (result == QM_OK)
        return {true, true, form.success, EXIT_OK};
    if (form.special.report.message != 0 && result == form.special.result)
        return {false, false, form.special.report, form.special.status};
    return {false, false, form.failure, form.failure_status};
}

unsigned search_reason(int result)
{
    return result == QM_UNKNOWN_SEARCH_KEY ? unsigned(MSG_UNKNOWN_SEARCH_KEY)
                                           : unsigned(MSG_UNKNOWN_SEARCH_ERROR);
}

int classify_id(const char *text)
{
    if (!text)
        return 0;
    if (strchr(text, '-'))
        return QUEUE_ID;
    int64_t value = 0;
    return parse_int64(text, &value) == 0 ? int(DATABASE_ID) : 0;
}
