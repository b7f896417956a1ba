/* The client's process-wide state, its exit statuses, its reporting helpers
 * and the entry to the commands. Every step hands its exit status back to
 * main, the one place where the process ends. */
#ifndef QZ_CLIENT_CLIENT_H
#define QZ_CLIENT_CLIENT_H

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>

#include "client/core/plugin_range.h"
#include "client/core/selection.h"
#include "messages/arglist.h"
#include "messages/qzmres.h"
#include "qzlogger/qzlog.h"

struct QmSession;

/* Seconds a wait for the daemon may last unless --timeout says otherwise. */
constexpr unsigned DEFAULT_CALL_TIMEOUT = 300;
/* Lines of an e-mail's text that inspect shows unless --lines says otherwise. */
constexpr unsigned DEFAULT_TEXT_LINES = 40;

/* The thresholds of check, each empty when not given; the first option of
 * them given, as typed (check alone takes them). */
struct CheckThresholds {
    std::optional<PluginRange> warning;        /* --warning: the number of items */
    std::optional<PluginRange> critical;       /* --critical */
    std::optional<PluginRange> warning_oldest; /* --warning-oldest: the age of the oldest item, in seconds */
    std::optional<PluginRange> critical_oldest;
    const char *given = nullptr;

    bool on_oldest() const { return warning_oldest || critical_oldest; }
};

/* When the run started, on the wall clock and the monotonic one. */
struct RunStart {
    timespec wall = {};
    timespec monotonic = {};
};

struct ClientState {
    const char *program_path;
    int started_by_root; /* the real user at the start was root */
    char *user_name;
    int force_root;
    int machine_readable;
    int json_output;   /* -j: list, search and count print JSON Lines */
    int dry_run;       /* -n: delete, reprocess and deliver show what they would act on */
    int keep_going;    /* -k: their ID loops go on after a failed ID */
    unsigned parallel; /* -P: calls in flight while listing and acting; 0 and 1: one at a time */
    int quiet;         /* -q: no progress line */
    int prometheus;    /* --prometheus: count and summary in the Prometheus text format */
    int summary_by;    /* --by: what summary groups by, a SummaryKey (client/listing/summary.h) */
    int summary_by_given;
    unsigned summary_top; /* --top: summary shows this many groups and "(others)"; 0: every group */
    int ids_only;         /* -i: list, search and dry runs print only the database IDs */
    unsigned timeout = DEFAULT_CALL_TIMEOUT; /* --timeout: seconds a wait for the daemon may last; 0: none */
    unsigned text_lines =
        DEFAULT_TEXT_LINES; /* --lines: lines of an e-mail's text that inspect shows; 0: all */
    int text_lines_given;
    const char *export_part; /* --part: export writes this part of the e-mail, decoded; null: the e-mail */
    uint8_t assume_yes;
    QzmRes *catalog;
    QzLog *logger;
    int table_header_printed;
    Selection selection; /* the filter options of list, search, count and `matching` */
    CheckThresholds check;
    RunStart started; /* taken first thing in the run (qzqmc_scrape_duration_seconds) */
    /* The option letters and long options the client takes, for the hint
     * after an option given after the command. */
    const char *option_letters;
    const struct QzLongOption *long_options;
};

extern ClientState client_state;

enum ReportFlags { REPORT_STDERR = 1, REPORT_STDOUT = 2, REPORT_LOG = 4 };

/* Exit statuses: the one place where they are named. */
enum ExitStatus {
    EXIT_OK = 0,
    EXIT_ALERT_TYPES = 1,
    EXIT_STARTUP = 2,
    /* check ends as a monitoring plugin does: 0 OK, 1 WARNING, 2 CRITICAL,
     * 3 UNKNOWN, also for any failure of its own (no other status). */
    EXIT_CHECK_WARNING = 1,
    EXIT_CHECK_CRITICAL = 2,
    EXIT_CHECK_UNKNOWN = 3,
    EXIT_IDENTITY = 4,
    EXIT_CONNECT = 5,
    EXIT_SESSION = 6,
    EXIT_USAGE = 64,
    EXIT_COMMAND = 70,
    EXIT_OUTPUT = 74,       /* standard output could not be written */
    EXIT_PIPE_CLOSED = 141, /* standard output's reader has gone: main ends by SIGPIPE */
};

/* Formats id and writes it with a newline to stream, only when formatting gives 0. */
void print_message(FILE *stream, unsigned id, const ArgList *args);
/* The first line of the first message reported on standard error, as
 * printed; empty while there has been none (check's UNKNOWN names it). */
const std::string &first_error_line();
/* The text of id formatted with args; empty when it cannot be formatted. */
std::string message_text(unsigned id, const ArgList *args);
/* The one way the client reports: to stdout or stderr (and the log); clears args. */
void report_message(ArgList *args, unsigned flags, unsigned id, unsigned log_level);
/* As report_message with the system's text for errnum appended as the last argument. */
void report_message_errno(ArgList *args, int errnum, unsigned flags, unsigned id, unsigned log_level);
enum Confirmation { CONFIRMATION_FAILED = -1, CONFIRMATION_NO = 0, CONFIRMATION_YES = 1 };
/* 1 for yes, 0 for no; -1 when the question cannot be formatted (message
 * 400150 has been reported then). A question that cannot be written to
 * standard output is answered no, and check_output gives the failure. */
int ask_confirmation(unsigned id, int assume_yes);

/* The usage errors of the command after the options that need no daemon
 * (export to a terminal), checked before the first contact: the status to
 * end with, or empty when the command may go on. */
std::optional<ExitStatus> refuse_before_contact(int argc, char **argv);

/* Runs the command after the options (list when there is none) and gives
 * the exit status it ends with. */
ExitStatus dispatch_command(int argc, char **argv, QmSession *session);

#endif
