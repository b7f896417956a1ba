/* `inspect`: what a quarantined e-mail is, without its source, and `export
 * --part`: the decoded content of one of its parts. The e-mail is fetched
 * with get-file into an unlinked temporary file and read from there by the
 * content room (never held whole); listing's layouts print it. */
#ifndef QZ_CLIENT_INSPECT_H
#define QZ_CLIENT_INSPECT_H

#include "client/listing/item_fetch.h"
#include "protocol/qmsession.h"

/* Inspects the e-mail of an item that the one fetch gave with its e-mail
 * (FetchPlan::email) and prints it: 0, or a result code (the call's own
 * reason set where the code does not tell it). With -j a failure also
 * prints the item's error line. */
int inspect_fetched(QmSession *session, const ItemFetch &fetch, const ItemRecord *item);

/* The same for an ID as typed: the item (a queue ID looked up among all
 * items), its record and its e-mail are fetched first. */
int inspect_email(QmSession *session, IdKind kind, const char *id_text);

/* Writes the decoded content of part --part of the e-mail named by the ID to
 * standard output: 0, or a result code; a part the e-mail lacks is
 * QM_BAD_PARAMETER with the parts it has as the reason. A failed write of
 * standard output is noted with note_output_failure. */
int export_part(QmSession *session, IdKind kind, const char *id_text);

#endif
