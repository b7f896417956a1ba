/* The log file of a logging handle. The file is opened afresh for every line
 * so that it may be rotated or removed between messages; a separate
 * descriptor holds a lockf lock while the line is appended with one write. */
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

/* Gives the file behind fd its owner and mode 0660 while the log lock is
 * held on a second descriptor; results are ignored, as the file is usable anyway. */
void set_owner_and_mode(const char *path, int fd, uid_t uid, gid_t gid)
{
    QzStream *locker = qzstream_open(path, "r+");
    bool locked = locker != nullptr && qzstream_lock(locker) == 0;
    /* On the descriptor, not the path: a file swapped in meanwhile is not touched. */
    if (fchown(fd, uid, gid) != 0) {
        /* the file keeps its owner; it is usable anyway */
    }
    (void)fchmod(fd, 0660);
    if (locked)
        qzstream_unlock(locker);
    if (locker != nullptr)
        qzstream_close(locker);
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
        set_owner_and_mode(log->log_file, file->fd, uid, gid);
    qzstream_close(file);
    return 0;
}

int qzlog_append_line(QzLog *log, const char *level_name, const char *text)
{
    char timestamp[21];
    format_timestamp(timestamp);

    if (access(log->log_file, R_OK | W_OK) != 0 && qzlog_prepare_file(log) != 0)
        return -1;

    QzStream *locker = qzstream_open(log->log_file, "r+");
    if (locker == nullptr || qzstream_lock(locker) != 0) {
        if (locker != nullptr)
            qzstream_close(locker);
        qzlog_syslog_format(LOG_WARNING, "warning: unable to lock file \"%s\"", log->log_file);
        return -1;
    }

    QzStream *file = qzstream_open(log->log_file, "a");
    if (file == nullptr) {
        qzlog_syslog_format(LOG_WARNING, "warning: unable to open log file \"%s\", reason: %s\n",
                            log->log_file, strerror(errno));
    } else {
        qzstream_printf(file, "%s %s %s[%lu]: %s: %s %s\n", timestamp, log->host_name, log->ident,
                        static_cast<unsigned long>(getpid()), __qzlog_productstring[log->product],
                        level_name, text);
        qzstream_close(file);
    }

    qzstream_unlock(locker);
    qzstream_close(locker);
    return 0;
}
