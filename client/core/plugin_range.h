/* A threshold range of a monitoring plugin, as the Monitoring Plugins
 * development guidelines write it and Nagios, Icinga, Naemon, Checkmk and
 * Sensu read it: N (alert outside 0..N), N: (below N), ~:N (above N), N:M
 * (outside N..M), @... (inside instead of outside; the ends belong to the
 * range). Whole numbers only, as counts and seconds are. Pure. */
#ifndef QZ_CLIENT_PLUGIN_RANGE_H
#define QZ_CLIENT_PLUGIN_RANGE_H

#include <cstdint>
#include <optional>
#include <string>

struct PluginRange {
    std::optional<int64_t> start; /* empty: no lower end (~) */
    std::optional<int64_t> end;   /* empty: no upper end */
    bool inside = false;          /* @: alert inside the range, not outside */

    /* Whether value raises the alert of this range. */
    bool alerts(int64_t value) const;
    /* The range in the guidelines' syntax, as performance data carry it:
     * parse(text()) gives the same range. */
    std::string text() const;
};

/* The range that text writes, or empty for anything else (a blank, a
 * fraction, a start above its end, a number beyond 18 digits, text left over). */
std::optional<PluginRange> parse_plugin_range(const char *text);

/* The range of an age threshold: alert above seconds (0..seconds). */
PluginRange range_up_to(int64_t seconds);

#endif
