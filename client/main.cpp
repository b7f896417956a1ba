/* Entry of qzqmc-mgt: language and logging, options, the identity switch
 * when started by root, the first contact with the daemon, the session,
 * and then the one command, which ends the process. */
#include <unistd.h>

#include <cstdlib>

#include "client/client.h"
#include "client/daemon_contact.h"
#include "client/identity.h"
#include "client/startup.h"

int main(int argc, char **argv)
{
    client_state.program_path = argv[0];

    ArgList *startup_args = nullptr;
    if (init_language_and_logging(&startup_args) != 0)
        exit(EXIT_STARTUP);
    arglist_destroy(startup_args);

    read_options(argc, argv);

    if (getuid() == 0 && !client_state.force_root)
        switch_identity();

    if (probe_daemon_reported() != 0)
        exit(EXIT_CONNECT);

    QmSession *session = open_client_session();
    if (!session)
        exit(EXIT_SESSION);

    dispatch_command(argc, argv, session);
}
