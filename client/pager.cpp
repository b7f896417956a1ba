/* Placeholder until the pager is built. */
#include "client/pager.h"

int view_with_pager(QmSession *session, IdKind, const char *) { return session ? QM_NO_VIEWER : QM_BAD_PARAMETER; }
