/* The log file of a logging handle: preparing it (creation, owner, mode) and
 * appending one dated line under the lock shared by all writing processes. */
#ifndef QZ_QZLOGGER_LOGFILE_H
#define QZ_QZLOGGER_LOGFILE_H

#include "qzlogger/qzlog.h"

/* Creates the handle's log file if needed and, when both its user and group
 * resolve, gives it that owner and mode 0660. 0, or -1 when it cannot be opened. */
int qzlog_prepare_file(QzLog *log);

/* Appends "<time> <host> <ident>[<pid>]: <product>: <level> <text>\n" to the
 * handle's log file. 0 also when only the append open failed (warned in the
 * system log); -1 when the file cannot be prepared or locked. */
int qzlog_append_line(QzLog *log, const char *level_name, const char *text);

#endif
