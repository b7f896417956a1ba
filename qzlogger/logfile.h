/* The log file of a logging handle: preparing it (creation, owner, mode) and
 * appending one dated line under the lock shared by all writing processes. */
#ifndef QZ_QZLOGGER_LOGFILE_H
#define QZ_QZLOGGER_LOGFILE_H

#include "qzlogger/qzlog.h"

/* How long a writer waits for the log lock that another process holds
 * before it gives up on the line (the system log still has it). */
constexpr unsigned QZLOG_LOCK_WAIT_MS = 2000;

/* Creates the handle's log file if needed and, when both its user and group
 * resolve, gives it that owner and mode 0660. 0, or -1 when it cannot be opened. */
int qzlog_prepare_file(QzLog *log);

/* Appends "<time> <host> <ident>[<pid>]: <product>: <level> <text>\n" to the
 * handle's log file. 0, or -1 (warned in the system log) when the file cannot
 * be prepared or opened, is no regular file with a single name, or its lock
 * is not had within QZLOG_LOCK_WAIT_MS. */
int qzlog_append_line(QzLog *log, const char *level_name, const char *text);

#endif
