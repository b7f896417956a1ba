/* Where the logging library's system-log lines go: syslog(3), or the sink a
 * test installs with qzlog_set_syslog_sink. */
#ifndef QZ_QZLOGGER_SYSLOG_SINK_H
#define QZ_QZLOGGER_SYSLOG_SINK_H

/* Sends text to the system log at priority, as syslog(priority, "%s", text). */
void qzlog_syslog_text(int priority, const char *text);
/* Formats, then sends the result as qzlog_syslog_text does. */
void qzlog_syslog_format(int priority, const char *format, ...) __attribute__((format(printf, 2, 3)));

#endif
