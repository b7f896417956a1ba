/* The audit record: lines in the system log for each call that changes the
 * quarantine (delete, reprocess, deliver), written through the client's one
 * reporting path (report_message with REPORT_LOG only, so the terminal shows
 * nothing more). Each call leaves two: one before it is sent ("requested")
 * and one with its outcome (done, failed, or interrupted when a signal ends
 * the client while the call is in flight). A record is one line of key=value
 * fields in a fixed order, in English whatever the locale:
 *
 *   qzqmc-audit: event=done action=delete target=database-id:5 user=root
 *   uid=0 sudo_user=alice login_uid=1000 tty=/dev/pts/3 pid=4242
 *   selection="--sender '*@example.com' --older-than 7d"
 *
 * Who and where come before the two fields that may be long (selection and
 * error), which are cut to 1024 bytes as written, so that a system log that
 * keeps only the start of a long line still has who and where. A value that
 * holds anything but letters, digits and @%+,-./:_ is double-quoted, with \"
 * and \\ inside; control characters, bytes above 0x7e and what a shell would
 * still expand between double quotes ($, `, !) are written as \xHH, so a
 * value can neither end the line nor pass for another field, and the line
 * splits into its fields by the quoting rules of a POSIX shell. Fields
 * without a value: selection and error are left out, user, sudo_user,
 * login_uid and tty are "-" (a value that is "-" itself, or empty, is
 * quoted). */
#ifndef QZ_CLIENT_AUDIT_H
#define QZ_CLIENT_AUDIT_H

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

enum class AuditEvent { REQUESTED, DONE, FAILED, INTERRUPTED };

/* What a changing call acts on, as its records name it. */
struct AuditSubject {
    std::string action;                   /* delete, reprocess, deliver */
    std::string target;                   /* what the daemon receives */
    std::optional<std::string> selection; /* how the items were chosen, as given; none: no field */
};

/* Who started the client and from where, noted before the identity switch. */
struct AuditWho {
    std::optional<std::string> user;      /* the real user's name */
    uid_t uid = 0;                        /* the real user ID */
    std::optional<std::string> sudo_user; /* SUDO_USER when set and not empty */
    std::optional<std::string> login_uid; /* /proc/self/loginuid, none outside a login session */
    std::optional<std::string> tty;       /* the terminal the admin used */
    pid_t pid = 0;
};

/* Notes who started the client and the terminal it was started from.
 * Called at start-up, before the identity switch changes the real user ID. */
void audit_note_starting_user();

/* The terminal the admin used: the controlling terminal, else the first of
 * standard input, output and error that is a terminal; empty for none. */
std::string audit_terminal_name();

/* The subject of a call for one ID: target database-id:5 or queue-id:...
 * selection (may be null) names how the IDs were chosen. */
AuditSubject audit_subject_for_id(const char *command, int kind, const char *id, const char *selection);
/* delete all: target all. */
AuditSubject audit_subject_for_all(const char *command, const char *selection);
/* delete date:...: target time-span:<time-a>-<time-b>, the two values as sent
 * (seconds since 1970 UTC), selection the date argument as given (or
 * selection when not null). Empty when the date text does not parse
 * (nothing is sent then). */
std::optional<AuditSubject> audit_subject_for_period(const char *command, const char *date_text,
                                                     const char *selection);

/* A field's value as the record writes it. */
std::string audit_value(std::string_view text);
/* The same for selection and error: a value longer than 1024 bytes as
 * written (between its quotes) is cut before a whole character so that it
 * fits with the mark U+2026 (written \xe2\x80\xa6) at its end. */
std::string audit_capped_value(std::string_view text);

/* The text of one record after "qzqmc-audit: "; error (may be null) is
 * written for FAILED and INTERRUPTED only. */
std::string audit_line(AuditEvent event, const AuditSubject &subject, const AuditWho &who, const char *error);

/* Writes a record of subject to the system log; error (may be null) tells
 * why a call failed or was interrupted. A system log that cannot be reached
 * changes nothing. */
void audit_record(AuditEvent event, const AuditSubject &subject, const char *error = nullptr);

#endif
