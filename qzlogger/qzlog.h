/* The logging library shared with the quarantine daemon: catalog messages to
 * the system log, optionally to a log file shared by several processes under
 * a lockf lock, and as packed records to a descriptor or a callback. */
#ifndef QZ_QZLOGGER_QZLOG_H
#define QZ_QZLOGGER_QZLOG_H

#include <cstddef>
#include <cstdint>

#include "messages/arglist.h"
#include "messages/qzmres.h"

enum QzLogLevel { QZLOG_ALERT = 0, QZLOG_ERROR = 1, QZLOG_WARNING = 2, QZLOG_INFO = 3, QZLOG_DEBUG = 4 };

enum QzLogOption { QZLOG_OPT_RECORD_FD = 0, QZLOG_OPT_LOG_FILE = 1, QZLOG_OPT_CALLBACK = 2 };

extern const char *const __qzlog_errorstring[5];
extern const int __qzlog_syslogmapping[5];
extern const char *const __qzlog_productstring[12];

typedef void (*QzLogCallback)(unsigned level, unsigned message_id, const QzmRes *catalog,
                              const unsigned char *packed_args, size_t length);

struct QzLog {
    unsigned product;
    int facility;
    unsigned level_threshold;    /* highest level * 16 */
    unsigned sublevel_threshold; /* highest sublevel */
    char *log_file;
    char *ident;
    char *host_name;
    char *user;
    char *group;
    QzmRes *catalog;
    unsigned warned; /* bit 0: invalid user warned, bit 1: invalid group warned */
    int record_fd;
    QzLogCallback callback;
    int owns_catalog;
};

int qzlog_init(QzLog **handle, unsigned product, const char *ident, const char *log_file, QzmRes *catalog,
               int facility, unsigned level, unsigned sublevel, const char *user, const char *group);
int qzlog_init_with_catalog(QzLog **handle, unsigned product, const char *ident, const char *log_file,
                            const char *catalog_file, int facility, unsigned level, unsigned sublevel,
                            const char *user, const char *group);
int qzlog_enabled(const QzLog *log, unsigned level, unsigned sublevel);
int qzlog_write(QzLog *log, unsigned level, unsigned sublevel, unsigned message_id, const ArgList *args);
int qzlog_write_v(QzLog *log, unsigned level, unsigned sublevel, unsigned message_id, int count, ...);
int qzlog_write_va(QzLog *log, unsigned level, unsigned sublevel, unsigned message_id, int count, va_list ap);
int qzlog_set_option(QzLog *log, int option, int enable, void *value);
int qzlog_close(QzLog **handle);

/* Where system-log lines go: syslog(3) unless a test installs its own sink. */
typedef void (*QzLogSyslogSink)(int priority, const char *text);
void qzlog_set_syslog_sink(QzLogSyslogSink sink); /* null restores syslog(3) */

#endif
