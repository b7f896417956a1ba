/* The system-log sink of the logging library: every line for the system log
 * passes through here, to syslog(3) or to a sink installed by a test. */
#include "qzlogger/syslog_sink.h"

#include "qzlogger/qzlog.h"

#include <cstdarg>
#include <cstdio>
#include <syslog.h>

namespace {

QzLogSyslogSink installed_sink = nullptr;

} // namespace

void qzlog_set_syslog_sink(QzLogSyslogSink sink)
{
    installed_sink = sink;
}

void qzlog_syslog_text(int priority, const char *text)
{
    if (installed_sink != nullptr)
        installed_sink(priority, text);
    else
        syslog(priority, "%s", text);
}

void qzlog_syslog_format(int priority, const char *format, ...)
{
    char text[8192]; /* room for a full path and a reason */
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    qzlog_syslog_text(priority, text);
}
