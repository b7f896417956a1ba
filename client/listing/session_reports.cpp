/* Session events kept per thread: each thread names the reports of the
 * item or call it is busy with, and its session's keepers write there. */
#include "client/listing/session_reports.h"

#include <iterator>

#include "client/core/daemon_contact.h"

namespace {

// Routes a session's failure callbacks, which take no context argument, into a list found through
// a per-thread pointer. A thread names its list with keep_session_reports before its session
// calls, the callbacks append to it, and replay_session_reports later reads it back in order. No
// lock guards a list, so it must not be replayed while its thread may still write to it.
thread_local SessionReports *kept_reports = nullptr;

void keep(const SessionReport &report)
{
    SessionReports *reports = kept_reports;
    // The earliest three events stay; a fourth is dropped rather than overwriting one.
    if (reports == nullptr || reports->count >= static_cast<int>(std::size(reports->list)))
        return;
    reports->list[reports->count++] = report;
}

void keep_connect_failure(const char *socket_path, int errnum)
{
    // Only the path's pointer is stored, so its text must outlive the replay.
    keep({SessionReport::CONNECT_FAILED, errnum, 0, 0, socket_path});
}

void keep_peer_refusal(const char *socket_path, uid_t peer_uid, uid_t expected_uid)
{
    keep({SessionReport::PEER_REFUSED, 0, peer_uid, expected_uid, socket_path});
}

} // namespace

QmEvents keeping_events(const QmEvents &base)
{
    QmEvents events = base;
    events.connect_failed = keep_connect_failure;
    events.peer_refused = keep_peer_refusal;
    return events;
}

void keep_session_reports(SessionReports *reports)
{
    kept_reports = reports;
}

void replay_session_reports(const SessionReports &reports)
{
    for (int i = 0; i < reports.count; ++i) {
        const SessionReport &report = reports.list[i];
        if (report.kind == SessionReport::CONNECT_FAILED)
            report_connect_failure(report.socket_path, report.errnum);
        else
            report_peer_refused(report.socket_path, report.peer_uid, report.expected_uid);
    }
}
