/* Start-up of the client: language and logging, the options, and the three
 * options that answer at once (help, version, alert types). */
#ifndef QZ_CLIENT_STARTUP_H
#define QZ_CLIENT_STARTUP_H

#include <optional>

#include "client/core/client.h"
#include "messages/arglist.h"

/* The option values that long options return. */
enum LongOptionValue {
    OPT_FORCE_ROOT = 256,
    OPT_HELP = 257,
    OPT_VERSION = 258,
    OPT_PRINT_ALERT_TYPES = 259,
    OPT_JSON = 260,
    OPT_DRY_RUN = 261,
    OPT_KEEP_GOING = 262,
    OPT_PARALLEL = 263,
    OPT_QUIET = 264,
    OPT_SENDER = 265, /* the filter options */
    OPT_RECIPIENT = 266,
    OPT_SUBJECT = 267,
    OPT_ALERT = 268,
    OPT_ALERT_TYPE = 269,
    OPT_OLDER_THAN = 270,
    OPT_NEWER_THAN = 271,
    OPT_BY = 272,
    OPT_PROMETHEUS = 273,
    OPT_TIMEOUT = 274,
    OPT_AFTER = 275, /* the filter options added later, and --not */
    OPT_BEFORE = 276,
    OPT_FROM = 277,
    OPT_TO = 278,
    OPT_MESSAGE_ID = 279,
    OPT_QUEUE_ID = 280,
    OPT_NOT = 281,
    OPT_IDS = 282,
    OPT_TOP = 283,
    OPT_WARNING = 284, /* the thresholds of check */
    OPT_CRITICAL = 285,
    OPT_WARNING_OLDEST = 286,
    OPT_CRITICAL_OLDEST = 287,
    OPT_LINES = 288, /* inspect's lines of text, and the part export writes */
    OPT_PART = 289
};

/* 0 and the start-up argument list in *startup_args; -1 no argument list,
 * -2 no catalog, -3 no logging (each after its fixed text on stderr). */
int init_language_and_logging(ArgList **startup_args);

/* Reads the options into client_state. Empty when the program goes on;
 * then qz_optind indexes the command word. Help, version, alert types and
 * option errors end the program: their exit status. */
std::optional<ExitStatus> read_options(int argc, char **argv);

/* After read_options ended at an option it refused: reads the rest of the
 * options without a word, so that qz_optind indexes the command word (check
 * ends a refused command line as a plugin does). */
void skip_unread_options(int argc, char **argv);

/* Each prints its answer and gives the status the program ends with. */
ExitStatus print_help(const char *argv0);
ExitStatus print_version(void);
ExitStatus print_alert_types(void);

#endif
