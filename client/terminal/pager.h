/* `view`: streams one quarantined e-mail from the daemon into a pager. */
#ifndef QZ_CLIENT_PAGER_H
#define QZ_CLIENT_PAGER_H

#include "protocol/qmsession.h"

/* 0 when the e-mail was fetched and the pager ended normally, else a result code. */
int view_with_pager(QmSession *session, IdKind kind, const char *id_text);

/* Called once the client runs under another account than the one it was
 * started as: every later pager then starts in a session of its own and,
 * when the client has a terminal, on a pseudo-terminal of its own that the
 * client relays to its terminal. */
void set_pager_isolation(bool isolated);

#endif
