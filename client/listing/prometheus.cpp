/* The exposition of count and summary: one family after the other, each
 * with its help and type lines, then its samples. */
#include "client/listing/prometheus.h"

#include <cstdio>
#include <ctime>
#include <optional>

#include "client/core/output.h"

namespace {

// The fixed texts of one metric. append_family writes them as the header lines, and the sample
// functions repeat the name on each sample, so both come from the same constant.
struct Family {
    const char *name;
    // Written out unescaped, so it must hold no backslash and no line break.
    const char *help;
};

constexpr Family ITEMS = {"qzqmc_quarantine_items",
                          "Items in the quarantine (those that match the filters)."};
constexpr Family GROUP_ITEMS = {
    "qzqmc_quarantine_group_items",
    "Items in the quarantine per group; an item counts once in each of its groups."};
constexpr Family ITEMS_BY_AGE = {
    "qzqmc_quarantine_items_by_age",
    "Items in the quarantine by age: at most 1 hour, 1 day, 7 days, 30 days, older."};
constexpr Family OLDEST = {"qzqmc_quarantine_oldest_timestamp_seconds",
                           "Quarantine time of the oldest item, in seconds since 1970."};
constexpr Family NEWEST = {"qzqmc_quarantine_newest_timestamp_seconds",
                           "Quarantine time of the newest item, in seconds since 1970."};
constexpr Family SCRAPE_DURATION = {"qzqmc_scrape_duration_seconds",
                                    "Wall time of the qzqmc-mgt run that wrote these figures, in seconds."};
constexpr Family SCRAPE_TIMESTAMP = {
    "qzqmc_scrape_timestamp_seconds",
    "When the qzqmc-mgt run that wrote these figures started, in seconds since 1970."};
constexpr Family SCRAPE_SUCCESS = {"qzqmc_scrape_success",
                                   "Whether qzqmc-mgt read the quarantine: 1, or 0 when the run failed."};

// To be called once per family, directly before its samples: the format wants a family's lines
// together and allows one TYPE line for a name.
void append_family(std::string &out, const Family &family)
{
    out.append("# HELP ").append(family.name).append(" ").append(family.help).append("\n");
    out.append("# TYPE ").append(family.name).append(" gauge\n");
}

void append_sample(std::string &out, const Family &family, int64_t value)
{
    out.append(family.name).append(" ").append(std::to_string(value)).append("\n");
}

// Only the value is escaped; label must already be a valid label name. With label "age", value "x"
// and number 5, the sample ends in {age="x"} 5.
void append_labelled_sample(std::string &out, const Family &family, std::string_view label,
                            std::string_view value, int64_t number)
{
    out.append(family.name).append("{").append(label).append("=\"");
    prometheus_append_label_value(out, value);
    out.append("\"} ").append(std::to_string(number)).append("\n");
}

void append_one(std::string &out, const Family &family, int64_t value)
{
    append_family(out, family);
    append_sample(out, family, value);
}

int64_t milliseconds_of(const timespec &time)
{
    // Widened to 64 bits before the multiplication. Fractions of a millisecond are cut off: 2 s
    // and 1999999 ns give 2001.
    return static_cast<int64_t>(time.tv_sec) * 1000 + time.tv_nsec / 1000000;
}

/* milliseconds as seconds with three decimals, whatever the locale's decimal point. */
std::string seconds_text(int64_t milliseconds)
{
    // Both parts are integers, so no locale can change the point: 1234567 gives 1234.567 and 5
    // gives 0.005. The value must not be negative, as the remainder would then carry a minus sign
    // of its own.
    char number[32];
    snprintf(number, sizeof number, "%lld.%03lld", static_cast<long long>(milliseconds / 1000),
             static_cast<long long>(milliseconds % 1000));
    return number;
}

/* The run's start and its wall time until now, to the millisecond: a run
 * that grows towards the interval of its timer shows here before it fails. */
void append_run_timing(std::string &out)
{
    timespec now = {};
    // The monotonic clock does not jump when the system time is set, so the duration stays right.
    // It can only be compared with a start taken from the same clock.
    clock_gettime(CLOCK_MONOTONIC, &now);
    const int64_t duration = milliseconds_of(now) - milliseconds_of(client_state.started.monotonic);
    append_family(out, SCRAPE_DURATION);
    // A difference below zero is written as 0.000, which keeps seconds_text to values it can
    // format.
    out.append(SCRAPE_DURATION.name)
        .append(" ")
        .append(seconds_text(duration > 0 ? duration : 0))
        .append("\n");
    append_family(out, SCRAPE_TIMESTAMP);
    // The wall clock is used here because the figure is a point in time; it is the start of the
    // run, not the moment of writing.
    out.append(SCRAPE_TIMESTAMP.name)
        .append(" ")
        .append(seconds_text(milliseconds_of(client_state.started.wall)))
        .append("\n");
}

} // namespace

void prometheus_append_label_value(std::string &out, std::string_view value)
{
    /* The format has no escape for the other control characters, and a
     * terminal that shows the file acts on them: each becomes U+FFFD. */
    constexpr std::string_view REPLACEMENT = "\xef\xbf\xbd";
    // Goes by index, not by iterator range, because a C1 control takes two bytes and the loop then
    // has to step over the second.
    for (size_t at = 0; at < value.size(); ++at) {
        const auto byte = static_cast<unsigned char>(value[at]);
        // U+0080 to U+009F in UTF-8. The length is tested before the next byte is read, so a 0xc2
        // at the very end is no C1 control and is copied as it is.
        const bool c1_control = byte == 0xc2 && at + 1 < value.size() &&
                                static_cast<unsigned char>(value[at + 1]) >= 0x80 &&
                                static_cast<unsigned char>(value[at + 1]) < 0xa0;
        if (byte == '\\') {
            out.append("\\\\");
        } else if (byte == '"') {
            out.append("\\\"");
        } else if (byte == '\n') {
            out.append("\\n");
        } else if (byte < 0x20 || byte == 0x7f || c1_control) {
            out.append(REPLACEMENT);
            // Skips the second byte of the pair: c2 9b gives one U+FFFD, and no stray 9b is left
            // behind it.
            at += c1_control ? 1 : 0;
        } else {
            out.push_back(static_cast<char>(byte));
        }
    }
}

std::string prometheus_count(int64_t count, bool complete)
{
    std::string out;
    append_one(out, ITEMS, count);
    // The timing comes after the figures, so that the duration covers the work done to get them.
    append_run_timing(out);
    // An incomplete count is still written, but with success 0, so a reader can tell that items
    // may be missing from it.
    append_one(out, SCRAPE_SUCCESS, complete ? 1 : 0);
    return out;
}

std::string prometheus_summary(const Summary &summary, bool complete)
{
    const SummaryCounts &total = summary.total();
    std::string out;
    append_one(out, ITEMS, total.items);
    const std::vector<SummaryGroup> groups = summary.groups();
    const std::optional<SummaryCounts> others = summary.others();
    // Without any sample the family's header lines are left out too.
    if (!groups.empty() || others) {
        append_family(out, GROUP_ITEMS);
        for (const SummaryGroup &group : groups)
            append_labelled_sample(out, GROUP_ITEMS, summary_key_label(summary.key()), *group.key,
                                   group.counts->items);
        /* --top: one sample for the groups not shown; no group shown has its key. */
        if (others)
            append_labelled_sample(out, GROUP_ITEMS, summary_key_label(summary.key()), OTHERS_KEY,
                                   others->items);
    }
    append_family(out, ITEMS_BY_AGE);
    // Every bucket gets a sample, also one with 0 items, so that no series disappears when a
    // bucket empties. The counter is an int because an enum has no ++.
    for (int bucket = AGE_HOUR; bucket < AGE_BUCKETS; ++bucket)
        append_labelled_sample(out, ITEMS_BY_AGE, "age", age_bucket_name(static_cast<AgeBucket>(bucket)),
                               total.ages[size_t(bucket)]);
    // Without a known time both families are absent; a 0 would read as an item from 1970.
    if (total.timed) {
        append_one(out, OLDEST, total.oldest);
        append_one(out, NEWEST, total.newest);
    }
    append_run_timing(out);
    append_one(out, SCRAPE_SUCCESS, complete ? 1 : 0);
    return out;
}

// Holds no item figures at all, so a failed run cannot be taken for an empty quarantine.
std::string prometheus_failure()
{
    std::string out;
    append_run_timing(out);
    append_one(out, SCRAPE_SUCCESS, 0);
    return out;
}

namespace {
bool figures_written = false; /* the figures' exposition has gone to standard output */
}

ExitStatus print_prometheus_count(int64_t count, bool complete)
{
    // Set before the write, so that even when the write fails part of the way,
    // print_prometheus_failure adds nothing behind it.
    figures_written = true;
    return write_output(prometheus_count(count, complete));
}

ExitStatus print_prometheus_summary(const Summary &summary, bool complete)
{
    figures_written = true;
    return write_output(prometheus_summary(summary, complete));
}

ExitStatus print_prometheus_failure()
{
    // After the figures, a second exposition would repeat the timing and success families in the
    // same output, so nothing is written and the call counts as done.
    return figures_written ? EXIT_OK : write_output(prometheus_failure());
}
