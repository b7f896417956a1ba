/* The command dispatcher: chooses the form of the command from the command
 * table, makes its session calls, reports every result through one path
 * (report_result) and hands the exit status back to main. Work done for
 * earlier IDs of a command stays done when a later one fails. */
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "client/client.h"
#include "client/commands.h"
#include "client/display.h"
#include "client/getopt.h"
#include "client/id_input.h"
#include "client/message_ids.h"
#include "client/output.h"
#include "client/progress.h"
#include "protocol/qmsession.h"
#include "qzlogger/qzlog.h"

namespace {

/* The dispatcher's own messages, before or instead of a call; each ends
 * the program with status 70. */
constexpr CommandMessage UNKNOWN_COMMAND = {MSG_UNKNOWN_COMMAND, INSERT_SUBJECT};   /* the command word */
constexpr CommandMessage MISSING_ARGUMENT = {MSG_MISSING_ARGUMENT, INSERT_SUBJECT}; /* the program path */
constexpr CommandMessage TOO_MANY_ARGUMENTS = {MSG_TOO_MANY_ARGUMENTS, INSERT_NOTHING};
constexpr CommandMessage INVALID_ID = {MSG_INVALID_ID, INSERT_SUBJECT}; /* the ID as typed */

struct FreeDeleter {
    void operator()(void *memory) const { free(memory); }
};
struct CatalogTextDeleter {
    void operator()(char *text) const { qzmres_free(text); }
};
struct ArgListDeleter {
    void operator()(ArgList *args) const { arglist_destroy(args); }
};
using CatalogText = std::unique_ptr<char, CatalogTextDeleter>;
using IdList = std::unique_ptr<int64_t, FreeDeleter>;

/* A catalog message without arguments as text; a text that cannot be made is empty. */
CatalogText catalog_text(unsigned message)
{
    char *text = nullptr;
    qzmres_format(client_state.catalog, message, &text, 0, nullptr); /* a warning still gives the text */
    return CatalogText(text);
}

const char *or_empty(const CatalogText &text)
{
    return text ? text.get() : "";
}

/* Prints message with its inserts on standard output or standard error. A
 * message without inserts is printed as it stands; when the argument list
 * cannot be made, the message is left out. */
void report(const CommandMessage &message, bool to_stdout, const char *subject, int result,
            unsigned log_level)
{
    if (message.message == 0)
        return;
    FILE *stream = to_stdout ? stdout : stderr;
    if (message.inserts == INSERT_NOTHING) {
        print_message(stream, message.message, nullptr);
        return;
    }
    /* The list holds the texts it is given until it is reported. */
    const CatalogText error = (message.inserts & INSERT_ERROR_TEXT)
                                  ? CatalogText(error_text(client_state.catalog, result))
                                  : nullptr;
    const CatalogText reason =
        (message.inserts & INSERT_SEARCH_REASON) ? catalog_text(search_reason(result)) : nullptr;
    std::unique_ptr<ArgList, ArgListDeleter> args(arglist_new());
    if (!args)
        return;
    if (message.inserts & INSERT_SUBJECT)
        arglist_add_string(args.get(), subject);
    if (message.inserts & INSERT_ERROR_TEXT)
        arglist_add_string(args.get(), or_empty(error));
    if (message.inserts & INSERT_SEARCH_REASON)
        arglist_add_string(args.get(), or_empty(reason));
    if (message.inserts & INSERT_RESULT_NUMBER)
        arglist_add_int(args.get(), result);
    report_message(args.get(), to_stdout ? REPORT_STDOUT : REPORT_STDERR, message.message, log_level);
}

/* The reporting path: reports the result of one call of form (subject: the
 * ID or argument it was made for) and tells whether and how to go on. */
Outcome report_result(const CommandForm &form, const char *subject, int result)
{
    const Outcome outcome = outcome_of(form, result);
    report(outcome.report, outcome.to_stdout, subject, result, outcome.to_stdout ? QZLOG_INFO : QZLOG_ERROR);
    return outcome;
}

/* What a successful call shows on standard output; the status it ends with. */
ExitStatus show(Shows shows, QmSession *session, const CallAnswer &answer)
{
    switch (shows) {
    case Shows::NOTHING:
        break;
    case Shows::ITEMS:
        return print_items(session, answer.ids.count, answer.ids.ids);
    case Shows::COUNT:
        if (client_state.json_output)
            return print_json_count(answer.count);
        printf("%lld\n", static_cast<long long>(answer.count));
        return check_output();
    }
    return EXIT_OK;
}

/* Acts on one ID; usable is false for a text that cannot be an ID at all
 * (never classified). Empty when the next ID is to be acted on, else the
 * status the command ends with. */
std::optional<ExitStatus> act_on_id(QmSession *session, const CommandForm &form, const char *id, bool usable)
{
    const int kind = usable ? classify_id(id) : 0;
    if (kind == 0) {
        report(INVALID_ID, false, id, 0, QZLOG_INFO);
        return EXIT_COMMAND;
    }
    const Outcome outcome = report_result(form, id, form.per_id(session, static_cast<IdKind>(kind), id));
    if (!outcome.succeeded)
        return outcome.status;
    /* Its success message must have gone out before the next ID is acted on. */
    if (const ExitStatus written = check_output(); written != EXIT_OK)
        return written;
    return std::nullopt;
}

/* Acts on each ID in order; stops at the first invalid or failing one. */
ExitStatus run_on_ids(QmSession *session, const CommandForm &form, char *const *ids)
{
    int64_t total = 0;
    while (ids[total])
        ++total;
    IdProgress progress(total);
    for (int64_t done = 0; done < total; ++done) {
        if (const std::optional<ExitStatus> stop = act_on_id(session, form, ids[done], true))
            return *stop;
        progress.update(done + 1);
    }
    return EXIT_OK;
}

/* Acts on the IDs of standard input line by line, each as soon as its line
 * is complete; stops like run_on_ids, and at a read error (message 400185). */
ExitStatus run_on_standard_input(QmSession *session, const CommandForm &form)
{
    IdReader reader(STDIN_FILENO);
    IdLine line = {nullptr, false};
    IdProgress progress(-1); /* the total is not known */
    for (int64_t done = 0;;) {
        switch (reader.next(&line)) {
        case IdReadResult::LINE:
            if (const std::optional<ExitStatus> stop = act_on_id(session, form, line.text, line.usable))
                return *stop;
            progress.update(++done);
            break;
        case IdReadResult::END:
            return EXIT_OK;
        case IdReadResult::FAILED:
            if (ArgList *args = arglist_new()) {
                report_message_errno(args, reader.error_number(), REPORT_STDERR, MSG_STDIN_READ_FAILED,
                                     QZLOG_ERROR);
                arglist_destroy(args);
            }
            return EXIT_COMMAND;
        }
    }
}

/* Makes the form's one call with its argument and reports the result. */
ExitStatus run_once(QmSession *session, const CommandForm &form, const char *argument)
{
    CallAnswer answer = {{0, nullptr}, 0};
    const int result = form.call(session, argument, &answer);
    const IdList ids(answer.ids.ids);
    const Outcome outcome = report_result(form, argument, result);
    if (!outcome.succeeded)
        return outcome.status;
    if (const ExitStatus written = check_output(); written != EXIT_OK)
        return written;
    return show(form.shows, session, answer);
}

} // namespace

ExitStatus dispatch_command(int argc, char **argv, QmSession *session)
{
    /* Nothing after the options: the default command (a null word). */
    const bool no_word = argc <= 1 || qz_optind >= argc || !argv[qz_optind];
    const char *word = no_word ? nullptr : argv[qz_optind];
    char *const *arguments = no_word ? nullptr : argv + qz_optind + 1;

    const ChosenCommand chosen = choose_command(word, arguments);
    switch (chosen.choice) {
    case Choice::FORM:
        break;
    case Choice::UNKNOWN_COMMAND:
        report(UNKNOWN_COMMAND, false, word, 0, QZLOG_ERROR);
        return EXIT_COMMAND;
    case Choice::MISSING_ARGUMENT:
        report(MISSING_ARGUMENT, false, client_state.program_path, 0, QZLOG_ERROR);
        return EXIT_COMMAND;
    case Choice::TOO_MANY_ARGUMENTS:
        report(TOO_MANY_ARGUMENTS, false, nullptr, 0, QZLOG_ERROR);
        return EXIT_COMMAND;
    }

    const CommandForm &form = *chosen.form;
    if (form.needs_force != 0 && !client_state.assume_yes) {
        print_message(stderr, form.needs_force, nullptr);
        return EXIT_USAGE;
    }
    if (form.confirmation != 0) {
        switch (ask_confirmation(form.confirmation, client_state.assume_yes)) {
        case CONFIRMATION_YES:
            break;
        case CONFIRMATION_NO:
            return EXIT_OK;
        case CONFIRMATION_FAILED:
            return EXIT_COMMAND;
        }
        /* The question went to standard output: no call when it could not be written. */
        if (const ExitStatus written = check_output(); written != EXIT_OK)
            return written;
    }
    if (form.argument == ArgumentForm::IDS)
        return run_on_ids(session, form, arguments);
    if (form.argument == ArgumentForm::STANDARD_INPUT)
        return run_on_standard_input(session, form);
    return run_once(session, form, chosen.argument);
}
