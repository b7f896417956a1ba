/* The audit record: one line in the system log for each action that changes
 * the quarantine (delete, reprocess, deliver), written after the daemon
 * answered, through the client's one reporting path (report_message with
 * REPORT_LOG only, so the terminal shows nothing more). It tells who acted,
 * where, what the daemon received and how it ended:
 *
 *   Audit: delete database ID 5: done; user root (UID 0), sudo user alice,
 *   login UID 1000, terminal /dev/pts/3, PID 4242
 *
 * Values that are not set (no SUDO_USER, no login UID) are written as "-". */
#ifndef QZ_CLIENT_AUDIT_H
#define QZ_CLIENT_AUDIT_H

#include <string>

/* Notes the real user who started the client. Called at start-up, before
 * the identity switch changes the real user ID. */
void audit_note_starting_user();

/* What the daemon receives, in the words of the record ("delete database ID
 * 5", "deliver queue ID 16358-mHMeQX", "delete all", "delete date:2010-05-01
 * from ... to ... (time-a ..., time-b ...)"). Empty when the text cannot be
 * made; for a date text also when it does not parse (nothing is sent then). */
std::string audit_action_for_id(const char *command, int kind, const char *id);
std::string audit_action_for_all(const char *command);
std::string audit_action_for_period(const char *command, const char *date_text);

/* Writes the record of action: done, or failed with failure (the text the
 * terminal showed). An empty action writes nothing; a system log that
 * cannot be reached changes nothing. */
void audit_record(const std::string &action, bool done, const std::string &failure);

#endif
