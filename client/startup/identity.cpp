/* The identity switch of a client started by root: it determines the target
 * user and group (the -u user, else the socket file's owner) and drops to
 * them, supplementary groups first, then checks that the switch took. Any
 * step that fails ends the program with status 4: the client never goes on
 * with an identity it did not determine. */
#include "client/startup/identity.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "client/core/client.h"
#include "client/core/message_ids.h"
#include "client/listing/terminal_text.h"
#include "qz_config.h"
#include "qzlogger/qzlog.h"

namespace {

/* Reports message id with text as argument 1 (and errnum's text as
 * argument 2 when errnum is not -1); status 4. */
ExitStatus identity_failure(unsigned id, const char *text, int errnum)
{
    const std::string shown = shown_on(stderr, text); /* a user name as typed */
    if (ArgList *args = arglist_new()) {
        arglist_add_string(args, shown.c_str());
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
    case -4:
        return identity_failure(MSG_CALL_FAILED, "stat()", ENOTSOCK);
    default:
        return identity_failure(MSG_CALL_FAILED, "stat()", errno);
    }
}

/* 0 when every supplementary group of the process is gid, else -1 with the
 * call name and error of the failure. */
int verify_groups(const IdentityCalls &calls, gid_t gid, const char **failed_call, int *errnum)
{
    const int count = calls.get_groups(0, nullptr);
    if (count < 0) {
        *failed_call = "getgroups()";
        *errnum = errno;
        return -1;
    }
    std::vector<gid_t> groups(static_cast<size_t>(count) + 1);
    const int read = calls.get_groups(count + 1, groups.data());
    if (read < 0) {
        *failed_call = "getgroups()";
        *errnum = errno;
        return -1;
    }
    for (int i = 0; i < read; ++i) {
        if (groups[static_cast<size_t>(i)] != gid) {
            *failed_call = "identity check";
            *errnum = EPERM;
            return -1;
        }
    }
    return 0;
}

} // namespace

const IdentityCalls SYSTEM_IDENTITY_CALLS = {getresuid, getresgid, getgroups, setuid};

int verify_identity(uid_t uid, gid_t gid, const char **failed_call, int *errnum)
{
    return verify_identity_with(SYSTEM_IDENTITY_CALLS, uid, gid, failed_call, errnum);
}

int verify_identity_with(const IdentityCalls &calls, uid_t uid, gid_t gid, const char **failed_call,
                         int *errnum)
{
    uid_t real_uid = 0, effective_uid = 0, saved_uid = 0;
    if (calls.get_user_ids(&real_uid, &effective_uid, &saved_uid) != 0) {
        *failed_call = "getresuid()";
        *errnum = errno;
        return -1;
    }
    gid_t real_gid = 0, effective_gid = 0, saved_gid = 0;
    if (calls.get_group_ids(&real_gid, &effective_gid, &saved_gid) != 0) {
        *failed_call = "getresgid()";
        *errnum = errno;
        return -1;
    }
    const bool ids_are_target = real_uid == uid && effective_uid == uid && saved_uid == uid &&
                                real_gid == gid && effective_gid == gid && saved_gid == gid;
    if (!ids_are_target) {
        *failed_call = "identity check";
        *errnum = EPERM;
        return -1;
    }
    if (verify_groups(calls, gid, failed_call, errnum) != 0)
        return -1;
    /* A process that could become root again has not given root up. */
    if (uid != 0 && calls.become_user(0) == 0) {
        *failed_call = "identity check";
        *errnum = EPERM;
        return -1;
    }
    return 0;
}

namespace {

/* The owner of the socket file when it can be read, else 0. */
uid_t socket_owner_or_root(void)
{
    uid_t uid = 0;
    gid_t gid = 0;
    return get_socket_owner(QZQMD_SOCKET_PATH, &uid, &gid) == 0 ? uid : 0;
}

} // namespace

int get_socket_owner(const char *path, uid_t *uid, gid_t *gid)
{
    if (!path)
        return -3;
    struct stat status;
    if (fstatat(AT_FDCWD, path, &status, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? -1 : -2;
    if (!S_ISSOCK(status.st_mode))
        return -4;
    *uid = status.st_uid;
    *gid = status.st_gid;
    return 0;
}

uid_t expected_daemon_uid(void)
{
    return socket_owner_or_root();
}

ExitStatus find_switch_target(SwitchTarget *target)
{
    const bool by_user = client_state.user_name != nullptr;
    const ExitStatus found = by_user ? target_from_user(client_state.user_name, &target->uid, &target->gid)
                                     : target_from_socket(&target->uid, &target->gid);
    if (found != EXIT_OK)
        return found;
    /* With -u the daemon is still known by its socket's owner. */
    target->daemon_uid = by_user ? socket_owner_or_root() : target->uid;
    free(client_state.user_name);
    client_state.user_name = nullptr;
    return EXIT_OK;
}

ExitStatus switch_identity(const SwitchTarget &target)
{
    const gid_t gid = target.gid;
    if (setgroups(1, &gid) != 0)
        return identity_failure(MSG_CALL_FAILED, "setgroups()", errno);
    if (setgid(gid) != 0)
        return identity_failure(MSG_CALL_FAILED, "setgid()", errno);
    if (setuid(target.uid) != 0)
        return identity_failure(MSG_CALL_FAILED, "setuid()", errno);
    const char *failed_call = nullptr;
    int errnum = 0;
    if (verify_identity(target.uid, gid, &failed_call, &errnum) != 0)
        return identity_failure(MSG_CALL_FAILED, failed_call, errnum);
    /* The switch makes the process undumpable; said explicitly, so that it
     * does not hang on the system's setting. */
    if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0)
        return identity_failure(MSG_CALL_FAILED, "prctl()", errno);
    return EXIT_OK;
}
