/* `export`: quarantined e-mails on standard output, as stored, for files,
 * tickets and other scanners. One e-mail is written as it is; several make
 * a mailbox in the mboxrd form. */
#ifndef QZ_CLIENT_EXPORT_H
#define QZ_CLIENT_EXPORT_H

#include <cstdint>
#include <string>

#include "protocol/qmsession.h"

/* With --part, export_part (inspect.h). Else writes the e-mail named by
 * the ID to standard output unchanged: 0, or a
 * result code. A failed write of standard output is noted with
 * note_output_failure before a non-zero result is returned. */
int export_email(QmSession *session, IdKind kind, const char *id_text);

/* Writes the e-mail named by the ID to standard output as one message of an
 * mboxrd mailbox: its separator line, the e-mail with its ">From " lines
 * quoted, a line feed if it lacks a last one, and a blank line. The sender
 * and date of the separator come from the item (get-mgt-item); a queue ID
 * is looked up among all items. 0, or a result code, as export_email. */
int export_mbox_message(QmSession *session, IdKind kind, const char *id_text);

/* The separator line of a mailbox message, with its line feed: "From ", the
 * envelope sender (MAILER-DAEMON when there is none; blanks and control
 * characters become '_', so the line stays one line of two fields and a
 * date), a blank and the time in the asctime form in UTC. */
std::string mbox_separator_line(const char *sender, uint32_t timestamp);

#endif
