/* The Prometheus text exposition format (version 0.0.4) of count and
 * summary, as node_exporter's textfile collector and any scraper read it:
 * every metric a gauge with its # HELP and # TYPE lines. The names and
 * help texts are part of the format, like -j's keys: never translated. */
#ifndef QZ_CLIENT_PROMETHEUS_H
#define QZ_CLIENT_PROMETHEUS_H

#include <cstdint>
#include <string>
#include <string_view>

#include "client/core/client.h"
#include "client/listing/summary.h"

/* Appends value as the text format wants a label value between its quotes:
 * backslash, double quote and line feed escaped, every other control
 * character (C0, DEL and the C1 controls U+0080 to U+009F) replaced by
 * U+FFFD, since the format has no escape for it and a terminal would act on
 * it. value is valid UTF-8, as summary's keys are. */
void prometheus_append_label_value(std::string &out, std::string_view value);

/* Every exposition ends with qzqmc_scrape_duration_seconds (the run's wall
 * time so far), qzqmc_scrape_timestamp_seconds (when it started) and
 * qzqmc_scrape_success. */
/* count: qzqmc_quarantine_items and qzqmc_scrape_success, 1 when every
 * item could be read (complete), else 0. */
std::string prometheus_count(int64_t count, bool complete = true);
/* summary: qzqmc_quarantine_items, qzqmc_quarantine_group_items with the
 * label named after --by, qzqmc_quarantine_items_by_age, the oldest and
 * newest quarantine time (left out without an item), qzqmc_scrape_success
 * as for count. */
std::string prometheus_summary(const Summary &summary, bool complete = true);
/* A run that failed: qzqmc_scrape_success 0 alone. */
std::string prometheus_failure();

/* Each writes its exposition to standard output: EXIT_OK, or
 * check_output's status. An exposition holds each sample once, so after
 * the figures the failure writes nothing: they carry their own
 * qzqmc_scrape_success. */
ExitStatus print_prometheus_count(int64_t count, bool complete = true);
ExitStatus print_prometheus_summary(const Summary &summary, bool complete = true);
ExitStatus print_prometheus_failure();

#endif
