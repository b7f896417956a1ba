/* Start-up of the client: the catalog and the logging handle, the option
 * loop, and the options that answer at once and end the program (their
 * exit status goes back to main). */
#include "client/startup/startup.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "client/commands/alert_types.h"
#include "client/core/client.h"
#include "client/core/getopt.h"
#include "client/core/message_ids.h"
#include "client/core/output.h"
#include "client/listing/display.h"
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
    {nullptr, 0, nullptr, 0},
};

/* Message 400048 or 400049 for the element at qz_optind; status 64. */
ExitStatus option_error(char **argv, unsigned id)
{
    const std::string element = shown_on(stderr, argv[qz_optind]);
    const std::string program = shown_on(stderr, client_state.program_path);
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

/* Most calls in flight that -P takes. */
constexpr unsigned MAX_PARALLEL = 64;

/* The value of -P: a decimal number from 1 to MAX_PARALLEL, digits only; 0 for anything else. */
unsigned parse_parallel(const char *text)
{
    unsigned value = 0;
    if (!text || !*text)
        return 0;
    for (const char *p = text; *p; ++p) {
        if (*p < '0' || *p > '9')
            return 0;
        value = value * 10 + unsigned(*p - '0');
        if (value > MAX_PARALLEL)
            return 0;
    }
    return value;
}

/* An invalid value of -P or --parallel: message 400200, status 64. */
ExitStatus invalid_parallel(const char *option, const char *value)
{
    if (ArgList *args = arglist_new()) {
        arglist_add_string(args, value);
        arglist_add_string(args, option);
        arglist_add_string(args, client_state.program_path);
        report_message(args, REPORT_STDERR, MSG_INVALID_PARALLEL, QZLOG_ERROR);
        arglist_destroy(args);
    }
    return EXIT_USAGE;
}

} // namespace

int init_language_and_logging(ArgList **startup_args)
{
    ArgList *args = arglist_new();
    if (!args) {
        fputs("Failed to create argument list for language support\n", stderr);
        return -1;
    }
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

std::optional<ExitStatus> read_options(int argc, char **argv)
{
    qz_opterr = 0;
    for (;;) {
        int index = 0;
        int option = qz_getopt_long(argc, argv, ":fjkmnqu:hP:", long_options, &index);
        switch (option) {
        case -1:
            if (client_state.json_output && client_state.machine_readable)
                return layouts_conflict();
            return std::nullopt;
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
            client_state.parallel = parse_parallel(qz_optarg);
            if (client_state.parallel == 0)
                return invalid_parallel(option == 'P' ? "-P" : "--parallel", qz_optarg);
            break;
        case 'q':
        case OPT_QUIET:
            client_state.quiet = 1;
            break;
        case 'u':
            free(client_state.user_name);
            client_state.user_name = safe_strdup(qz_optarg);
            break;
        case OPT_FORCE_ROOT:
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
            break;
        }
    }
}

ExitStatus print_help(const char *argv0)
{
    if (!argv0)
        return EXIT_OK;
    const char *slash = strrchr(argv0, '/');
    const char *name = slash ? slash + 1 : argv0;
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
    qzmres_free(description);
    print_message(stdout, MSG_USAGE_MORE, nullptr);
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
            report_message(args, REPORT_STDERR, MSG_ALERT_TYPES_FAILED, QZLOG_ERROR);
            arglist_destroy(args);
        }
        return EXIT_ALERT_TYPES;
    }
    for (const AlertTypeNode *node = head; node; node = node->next)
        puts(node->name ? node->name : "<unknown>");
    alert_type_list_free(&head);
    return check_output();
}
