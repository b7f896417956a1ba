/* `view`: streams one quarantined e-mail from the daemon into a pager. */
#ifndef QZ_CLIENT_PAGER_H
#define QZ_CLIENT_PAGER_H

#include "protocol/qmsession.h"

/* 0 when the e-mail was fetched and the pager ended normally, else a result code. */
int view_with_pager(QmSession *session, IdKind kind, const char *id_text);

#endif
