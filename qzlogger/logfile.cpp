/* The log file of a logging handle. The file is opened afresh for every line
 * so that it may be rotated or removed between messages, never through a
 * symbolic link, and written only when it is a regular file with a single
 * name; the descriptor that appends the line with one write holds the lockf
 * lock meanwhile, waiting a bounded time for it. */
#include "qzlogger/logfile.h"

#include "qzlogger/qzstream.h"
#include "qzlogger/syslog_sink.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace {

enum { WARNED_USER = 1u << 0, WARNED_GROUP = 1u << 1 };

/* The number in text when it is nothing but decimal digits and fits an id. */
bool parse_numeric_id(const char *text, unsigned long *id)
{
    if (*text == '\0')
        return false;
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9')
            return false;
    }
    errno = 0;
    unsigned long value = strtoul(text, nullptr, 10);
    /* The all-ones id means "leave unchanged" to chown, so it is no id here. */
    if (errno != 0 || value >= 0xffffffffUL)
        return false;
    *id = value;
    return true;
}

/* Resolves a user or group given by name (looked up with by_name, the id
 * taken from the entry's id_field) or by number. false without a usable id;
 * an unusable non-empty text is warned about once per handle, the warning
 * naming what was wanted (what) and marked in log->warned by warned_bit. */
template <typename Entry, typename Id>
bool resolve_id(QzLog *log, const char *text, Entry *(*by_name)(const char *), Id Entry::*id_field,
                unsigned warned_bit, const char *what, Id *id)
{
    if (text == nullptr || *text == '\0')
        return false;
    if (const Entry *entry = by_name(text)) {
        *id = entry->*id_field;
        return true;
    }
    unsigned long number;
    if (parse_numeric_id(text, &number)) {
        *id = static_cast<Id>(number);
        return true;
    }
    if ((log->warned & warned_bit) == 0) {
        log->warned |= warned_bit;
        qzlog_syslog_format(LOG_WARNING, "warning: invalid %s: \"%s\"", what, text);
    }
    return false;
}

bool resolve_user(QzLog *log, uid_t *uid)
{
    return resolve_id(log, log->user, getpwnam, &passwd::pw_uid, WARNED_USER, "user name or UID", uid);
}

bool resolve_group(QzLog *log, gid_t *gid)
{
    return resolve_id(log, log->group, getgrnam, &group::gr_gid, WARNED_GROUP, "group name or GID", gid);
}

/* Gives the open log file its owner and mode 0660 under the log lock, taken
 * on the same descriptor. Only a regular file with a single name is touched:
 * a hard link planted in the log's folder must not hand another file (say one
 * of root's) to the log's owner. The results are ignored, as the file is
 * usable anyway; a lock that cannot be had does not stop the change. */
void set_owner_and_mode(QzStream *file, uid_t uid, gid_t gid)
{
    if (!qzstream_is_single_regular_file(file))
        return;
    bool locked = qzstream_lock(file, QZLOG_LOCK_WAIT_MS) == 0;
    if (fchown(file->fd, uid, gid) != 0) {
        /* the file keeps its owner; it is usable anyway */
    }
    (void)fchmod(file->fd, 0660);
    if (locked)
        qzstream_unlock(file);
}

/* "%Y-%m-%d %H:%M:%S" in local time; empty when the clock cannot be read. */
void format_timestamp(char (&buf)[21])
{
    buf[0] = '\0';
    time_t now = time(nullptr);
    tm local{};
    if (now == static_cast<time_t>(-1) || localtime_r(&now, &local) == nullptr)
        return;
    if (strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local) == 0)
        buf[0] = '\0';
}

} // namespace

int qzlog_prepare_file(QzLog *log)
{
    if (log == nullptr || log->log_file == nullptr)
        return -1;
    uid_t uid = 0;
    gid_t gid = 0;
    bool have_owner = resolve_user(log, &uid) && resolve_group(log, &gid);

    QzStream *file = qzstream_open(log->log_file, "a");
    if (file == nullptr)
        return -1;
    if (have_owner)
        set_owner_and_mode(file, uid, gid);
    qzstream_close(file);
    return 0;
}

int qzlog_append_line(QzLog *log, const char *level_name, const char *text)
{
    char timestamp[21];
    format_timestamp(timestamp);

    if (access(log->log_file, R_OK | W_OK) != 0 && qzlog_prepare_file(log) != 0)
        return -1;

    /* One descriptor both holds the lock and writes: closing a second
     * descriptor of the same file would release the process's lock early. */
    QzStream *file = qzstream_open(log->log_file, "a");
    if (file == nullptr) {
        qzlog_syslog_format(LOG_WARNING, "warning: unable to open log file \"%s\", reason: %s\n",
                            log->log_file, strerror(errno));
        return -1;
    }
    if (!qzstream_is_single_regular_file(file)) {
        qzstream_close(file);
        qzlog_syslog_format(LOG_WARNING, "warning: unable to open log file \"%s\", reason: %s\n",
                            log->log_file, "not a regular file with a single name");
        return -1;
    }
    if (qzstream_lock(file, QZLOG_LOCK_WAIT_MS) != 0) {
        qzstream_close(file);
        qzlog_syslog_format(LOG_WARNING, "warning: unable to lock file \"%s\"", log->log_file);
        return -1;
    }
    qzstream_printf(file, "%s %s %s[%lu]: %s: %s %s\n", timestamp, log->host_name, log->ident,
                    static_cast<unsigned long>(getpid()), __qzlog_productstring[log->product], level_name,
                    text);
    qzstream_unlock(file);
    qzstream_close(file);
    return 0;
}
