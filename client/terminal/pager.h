/* `view`: streams one quarantined e-mail from the daemon into a pager. */
#ifndef QZ_CLIENT_PAGER_H
#define QZ_CLIENT_PAGER_H

#include "client/terminal/pager_job.h"
#include "protocol/qmsession.h"

/* 0 when the e-mail was fetched and the pager ended normally, else a result code. */
int view_with_pager(QmSession *session, IdKind kind, const char *id_text);

/* Called once the client runs under another account than the one it was
 * started as: every later pager then starts in a session of its own, with a
 * clean environment, and on the pseudo-terminal of set_pager_terminal when
 * one was given. */
void set_pager_isolation(bool isolated);

/* The pseudo-terminal on which every pager under another account runs, made
 * and relayed by the part of the client that stayed root
 * (client/terminal/pty_relay.h). */
void set_pager_terminal(const PagerTerminal &terminal);

#endif
