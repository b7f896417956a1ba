/* The command table: each form of each command (its name, the arguments it
 * takes, the session call, its messages and exit statuses), how the words
 * after the options choose a form, and how a call's result becomes a
 * message and an exit status. The dispatcher runs what is chosen here. */
#ifndef QZ_CLIENT_COMMANDS_H
#define QZ_CLIENT_COMMANDS_H

#include <cstdint>
#include <span>

#include "client/core/client.h"
#include "client/listing/item_fetch.h"
#include "messages/qzmres.h"
#include "protocol/qmsession.h"

/* What follows the command word in one form of a command. */
enum class ArgumentForm {
    NOTHING,        /* list, count */
    SEARCH_TEXT,    /* key=value */
    IDS,            /* database or queue IDs, acted on in order */
    ONE_ID,         /* exactly one ID: a form of its own where one ID is treated apart */
    STANDARD_INPUT, /* '-' alone: the IDs are read from standard input, one per line */
    ALL,            /* the word all (any case), first argument only */
    PERIOD,         /* date:<period> (prefix in any case), first argument only */
    MATCHING,       /* the word matching (any case): the items the filter options select, by database ID */
};

/* What a call hands back besides its result code. */
struct CallAnswer {
    ItemIdArray ids; /* list, search: malloc'ed, owned by the caller */
    int64_t count;   /* count */
};

/* The session call of a form that is called once, with the first argument
 * as the form takes it (null for NOTHING and ALL). */
using OnceCall = int (*)(QmSession *session, const char *argument, CallAnswer *answer);
/* The session call of a form that is called for each ID. */
using IdCall = int (*)(QmSession *session, IdKind kind, const char *id_text);
/* The call of a form that takes its items from the one fetch (inspect): the
 * item's calls as fetch_item made them and its record (as far as
 * get-mgt-item gave it), both valid during the call. */
using ItemCall = int (*)(QmSession *session, const ItemFetch &fetch, const ItemRecord *item);

/* The arguments of a message, bit by bit in the order they are appended. */
enum Inserts : unsigned {
    INSERT_NOTHING = 0,
    INSERT_SUBJECT = 1,       /* the ID or the period as typed */
    INSERT_ERROR_TEXT = 2,    /* error_text of the result */
    INSERT_SEARCH_REASON = 4, /* search_reason of the result */
    INSERT_RESULT_NUMBER = 8, /* the result code as a number */
};

/* One message of a command; message 0: nothing is printed. */
struct CommandMessage {
    unsigned message = 0;
    unsigned inserts = INSERT_NOTHING;
    unsigned then = 0; /* a message without inserts on the next line; 0: none */
};

/* What a successful call shows besides its success message. */
enum class Shows { NOTHING, ITEMS, COUNT, SUMMARY, CHECK };

/* A result with a message and status of its own instead of the failure's;
 * report.message 0: the form has none. */
struct SpecialResult {
    int result = 0;
    CommandMessage report = {};
    ExitStatus status = EXIT_OK;
};

/* The summaries of a form that changes the quarantine; would 0: the form
 * changes nothing (no audit record, no dry run). */
struct ChangeSummaries {
    unsigned would = 0; /* dry run: "Would delete <1> quarantine objects" */
    unsigned batch = 0; /* ID loop: "Deleted <1> of <2> quarantine objects; <3> failed"; 0: none */
    /* A batch that a held signal ended with IDs left: "...; interrupted after
     * <4> of <5>" (the number of IDs known), or "...; interrupted after <4> IDs". */
    unsigned batch_interrupted_of = 0;
    unsigned batch_interrupted = 0;
};

/* One form of a command: a row of the command table. */
struct CommandForm {
    const char *name = nullptr;
    ArgumentForm argument = ArgumentForm::NOTHING;
    OnceCall call = nullptr;     /* forms other than IDS */
    IdCall per_id = nullptr;     /* IDS, ONE_ID, STANDARD_INPUT, MATCHING */
    ItemCall per_item = nullptr; /* the same forms, for the items the one fetch gives (with the
                                    e-mail, FetchPlan::email): a database ID, or a selected item;
                                    per_id takes any other ID */
    unsigned confirmation = 0;   /* question asked before the first ID; 0: none */
    unsigned needs_force = 0;    /* usage error without -f, before any call; 0: none */
    unsigned refuses_terminal =
        0; /* usage error when standard output is a terminal, before the daemon is contacted */
    Shows shows = Shows::NOTHING; /* on success, on standard output */
    CommandMessage success = {};  /* on standard output */
    SpecialResult special = {};   /* on standard error */
    CommandMessage failure = {};  /* on standard error; message 0: a silent failure */
    ExitStatus failure_status = EXIT_COMMAND;
    ChangeSummaries changes = {}; /* forms that change the quarantine */
    bool keeps_going = false;     /* -k: a failed ID does not end the ID loop */
};

/* Every form of every command, in the order the dispatcher tries them. */
std::span<const CommandForm> command_table();

/* Whether the filter options choose the items form works on: list, search,
 * count, summary and the MATCHING forms. Any other form refuses them. */
bool form_selects(const CommandForm &form);

/* How the words after the options chose a form. */
enum class Choice { FORM, UNKNOWN_COMMAND, MISSING_ARGUMENT, TOO_MANY_ARGUMENTS };

struct ChosenCommand {
    Choice choice;
    const CommandForm *form; /* with FORM */
    const char *argument;    /* the first argument as the form takes it (date: cut off); may be null */
    char *const *extra;      /* with TOO_MANY_ARGUMENTS: the first argument the form does not use */
};

/* Chooses the form for the command word and its arguments (null-terminated);
 * a null word runs the default command. A form given more arguments than it
 * uses is TOO_MANY_ARGUMENTS: no argument is ever ignored. */
ChosenCommand choose_command(const char *word, char *const *arguments);

/* The option given that form does not take (--by and --top outside
 * summary, --prometheus outside count and summary, -i outside list, search
 * and dry runs, the thresholds outside check, -j and -m with check, --lines
 * outside inspect, --part outside export of one ID), as the user knows it;
 * null when every option given applies. */
const char *option_not_taken(const CommandForm &form);

/* Whether word names check, which ends as a monitoring plugin does (check.h). */
bool names_check(const char *word);

/* The message and exit status of one call's result. */
struct Outcome {
    bool succeeded; /* the next ID is acted on; what the form shows is shown */
    bool to_stdout;
    CommandMessage report;
    ExitStatus status;
};

/* Turns the result of a form's call into its message and exit status. */
Outcome outcome_of(const CommandForm &form, int result);

/* The reason of a failed search: message 400025 for an unknown key (35), else 400026. */
unsigned search_reason(int result);

/* QUEUE_ID for a text with '-', DATABASE_ID for a signed 64-bit decimal
 * number, 0 for anything else (never sent to the daemon). */
int classify_id(const char *text);

#endif
