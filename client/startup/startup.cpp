/* Start-up of the client: the catalog and the logging handle, the option
 * loop, and the options that answer at once and end the program (their
 * exit status goes back to main). */
#include "client/startup/startup.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <utility>

#include "client/commands/alert_types.h"
#include "client/core/client.h"
#include "client/core/getopt.h"
#include "client/core/message_ids.h"
#include "client/core/output.h"
#include "client/listing/summary.h"
#include "client/listing/terminal_text.h"
#include "messages/qzmres.h"
#include "qz_config.h"
#include "qzlogger/qzlog.h"
#include "util/qzutil.h"

namespace {

constexpr unsigned LOG_PRODUCT_INDEX = 11;
constexpr int LOG_FACILITY_DAEMON = 24;
constexpr unsigned LOG_HIGHEST_LEVEL = 4;
constexpr unsigned LOG_SUBLEVEL = 15;
constexpr const char *PROGRAM_NAME = "qzqmc-mgt";
// By the getopt convention, the leading colon makes a missing value come back as ':' and not as
// '?', and read_options gives the two cases different messages. The colons after u and P mark the
// letters that take a value.
constexpr const char *SHORT_OPTIONS = ":fjkmnqu:hP:i";

// A second column of 1 marks an option that takes a value. The null third column means the number
// in the fourth is returned, as with getopt_long, and the row of nulls ends the table. A new row
// also needs a handler: a case in read_options, or a row in filter_options or threshold_options.
// Without one the option is accepted and has no effect.
const QzLongOption long_options[] = {
    {"force-root", 0, nullptr, OPT_FORCE_ROOT},
    {"help", 0, nullptr, OPT_HELP},
    {"version", 0, nullptr, OPT_VERSION},
    {"print-alert-types", 0, nullptr, OPT_PRINT_ALERT_TYPES},
    {"json", 0, nullptr, OPT_JSON},
    {"dry-run", 0, nullptr, OPT_DRY_RUN},
    {"keep-going", 0, nullptr, OPT_KEEP_GOING},
    {"parallel", 1, nullptr, OPT_PARALLEL},
    {"quiet", 0, nullptr, OPT_QUIET},
    {"sender", 1, nullptr, OPT_SENDER},
    {"recipient", 1, nullptr, OPT_RECIPIENT},
    {"subject", 1, nullptr, OPT_SUBJECT},
    {"alert", 1, nullptr, OPT_ALERT},
    {"alert-type", 1, nullptr, OPT_ALERT_TYPE},
    {"older-than", 1, nullptr, OPT_OLDER_THAN},
    {"newer-than", 1, nullptr, OPT_NEWER_THAN},
    {"by", 1, nullptr, OPT_BY},
    {"prometheus", 0, nullptr, OPT_PROMETHEUS},
    {"timeout", 1, nullptr, OPT_TIMEOUT},
    {"after", 1, nullptr, OPT_AFTER},
    {"before", 1, nullptr, OPT_BEFORE},
    {"from", 1, nullptr, OPT_FROM},
    {"to", 1, nullptr, OPT_TO},
    {"message-id", 1, nullptr, OPT_MESSAGE_ID},
    {"queue-id", 1, nullptr, OPT_QUEUE_ID},
    {"not", 0, nullptr, OPT_NOT},
    {"ids", 0, nullptr, OPT_IDS},
    {"top", 1, nullptr, OPT_TOP},
    {"warning", 1, nullptr, OPT_WARNING},
    {"critical", 1, nullptr, OPT_CRITICAL},
    {"warning-oldest", 1, nullptr, OPT_WARNING_OLDEST},
    {"critical-oldest", 1, nullptr, OPT_CRITICAL_OLDEST},
    {"lines", 1, nullptr, OPT_LINES},
    {"part", 1, nullptr, OPT_PART},
    {nullptr, 0, nullptr, 0},
};

/* The filter options by their value: what each looks at, and its name. */
struct FilterOption {
    // What qz_getopt_long returns for the option, and the key filter_option searches by.
    int value;
    FilterKind kind;
    const char *name;
};
// An option listed here is taken by the filter branch of read_options and never reaches its
// switch. Being listed is also what allows --not in front of it.
constexpr FilterOption filter_options[] = {
    {OPT_SENDER, FilterKind::SENDER, "--sender"},
    {OPT_RECIPIENT, FilterKind::RECIPIENT, "--recipient"},
    {OPT_SUBJECT, FilterKind::SUBJECT, "--subject"},
    {OPT_ALERT, FilterKind::ALERT, "--alert"},
    {OPT_ALERT_TYPE, FilterKind::ALERT_TYPE, "--alert-type"},
    {OPT_OLDER_THAN, FilterKind::OLDER_THAN, "--older-than"},
    {OPT_NEWER_THAN, FilterKind::NEWER_THAN, "--newer-than"},
    {OPT_AFTER, FilterKind::AFTER, "--after"},
    {OPT_BEFORE, FilterKind::BEFORE, "--before"},
    {OPT_FROM, FilterKind::HEADER_FROM, "--from"},
    {OPT_TO, FilterKind::HEADER_TO, "--to"},
    {OPT_MESSAGE_ID, FilterKind::MESSAGE_ID, "--message-id"},
    {OPT_QUEUE_ID, FilterKind::QUEUE_ID, "--queue-id"},
};

// Called with whatever the option parser returned, including -1, '?' and ':', for which no row
// exists, so the result is null. A pointer it does return refers to the constant table and stays
// valid for the whole run.
const FilterOption *filter_option(int value)
{
    for (const FilterOption &filter : filter_options) {
        if (filter.value == value)
            return &filter;
    }
    return nullptr;
}

/* Message 400048 or 400049 for the element at qz_optind; status 64. */
ExitStatus option_error(char **argv, unsigned id)
{
    // Both strings live until the function returns, so the pointers given to the argument list
    // stay good until arglist_destroy, whether or not the list makes copies.
    const std::string element = shown_on(stderr, argv[qz_optind]);
    const std::string program = shown_on(stderr, client_state.program_path);
    // If no argument list can be made, the message is dropped but the caller still gets the usage
    // status. The other reporting functions here behave the same way.
    if (ArgList *args = arglist_new()) {
        arglist_add_string(args, element.c_str());
        arglist_add_string(args, program.c_str());
        report_message(args, REPORT_STDERR, id, QZLOG_ERROR);
        arglist_destroy(args);
    }
    return EXIT_USAGE;
}

/* -j and -m ask for two layouts of the same output: message 400183, status 64. */
ExitStatus layouts_conflict()
{
    if (ArgList *args = arglist_new()) {
        arglist_add_string(args, client_state.program_path);
        report_message(args, REPORT_STDERR, MSG_JSON_WITH_TABLE, QZLOG_ERROR);
        arglist_destroy(args);
    }
    return EXIT_USAGE;
}

/* Two options that ask for different layouts of the same output: message 400214, status 64. */
ExitStatus options_conflict(const char *first, const char *second)
{
    // The order of the arguments is part of the message's contract: the two option names first,
    // then the program path.
    if (ArgList *args = arglist_new()) {
        arglist_add_string(args, first);
        arglist_add_string(args, second);
        arglist_add_string(args, client_state.program_path);
        report_message(args, REPORT_STDERR, MSG_OPTIONS_CONFLICT, QZLOG_ERROR);
        arglist_destroy(args);
    }
    return EXIT_USAGE;
}

/* The layouts chosen together: -j with -m, or either with --prometheus. */
std::optional<ExitStatus> check_layouts()
{
    // Runs once the options have ended, so the order in which they were typed does not matter: -j
    // -m and -m -j give the same message. The first conflict found is the one reported; with -j,
    // -m and --prometheus together it is the one between -j and -m.
    if (client_state.json_output && client_state.machine_readable)
        return layouts_conflict();
    if (client_state.prometheus && client_state.json_output)
        return options_conflict("--prometheus", "-j");
    if (client_state.prometheus && client_state.machine_readable)
        return options_conflict("--prometheus", "-m");
    /* -i prints IDs alone, in no other layout. */
    for (const auto &[chosen, name] :
         {std::pair{client_state.machine_readable, "-m"}, std::pair{client_state.json_output, "-j"},
          std::pair{client_state.prometheus, "--prometheus"}}) {
        // The checks above have already returned if two of these three layouts were set, so at
        // most one entry can match here. For -i -j the message names -i and -j.
        if (client_state.ids_only && chosen)
            return options_conflict("-i", name);
    }
    return std::nullopt;
}

/* An invalid value of --by: message 400210, status 64. */
ExitStatus invalid_summary_key(const char *value)
{
    const std::string shown = shown_on(stderr, value);
    if (ArgList *args = arglist_new()) {
        arglist_add_string(args, shown.c_str());
        arglist_add_string(args, client_state.program_path);
        report_message(args, REPORT_STDERR, MSG_INVALID_SUMMARY_KEY, QZLOG_ERROR);
        arglist_destroy(args);
    }
    return EXIT_USAGE;
}

/* Adds a filter option to the selection (negated: --not came before it);
 * an age it cannot read is message 400206, a time message 400231 with the
 * accepted forms after it, each with status 64. Empty when the options go on. */
std::optional<ExitStatus> add_filter(const FilterOption &option, const char *value, bool negated)
{
    // The selection reads the value itself, and false means it refused it. Below, a refused value
    // is reported as either a time or an age, so a new kind of filter that can fail in another way
    // needs its own message here.
    if (client_state.selection.add(option.kind, option.name, value, negated))
        return std::nullopt;
    const bool time = filter_value(option.kind) == FilterValue::TIME;
    const std::string shown = shown_on(stderr, value);
    if (ArgList *args = arglist_new()) {
        arglist_add_string(args, shown.c_str());
        arglist_add_string(args, option.name);
        // The age message takes the program path as its third argument. For a time, the path goes
        // into the second message, the one with the accepted forms.
        if (!time)
            arglist_add_string(args, client_state.program_path);
        report_message(args, REPORT_STDERR, time ? MSG_INVALID_TIME : MSG_INVALID_AGE, QZLOG_ERROR);
        arglist_destroy(args);
    }
    if (time) {
        if (ArgList *args = arglist_new()) {
            arglist_add_string(args, client_state.program_path);
            report_message(args, REPORT_STDERR, MSG_TIME_FORMS, QZLOG_ERROR);
            arglist_destroy(args);
        }
    }
    return EXIT_USAGE;
}

/* --not without a filter option after it: message 400233, status 64. */
ExitStatus negation_without_filter()
{
    if (ArgList *args = arglist_new()) {
        arglist_add_string(args, client_state.program_path);
        report_message(args, REPORT_STDERR, MSG_NOT_WITHOUT_FILTER, QZLOG_ERROR);
        arglist_destroy(args);
    }
    return EXIT_USAGE;
}

/* The most groups --top shows. */
constexpr unsigned MAX_TOP = 10000;

/* Most calls in flight that -P takes. */
constexpr unsigned MAX_PARALLEL = 64;

/* A decimal number from 0 to most, digits only; empty for anything else. */
std::optional<unsigned> parse_decimal(const char *text, unsigned most)
{
    unsigned value = 0;
    // An empty value is refused here; otherwise the loop would not run and it would pass as 0.
    if (!text || !*text)
        return std::nullopt;
    for (const char *p = text; *p; ++p) {
        if (*p < '0' || *p > '9')
            return std::nullopt;
        value = value * 10 + unsigned(*p - '0');
        // Checking after each digit keeps value at or below most before the next multiplication,
        // so a long string of digits cannot overflow: the largest limit passed in is 2147483, and
        // ten times that plus 9 still fits. With most at 64, "65" gives 6, then 65, and is
        // refused. Leading zeros are accepted, so "007" gives 7.
        if (value > most)
            return std::nullopt;
    }
    return value;
}

/* A decimal number from 1 to most, digits only; 0 for anything else (-P, --top). */
unsigned parse_count(const char *text, unsigned most)
{
    // Since 0 stands for failure, a typed "0" is refused as well. Options for which 0 is a valid
    // value, --timeout and --lines, call parse_decimal directly.
    return parse_decimal(text, most).value_or(0);
}

/* The longest time limit --timeout takes, in seconds: its milliseconds fit
 * the int that poll(2) waits for. */
constexpr unsigned MAX_TIMEOUT = 2147483;

/* The most lines --lines takes (0 stands for all). */
constexpr unsigned MAX_TEXT_LINES = 1000000;

/* Whether text is a part's number as inspect shows it: numbers from 1 on
 * parted by dots (1, 2.1, 2.1.3), at most 32 deep. */
bool is_part_number(const char *text)
{
    constexpr int MAX_LEVELS = 32;
    // Nine digits keep each number at or below 999999999, which fits a 32-bit int.
    constexpr size_t MAX_DIGITS = 9;
    int levels = 0;
    // Each round reads one number, and the loop's ++p then steps over the dot. "2.1" reads 2 at
    // level 1, skips the dot, reads 1 at level 2 and ends at the terminator with true. The text
    // must not be null.
    for (const char *p = text;; ++p) {
        const char *start = p;
        while (*p >= '0' && *p <= '9')
            ++p;
        const size_t digits = size_t(p - start);
        // A digit count of zero covers empty text, a leading or trailing dot and two dots in a
        // row. The test for a first '0' refuses both "0" and "01". The level is counted last, so
        // the 33rd number is the one that fails.
        if (digits == 0 || digits > MAX_DIGITS || *start == '0' || ++levels > MAX_LEVELS)
            return false;
        if (*p == '\0')
            return true;
        if (*p != '.')
            return false;
    }
}

/* An invalid value of an option (message: 400200 for -P, 400221 for
 * --timeout), status 64. */
ExitStatus invalid_value(unsigned message, const char *option, const char *value)
{
    const std::string shown = shown_on(stderr, value);
    if (ArgList *args = arglist_new()) {
        arglist_add_string(args, shown.c_str());
        arglist_add_string(args, option);
        arglist_add_string(args, client_state.program_path);
        report_message(args, REPORT_STDERR, message, QZLOG_ERROR);
        arglist_destroy(args);
    }
    return EXIT_USAGE;
}

/* The thresholds of check by their option: what each sets, and its name. */
struct ThresholdOption {
    int value;
    // A pointer to the member this option sets, which lets add_threshold write any of the four
    // thresholds with the same code.
    std::optional<PluginRange> CheckThresholds::*threshold;
    const char *name;
    bool age; /* AGE as the filters take it, else a RANGE */
};
// The options are looked up here from the default case of read_options. Values must be unique,
// because that loop does not stop at the first match.
constexpr ThresholdOption threshold_options[] = {
    {OPT_WARNING, &CheckThresholds::warning, "--warning", false},
    {OPT_CRITICAL, &CheckThresholds::critical, "--critical", false},
    {OPT_WARNING_OLDEST, &CheckThresholds::warning_oldest, "--warning-oldest", true},
    {OPT_CRITICAL_OLDEST, &CheckThresholds::critical_oldest, "--critical-oldest", true},
};

/* Sets a threshold of check; a range it cannot read is message 400245, an
 * age message 400206, and status 64. Empty when the options go on. */
std::optional<ExitStatus> add_threshold(const ThresholdOption &option, const char *value)
{
    CheckThresholds &check = client_state.check;
    // Stays empty when either parser below refuses the value, so a single test covers both kinds
    // of threshold.
    std::optional<PluginRange> range;
    if (!option.age) {
        range = parse_plugin_range(value);
    } else if (const std::optional<int64_t> seconds = parse_age(value, client_state.selection.now())) {
        // An age is turned into a range so that all thresholds are stored in one type. It is read
        // against the selection's time, so set_now must have run first; read_options calls it
        // before its loop.
        range = range_up_to(*seconds);
    }
    if (range) {
        check.*option.threshold = range;
        // Keeps the name of the first threshold typed: after --critical 5 --warning 3 it is still
        // "--critical". The range itself is overwritten when an option is repeated, so there the
        // last one counts.
        if (!check.given)
            check.given = option.name;
        return std::nullopt;
    }
    const std::string shown = shown_on(stderr, value);
    if (ArgList *args = arglist_new()) {
        arglist_add_string(args, shown.c_str());
        arglist_add_string(args, option.name);
        arglist_add_string(args, client_state.program_path);
        report_message(args, REPORT_STDERR, option.age ? MSG_INVALID_AGE : MSG_INVALID_RANGE, QZLOG_ERROR);
        arglist_destroy(args);
    }
    return EXIT_USAGE;
}

} // namespace

// Goes on from where read_options stopped at a refused option and discards what it reads, errors
// included, until the options end. run_client needs this to find the command word at qz_optind and
// see whether it is check. It has to use the same option tables as read_options, or an option's
// value could be taken for the command.
void skip_unread_options(int argc, char **argv)
{
    int index = 0;
    while (qz_getopt_long(argc, argv, SHORT_OPTIONS, long_options, &index) != -1) {
    }
}

// On success the caller owns the list in *startup_args and must destroy it. On failure the list is
// released here, *startup_args is left untouched, and the result is negative, with a different
// number for each step.
int init_language_and_logging(ArgList **startup_args)
{
    ArgList *args = arglist_new();
    if (!args) {
        // Written as fixed English text, because neither the message catalog nor the logger has
        // been set up yet.
        fputs("Failed to create argument list for language support\n", stderr);
        return -1;
    }
    // The catalog has to come before the logger, which is handed client_state.catalog when it is
    // set up.
    if (!qzmres_language_init(&client_state.catalog)) {
        fputs("Failed to initialize language support\n", stderr);
        arglist_destroy(args);
        return -2;
    }
    if (qzlog_init(&client_state.logger, LOG_PRODUCT_INDEX, "qzqmd.bin", nullptr, client_state.catalog,
                   LOG_FACILITY_DAEMON, LOG_HIGHEST_LEVEL, LOG_SUBLEVEL, nullptr, nullptr) != 0) {
        fputs("Cannot initialize logging subsystem\n", stderr);
        arglist_destroy(args);
        return -3;
    }
    *startup_args = args;
    return 0;
}

// An empty result means the options were accepted and the command can run. Any status ends the
// run, and that includes EXIT_OK from --help or --version, so callers must test whether a value is
// present and not whether it is zero. Options take effect from left to right: --version answers
// before a bad option after it is seen, while a bad option before it is refused first.
std::optional<ExitStatus> read_options(int argc, char **argv)
{
    // Turns off the parser's own error output, as opterr does in getopt; option_error reports
    // these cases through the catalog.
    qz_opterr = 0;
    // Shares the option tables through client_state. Both are constants with static lifetime, so
    // the pointers stay valid after this function returns.
    client_state.option_letters = SHORT_OPTIONS;
    client_state.long_options = long_options;
    /* The command starts now: every age of a selection is measured from here. */
    client_state.selection.set_now(time(nullptr));
    bool negate_next = false; /* --not came last: the next option must be a filter */
    for (;;) {
        int index = 0;
        int option = qz_getopt_long(argc, argv, SHORT_OPTIONS, long_options, &index);
        const FilterOption *filter = filter_option(option);
        // Refuses --not before another kind of option, before a second --not, and at the end of
        // the options, where option is -1. '?' and ':' are let through so that the unreadable
        // option gets its own message.
        if (negate_next && !filter && option != '?' && option != ':')
            return negation_without_filter();
        if (filter) {
            if (const std::optional<ExitStatus> refused = add_filter(*filter, qz_optarg, negate_next))
                return refused;
            // One --not covers one filter: in --not --sender a --subject b, only the sender is
            // negated.
            negate_next = false;
            continue;
        }
        switch (option) {
        case -1:
            // The one place where reading can end with an empty result. Conflicts between layouts
            // are left until here, when all the flags are known.
            return check_layouts();
        case OPT_NOT:
            negate_next = true;
            break;
        case 'i':
        case OPT_IDS:
            client_state.ids_only = 1;
            break;
        case OPT_TOP:
            // parse_count gives 0 for an unreadable value, for one above the limit and for a typed
            // 0, so the one test below refuses all three.
            client_state.summary_top = parse_count(qz_optarg, MAX_TOP);
            if (client_state.summary_top == 0)
                return invalid_value(MSG_INVALID_TOP, "--top", qz_optarg);
            break;
        case 'f':
            client_state.assume_yes = 1;
            break;
        case 'j':
        case OPT_JSON:
            client_state.json_output = 1;
            break;
        case 'm':
            client_state.machine_readable = 1;
            break;
        case 'n':
        case OPT_DRY_RUN:
            client_state.dry_run = 1;
            break;
        case 'k':
        case OPT_KEEP_GOING:
            client_state.keep_going = 1;
            break;
        case 'P':
        case OPT_PARALLEL:
            client_state.parallel = parse_count(qz_optarg, MAX_PARALLEL);
            // The message repeats the spelling the user chose, -P or --parallel.
            if (client_state.parallel == 0)
                return invalid_value(MSG_INVALID_PARALLEL, option == 'P' ? "-P" : "--parallel", qz_optarg);
            break;
        case OPT_TIMEOUT:
            // 0 is accepted here. At the upper limit, 2147483 seconds make 2147483000
            // milliseconds, just under the largest 32-bit int, 2147483647.
            if (const std::optional<unsigned> seconds = parse_decimal(qz_optarg, MAX_TIMEOUT))
                client_state.timeout = *seconds;
            else
                return invalid_value(MSG_INVALID_TIMEOUT, "--timeout", qz_optarg);
            break;
        case OPT_LINES:
            if (const std::optional<unsigned> lines = parse_decimal(qz_optarg, MAX_TEXT_LINES))
                client_state.text_lines = *lines;
            else
                return invalid_value(MSG_INVALID_LINES, "--lines", qz_optarg);
            // A separate flag is needed because 0 is a valid number of lines, so text_lines alone
            // cannot show whether --lines was typed.
            client_state.text_lines_given = 1;
            break;
        case OPT_PART:
            if (!is_part_number(qz_optarg))
                return invalid_value(MSG_INVALID_PART, "--part", qz_optarg);
            // Keeps the pointer without copying the text. As with getopt's optarg, it points into
            // argv, which lasts as long as the program.
            client_state.export_part = qz_optarg;
            break;
        case 'q':
        case OPT_QUIET:
            client_state.quiet = 1;
            break;
        case OPT_BY:
            if (const std::optional<SummaryKey> key = parse_summary_key(qz_optarg))
                client_state.summary_by = static_cast<int>(*key);
            else
                return invalid_summary_key(qz_optarg);
            client_state.summary_by_given = 1;
            break;
        case OPT_PROMETHEUS:
            client_state.prometheus = 1;
            break;
        case 'u':
            // A repeated -u replaces the earlier name, which is released first; on the first -u
            // the pointer is normally null and free does nothing. The name has to be a heap copy
            // because find_switch_target frees it once the target is known.
            free(client_state.user_name);
            client_state.user_name = safe_strdup(qz_optarg);
            break;
        case OPT_FORCE_ROOT:
            // Makes contact_and_run skip the identity switch, so a client started by root stays
            // root.
            client_state.force_root = 1;
            break;
        case 'h':
        case OPT_HELP:
            return print_help(argv[0]);
        case OPT_VERSION:
            return print_version();
        case OPT_PRINT_ALERT_TYPES:
            return print_alert_types();
        case '?':
            return option_error(argv, MSG_UNRECOGNIZED_OPTION);
        case ':':
            return option_error(argv, MSG_OPTION_NEEDS_ARGUMENT);
        default:
            // Options without a case of their own arrive here. One that has no row in
            // threshold_options either is passed over, and reading goes on.
            for (const ThresholdOption &threshold : threshold_options) {
                if (threshold.value != option)
                    continue;
                if (const std::optional<ExitStatus> refused = add_threshold(threshold, qz_optarg))
                    return refused;
            }
            break;
        }
    }
}

ExitStatus print_help(const char *argv0)
{
    if (!argv0)
        return EXIT_OK;
    // Takes the part after the last slash: "/usr/bin/qzqmc-mgt" gives "qzqmc-mgt", and a name
    // without a slash is used whole.
    const char *slash = strrchr(argv0, '/');
    const char *name = slash ? slash + 1 : argv0;
    // The comparison ignores case. Under any other name, through a link for example, the usage
    // text is replaced by the unknown-product message on standard output, and the status depends
    // only on whether the output went out.
    if (strcasecmp(name, PROGRAM_NAME) != 0) {
        if (ArgList *args = arglist_new()) {
            arglist_add_string(args, argv0);
            report_message(args, REPORT_STDOUT, MSG_UNKNOWN_PRODUCT, QZLOG_ERROR);
            arglist_destroy(args);
        }
        return check_output();
    }
    char *description = nullptr;
    int result = qzmres_format(client_state.catalog, MSG_DESCRIPTION, &description, 0, nullptr);
    // A wrong argument count is tolerated because the description is formatted with no arguments
    // at all. Any other result means there is no description to show, and help ends with EXIT_OK
    // and prints nothing.
    if (result != QZMRES_OK && result != QZMRES_WARN_ARG_COUNT) {
        qzmres_free(description);
        return EXIT_OK;
    }
    if (ArgList *args = arglist_new()) {
        arglist_add_string(args, name);
        arglist_add_string(args, description ? description : "");
        print_message(stdout, MSG_USAGE, args);
        arglist_destroy(args);
    }
    // Released only after the usage text is printed, since the argument list was given this
    // pointer. The two texts below take no arguments, so they are printed even when no list could
    // be made.
    qzmres_free(description);
    print_message(stdout, MSG_USAGE_MORE, nullptr);
    print_message(stdout, MSG_USAGE_INSPECT, nullptr);
    return check_output();
}

ExitStatus print_version(void)
{
    fputs(QZQMC_VERSION "\n", stdout);
    return check_output();
}

ExitStatus print_alert_types(void)
{
    AlertTypeNode *head = nullptr;
    int result = alert_type_list_create(&head);
    if (result != 0) {
        if (ArgList *args = arglist_new()) {
            arglist_add_int(args, result);
            // Goes to standard error, so that standard output carries nothing but type names for a
            // script that reads it.
            report_message(args, REPORT_STDERR, MSG_ALERT_TYPES_FAILED, QZLOG_ERROR);
            arglist_destroy(args);
        }
        return EXIT_ALERT_TYPES;
    }
    for (const AlertTypeNode *node = head; node; node = node->next)
        puts(node->name ? node->name : "<unknown>");
    // The names belong to the nodes being walked, so the list is freed only after the last one is
    // printed.
    alert_type_list_free(&head);
    return check_output();
}
