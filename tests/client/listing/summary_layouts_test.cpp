// The layouts of summary on a small summary written out in full: the table
// (aligned whatever its keys hold: control characters, wide characters,
// cut keys), -m's CSV, -j's JSON Lines and the Prometheus exposition with
// its label escaping; and each layout of an empty summary.
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "client/core/client.h"
#include "client/listing/prometheus.h"
#include "client/listing/summary.h"
#include "client/listing/summary_layouts.h"
#include "summary_item.h"

namespace {

/* The run's start as the exposition gives it: set in each Prometheus test. */
constexpr timespec RUN_STARTED = {1765000000, 250'000'000};

/* out with the run's timing taken out, once it is found just before
 * qzqmc_scrape_success: its duration (at least 0, three decimals) and its
 * start as client_state says. */
std::string without_run_timing(const std::string &out)
{
    // The pattern is built once and kept, as compiling a regex is slow. Dots meant literally are
    // escaped, the duration matches any digits with three decimals, and the start is spelled out:
    // RUN_STARTED's 250,000,000 ns must appear as .250. The last group captures the beginning of
    // the success metric's HELP line, which pins the timing to the place directly before it.
    static const std::regex timing(
        "# HELP qzqmc_scrape_duration_seconds Wall time of the qzqmc-mgt run that wrote these figures, in "
        "seconds\\.\n# TYPE qzqmc_scrape_duration_seconds gauge\nqzqmc_scrape_duration_seconds "
        "[0-9]+\\.[0-9]{3}\n"
        "# HELP qzqmc_scrape_timestamp_seconds When the qzqmc-mgt run that wrote these figures started, in "
        "seconds since 1970\\.\n# TYPE qzqmc_scrape_timestamp_seconds gauge\n"
        "qzqmc_scrape_timestamp_seconds 1765000000\\.250\n(# HELP qzqmc_scrape_success )");
    std::smatch found;
    // A missing match is reported with ADD_FAILURE, since the ASSERT macros return void and cannot
    // be used in a function that returns a string. Handing back the text unchanged then lets the
    // caller's comparison show it too.
    if (!std::regex_search(out, found, timing)) {
        ADD_FAILURE() << "no run timing before qzqmc_scrape_success in\n" << out;
        return out;
    }
    // The captured beginning of the success HELP line was part of the match, so it is put back
    // between what came before and after. Only the two timing metrics disappear.
    return found.prefix().str() + found[1].str() + found.suffix().str();
}

constexpr int64_t NOW = 1765000000; // 2025-12-06 05:46:40 UTC
constexpr int64_t HOUR = 3600;
constexpr int64_t DAY = 24 * HOUR;

// The nine titles follow the order of the table's columns: the key, the item count, the five age
// ranges, and the two times. Index 0 is the key's title, which a test replaces when it groups by
// something other than alerts.
const SummaryTableTexts TEXTS = {
    {"alert", "items", "1h", "1d", "7d", "30d", "older", "oldest", "newest"}, "TOTAL", "(the others)"};

// The subtraction is done in 64 bits and the result is then narrowed explicitly, because
// TestItem's time is 32 bits wide and brace initialisation refuses an implicit narrowing. For
// example ago(40 * DAY) is 1765000000 - 3456000 = 1761544000, which fits.
uint32_t ago(int64_t seconds)
{
    return uint32_t(NOW - seconds);
}

// Splits at line feeds and drops them. A final line feed gives no extra empty line, so the size of
// the result is the number of lines written; a raw line feed inside a key would add one.
std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

/* Every test here runs in UTC and in a UTF-8 locale (wcwidth knows the
 * characters' widths); both are put back afterwards. */
class SummaryLayouts : public ::testing::Test {
  protected:
    // The old settings must be saved before they are changed, and the zone must be in force before
    // a layout formats a time. Google Test builds a new fixture object for each test, so small_ is
    // empty again when the items are added here.
    void SetUp() override
    {
        const char *tz = getenv("TZ");
        // The value is copied because setenv may invalidate the pointer that getenv returned. An
        // unset TZ is kept as nullopt, which differs from a TZ set to an empty string.
        saved_tz_ = tz ? std::optional<std::string>(tz) : std::nullopt;
        setenv("TZ", "UTC0", 1);
        // Makes the C library read TZ again; changing the environment alone need not affect its
        // time conversions.
        tzset();
        // With a null locale, setlocale only reports the current one. The returned text may be
        // overwritten by the next call, so it is copied into a string before the locale is
        // switched.
        saved_locale_ = setlocale(LC_ALL, nullptr);
        // A fatal failure here skips the test's body, so a system without this locale gives one
        // clear failure instead of wrong column widths. TearDown still runs and puts the settings
        // back.
        ASSERT_NE(setlocale(LC_ALL, "C.UTF-8"), nullptr);
        // The ages of 10 minutes, 2 hours and 40 days fall into 1h, 1d and older, leaving 7d and
        // 30d at zero. The second item has two alerts: it counts in both groups but once in the
        // total, so the groups hold 2 and 2 while the total is 3.
        add_items(small_, {
                              {ago(600), "a@x", {}, {{"Worm/Netsky.P", "worm"}}},
                              {ago(2 * HOUR), "b@x", {}, {{"Worm/Netsky.P", "worm"}, {"Eicar", "virus"}}},
                              {ago(40 * DAY), "c@x", {}, {{"Eicar", "virus"}}},
                          });
    }
    void TearDown() override
    {
        setlocale(LC_ALL, saved_locale_.c_str());
        // An empty optional means that TZ was not set before, so it is removed rather than set to
        // something.
        if (saved_tz_)
            setenv("TZ", saved_tz_->c_str(), 1);
        else
            unsetenv("TZ");
        // Needed again after TZ is restored, or the library could go on using UTC for later tests
        // in the same process.
        tzset();
    }

    Summary small_{SummaryKey::ALERT, NOW};
    // Keeps no items in any test, being const; it is grouped by sender domain, unlike small_.
    const Summary empty_{SummaryKey::SENDER_DOMAIN, NOW};

  private:
    std::optional<std::string> saved_tz_;
    std::string saved_locale_;
};

// ---- the table ----------------------------------------------------------------

TEST_F(SummaryLayouts, TableOfGroupsThenTotal)
{
    // The age ranges do not overlap: the item of 2 hours counts under 1d and not also under 1h.
    // Times are cut to the minute, not rounded, so 05:46:40 is shown as 05:46. Both groups have
    // two items, and the tie is settled by key.
    EXPECT_EQ(summary_table(small_, TEXTS, true),
              "alert          items  1h  1d  7d  30d  older  oldest            newest\n"
              "Eicar              2   0   1   0    0      1  2025-10-27 05:46  2025-12-06 03:46\n"
              "Worm/Netsky.P      2   1   1   0    0      0  2025-12-06 03:46  2025-12-06 05:36\n"
              "TOTAL              3   1   1   0    0      1  2025-10-27 05:46  2025-12-06 05:36\n");
}

TEST_F(SummaryLayouts, TableOfNothingHasItsTotal)
{
    // A copy, because TEXTS is const and shared. With no groups the title itself, 13 columns, sets
    // the width of the key column, and the missing times appear as dashes.
    SummaryTableTexts texts = TEXTS;
    texts.titles[0] = "sender-domain";
    EXPECT_EQ(summary_table(empty_, texts, true),
              "sender-domain  items  1h  1d  7d  30d  older  oldest  newest\n"
              "TOTAL              0   0   0   0    0      0  -       -\n");
}

/* Titles in another language (here wider than the numbers, and with
 * characters of two bytes) set their columns' widths. */
TEST_F(SummaryLayouts, TitlesSetTheirColumnsWidths)
{
    // The last literal is split after its escape because a hex escape takes as many hex digits as
    // follow: the b of "brige" would otherwise become part of it.
    const SummaryTableTexts german = {
        {"alert", "Anzahl", "1h", "1d", "7d", "30d", "\xc3\xa4lter", "\xc3\xa4lteste", "neueste"},
        "GESAMT",
        "(\xc3\xbc"
        "brige)"};
    const std::vector<std::string> lines = lines_of(summary_table(small_, german, true));
    // Header, two groups and total. The check is fatal because lines[3] is read below.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0],
              "alert          Anzahl  1h  1d  7d  30d  \xc3\xa4lter  \xc3\xa4lteste           neueste");
    // "Anzahl" is six columns wide, one more than "items", so the count stands one column further
    // right than in the English table. The two-byte letter in the other titles counts as one
    // column; measured in bytes, the columns would be padded wrongly.
    EXPECT_EQ(lines[3], "GESAMT              3   1   1   0    0      1  2025-10-27 05:46  2025-12-06 05:36");
}

/* Whatever a key holds, every row's columns after it start at the same
 * place: control characters (tab and escape included) are shown as \xNN,
 * wide characters take two columns, and long keys are cut with a marker. */
TEST_F(SummaryLayouts, KeysNeverBreakTheColumns)
{
    // The three long keys exceed the limit in different ways: 50 plain columns, 20 wide characters
    // for 40 columns, and 20 control characters that take four columns each once written as \x01,
    // 80 in all.
    const std::string long_ascii(50, 'x');
    std::string long_wide;
    for (int i = 0; i < 20; ++i)
        long_wide += "\xe6\x97\xa5"; // U+65E5, two columns
    const std::string long_controls(20, '\x01');
    Summary summary(SummaryKey::SENDER, NOW);
    // The C1 key is split into two literals so that the digit 2 is not read as part of the hex
    // escape before it.
    const char *keys[] = {"tab\there",
                          "esc\x1b[31mred",
                          "line\nfeed",
                          "\xe6\x97\xa5\xe6\x9c\xac", // two wide characters
                          "cafe\xcc\x81",             // e and a combining accent: one column
                          "c1\xc2\x9b"
                          "2J", // CSI as a C1 control
                          long_ascii.c_str(),
                          long_wide.c_str(),
                          long_controls.c_str()};
    // Exactly one hour old is the edge of the first range and still counts under 1h, as row_end
    // below expects. The keys all differ, so each makes a group of one item.
    for (const char *key : keys)
        add_items(summary, {{ago(HOUR), key}});
    const std::vector<std::string> lines = lines_of(summary_table(summary, TEXTS, true));
    // One row per key plus header and total. A line feed printed raw would break its row in two
    // and make this count too large.
    ASSERT_EQ(lines.size(), std::size(keys) + 2);
    // Starts at the digit of the items column, so what precedes it in a row is just the key and
    // its padding.
    const std::string row_end = "1   1   0   0    0      0  2025-12-06 04:46  2025-12-06 04:46";
    std::vector<std::string> shown;
    for (size_t i = 1; i < lines.size() - 1; ++i) {
        const std::string &line = lines[i];
        ASSERT_TRUE(line.ends_with(row_end)) << line;
        // Compared in display columns and against the total row, since rows with wide or combining
        // characters differ in bytes even when they line up.
        EXPECT_EQ(text_columns(line), text_columns(lines.back())) << line;
        std::string key = line.substr(0, line.size() - row_end.size());
        // Removes the padding. None of the keys ends in a space, so nothing of a key is lost with
        // it.
        shown.push_back(key.erase(key.find_last_not_of(' ') + 1));
    }
    // Fifteen characters of three bytes take 30 columns, and the marker makes 31. A sixteenth
    // would make 33, one more than the limit of 32, so the cut key stays one column short. The
    // escaped controls likewise stop at seven: 7 * 4 + 1 = 29, while eight would need 33.
    const std::string cut_wide = long_wide.substr(0, 15 * 3) + "\xe2\x80\xa6";
    const std::vector<std::string> expected = {
        std::string(31, 'x') + "\xe2\x80\xa6",
        "\\x01\\x01\\x01\\x01\\x01\\x01\\x01\xe2\x80\xa6",
        "\xe6\x97\xa5\xe6\x9c\xac",
        "c1\\xc2\\x9b2J",
        "cafe\xcc\x81",
        "esc\\x1b[31mred",
        "line\\x0afeed",
        "tab\\x09here",
        cut_wide,
    };
    // Both lists are sorted so that only the keys' shown forms are compared; the order of the rows
    // does not matter to this test.
    std::vector<std::string> sorted = shown;
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::string> expected_sorted = expected;
    std::sort(expected_sorted.begin(), expected_sorted.end());
    EXPECT_EQ(sorted, expected_sorted);
    // The widest keys were cut to SUMMARY_KEY_COLUMNS, and so is the column.
    EXPECT_TRUE(lines[0].starts_with("alert" + std::string(SUMMARY_KEY_COLUMNS - 5 + 2, ' ') + "items"))
        << lines[0];
}

TEST_F(SummaryLayouts, CutToColumns)
{
    // The marker counts towards the limit: one column as an ellipsis in UTF-8, three as dots
    // otherwise, so "abcdefg" in 6 keeps five or three letters. A character or escape that does
    // not fit whole is left out: of the wide characters two remain (4 + 1 = 5 columns), and "ab"
    // stands alone because the four columns of \x1b would make 7 with the marker. The last case
    // has ten bytes but six columns.
    const struct {
        const char *text;
        size_t columns;
        bool utf8;
        const char *expected;
    } cases[] = {
        {"abcdef", 6, true, "abcdef"},
        {"abcdefg", 6, true, "abcde\xe2\x80\xa6"},
        {"abcdefg", 6, false, "abc..."},
        {"\xe6\x97\xa5\xe6\x97\xa5\xe6\x97\xa5\xe6\x97\xa5", 6, true, "\xe6\x97\xa5\xe6\x97\xa5\xe2\x80\xa6"},
        {"ab\\x1bcdef", 6, true, "ab\xe2\x80\xa6"}, // an escape is never split
        {"\xc3\xa4\xc3\xb6\xc3\xbc\xc3\x9f!!", 5, true, "\xc3\xa4\xc3\xb6\xc3\xbc\xc3\x9f\xe2\x80\xa6"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(cut_to_columns(c.text, c.columns, c.utf8), c.expected) << c.text;
}

/* --top 1 of the small summary: Eicar before Worm/Netsky.P by key; the
 * others are the two worms, one of them also counted under Eicar. */
TEST_F(SummaryLayouts, TheOthersRowOfTopInEveryLayout)
{
    // The same items as small_, with a limit of one group as the third argument.
    Summary top(SummaryKey::ALERT, NOW, 1);
    add_items(top, {
                       {ago(600), "a@x", {}, {{"Worm/Netsky.P", "worm"}}},
                       {ago(2 * HOUR), "b@x", {}, {{"Worm/Netsky.P", "worm"}, {"Eicar", "virus"}}},
                       {ago(40 * DAY), "c@x", {}, {{"Eicar", "virus"}}},
                   });
    // The row of the others describes only items that have a group left out: the 40-day item has
    // Eicar alone, so older is 0 and the oldest time is that of the 2-hour item. The total still
    // covers all three items. The label, 12 columns wide, sets the width of the key column.
    EXPECT_EQ(summary_table(top, TEXTS, true),
              "alert         items  1h  1d  7d  30d  older  oldest            newest\n"
              "Eicar             2   0   1   0    0      1  2025-10-27 05:46  2025-12-06 03:46\n"
              "(the others)      2   1   1   0    0      0  2025-12-06 03:46  2025-12-06 05:36\n"
              "TOTAL             3   1   1   0    0      1  2025-10-27 05:46  2025-12-06 05:36\n");
    // Index 2 follows the header and Eicar. The label here is a fixed "(others)", not the text
    // from TEXTS that the table uses.
    EXPECT_EQ(
        lines_of(summary_csv(top, {false, true}))[2],
        "\"(others)\",\"2\",\"1\",\"1\",\"0\",\"0\",\"0\",\"2025-12-06T03:46:40Z\",\"2025-12-06T05:36:40Z\"");
    std::string json;
    ASSERT_EQ(summary_json(top, json), 0);
    // The extra "others" member tells this line from a real group that happens to have the same
    // name; the ordinary groups do not carry it.
    EXPECT_EQ(lines_of(json)[1],
              "{\"group\": \"(others)\", \"others\": true, \"items\": 2, \"ages\": {\"1h\": 1, \"1d\": 1, "
              "\"7d\": 0, "
              "\"30d\": 0, \"older\": 0}, \"oldest\": 1764992800, \"oldest_date\": \"2025-12-06T03:46:40Z\", "
              "\"newest\": 1764999400, \"newest_date\": \"2025-12-06T05:36:40Z\"}");
    EXPECT_EQ(lines_of(json).size(), 3u);
    const std::vector<std::string> exposition = lines_of(prometheus_summary(top));
    // The opening brace in the prefix selects samples only, leaving out the HELP and TYPE lines.
    // The count of 2 shows that the total does not appear as a group.
    const auto group_lines = std::count_if(exposition.begin(), exposition.end(), [](const std::string &line) {
        return line.starts_with("qzqmc_quarantine_group_items{");
    });
    EXPECT_EQ(group_lines, 2);
    EXPECT_NE(
        std::find(exposition.begin(), exposition.end(), "qzqmc_quarantine_group_items{alert=\"Eicar\"} 2"),
        exposition.end());
    EXPECT_NE(
        std::find(exposition.begin(), exposition.end(), "qzqmc_quarantine_group_items{alert=\"(others)\"} 2"),
        exposition.end());
}

// ---- -m -------------------------------------------------------------------------

TEST_F(SummaryLayouts, CsvWithHeaderGroupsAndTotal)
{
    // The first column is titled "group" whatever the key is, and the total is the row with an
    // empty group. Times are given to the second with a Z, unlike in the table.
    EXPECT_EQ(
        summary_csv(small_, {false, true}),
        "\"group\",\"items\",\"1h\",\"1d\",\"7d\",\"30d\",\"older\",\"oldest\",\"newest\"\n"
        "\"Eicar\",\"2\",\"0\",\"1\",\"0\",\"0\",\"1\",\"2025-10-27T05:46:40Z\",\"2025-12-06T03:46:40Z\"\n"
        "\"Worm/"
        "Netsky.P\",\"2\",\"1\",\"1\",\"0\",\"0\",\"0\",\"2025-12-06T03:46:40Z\",\"2025-12-06T05:36:40Z\"\n"
        "\"\",\"3\",\"1\",\"1\",\"0\",\"0\",\"1\",\"2025-10-27T05:46:40Z\",\"2025-12-06T05:36:40Z\"\n");
    EXPECT_EQ(summary_csv(empty_, {false, true}),
              "\"group\",\"items\",\"1h\",\"1d\",\"7d\",\"30d\",\"older\",\"oldest\",\"newest\"\n"
              "\"\",\"0\",\"0\",\"0\",\"0\",\"0\",\"0\",\"\",\"\"\n");
}

/* Quotes doubled as in list -m; control characters as they are into a
 * pipe, escaped for a terminal. */
TEST_F(SummaryLayouts, CsvQuotesAndEscapes)
{
    Summary summary(SummaryKey::SENDER, NOW);
    add_items(summary, {{ago(0), "\"x\"\x1b[2J@y"}});
    const std::string row =
        ",\"1\",\"1\",\"0\",\"0\",\"0\",\"0\",\"2025-12-06T05:46:40Z\",\"2025-12-06T05:46:40Z\"\n";
    // lines_of dropped the line feed, so it is added again to compare with the whole row. The
    // first flag chooses between the raw escape character here and its \x1b form in the next
    // check; the quotes are doubled in both.
    EXPECT_EQ(lines_of(summary_csv(summary, {false, true}))[1] + "\n", "\"\"\"x\"\"\x1b[2J@y\"" + row);
    EXPECT_EQ(lines_of(summary_csv(summary, {true, true}))[1] + "\n", "\"\"\"x\"\"\\x1b[2J@y\"" + row);
}

// ---- -j -------------------------------------------------------------------------

TEST_F(SummaryLayouts, JsonLinesOfGroupsThenTotal)
{
    std::string out;
    // The total is the line whose group is null, which no key can produce since keys are written
    // as strings. Times appear both as seconds and as a date, so readers need not convert them.
    ASSERT_EQ(summary_json(small_, out), 0);
    EXPECT_EQ(out,
              "{\"group\": \"Eicar\", \"items\": 2, \"ages\": {\"1h\": 0, \"1d\": 1, \"7d\": 0, \"30d\": 0, "
              "\"older\": 1}, \"oldest\": 1761544000, \"oldest_date\": \"2025-10-27T05:46:40Z\", "
              "\"newest\": 1764992800, \"newest_date\": \"2025-12-06T03:46:40Z\"}\n"
              "{\"group\": \"Worm/Netsky.P\", \"items\": 2, \"ages\": {\"1h\": 1, \"1d\": 1, \"7d\": 0, "
              "\"30d\": 0, \"older\": 0}, \"oldest\": 1764992800, \"oldest_date\": \"2025-12-06T03:46:40Z\", "
              "\"newest\": 1764999400, \"newest_date\": \"2025-12-06T05:36:40Z\"}\n"
              "{\"group\": null, \"items\": 3, \"ages\": {\"1h\": 1, \"1d\": 1, \"7d\": 0, \"30d\": 0, "
              "\"older\": 1}, \"oldest\": 1761544000, \"oldest_date\": \"2025-10-27T05:46:40Z\", "
              "\"newest\": 1764999400, \"newest_date\": \"2025-12-06T05:36:40Z\"}\n");
}

TEST_F(SummaryLayouts, JsonOfNothingAndOfAHostileKey)
{
    std::string out;
    ASSERT_EQ(summary_json(empty_, out), 0);
    EXPECT_EQ(out, "{\"group\": null, \"items\": 0, \"ages\": {\"1h\": 0, \"1d\": 0, \"7d\": 0, \"30d\": 0, "
                   "\"older\": 0}, \"oldest\": null, \"oldest_date\": null, \"newest\": null, "
                   "\"newest_date\": null}\n");
    Summary summary(SummaryKey::SENDER, NOW);
    add_items(summary, {{ago(0), "\"q\"\\\n\x1b\xc3\xa4"}});
    // out still holds the text of the empty summary. The check below looks at its start, so it
    // also requires summary_json to replace the old contents rather than append to them.
    ASSERT_EQ(summary_json(summary, out), 0);
    EXPECT_TRUE(out.starts_with("{\"group\": \"\\\"q\\\"\\\\\\n\\u001b\xc3\xa4\", \"items\": 1,")) << out;
}

// ---- --prometheus ---------------------------------------------------------------

TEST_F(SummaryLayouts, PrometheusSummary)
{
    // The exposition reads the start from this global, so it must be set before the text is made;
    // without_run_timing looks for exactly this time.
    client_state.started.wall = RUN_STARTED;
    EXPECT_EQ(
        without_run_timing(prometheus_summary(small_)),
        "# HELP qzqmc_quarantine_items Items in the quarantine (those that match the filters).\n"
        "# TYPE qzqmc_quarantine_items gauge\n"
        "qzqmc_quarantine_items 3\n"
        "# HELP qzqmc_quarantine_group_items Items in the quarantine per group; an item counts once in "
        "each of its groups.\n"
        "# TYPE qzqmc_quarantine_group_items gauge\n"
        "qzqmc_quarantine_group_items{alert=\"Eicar\"} 2\n"
        "qzqmc_quarantine_group_items{alert=\"Worm/Netsky.P\"} 2\n"
        "# HELP qzqmc_quarantine_items_by_age Items in the quarantine by age: at most 1 hour, 1 day, "
        "7 days, 30 days, older.\n"
        "# TYPE qzqmc_quarantine_items_by_age gauge\n"
        "qzqmc_quarantine_items_by_age{age=\"1h\"} 1\n"
        "qzqmc_quarantine_items_by_age{age=\"1d\"} 1\n"
        "qzqmc_quarantine_items_by_age{age=\"7d\"} 0\n"
        "qzqmc_quarantine_items_by_age{age=\"30d\"} 0\n"
        "qzqmc_quarantine_items_by_age{age=\"older\"} 1\n"
        "# HELP qzqmc_quarantine_oldest_timestamp_seconds Quarantine time of the oldest item, in seconds "
        "since 1970.\n"
        "# TYPE qzqmc_quarantine_oldest_timestamp_seconds gauge\n"
        "qzqmc_quarantine_oldest_timestamp_seconds 1761544000\n"
        "# HELP qzqmc_quarantine_newest_timestamp_seconds Quarantine time of the newest item, in seconds "
        "since 1970.\n"
        "# TYPE qzqmc_quarantine_newest_timestamp_seconds gauge\n"
        "qzqmc_quarantine_newest_timestamp_seconds 1764999400\n"
        "# HELP qzqmc_scrape_success Whether qzqmc-mgt read the quarantine: 1, or 0 when the run failed.\n"
        "# TYPE qzqmc_scrape_success gauge\n"
        "qzqmc_scrape_success 1\n");
}

/* No item: no group samples and no oldest or newest time. */
TEST_F(SummaryLayouts, PrometheusOfNothing)
{
    client_state.started.wall = RUN_STARTED;
    const std::string out = without_run_timing(prometheus_summary(empty_));
    EXPECT_TRUE(out.starts_with("# HELP qzqmc_quarantine_items Items"));
    // The leading line feed ties the match to the start of a line, so the HELP and TYPE lines,
    // which also contain the name, cannot satisfy it.
    EXPECT_NE(out.find("\nqzqmc_quarantine_items 0\n"), std::string::npos);
    EXPECT_NE(out.find("\nqzqmc_quarantine_items_by_age{age=\"older\"} 0\n"), std::string::npos);
    // Searching for the bare name rules out the HELP and TYPE lines as well as the samples.
    EXPECT_EQ(out.find("group_items"), std::string::npos);
    // This works only on the text without the run's timing, whose own metric has "timestamp" in
    // its name.
    EXPECT_EQ(out.find("timestamp"), std::string::npos);
    EXPECT_TRUE(out.ends_with("\nqzqmc_scrape_success 1\n"));
}

TEST_F(SummaryLayouts, PrometheusLabelsAreNamedAfterTheKeyAndEscaped)
{
    Summary summary(SummaryKey::RECIPIENT_DOMAIN, NOW);
    // One item with four recipients in four domains, so each group counts 1. Domains are
    // lower-cased in their ASCII letters only: M becomes m, while the bytes of the capital umlaut
    // stay as they are. Its second byte, 0x9c, lies in the C1 range but belongs to a letter and
    // must not be replaced.
    add_items(
        summary,
        {{ago(0), "s", {"a@\"quoted\".example", "b@back\\slash", "c@new\nline", "d@M\xc3\x9cNCHEN.de"}}});
    const std::string out = prometheus_summary(summary);
    for (const char *sample :
         {"qzqmc_quarantine_group_items{recipient_domain=\"\\\"quoted\\\".example\"} 1\n",
          "qzqmc_quarantine_group_items{recipient_domain=\"back\\\\slash\"} 1\n",
          "qzqmc_quarantine_group_items{recipient_domain=\"new\\nline\"} 1\n",
          "qzqmc_quarantine_group_items{recipient_domain=\"m\xc3\x9cnchen.de\"} 1\n"})
        EXPECT_NE(out.find(sample), std::string::npos) << sample << "in\n" << out;
}

TEST(PrometheusLabelValue, EscapesBackslashQuoteAndLineFeedAndReplacesOtherControls)
{
    // The replacement is U+FFFD, three bytes for each control character. A backslash followed by n
    // becomes two backslashes and n, so it stays distinct from an escaped line feed. C2 9B and C2
    // 9C are C1 controls and become one replacement each, whereas C2 A0 is a no-break space and is
    // kept. In C2 7F the C2 begins no valid character: it passes through and only the DEL is
    // replaced.
    const struct {
        const char *value;
        const char *expected;
    } cases[] = {
        {"plain", "plain"},
        {"a\\b", "a\\\\b"},
        {"say \"hi\"", "say \\\"hi\\\""},
        {"two\nlines", "two\\nlines"},
        {"\\n", "\\\\n"},
        {"tab\tand\rreturn", "tab\xef\xbf\xbd"
                             "and\xef\xbf\xbdreturn"},
        {"x\x1b]52;c;cm0gLXJm\x07", "x\xef\xbf\xbd]52;c;cm0gLXJm\xef\xbf\xbd"},
        {"nul\x01 and del\x7f", "nul\xef\xbf\xbd and del\xef\xbf\xbd"},
        /* C1 controls in their UTF-8 form (CSI, ST), and the letters around them. */
        {"\xc2\x9b"
         "6n \xc2\x9c \xc2\xa0\xc2\x7f",
         "\xef\xbf\xbd"
         "6n \xef\xbf\xbd \xc2\xa0\xc2\xef\xbf\xbd"},
        {"Gr\xc3\xbc\xc3\x9f"
         "e \xe6\x97\xa5",
         "Gr\xc3\xbc\xc3\x9f"
         "e \xe6\x97\xa5"},
        {"", ""},
    };
    for (const auto &c : cases) {
        // Starting with some text shows that the function appends and leaves what is already
        // there; the empty value adds nothing.
        std::string out = "x=";
        prometheus_append_label_value(out, c.value);
        EXPECT_EQ(out, std::string("x=") + c.expected) << c.value;
    }
}

TEST(PrometheusCount, ItemsAndSuccessOrFailureAlone)
{
    client_state.started.wall = RUN_STARTED;
    // The run's duration needs a start on the monotonic clock. Taking it now keeps the figure
    // small and not negative, as the pattern for the timing requires.
    clock_gettime(CLOCK_MONOTONIC, &client_state.started.monotonic);
    EXPECT_EQ(without_run_timing(prometheus_count(42)),
              "# HELP qzqmc_quarantine_items Items in the quarantine (those that match the "
              "filters).\n"
              "# TYPE qzqmc_quarantine_items gauge\n"
              "qzqmc_quarantine_items 42\n"
              "# HELP qzqmc_scrape_success Whether qzqmc-mgt read the quarantine: 1, or 0 "
              "when the run failed.\n"
              "# TYPE qzqmc_scrape_success gauge\n"
              "qzqmc_scrape_success 1\n");
    // A failed run gives no item count at all instead of 0, so it cannot be mistaken for an empty
    // quarantine. The timing is still written, which without_run_timing checks.
    EXPECT_EQ(without_run_timing(prometheus_failure()),
              "# HELP qzqmc_scrape_success Whether qzqmc-mgt read the quarantine: 1, or 0 "
              "when the run failed.\n"
              "# TYPE qzqmc_scrape_success gauge\n"
              "qzqmc_scrape_success 0\n");
}

} // namespace
