/* The command dispatcher: chooses the form of the command from the command
 * table, makes its session calls, reports every result through one path
 * (report_result) and hands the exit status back to main. A call that
 * changes the quarantine is made through one path too (changing_call): its
 * audit records before and after it, with the signals that would end the
 * client held meanwhile. Work done for earlier IDs of a command stays done
 * when a later one fails. A dry run (-n) of a changing command lists what
 * it would act on instead of calling it. The filter options choose the
 * items of list, search, count, summary and `matching`. */
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/commands/audit.h"
#include "client/commands/check.h"
#include "client/commands/commands.h"
#include "client/commands/dates.h"
#include "client/commands/held_interrupts.h"
#include "client/commands/id_input.h"
#include "client/commands/item_finder.h"
#include "client/commands/parallel_calls.h"
#include "client/core/client.h"
#include "client/core/daemon_contact.h"
#include "client/core/getopt.h"
#include "client/core/message_ids.h"
#include "client/core/output.h"
#include "client/core/result_text.h"
#include "client/core/selection.h"
#include "client/listing/display.h"
#include "client/listing/item_stream.h"
#include "client/listing/json_output.h"
#include "client/listing/prometheus.h"
#include "client/listing/session_reports.h"
#include "client/listing/terminal_text.h"
#include "client/terminal/progress.h"
#include "protocol/qmsession.h"
#include "qzlogger/qzlog.h"
#include "util/qzutil.h"

namespace {

/* The dispatcher's own messages, before or instead of a call; each ends
 * the program with status 70. */
constexpr CommandMessage UNKNOWN_COMMAND = {MSG_UNKNOWN_COMMAND, INSERT_SUBJECT};   /* the command word */
constexpr CommandMessage MISSING_ARGUMENT = {MSG_MISSING_ARGUMENT, INSERT_SUBJECT}; /* the program path */
constexpr CommandMessage TOO_MANY_ARGUMENTS = {MSG_TOO_MANY_ARGUMENTS, INSERT_NOTHING};
constexpr CommandMessage INVALID_ID = {MSG_INVALID_ID, INSERT_SUBJECT}; /* the ID as typed */
/* A dry run's ID that names no item, reported as view reports it. */
constexpr CommandMessage ITEM_NOT_FOUND = {MSG_VIEW_FAILED, INSERT_SUBJECT | INSERT_ERROR_TEXT};
/* A dry run that cannot get the items' IDs, reported as list reports it. */
constexpr CommandMessage ITEM_IDS_FAILED = {MSG_GET_ITEM_IDS_FAILED, INSERT_ERROR_TEXT};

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

/* Reports message with the inserts it names; shown (when not null)
 * receives the text as printed. */
void report_with_inserts(const CommandMessage &message, FILE *stream, const char *subject, int result,
                         unsigned log_level, std::string *shown)
{
    /* The list holds the texts it is given until it is reported. */
    /* A call that told its own reason shows it instead of the result's text. */
    const std::optional<std::string> own_reason =
        (message.inserts & INSERT_ERROR_TEXT) ? take_call_reason() : std::nullopt;
    const CatalogText error = (message.inserts & INSERT_ERROR_TEXT) && !own_reason
                                  ? CatalogText(error_text(client_state.catalog, result))
                                  : nullptr;
    const CatalogText reason =
        (message.inserts & INSERT_SEARCH_REASON) ? catalog_text(search_reason(result)) : nullptr;
    std::unique_ptr<ArgList, ArgListDeleter> args(arglist_new());
    if (!args)
        return;
    /* What the user typed or piped in may hold control characters. */
    const std::string shown_subject = shown_on(stream, subject);
    if (message.inserts & INSERT_SUBJECT)
        arglist_add_string(args.get(), shown_subject.c_str());
    if (message.inserts & INSERT_ERROR_TEXT)
        arglist_add_string(args.get(), own_reason ? own_reason->c_str() : or_empty(error));
    if (message.inserts & INSERT_SEARCH_REASON)
        arglist_add_string(args.get(), or_empty(reason));
    if (message.inserts & INSERT_RESULT_NUMBER)
        arglist_add_int(args.get(), result);
    if (shown)
        *shown = message_text(message.message, args.get());
    report_message(args.get(), stream == stdout ? REPORT_STDOUT : REPORT_STDERR, message.message, log_level);
}

/* Prints message with its inserts on standard output or standard error,
 * and the message that follows it. A message without inserts is printed as
 * it stands; when the argument list cannot be made, the message is left out.
 * shown (when not null) receives the text of the message as printed. */
void report(const CommandMessage &message, bool to_stdout, const char *subject, int result,
            unsigned log_level, std::string *shown = nullptr)
{
    if (message.message == 0)
        return;
    FILE *stream = to_stdout ? stdout : stderr;
    if (message.inserts == INSERT_NOTHING) {
        if (shown)
            *shown = message_text(message.message, nullptr);
        print_message(stream, message.message, nullptr);
    } else {
        report_with_inserts(message, stream, subject, result, log_level, shown);
    }
    if (message.then != 0)
        print_message(stream, message.then, nullptr);
}

/* A summary line on standard error: message with the numbers in order. */
void report_counts(unsigned message, std::initializer_list<int64_t> numbers)
{
    std::unique_ptr<ArgList, ArgListDeleter> args(arglist_new());
    if (!args)
        return;
    for (const int64_t number : numbers)
        arglist_add_long(args.get(), static_cast<long>(number));
    report_message(args.get(), REPORT_STDERR, message, QZLOG_INFO);
}

bool changes_quarantine(const CommandForm &form)
{
    return form.changes.would != 0;
}

/* The reporting path: reports the result of one call of form (subject: the
 * ID or argument it was made for) and tells whether and how to go on.
 * silent_success: a success message is left out (-j prints a line instead). */
Outcome report_result(const CommandForm &form, const char *subject, int result, bool silent_success = false)
{
    const Outcome outcome = outcome_of(form, result);
    if (!(silent_success && outcome.to_stdout))
        report(outcome.report, outcome.to_stdout, subject, result,
               outcome.to_stdout ? QZLOG_INFO : QZLOG_ERROR);
    take_call_reason(); /* a reason the report did not show is the call's, not the next one's */
    return outcome;
}

/* A count on standard output, as a number or, with -j, as a JSON line, or
 * with --prometheus in the Prometheus text format. complete: every item
 * could be read (qzqmc_scrape_success). */
ExitStatus print_count(int64_t count, bool complete = true)
{
    if (client_state.prometheus)
        return print_prometheus_count(count, complete);
    if (client_state.json_output)
        return print_json_count(count);
    printf("%lld\n", static_cast<long long>(count));
    return check_output();
}

/* Why a changing call failed, in English for its record: the daemon that
 * could not be reached or did not answer in time, else the result's text. */
std::string failure_for_record(QmSession *session, int result)
{
    if (const int errnum = session_connect_errno(session); errnum != 0)
        return english_contact_failure(errnum);
    const EnglishText text = english_error_text(result);
    return text ? text.get() : std::to_string(result);
}

/* The record of a call abandoned when a second signal ends the client. */
std::string interrupted_for_record(int signal_number)
{
    std::unique_ptr<ArgList, ArgListDeleter> args(arglist_new());
    if (!args)
        return {};
    const char *name = sigabbrev_np(signal_number);
    const std::string signal_name = name ? std::string("SIG") + name : std::to_string(signal_number);
    arglist_add_string(args.get(), signal_name.c_str());
    return english_message_text(MSG_AUDIT_INTERRUPTED, args.get());
}

/* Makes one call that changes the quarantine on session (of the thread
 * that makes it), subject naming it for the audit: the "requested" record
 * before it, the outcome's after it; a second held signal while it is in
 * flight records it as interrupted and ends the client. The call's result. */
template <typename Call>
int changing_call(QmSession *session, HeldSignals &hold, const AuditSubject &subject, Call call)
{
    audit_record(AuditEvent::REQUESTED, subject);
    const uint64_t in_flight = hold.begin_call([subject](int signal_number) {
        const std::string why = interrupted_for_record(signal_number);
        audit_record(AuditEvent::INTERRUPTED, subject, why.c_str());
    });
    const int result = call();
    hold.end_call(in_flight, [&] {
        if (result == QM_OK) {
            audit_record(AuditEvent::DONE, subject);
            return;
        }
        const std::string why = failure_for_record(session, result);
        audit_record(AuditEvent::FAILED, subject, why.c_str());
    });
    return result;
}

/* Standard input for the IDs of a changing command: the wait for the next
 * line ends, as the end of the input does, once a held signal has arrived
 * (cut then tells so), or when before_wait, asked whenever the input has
 * nothing yet, says that no further ID is taken. */
struct InputUntilSignal {
    int fd;
    int arrival_fd;
    std::function<bool()> before_wait;
    bool cut = false;
};

ssize_t read_until_signal(void *context, char *buffer, size_t size)
{
    auto *input = static_cast<InputUntilSignal *>(context);
    for (int timeout = input->before_wait ? 0 : -1;;) {
        struct pollfd watched[2] = {{input->fd, POLLIN, 0}, {input->arrival_fd, POLLIN, 0}};
        const int ready = poll(watched, 2, timeout);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (ready == 0) { /* nothing yet: the wait may be long */
            timeout = -1;
            if (!input->before_wait())
                return 0;
            continue;
        }
        if (watched[1].revents != 0) {
            input->cut = true;
            return 0; /* no further ID is read */
        }
        const ssize_t got = read(input->fd, buffer, size);
        if (got >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            return got;
    }
}

/* What a successful call shows on standard output; the status it ends with.
 * The items are those the filter options select (all without filters). */
ExitStatus show(Shows shows, QmSession *session, const CallAnswer &answer)
{
    switch (shows) {
    case Shows::NOTHING:
        break;
    case Shows::ITEMS:
        return print_items(session, answer.ids.count, answer.ids.ids, client_state.selection);
    case Shows::SUMMARY:
        return summarize_items(session, answer.ids.count, answer.ids.ids, client_state.selection,
                               static_cast<SummaryKey>(client_state.summary_by));
    case Shows::COUNT:
        return print_count(answer.count);
    case Shows::CHECK:
        return report_check(CheckFigures{answer.count, std::nullopt, true});
    }
    return EXIT_OK;
}

/* One ID the ID loop takes: its text, whether it can be an ID at all (a
 * line of standard input too long to be one cannot), and for an item that
 * a selection chose, its record (valid while the loop takes the ID). */
struct LoopId {
    const char *text;
    bool usable = true;
    const ItemRecord *item = nullptr;
    const ItemFetch *fetch = nullptr; /* the item as the one fetch gave it, for a form's per_item */
};

/* What -j's line tells of the item an ID names: for a selected item its
 * database ID, queue ID and sender; else what the ID itself tells. Copied,
 * since the call may change the session's record. */
struct KnownItem {
    std::optional<int64_t> item_id;
    std::optional<std::string> queue_id;
    std::optional<std::string> envelope_sender;

    KnownItem(const LoopId &id, int kind)
    {
        int64_t number = 0;
        if (id.item) {
            if (parse_int64(id.text, &number) == 0)
                item_id = number;
            if (id.item->queue_id)
                queue_id = id.item->queue_id;
            if (id.item->sender)
                envelope_sender = id.item->sender;
        } else if (kind == DATABASE_ID && parse_int64(id.text, &number) == 0) {
            item_id = number;
        } else if (kind == QUEUE_ID) {
            queue_id = id.text;
        }
    }

    ActedItem acted(bool done) const
    {
        return {item_id, queue_id ? queue_id->c_str() : nullptr,
                envelope_sender ? envelope_sender->c_str() : nullptr, done};
    }
};

/* An ID the loop acts on, kept while its call is in flight: its text
 * (copied), its kind (0: it cannot be an ID, and it is never sent) and
 * what -j's line tells of its item. */
struct LoopItem {
    std::string text;
    int kind;
    KnownItem known;

    LoopItem(const LoopId &id, int kind_) : text(id.text), kind(kind_), known(id, kind_) {}
};

/* The ID loop of view, delete, reprocess, deliver, export and inspect, the
 * same for the IDs of the arguments, of standard input and of a selection.
 * Each ID is classified just before it is used, then acted on; in a dry run
 * (-n) of a changing command it is looked up instead and its item listed as
 * list lists it. A form that takes fetched items (inspect, read-only) gets
 * an ID's item from the one fetch when it comes with one (LoopId::fetch;
 * with -P N that fetch runs ahead of the loop), else its per_id.
 *
 * Where the loop stops: at the first invalid or failing ID, unless -k keeps
 * a changing command or export going (the status is then still 70); at once when
 * standard output fails; after the ID in hand when a held signal has
 * arrived. A changing command holds the signals that would end the client
 * (hold) for the whole loop: each call's result is reported and recorded
 * before such a signal ends the client, and the summary says what was done,
 * and that the batch was interrupted when IDs were left.
 * A changing command ends with its summary line on standard error: always
 * in a dry run, else with more than one ID when -k was given or standard
 * error is a terminal. With -j a changing command prints one JSON line per
 * ID on standard output instead of its success messages; its error
 * messages stay on standard error.
 *
 * With -P N the changing calls are made up to N at a time, each on a
 * connection of its own (ParallelCalls), started in the order of the IDs,
 * and each ID gets what it gets one call at a time: its message or -j line,
 * in the order of the IDs; its records before and after its call. A failure
 * without -k, a held signal and a failed standard output stop the starting
 * of calls at once; the calls in flight end and are reported. */
class IdLoop {
  public:
    /* given: how many IDs the command was given, when that is known before
     * the loop (the arguments), else -1 (IDs from standard input are
     * counted as read). hold: the signals held while the loop changes the
     * quarantine. selection: the filter options that chose the IDs, for the
     * audit record (empty: none). own_progress: the loop shows the IDs done
     * (a selection shows the items looked at instead). */
    IdLoop(QmSession *session, const CommandForm &form, int64_t given, HeldSignals &hold,
           std::string selection = {}, bool own_progress = true)
        : session_(session), form_(form), finder_(session, client_state.parallel),
          changes_(changes_quarantine(form)), dry_run_(changes_ && client_state.dry_run),
          keep_going_(form.keeps_going && client_state.keep_going),
          json_lines_(changes_ && !dry_run_ && client_state.json_output), given_(given), hold_(hold),
          selection_(std::move(selection))
    {
        if (own_progress)
            progress_.emplace(given);
        /* No more calling threads than IDs, when their number is known. */
        const int64_t threads =
            given > 0 ? std::min<int64_t>(client_state.parallel, given) : client_state.parallel;
        if (changes_ && !dry_run_ && threads > 1) {
            calls_.emplace(session, static_cast<unsigned>(threads));
            if (!calls_->started())
                calls_.reset(); /* one call at a time, on the command's session */
            else
                hold_.when_arrived([this] { calls_->stop(); });
        }
    }

    ~IdLoop() { hold_.when_arrived(nullptr); }
    IdLoop(const IdLoop &) = delete;
    IdLoop &operator=(const IdLoop &) = delete;

    /* Acts on the next ID (with -P: starts its call); false when the loop
     * ends with it or before it. */
    bool take(const LoopId &id)
    {
        if (calls_)
            return hand_over(id);
        if (hold_.arrived() != 0)
            return end_early(); /* arrived while the ID was awaited */
        ++seen_;
        return counts(act_on(id));
    }

    /* The IDs pause (a wait for input, items of a selection passed over):
     * the calls that are complete are reported, with wait every call in
     * flight. False when the loop takes no further ID. */
    bool pause(bool wait)
    {
        while (calls_ && !pending_.empty() && take_back(wait)) {
        }
        if (ending_ || hold_.arrived() != 0)
            return end_early();
        return true;
    }

    /* The IDs end before their source did (a held signal ended the wait for them). */
    void cut_short() { cut_short_ = true; }

    /* The number of IDs, once it is known (a selection's, after its look-ups). */
    void given_now(int64_t given) { given_ = given; }

    /* The IDs could not be read on: the command fails (its message is out). */
    void input_failed()
    {
        if (status_ == EXIT_OK)
            status_ = EXIT_COMMAND;
    }

    /* Reports the calls still in flight, then the summary line; the status
     * the command ends with. */
    ExitStatus finish()
    {
        while (calls_ && !pending_.empty() && take_back(true)) {
        }
        if (!pending_.empty()) { /* stopped before their calls started */
            cut_short_ = true;
            pending_.clear();
        }
        if (progress_)
            progress_->finish();
        if (stopped_ || !changes_)
            return status_;
        if (dry_run_) {
            report_counts(form_.changes.would, {done_});
        } else if (form_.changes.batch != 0 && std::max(given_, seen_) > 1 &&
                   (keep_going_ || isatty(STDERR_FILENO))) {
            report_summary();
        }
        return status_;
    }

  private:
    enum class StepEnd { DONE, FAILED, STOP };
    struct Step {
        StepEnd end;
        ExitStatus status;
    };

    /* The loop takes no further ID; false. */
    bool end_early()
    {
        ending_ = true;
        cut_short_ = true;
        if (calls_)
            calls_->stop();
        return false;
    }

    /* Counts the step of an ID; whether the loop goes on after it. */
    bool counts(const Step &step)
    {
        if (progress_)
            progress_->update(seen_);
        if (step.end == StepEnd::STOP) {
            stopped_ = true;
            status_ = step.status;
            return end_early();
        }
        ++tried_;
        const bool interrupted = hold_.arrived() != 0;
        if (step.end == StepEnd::DONE) {
            ++done_;
            return interrupted ? end_early() : true;
        }
        if (status_ == EXIT_OK)
            status_ = step.status;
        return keep_going_ && !interrupted ? true : end_early();
    }

    /* -P: hands the ID's call to the calling threads once there is room,
     * reporting the calls that end meanwhile. */
    bool hand_over(const LoopId &id)
    {
        while (!ending_ && !pending_.empty() && take_back(false)) {
        }
        while (!ending_ && !calls_->has_room())
            take_back(true);
        if (ending_ || hold_.arrived() != 0)
            return end_early();
        LoopItem item(id, id.usable ? classify_id(id.text) : 0);
        if (!calls_->start(call_of(item)))
            return end_early(); /* stopped meanwhile by a failure or a signal */
        pending_.push_back(std::move(item));
        return true;
    }

    /* -P: takes back the oldest call handed over (waiting for it with
     * wait) and reports it; false when it is not complete, or was stopped
     * before it started. After a failed standard output the calls still in
     * flight are only waited for (their threads record them). */
    bool take_back(bool wait)
    {
        const std::optional<ParallelCalls::Finished> finished = calls_->next(wait);
        if (!finished)
            return false;
        const LoopItem item = std::move(pending_.front());
        pending_.pop_front();
        if (stopped_)
            return true;
        replay_session_reports(finished->reports);
        ++seen_;
        counts(ended(item, finished->result));
        return true;
    }

    /* The summary of the batch: what was done of what was tried, and where
     * a held signal ended it when IDs were left. */
    void report_summary()
    {
        const bool interrupted = cut_short_ && hold_.arrived() != 0 && !(given_ >= 0 && seen_ >= given_);
        if (!interrupted)
            report_counts(form_.changes.batch, {done_, tried_, tried_ - done_});
        else if (given_ >= 0)
            report_counts(form_.changes.batch_interrupted_of, {done_, tried_, tried_ - done_, seen_, given_});
        else
            report_counts(form_.changes.batch_interrupted, {done_, tried_, tried_ - done_, seen_});
    }

    Step act_on(const LoopId &id)
    {
        const int kind = id.usable ? classify_id(id.text) : 0;
        if (kind == 0 || (changes_ && !dry_run_)) {
            const LoopItem item(id, kind);
            return ended(item, call_of(item)(session_));
        }
        if (dry_run_)
            return preview(static_cast<IdKind>(kind), id.text);
        /* A form that takes fetched items (inspect) gets the item of a
         * database ID from the one fetch; any other ID its per_id. */
        const int result = form_.per_item && id.fetch
                               ? form_.per_item(session_, *id.fetch, id.item)
                               : form_.per_id(session_, static_cast<IdKind>(kind), id.text);
        /* A call that failed because standard output did (export) ends as
         * a failed write does, without the command's failure message. */
        if (result != QM_OK) {
            if (const ExitStatus written = check_output(); written != EXIT_OK)
                return {StepEnd::STOP, written};
        }
        return after(report_result(form_, id.text, result));
    }

    /* The changing call of an item, made and recorded on the session it is
     * given (the command's, or with -P a calling thread's); an ID that
     * cannot be one is never sent (QM_BAD_PARAMETER). With -P and without
     * -k, a failure stops the starting of further calls at once. */
    ParallelCalls::Call call_of(const LoopItem &item)
    {
        if (item.kind == 0) {
            return [this](QmSession *) {
                stop_unless_keep_going(QM_BAD_PARAMETER);
                return static_cast<int>(QM_BAD_PARAMETER);
            };
        }
        AuditSubject subject = audit_subject_for_id(form_.name, item.kind, item.text.c_str(),
                                                    selection_.empty() ? nullptr : selection_.c_str());
        return [this, subject = std::move(subject), kind = static_cast<IdKind>(item.kind),
                text = item.text](QmSession *session) {
            const int result = changing_call(session, hold_, subject,
                                             [&] { return form_.per_id(session, kind, text.c_str()); });
            stop_unless_keep_going(result);
            return result;
        };
    }

    void stop_unless_keep_going(int result)
    {
        if (calls_ && !keep_going_ && !outcome_of(form_, result).succeeded)
            calls_->stop();
    }

    /* Reports how the call of an item ended (an ID that cannot be one as
     * invalid), with -j its line; how the loop goes on. */
    Step ended(const LoopItem &item, int result)
    {
        if (item.kind == 0) {
            report(INVALID_ID, false, item.text.c_str(), 0, QZLOG_INFO);
            return with_json_line({StepEnd::FAILED, EXIT_COMMAND}, item, QM_BAD_PARAMETER);
        }
        return with_json_line(after(report_result(form_, item.text.c_str(), result, json_lines_)), item,
                              result);
    }

    /* How the loop goes on after a call's outcome has been reported. */
    static Step after(const Outcome &outcome)
    {
        if (!outcome.succeeded)
            return {StepEnd::FAILED, outcome.status};
        /* Its success message must have gone out before the next ID is acted on. */
        if (const ExitStatus written = check_output(); written != EXIT_OK)
            return {StepEnd::STOP, written};
        return {StepEnd::DONE, EXIT_OK};
    }

    /* With -j, the line of an ID acted on (result: the call's, for the error
     * text of a failure; an ID that could not be used names the argument as
     * given) after its step, which it leaves as it is unless standard
     * output fails. */
    Step with_json_line(Step step, const LoopItem &item, int result)
    {
        if (!json_lines_ || step.end == StepEnd::STOP)
            return step;
        const bool done = step.end == StepEnd::DONE;
        const EnglishText error = done ? nullptr : english_error_text(result);
        ActedItem acted = item.known.acted(done);
        if (item.kind == 0)
            acted.argument = item.text.c_str();
        if (json_format_action(json_line_, form_.name, acted, error.get()) != 0)
            return {StepEnd::STOP, EXIT_OUTPUT};
        json_write_line(stdout, json_line_); /* a failed write shows in the check */
        if (const ExitStatus written = check_output(); written != EXIT_OK)
            return {StepEnd::STOP, written};
        return step;
    }

    /* The dry run of one ID: an ID that names no item is reported as view
     * reports it; the item of one that does is listed. A daemon that cannot
     * be reached ends the dry run (the session has said so): what it would
     * have found is not known. */
    Step preview(IdKind kind, const char *id)
    {
        int64_t item = 0;
        const int result = finder_.find(kind, id, &item);
        if (result != QM_OK && finder_.daemon_lost())
            return {StepEnd::STOP, EXIT_CONNECT};
        if (result != QM_OK) {
            report(ITEM_NOT_FOUND, false, id, result, QZLOG_ERROR);
            return {StepEnd::FAILED, EXIT_COMMAND};
        }
        ListingTally tally;
        if (const ExitStatus shown = print_items(session_, 1, &item, Selection{}, &tally); shown != EXIT_OK)
            return {tally.went_through ? StepEnd::FAILED : StepEnd::STOP,
                    shown}; /* reported unreadable, or stop */
        return {StepEnd::DONE, EXIT_OK};
    }

    QmSession *session_;
    const CommandForm &form_;
    ItemFinder finder_;
    const bool changes_;
    const bool dry_run_;
    const bool keep_going_;
    const bool json_lines_; /* -j: a JSON line per ID of a changing command */
    int64_t given_;
    HeldSignals &hold_;
    const std::string selection_;
    std::optional<IdProgress> progress_; /* the IDs done, on a terminal, for more than a screenful */
    std::optional<ParallelCalls> calls_; /* -P N of a changing command */
    std::deque<LoopItem> pending_;       /* with -P: the IDs handed over and not yet reported, in order */
    std::string json_line_;
    int64_t seen_ = 0;  /* IDs acted on, valid or not */
    int64_t tried_ = 0; /* IDs acted on whose step ended as done or failed */
    int64_t done_ = 0;
    bool stopped_ = false;        /* standard output failed */
    bool ending_ = false;         /* no further ID is taken */
    bool cut_short_ = false;      /* the loop ended before the IDs did */
    ExitStatus status_ = EXIT_OK; /* the first failure's, or the stop's */
};

/* Whether the form's calls change the quarantine in this run (not in a dry run). */
bool changes_now(const CommandForm &form)
{
    return changes_quarantine(form) && !client_state.dry_run;
}

/* One ID for a form that takes fetched items: its text and whether it can
 * be an ID at all. */
struct GivenId {
    std::string text;
    bool usable = true;
};

/* The IDs of a form that takes fetched items (inspect), in the order given:
 * the items of the database IDs come from the one fetch (with -P N, N at a
 * time ahead of the loop, each with its e-mail), and the loop takes each
 * at its place; any other ID (a queue ID, an invalid one) goes through the
 * loop as it stands, its call fetching the item itself. */
ExitStatus run_on_fetched_ids(QmSession *session, const CommandForm &form, const std::vector<GivenId> &given)
{
    std::vector<int64_t> ids;
    std::vector<size_t> places; /* of each fetched ID among the given */
    for (size_t i = 0; i < given.size(); ++i) {
        int64_t id = 0;
        if (given[i].usable && classify_id(given[i].text.c_str()) == DATABASE_ID &&
            parse_int64(given[i].text.c_str(), &id) == 0) {
            ids.push_back(id);
            places.push_back(i);
        }
    }
    HeldSignals hold(false);
    /* The fetch shows its own progress line. */
    IdLoop loop(session, form, static_cast<int64_t>(given.size()), hold, {}, ids.empty());
    size_t next = 0; /* the first given ID the loop has not taken */
    bool loop_ended = false;
    auto take_as_typed = [&](size_t end) {
        for (; next < end; ++next) {
            if (!loop.take(LoopId{given[next].text.c_str(), given[next].usable})) {
                loop_ended = true;
                return false;
            }
        }
        return true;
    };
    size_t fetched = 0;
    const ExitStatus streamed = for_each_item(
        session, ids.data(), static_cast<int64_t>(ids.size()),
        FetchPlan{nullptr, ItemParts{true, true}, true}, [&](const ItemFetch &fetch, const ItemRecord *item) {
            if (!take_as_typed(places[fetched++]))
                return EXIT_COMMAND;
            const LoopId id{given[next].text.c_str(), true, item, &fetch};
            ++next;
            if (loop.take(id))
                return EXIT_OK;
            loop_ended = true;
            return EXIT_COMMAND; /* ends the fetch; the loop holds the status */
        });
    if (streamed == EXIT_OK && !loop_ended)
        take_as_typed(given.size());
    const ExitStatus status = loop.finish();
    return loop_ended || streamed == EXIT_OK ? status : streamed;
}

/* Acts on each ID of the arguments in order. */
ExitStatus run_on_ids(QmSession *session, const CommandForm &form, char *const *ids)
{
    if (form.per_item != nullptr) {
        std::vector<GivenId> given;
        for (char *const *id = ids; *id; ++id)
            given.push_back(GivenId{*id});
        return run_on_fetched_ids(session, form, given);
    }
    int64_t count = 0;
    while (ids[count])
        ++count;
    HeldSignals hold(changes_now(form));
    IdLoop loop(session, form, count, hold);
    for (; *ids && loop.take(LoopId{*ids}); ++ids) {
    }
    return loop.finish();
}

/* The IDs of standard input for a form that takes fetched items with -P:
 * read to the end first (the form changes nothing, so nothing waits on a
 * line), then taken as the arguments' are. A read error is reported, and
 * the IDs read before it are taken; the command then fails. */
ExitStatus run_on_fetched_input(QmSession *session, const CommandForm &form)
{
    IdReader reader(STDIN_FILENO);
    IdLine line = {nullptr, false};
    std::vector<GivenId> given;
    bool read_failed = false;
    for (bool more = true; more;) {
        switch (reader.next(&line)) {
        case IdReadResult::LINE:
            given.push_back(GivenId{line.text ? line.text : "", line.usable});
            break;
        case IdReadResult::END:
            more = false;
            break;
        case IdReadResult::FAILED:
            if (ArgList *args = arglist_new()) {
                report_message_errno(args, reader.error_number(), REPORT_STDERR, MSG_STDIN_READ_FAILED,
                                     QZLOG_ERROR);
                arglist_destroy(args);
            }
            read_failed = true;
            more = false;
            break;
        }
    }
    const ExitStatus status = run_on_fetched_ids(session, form, given);
    return status == EXIT_OK && read_failed ? EXIT_COMMAND : status;
}

/* Acts on the IDs of standard input line by line, each as soon as its line
 * is complete; a read error ends the loop (message 400185), and so does a
 * held signal while the next line is awaited. */
ExitStatus run_on_standard_input(QmSession *session, const CommandForm &form)
{
    if (form.per_item != nullptr && client_state.parallel > 1)
        return run_on_fetched_input(session, form);
    HeldSignals hold(changes_now(form));
    IdLoop loop(session, form, -1, hold); /* the number of IDs is not known */
    /* With -P the calls in flight are reported before a wait for input. */
    InputUntilSignal input = {STDIN_FILENO, hold.arrival_fd(), [&loop] { return loop.pause(true); }};
    IdReader reader = input.arrival_fd >= 0 ? IdReader(read_until_signal, &input) : IdReader(STDIN_FILENO);
    IdLine line = {nullptr, false};
    for (;;) {
        switch (reader.next(&line)) {
        case IdReadResult::LINE:
            if (!loop.take(LoopId{line.text, line.usable}))
                return loop.finish();
            break;
        case IdReadResult::END:
            if (input.cut)
                loop.cut_short();
            return loop.finish();
        case IdReadResult::FAILED:
            if (ArgList *args = arglist_new()) {
                report_message_errno(args, reader.error_number(), REPORT_STDERR, MSG_STDIN_READ_FAILED,
                                     QZLOG_ERROR);
                arglist_destroy(args);
            }
            loop.input_failed();
            return loop.finish();
        }
    }
}

/* Every item's database ID in the listing's order, for a selection: true
 * (also for an empty quarantine), or false once the failed call has been
 * reported as list reports it (the command then ends with status 70). */
bool every_item_id(QmSession *session, std::vector<int64_t> *ids)
{
    const int result = ItemFinder(session, client_state.parallel).all(ids);
    if (result == QM_OK)
        return true;
    report(ITEM_IDS_FAILED, false, nullptr, result, QZLOG_ERROR);
    return false;
}

/* What a look at every item found of those the filter options select. */
struct SelectedTally {
    int64_t count = 0;
    std::optional<uint32_t> oldest; /* the earliest quarantine time; none without one */
    UnreadableItems unreadable;
};

/* Every item is looked at (as few calls each as the filters need), and
 * those they select are counted: EXIT_OK, or the status the look ended with. */
ExitStatus tally_selected(QmSession *session, SelectedTally *tally)
{
    std::vector<int64_t> ids;
    if (!every_item_id(session, &ids))
        return EXIT_COMMAND;
    return for_each_item(session, ids.data(), static_cast<int64_t>(ids.size()),
                         FetchPlan{&client_state.selection, ItemParts{}},
                         [tally](const ItemFetch &fetch, const ItemRecord *item) {
                             if (tally->unreadable.passed_over(fetch))
                                 return EXIT_OK;
                             ++tally->count;
                             if (item->has_timestamp && (!tally->oldest || item->timestamp < *tally->oldest))
                                 tally->oldest = item->timestamp;
                             return EXIT_OK;
                         });
}

/* count with filter options. */
ExitStatus count_selected(QmSession *session)
{
    SelectedTally tally;
    if (const ExitStatus status = tally_selected(session, &tally); status != EXIT_OK)
        return status;
    /* The items that could be read are counted; the count is still incomplete. */
    return tally.unreadable.status_after(print_count(tally.count, tally.unreadable.none()));
}

/* check with filter options or a threshold on the oldest item's age (0
 * for no item): every item is looked at. */
ExitStatus check_selected(QmSession *session)
{
    SelectedTally tally;
    if (const ExitStatus status = tally_selected(session, &tally); status != EXIT_OK)
        return status;
    const int64_t now = client_state.selection.now();
    const int64_t age = tally.oldest ? std::max<int64_t>(0, now - *tally.oldest) : 0;
    return report_check(CheckFigures{tally.count, age, tally.unreadable.none()});
}

/* What `matching` fetches of each item: what the filters need, and for a
 * form that takes fetched items also what it shows and the e-mail. */
FetchPlan matching_plan(const CommandForm &form, const Selection &selection)
{
    if (form.per_item != nullptr)
        return FetchPlan{&selection, ItemParts{true, true}, true};
    return FetchPlan{&selection, ItemParts{}};
}

/* The argument form `matching`: the items the filter options select, in the
 * listing's order, through the ID loop by their database IDs, looked up
 * with -P N calls in flight and acted on (with -P N calls in flight too),
 * each as soon as it is found; the loop may end the look-ups between two
 * items. A dry run lists them as list does and counts them. */
ExitStatus run_matching(QmSession *session, const CommandForm &form)
{
    std::vector<int64_t> ids;
    if (!every_item_id(session, &ids))
        return EXIT_COMMAND;
    const Selection &selection = client_state.selection;
    const auto count = static_cast<int64_t>(ids.size());
    if (client_state.dry_run && changes_quarantine(form)) {
        ListingTally tally;
        const ExitStatus listed = print_items(session, count, ids.data(), selection, &tally);
        if (!tally.went_through)
            return listed;
        /* Items reported unreadable are not counted: nobody knows whether they match. */
        report_counts(form.changes.would, {tally.shown});
        return listed;
    }
    HeldSignals hold(changes_now(form));
    IdLoop loop(session, form, -1, hold, selection_text(selection), false);
    bool loop_ended = false;
    int64_t found = 0;
    UnreadableItems unreadable;
    const ExitStatus streamed = for_each_item(
        session, ids.data(), count, matching_plan(form, selection),
        [&loop, &loop_ended, &found, &unreadable](const ItemFetch &fetch, const ItemRecord *item) {
            if (unreadable.passed_over(fetch))
                return EXIT_OK; /* not known to match: reported, not acted on */
            const std::string id = std::to_string(fetch.id);
            ++found;
            if (loop.take(LoopId{id.c_str(), true, item, &fetch}))
                return EXIT_OK;
            loop_ended = true;
            return EXIT_COMMAND; /* ends the lookups; the loop holds the status */
        },
        [&loop, &loop_ended] {
            loop_ended = !loop.pause(false);
            return !loop_ended;
        });
    if (!loop_ended && streamed == EXIT_OK)
        loop.given_now(found); /* every matching item is known */
    const ExitStatus status = loop.finish();
    return loop_ended || streamed == EXIT_OK ? unreadable.status_after(status) : streamed;
}

/* What a once-called form that changes the quarantine acts on, as its
 * audit record names it; none for any other form, and for a date text that
 * does not parse (nothing is sent then). */
std::optional<AuditSubject> once_subject(const CommandForm &form, const char *argument)
{
    if (!changes_quarantine(form))
        return std::nullopt;
    if (form.argument == ArgumentForm::PERIOD)
        return audit_subject_for_period(form.name, argument, nullptr);
    return audit_subject_for_all(form.name, nullptr);
}

/* Makes the form's one call with its argument and reports the result; a
 * changing call is recorded and holds signals as the ID loop's do. */
ExitStatus run_once(QmSession *session, const CommandForm &form, const char *argument)
{
    HeldSignals hold(changes_quarantine(form));
    const std::optional<AuditSubject> subject = once_subject(form, argument);
    CallAnswer answer = {{0, nullptr}, 0};
    auto call = [&] { return form.call(session, argument, &answer); };
    const int result = subject ? changing_call(session, hold, *subject, call) : call();
    const IdList ids(answer.ids.ids);
    const Outcome outcome = report_result(form, argument, result);
    if (!outcome.succeeded)
        return outcome.status;
    if (const ExitStatus written = check_output(); written != EXIT_OK)
        return written;
    return show(form.shows, session, answer);
}

/* The dry run of delete all and delete date:: the items the call would
 * delete now, listed as list lists them, and their count. A date text is
 * parsed and checked as the real call does it, and refused alike. A daemon
 * that cannot be reached during the lookups ends it with status 5. */
ExitStatus preview_once(QmSession *session, const CommandForm &form, const char *argument)
{
    ItemFinder finder(session, client_state.parallel);
    std::vector<int64_t> ids;
    int result = QM_OK;
    if (form.argument == ArgumentForm::PERIOD) {
        time_t start = 0;
        time_t end = 0;
        if (parse_time_span(argument, &start, &end) != 0)
            return report_result(form, argument, QM_PARSE_TIME).status;
        result = finder.quarantined_in(time_on_wire(start), time_on_wire(end), &ids);
    } else {
        result = finder.all(&ids);
    }
    if (result != QM_OK && finder.daemon_lost())
        return EXIT_CONNECT; /* reported by the session already */
    if (result != QM_OK) {
        report(ITEM_IDS_FAILED, false, nullptr, result, QZLOG_ERROR);
        return EXIT_COMMAND;
    }
    /* An item whose quarantine time could not be read may lie in the
     * period or not: it is reported, and the preview ends with status 70. */
    UnreadableItems unknown;
    for (const ItemFinder::Unreadable &item : finder.unreadable())
        unknown.report(item.id, item.result);
    ListingTally tally;
    const ExitStatus listed =
        print_items(session, static_cast<int64_t>(ids.size()), ids.data(), Selection{}, &tally);
    if (!tally.went_through)
        return listed;
    /* The call would delete every one of them, also those reported unreadable. */
    report_counts(form.changes.would, {static_cast<int64_t>(ids.size())});
    return unknown.status_after(listed);
}

/* A usage error on standard error: message with texts (the user's input,
 * escaped for a terminal) and the program path last. */
void report_usage(unsigned message, std::initializer_list<const char *> texts)
{
    std::unique_ptr<ArgList, ArgListDeleter> args(arglist_new());
    if (!args)
        return;
    /* The list refers to the texts until it is reported. */
    std::vector<std::string> shown;
    for (const char *text : texts)
        shown.push_back(shown_on(stderr, text));
    shown.push_back(shown_on(stderr, client_state.program_path));
    for (const std::string &text : shown)
        arglist_add_string(args.get(), text.c_str());
    report_message(args.get(), REPORT_STDERR, message, QZLOG_ERROR);
}

/* Whether word is an option as the user would type one: "-" and a letter or more. */
bool looks_like_option(const char *word)
{
    return word && word[0] == '-' && word[1] != '\0';
}

/* The command line with the options given after the command word moved
 * before it (each with its value when it takes one), every word quoted for
 * the shell where needed and shown safely on standard error. */
std::string options_first(int argc, char **argv)
{
    std::vector<std::string> options;
    std::vector<std::string> arguments;
    /* "--" that ended the options stays last among them. */
    const bool ended = qz_optind > 1 && qz_optind <= argc && strcmp(argv[qz_optind - 1], "--") == 0;
    for (int at = 1; at < qz_optind - (ended ? 1 : 0) && at < argc; ++at)
        options.emplace_back(argv[at]);
    for (int at = qz_optind + 1; at < argc; ++at) {
        if (!looks_like_option(argv[at])) {
            arguments.emplace_back(argv[at]);
            continue;
        }
        const int elements =
            qz_option_elements(argv[at], client_state.option_letters, client_state.long_options);
        options.emplace_back(argv[at]);
        if (elements == 2 && at + 1 < argc)
            options.emplace_back(argv[++at]);
    }
    if (ended)
        options.emplace_back("--");
    std::string line = client_state.program_path ? client_state.program_path : "qzqmc-mgt";
    auto add = [&line](const std::string &word) {
        line += ' ';
        line += shell_quoted(word);
    };
    std::for_each(options.begin(), options.end(), add);
    add(argv[qz_optind]);
    std::for_each(arguments.begin(), arguments.end(), add);
    return shown_on(stderr, line.c_str());
}

/* After "Too many arguments": when one of those the form does not use is an
 * option, the line that gives the options before the command (message 400224). */
void hint_options_before_command(int argc, char **argv, char *const *extra)
{
    bool option_given = false;
    for (char *const *word = extra; word && *word; ++word)
        option_given = option_given || looks_like_option(*word);
    if (!option_given)
        return;
    const std::string line = options_first(argc, argv);
    std::unique_ptr<ArgList, ArgListDeleter> args(arglist_new());
    if (!args)
        return;
    arglist_add_string(args.get(), line.c_str());
    report_message(args.get(), REPORT_STDERR, MSG_OPTIONS_BEFORE_COMMAND, QZLOG_ERROR);
}

/* The command word after the options (null: nothing follows them, the
 * default command) and its arguments. */
struct CommandWords {
    const char *word;
    char *const *arguments;
};

CommandWords command_words(int argc, char **argv)
{
    const bool no_word = argc <= 1 || qz_optind >= argc || !argv[qz_optind];
    if (no_word)
        return {nullptr, nullptr};
    return {argv[qz_optind], argv + qz_optind + 1};
}

} // namespace

std::optional<ExitStatus> refuse_before_contact(int argc, char **argv)
{
    const CommandWords words = command_words(argc, argv);
    const ChosenCommand chosen = choose_command(words.word, words.arguments);
    if (chosen.choice != Choice::FORM)
        return std::nullopt;
    const bool filtered = client_state.selection.any();
    /* `matching` never means everything, and a command that does not
     * select never runs with filters it would not apply. */
    if (chosen.form->argument == ArgumentForm::MATCHING && !filtered) {
        report_usage(MSG_MATCHING_WITHOUT_FILTER, {words.word});
        return EXIT_USAGE;
    }
    if (filtered && !form_selects(*chosen.form)) {
        const std::string command = std::string(words.word) + " " + words.arguments[0];
        report_usage(MSG_FILTER_NOT_SELECTING, {command.c_str()});
        return EXIT_USAGE;
    }
    if (const char *option = option_not_taken(*chosen.form)) {
        report_usage(MSG_OPTION_NOT_FOR_COMMAND, {option, chosen.form->name});
        return EXIT_USAGE;
    }
    if (chosen.form->refuses_terminal != 0 && isatty(STDOUT_FILENO)) {
        print_message(stderr, chosen.form->refuses_terminal, nullptr);
        return EXIT_USAGE;
    }
    return std::nullopt;
}

ExitStatus dispatch_command(int argc, char **argv, QmSession *session)
{
    const auto [word, arguments] = command_words(argc, argv);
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
        hint_options_before_command(argc, argv, chosen.extra);
        return EXIT_COMMAND;
    }

    const CommandForm &form = *chosen.form;
    /* A dry run changes nothing: it needs no -f and asks nothing. */
    const bool dry_run = client_state.dry_run && changes_quarantine(form);
    if (!dry_run && form.needs_force != 0 && !client_state.assume_yes) {
        print_message(stderr, form.needs_force, nullptr);
        return EXIT_USAGE;
    }
    if (!dry_run && form.confirmation != 0) {
        switch (ask_confirmation(form.confirmation, client_state.assume_yes)) {
        case CONFIRMATION_YES:
            break;
        case CONFIRMATION_NO:
            return check_output(); /* the question may not have been written */
        case CONFIRMATION_FAILED:
            return EXIT_COMMAND;
        }
        /* The question went to standard output: no call when it could not be written. */
        if (const ExitStatus written = check_output(); written != EXIT_OK)
            return written;
    }
    if (form.argument == ArgumentForm::IDS || form.argument == ArgumentForm::ONE_ID)
        return run_on_ids(session, form, arguments);
    if (form.argument == ArgumentForm::STANDARD_INPUT)
        return run_on_standard_input(session, form);
    if (form.argument == ArgumentForm::MATCHING)
        return run_matching(session, form);
    if (form.shows == Shows::COUNT && client_state.selection.any())
        return count_selected(session);
    if (form.shows == Shows::CHECK && (client_state.selection.any() || client_state.check.on_oldest()))
        return check_selected(session);
    if (dry_run)
        return preview_once(session, form, chosen.argument);
    return run_once(session, form, chosen.argument);
}
