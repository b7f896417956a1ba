/* The switch from root to an unprivileged identity before the client talks
 * to the daemon: the user of -u, else the owner of the daemon's socket file. */
#ifndef QZ_CLIENT_IDENTITY_H
#define QZ_CLIENT_IDENTITY_H

#include <sys/types.h>

#include "client/client.h"

/* 0 and the file's owner and group; -1 the file does not exist, -2 its status
 * cannot be read for another reason (errno tells why), -3 path is null. */
int get_socket_owner(const char *path, uid_t *uid, gid_t *gid);

/* Switches supplementary groups, group and user to the target identity:
 * EXIT_OK, or status 4 after reporting why it could not. */
ExitStatus switch_identity(void);

#endif
