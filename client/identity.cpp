/* The identity switch of a client started by root: it determines the target
 * user and group (the -u user, else the socket file's owner) and drops to
 * them, supplementary groups first. Any step that fails ends the program
 * with status 4: the client never goes on with an identity it did not
 * determine. */
#include "client/identity.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "client/client.h"
#include "client/message_ids.h"
#include "qz_config.h"
#include "qzlogger/qzlog.h"

namespace {

/* Reports message id with text as argument 1 (and errnum's text as
 * argument 2 when errnum is not -1); status 4. */
ExitStatus identity_failure(unsigned id, const char *text, int errnum)
{
    if (ArgList *args = arglist_new()) {
        arglist_add_string(args, text);
        if (errnum == -1)
            report_message(args, REPORT_STDERR, id, QZLOG_ERROR);
        else
            report_message_errno(args, errnum, REPORT_STDERR, id, QZLOG_ERROR);
        arglist_destroy(args);
    }
    return EXIT_IDENTITY;
}

/* EXIT_OK and the user's ids, or the failure's status after its report. */
ExitStatus target_from_user(const char *user_name, uid_t *uid, gid_t *gid)
{
    errno = 0;
    const passwd *entry = getpwnam(user_name);
    if (!entry) {
        if (errno == 0)
            return identity_failure(MSG_NO_SUCH_USER, user_name, -1);
        return identity_failure(MSG_CALL_FAILED, "getpwnam()", errno);
    }
    *uid = entry->pw_uid;
    *gid = entry->pw_gid;
    return EXIT_OK;
}

/* EXIT_OK and the socket file's owner and group, or the failure's status after its report. */
ExitStatus target_from_socket(uid_t *uid, gid_t *gid)
{
    switch (get_socket_owner(QZQMD_SOCKET_PATH, uid, gid)) {
    case 0:
        return EXIT_OK;
    case -1:
        return identity_failure(MSG_DAEMON_NOT_RUNNING, QZQMD_SOCKET_PATH, -1);
    default:
        return identity_failure(MSG_CALL_FAILED, "stat()", errno);
    }
}

} // namespace

int get_socket_owner(const char *path, uid_t *uid, gid_t *gid)
{
    if (!path)
        return -3;
    struct stat status;
    if (stat(path, &status) != 0)
        return errno == ENOENT ? -1 : -2;
    *uid = status.st_uid;
    *gid = status.st_gid;
    return 0;
}

ExitStatus switch_identity(void)
{
    uid_t uid = 0;
    gid_t gid = 0;
    const ExitStatus target = client_state.user_name ? target_from_user(client_state.user_name, &uid, &gid)
                                                     : target_from_socket(&uid, &gid);
    if (target != EXIT_OK)
        return target;
    free(client_state.user_name);
    client_state.user_name = nullptr;

    if (setgroups(1, &gid) != 0)
        return identity_failure(MSG_CALL_FAILED, "setgroups()", errno);
    if (setgid(gid) != 0)
        return identity_failure(MSG_CALL_FAILED, "setgid()", errno);
    if (setuid(uid) != 0)
        return identity_failure(MSG_CALL_FAILED, "setuid()", errno);
    return EXIT_OK;
}
