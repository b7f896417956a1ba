/* Entry of qzqmc-mgt: language and logging, options, the identity switch
 * when started by root, the first contact with the daemon, the session,
 * and then the one command. Every step hands its exit status back here,
 * and main is the one place where the process ends. */
#include <unistd.h>

#include <ctime>

#include <memory>
#include <optional>

#include "client/commands/audit.h"
#include "client/commands/check.h"
#include "client/commands/commands.h"
#include "client/core/client.h"
#include "client/core/daemon_contact.h"
#include "client/core/getopt.h"
#include "client/core/output.h"
#include "client/listing/prometheus.h"
#include "client/startup/identity.h"
#include "client/startup/startup.h"
#include "client/terminal/pager.h"
#include "client/terminal/pty_relay.h"

namespace {

/* Whether the command after the options shows an e-mail in a pager. */
bool starts_pager(int argc, char **argv)
{
    const char *word = qz_optind < argc ? argv[qz_optind] : nullptr;
    const ChosenCommand chosen = choose_command(word, argv + (word ? qz_optind + 1 : argc));
    return chosen.choice == Choice::FORM && chosen.form->per_id == view_with_pager;
}

struct SessionDeleter {
    void operator()(QmSession *session) const { session_destroy(session); }
};
using Session = std::unique_ptr<QmSession, SessionDeleter>;

/* The command once its options are read: the identity switch, the first
 * contact, the session, the command; the exit status. */
ExitStatus contact_and_run(int argc, char **argv)
{
    /* The audit record names the user who started the client, which the
     * identity switch below makes unknowable. */
    audit_note_starting_user();

    uid_t daemon_uid = 0;
    if (getuid() == 0 && !client_state.force_root) {
        SwitchTarget target{};
        if (const ExitStatus found = find_switch_target(&target); found != EXIT_OK)
            return found;
        /* A pager under the service account never holds root's terminal:
         * the part that keeps it stays root and ends here when the rest has. */
        if (target.uid != 0 && starts_pager(argc, argv) && client_has_terminal()) {
            const TerminalSplit split = split_off_pager_terminal();
            if (!split.go_on)
                return split.status;
        }
        if (const ExitStatus switched = switch_identity(target); switched != EXIT_OK)
            return switched;
        daemon_uid = target.daemon_uid;
        /* The pager now runs under the daemon's account, not root's. */
        set_pager_isolation(getuid() != 0);
    } else {
        daemon_uid = expected_daemon_uid();
    }

    if (probe_daemon_reported(daemon_uid) != 0)
        return EXIT_CONNECT;

    const Session session(open_client_session(daemon_uid));
    if (!session)
        return EXIT_SESSION;

    return dispatch_command(argc, argv, session.get());
}

/* Whether a run that ended with status still tells a scraper that it
 * failed: not when standard output itself failed. */
bool scraper_told(ExitStatus status)
{
    return status != EXIT_OK && status != EXIT_OUTPUT && status != EXIT_PIPE_CLOSED;
}

/* The command once its options are read: its refusal before any contact,
 * or its run; the exit status. */
ExitStatus run_command(int argc, char **argv)
{
    if (const std::optional<ExitStatus> refused = refuse_before_contact(argc, argv))
        return *refused;
    return contact_and_run(argc, argv);
}

/* The client from its start to the end of its one command: the exit status. */
ExitStatus run_client(int argc, char **argv)
{
    clock_gettime(CLOCK_REALTIME, &client_state.started.wall);
    clock_gettime(CLOCK_MONOTONIC, &client_state.started.monotonic);
    client_state.program_path = argv[0];
    client_state.started_by_root = getuid() == 0;

    /* The start-up argument list only shows that argument lists can be made
     * before anything else is done; nothing uses it afterwards. */
    ArgList *startup_list = nullptr;
    if (init_language_and_logging(&startup_list) != 0)
        return EXIT_STARTUP;
    arglist_destroy(startup_list);

    const std::optional<ExitStatus> ended = read_options(argc, argv);
    /* check ends as a plugin also when its command line is refused. */
    if (ended && *ended == EXIT_USAGE)
        skip_unread_options(argc, argv);
    const bool check = (!ended || *ended == EXIT_USAGE) && qz_optind < argc && names_check(argv[qz_optind]);
    if (check)
        return finish_check(ended ? *ended : run_command(argc, argv));
    if (ended)
        return *ended;
    /* A refused command line is no failed run: nothing for a scraper. */
    if (const std::optional<ExitStatus> refused = refuse_before_contact(argc, argv))
        return *refused;

    const ExitStatus status = contact_and_run(argc, argv);
    /* A scraper reads --prometheus's output: a run that failed, wherever it
     * failed, says so there alone (its messages are on standard error). */
    if (client_state.prometheus && scraper_told(status)) {
        if (const ExitStatus written = print_prometheus_failure(); written != EXIT_OK)
            return written;
    }
    return status;
}

} // namespace

int main(int argc, char **argv)
{
    ExitStatus status = run_client(argc, argv);
    /* The last output often fails only here, when the buffer goes out. */
    if (const ExitStatus written = check_output(); written != EXIT_OK)
        status = written;
    if (status == EXIT_PIPE_CLOSED)
        end_by_closed_pipe();
    return status;
}
