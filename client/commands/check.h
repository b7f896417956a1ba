/* check: the number of selected items (and the age of the oldest) as a
 * monitoring plugin reports it, after the Monitoring Plugins development
 * guidelines that Nagios, Icinga, Naemon, Checkmk and Sensu follow: one
 * line "QZQMC OK - 123 items in quarantine | items=123;500;2000;0;" on
 * standard output and the status 0 OK, 1 WARNING, 2 CRITICAL or 3 UNKNOWN,
 * UNKNOWN also for every failure (the client's message stays on standard
 * error as well, and its first line is the reason in the plugin line). */
#ifndef QZ_CLIENT_CHECK_H
#define QZ_CLIENT_CHECK_H

#include <cstdint>
#include <optional>
#include <string>

#include "client/core/client.h"

/* What check found. */
struct CheckFigures {
    int64_t items = 0;
    std::optional<int64_t> oldest_age; /* seconds; measured only with filters or an age threshold */
    bool complete = true;              /* false: an item could not be read */
};

/* The plugin line of figures against the thresholds of client_state.check
 * (filters: the filter options as given, or empty), and the status it
 * stands for. */
struct CheckVerdict {
    std::string line;
    ExitStatus status;
};
CheckVerdict check_verdict(const CheckFigures &figures, const std::string &filters);

/* The UNKNOWN line for a check that could not be made: reason as it stands. */
std::string check_unknown_line(const std::string &reason);

/* Writes the verdict of figures: its status (UNKNOWN when standard output fails). */
ExitStatus report_check(const CheckFigures &figures);

/* The status a run of check ends with: the plugin's own once its line is
 * written, else the UNKNOWN line with the first message the client
 * reported (its status when there was none) and status 3. */
ExitStatus finish_check(ExitStatus status);

#endif
