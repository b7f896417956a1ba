/* The logging handle: opening and closing it, the level filter, options, and
 * the path of one message through the record, callback, system-log and
 * log-file sinks. */
#include "qzlogger/qzlog.h"

#include "qzlogger/logfile.h"
#include "qzlogger/record.h"
#include "qzlogger/syslog_sink.h"

#include <cstdlib>
#include <cstring>
#include <syslog.h>
#include <unistd.h>

/* Kept in the read-only data so that the library's version can be read from a binary. */
__attribute__((used)) extern const char qzlog_version_marker[] = "QzLoGgErVeRsIoN=1.31.0";

// Indexed by level, like the mapping below; these names go into the log file line, while the
// system log gets only the mapped priority.
const char *const __qzlog_errorstring[5] = {"ALERT", "ERROR", "WARNING", "INFO", "DEBUG"};

/* Level 0 goes out as informational, not as the system's alert priority. */
const int __qzlog_syslogmapping[5] = {LOG_INFO, LOG_ERR, LOG_WARNING, LOG_NOTICE, LOG_DEBUG};

/* Product codes by product index; index 11 is this client's. */
const char *const __qzlog_productstring[12] = {"QZ01", "QZ02", "QZ03", "QZ04", "QZ05", "QZ06",
                                               "QZ07", "QZ08", "QZ09", "QZ10", "QZ11", "QZ12"};

namespace {

// The last index of both five-entry level tables, so it has to change together with them.
constexpr unsigned kHighestLevel = 4;
constexpr unsigned kHighestSublevel = 15;
constexpr unsigned kHighestProduct = 11;
// One more than the highest sublevel, so the levels never overlap: level 2 with sublevel 15 weighs
// 47, level 3 with sublevel 0 weighs 48.
constexpr unsigned kLevelWeight = 16;

// Null stays null, so a null result alone does not tell a missing text from a failed copy; callers
// compare it with the source.
char *copy_text(const char *text)
{
    return text != nullptr ? strdup(text) : nullptr;
}

// Also takes a half-built handle, as calloc left the unset texts null. The catalog is not released
// here, because the handle may not own it.
void free_handle(QzLog *log)
{
    free(log->log_file);
    free(log->ident);
    free(log->host_name);
    free(log->user);
    free(log->group);
    free(log);
}

char *copy_host_name()
{
    char name[256];
    if (gethostname(name, sizeof name) != 0)
        strcpy(name, "localhost");
    // A name cut to fit the buffer may come back without its terminator.
    name[sizeof name - 1] = '\0';
    return strdup(name);
}

// The pointers are nulled because a null log_file is what switches the file sink off in
// qzlog_write, and because free_handle frees the same members later.
void forget_log_file(QzLog *log)
{
    free(log->log_file);
    free(log->user);
    free(log->group);
    log->log_file = nullptr;
    log->user = nullptr;
    log->group = nullptr;
}

/* Replaces the handle's log file settings with copies of path, user and
 * group and prepares the file. 0; -1 when a copy cannot be made (the old
 * settings are kept) or the file cannot be prepared (the new ones are kept). */
int set_log_file(QzLog *log, const char *path, const char *user, const char *group)
{
    // All copies are made before the old settings are freed, so a failure leaves those intact and
    // the arguments may even point at the handle's own texts.
    char *path_copy = copy_text(path);
    char *user_copy = copy_text(user);
    char *group_copy = copy_text(group);
    if (path_copy == nullptr || (user != nullptr && user_copy == nullptr) ||
        (group != nullptr && group_copy == nullptr)) {
        free(path_copy);
        free(user_copy);
        free(group_copy);
        return -1;
    }
    forget_log_file(log);
    log->log_file = path_copy;
    log->user = user_copy;
    log->group = group_copy;
    return qzlog_prepare_file(log);
}

} // namespace

// Returns 0 on success, -1 when no handle was made, and -4 when the handle exists but its log file
// could not be set up. After -4 the caller still has a handle to close.
int qzlog_init(QzLog **handle, unsigned product, const char *ident, const char *log_file, QzmRes *catalog,
               int facility, unsigned level, unsigned sublevel, const char *user, const char *group)
{
    if (handle == nullptr || *handle != nullptr || product > kHighestProduct || catalog == nullptr ||
        ident == nullptr || *ident == '\0')
        return -1;
    if (level > kHighestLevel)
        level = kHighestLevel;
    if (sublevel > kHighestSublevel)
        sublevel = kHighestSublevel;

    QzLog *log = static_cast<QzLog *>(calloc(1, sizeof(QzLog)));
    if (log == nullptr)
        return -1;
    log->catalog = catalog;
    log->record_fd = -1;
    log->callback = nullptr;
    log->owns_catalog = 0;
    log->product = product;
    log->facility = facility;
    // Stored already weighted, so that the filter only has to add: level 3 is kept as 48.
    log->level_threshold = level * kLevelWeight;
    log->sublevel_threshold = sublevel;
    log->host_name = copy_host_name();
    // openlog keeps this pointer rather than a copy of the text, so the copy must live until
    // closelog.
    log->ident = copy_text(ident);
    if (log->host_name == nullptr || log->ident == nullptr) {
        free_handle(log);
        return -1;
    }
    /* Connected at once, while the process may still reach the log socket
     * that a later change of identity would put out of its reach. */
    openlog(log->ident, LOG_PID | LOG_NDELAY, facility);
    *handle = log;

    // The handle is handed out before this step, so a file failure does not cost the caller the
    // system log. If only the preparation failed, the path stays set and later messages try the
    // file again.
    if (log_file != nullptr && *log_file != '\0' && set_log_file(log, log_file, user, group) != 0)
        return -4;
    return 0;
}

// Adds -2, for a catalog that cannot be opened, to the results of qzlog_init.
int qzlog_init_with_catalog(QzLog **handle, unsigned product, const char *ident, const char *log_file,
                            const char *catalog_file, int facility, unsigned level, unsigned sublevel,
                            const char *user, const char *group)
{
    QzmRes *catalog = nullptr;
    if (qzmres_open_file(catalog_file, &catalog) != QZMRES_OK || catalog == nullptr)
        return -2;
    int result =
        qzlog_init(handle, product, ident, log_file, catalog, facility, level, sublevel, user, group);
    if (result == 0 || result == -4) {
        /* A handle exists (after -4 too, for the system log) and keeps using
         * the catalog: it releases it on close. */
        (*handle)->owns_catalog = 1;
    } else {
        qzmres_close(catalog);
    }
    return result;
}

// Compares level and sublevel as one number. With thresholds 3 and 5 the limit is 53: level 3
// sublevel 5 passes, level 3 sublevel 6 (54) does not, and level 2 sublevel 15 (47) does.
int qzlog_enabled(const QzLog *log, unsigned level, unsigned sublevel)
{
    // Too high a level is refused, not clamped like the sublevel, which also keeps the table
    // lookups in qzlog_write within bounds.
    if (log == nullptr || level > kHighestLevel)
        return 0;
    if (sublevel > kHighestSublevel)
        sublevel = kHighestSublevel;
    return level * kLevelWeight + sublevel <= log->level_threshold + log->sublevel_threshold;
}

// A filtered message counts as success and gives 0. Otherwise the result reflects the formatting
// and the log file; failures of the record and callback sinks are not reported.
int qzlog_write(QzLog *log, unsigned level, unsigned sublevel, unsigned message_id, const ArgList *args)
{
    if (log == nullptr)
        return -1;
    if (!qzlog_enabled(log, level, sublevel))
        return 0;

    // These sinks get the message ID and packed arguments instead of text, so they are served
    // before formatting and even when it fails. Arguments that cannot be packed skip both sinks,
    // but the text still goes out.
    if (log->record_fd >= 0 || log->callback != nullptr) {
        PackedArgs packed;
        bool have_packed = packed.pack(args);
        if (log->record_fd >= 0 && have_packed)
            qzlog_write_record(log->record_fd, level, message_id, packed);
        if (log->callback != nullptr && have_packed)
            log->callback(level, message_id, log->catalog, packed.data(), packed.size());
    }

    char *text = nullptr;
    int formatted = qzmres_format(log->catalog, message_id, &text, 0, args);
    // A mismatched argument count is only a warning, and the text is still logged.
    if ((formatted != QZMRES_OK && formatted != QZMRES_WARN_ARG_COUNT) || text == nullptr) {
        qzmres_free(text);
        return -1;
    }
    // Line breaks inside the text become spaces, so that one message stays one line in the log
    // file; "a\r\nb" ends up with two spaces.
    for (char *p = text; *p != '\0'; ++p) {
        if (*p == '\n')
            *p = ' ';
    }
    for (char *p = text; *p != '\0'; ++p) {
        if (*p == '\r')
            *p = ' ';
    }
    qzlog_syslog_text(__qzlog_syslogmapping[level], text);

    int result = 0;
    if (log->log_file != nullptr)
        result = qzlog_append_line(log, __qzlog_errorstring[level], text);
    qzmres_free(text);
    return result;
}

int qzlog_write_va(QzLog *log, unsigned level, unsigned sublevel, unsigned message_id, int count, va_list ap)
{
    if (log == nullptr)
        return -1;
    // Checked here as well as in qzlog_write, so that a filtered message costs no argument list.
    if (!qzlog_enabled(log, level, sublevel))
        return 0;
    ArgList *args = arglist_from_va(count, ap);
    if (args == nullptr)
        return -1;
    int result = qzlog_write(log, level, sublevel, message_id, args);
    arglist_destroy(args);
    return result;
}

int qzlog_write_v(QzLog *log, unsigned level, unsigned sublevel, unsigned message_id, int count, ...)
{
    va_list ap;
    va_start(ap, count);
    int result = qzlog_write_va(log, level, sublevel, message_id, count, ap);
    va_end(ap);
    return result;
}

// What value points to depends on the option: an int, an array of three texts, or the callback
// function itself. It is ignored when disabling.
int qzlog_set_option(QzLog *log, int option, int enable, void *value)
{
    if (log == nullptr)
        return -1;
    switch (option) {
    case QZLOG_OPT_RECORD_FD:
        if (!enable) {
            log->record_fd = -1;
            return 0;
        }
        if (value == nullptr || *static_cast<const int *>(value) < 0)
            return -1;
        // Only the number is kept; the descriptor stays the caller's to close, and must remain
        // open while the option is set.
        log->record_fd = *static_cast<const int *>(value);
        return 0;
    case QZLOG_OPT_LOG_FILE: {
        if (!enable) {
            forget_log_file(log);
            return 0;
        }
        if (value == nullptr)
            return -1;
        // Path, user and group, in that order. All three elements are read, but user and group may
        // be null.
        const char *const *texts = static_cast<const char *const *>(value);
        if (texts[0] == nullptr || *texts[0] == '\0')
            return -1;
        return set_log_file(log, texts[0], texts[1], texts[2]) == 0 ? 0 : -1;
    }
    case QZLOG_OPT_CALLBACK:
        if (!enable) {
            log->callback = nullptr;
            return 0;
        }
        if (value == nullptr)
            return -1;
        log->callback = reinterpret_cast<QzLogCallback>(value);
        return 0;
    default:
        return -1;
    }
}

int qzlog_close(QzLog **handle)
{
    if (handle == nullptr || *handle == nullptr)
        return -1;
    QzLog *log = *handle;
    if (log->owns_catalog)
        qzmres_close(log->catalog);
    // Must come before free_handle, since the system log still refers to the handle's ident.
    closelog();
    free_handle(log);
    *handle = nullptr;
    return 0;
}
