/* The switch from root to an unprivileged identity before the client talks
 * to the daemon: the user of -u, else the owner of the daemon's socket file;
 * and the identity the daemon answering on that socket must have. */
#ifndef QZ_CLIENT_IDENTITY_H
#define QZ_CLIENT_IDENTITY_H

#include <sys/types.h>

#include "client/core/client.h"

/* The owner and group of the socket file itself (a link at the last
 * component is not followed; the folders above may be links): 0 and the ids;
 * -1 the file does not exist, -2 its status cannot be read for another reason
 * (errno tells why), -3 path is null, -4 the file is not a socket. */
int get_socket_owner(const char *path, uid_t *uid, gid_t *gid);

/* The user a daemon answering on the socket may run as besides root, when
 * the client did not switch to the socket's owner: the owner of the socket
 * file as read now; 0 (root alone) when it cannot be read. */
uid_t expected_daemon_uid(void);

/* 0 when the process runs as uid and gid in all its real, effective and saved
 * ids with no supplementary group but gid, and, when uid is not root, cannot
 * become root again; else -1 with the reason's call name in *failed_call and
 * the system's error in *errnum. */
int verify_identity(uid_t uid, gid_t gid, const char **failed_call, int *errnum);

/* The system calls through which verify_identity looks at the process: the
 * system's own, or (in tests) stand-ins that report identities a test
 * process could not take up. */
struct IdentityCalls {
    int (*get_user_ids)(uid_t *real, uid_t *effective, uid_t *saved);  /* getresuid */
    int (*get_group_ids)(gid_t *real, gid_t *effective, gid_t *saved); /* getresgid */
    int (*get_groups)(int size, gid_t *list);                          /* getgroups */
    int (*become_user)(uid_t uid);                                     /* setuid */
};
extern const IdentityCalls SYSTEM_IDENTITY_CALLS;

/* verify_identity through the given calls. */
int verify_identity_with(const IdentityCalls &calls, uid_t uid, gid_t gid, const char **failed_call,
                         int *errnum);

/* Switches supplementary groups, group and user to the target identity and
 * verifies the switch: EXIT_OK and in *daemon_uid the user the daemon may run
 * as besides root (the socket's owner), or status 4 after reporting why it
 * could not. */
ExitStatus switch_identity(uid_t *daemon_uid);

#endif
