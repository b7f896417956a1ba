/* Entry of qzqmc-mgt: language and logging, options, the identity switch
 * when started by root, the first contact with the daemon, the session,
 * and then the one command. Every step hands its exit status back here,
 * and main is the one place where the process ends. */
#include <unistd.h>

#include <memory>
#include <optional>

#include "client/commands/audit.h"
#include "client/core/client.h"
#include "client/core/daemon_contact.h"
#include "client/core/output.h"
#include "client/startup/identity.h"
#include "client/startup/startup.h"
#include "client/terminal/pager.h"

namespace {

struct SessionDeleter {
    void operator()(QmSession *session) const { session_destroy(session); }
};
using Session = std::unique_ptr<QmSession, SessionDeleter>;

/* The client from its start to the end of its one command: the exit status. */
ExitStatus run_client(int argc, char **argv)
{
    client_state.program_path = argv[0];

    /* The start-up argument list only shows that argument lists can be made
     * before anything else is done; nothing uses it afterwards. */
    ArgList *startup_list = nullptr;
    if (init_language_and_logging(&startup_list) != 0)
        return EXIT_STARTUP;
    arglist_destroy(startup_list);

    if (const std::optional<ExitStatus> ended = read_options(argc, argv))
        return *ended;
    if (const std::optional<ExitStatus> refused = refuse_before_contact(argc, argv))
        return *refused;

    /* The audit record names the user who started the client, which the
     * identity switch below makes unknowable. */
    audit_note_starting_user();

    uid_t daemon_uid = 0;
    if (getuid() == 0 && !client_state.force_root) {
        const ExitStatus switched = switch_identity(&daemon_uid);
        if (switched != EXIT_OK)
            return switched;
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
