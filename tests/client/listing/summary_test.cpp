// The grouping of summary: the --by names, the age buckets at their edges,
// the keys as grouped (domains in lower case, "-" for a missing field,
// broken UTF-8 replaced), an item counted once per group and once in the
// total, the order of the groups, the oldest and newest time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "client/listing/summary.h"
#include "summary_item.h"

namespace {

// Checks how items fall into groups and are counted, against a fixed present so that ages are the
// same on each run. Tables test the small functions for key names, age buckets and key text; the
// grouping tests feed TestItem lists through add_items into a Summary and compare its groups,
// total and others with expected Row values. The day tests also depend on the process-wide TZ, so
// their fixture saves and restores it.
constexpr int64_t NOW = 1765000000;
constexpr int64_t HOUR = 3600;
constexpr int64_t DAY = 24 * HOUR;

// ---- --by -----------------------------------------------------------------

TEST(SummaryKeyNames, EachNameParsesToItsKeyAndBack)
{
    const struct {
        const char *name;
        SummaryKey key;
        // The label differs from the name where the name has a hyphen: sender-domain becomes
        // sender_domain.
        const char *label;
    } cases[] = {
        {"alert", SummaryKey::ALERT, "alert"},
        {"alert-type", SummaryKey::ALERT_TYPE, "alert_type"},
        {"sender", SummaryKey::SENDER, "sender"},
        {"sender-domain", SummaryKey::SENDER_DOMAIN, "sender_domain"},
        {"recipient-domain", SummaryKey::RECIPIENT_DOMAIN, "recipient_domain"},
        {"day", SummaryKey::DAY, "day"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(parse_summary_key(c.name), c.key);
        EXPECT_STREQ(summary_key_name(c.key), c.name);
        EXPECT_STREQ(summary_key_label(c.key), c.label);
    }
}

TEST(SummaryKeyNames, AnythingElseIsRefused)
{
    // The match is exact in case, length and punctuation: the label alert_type is refused although
    // the name alert-type is accepted, and one trailing space is enough to refuse sender-domain.
    for (const char *text : {"", "Alert", "alert_type", "sender-domain ", "domain", "days", "-"})
        EXPECT_EQ(parse_summary_key(text), std::nullopt) << '"' << text << '"';
    EXPECT_EQ(parse_summary_key(nullptr), std::nullopt);
}

TEST(SummaryKeyNames, OnlyAlertsAndRecipientsNeedCallsOfTheirOwn)
{
    const struct {
        SummaryKey key;
        bool recipients;
        bool alerts;
    } cases[] = {
        {SummaryKey::ALERT, false, true},   {SummaryKey::ALERT_TYPE, false, true},
        {SummaryKey::SENDER, false, false}, {SummaryKey::SENDER_DOMAIN, false, false},
        {SummaryKey::DAY, false, false},    {SummaryKey::RECIPIENT_DOMAIN, true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(summary_key_name(c.key));
        EXPECT_EQ(summary_parts(c.key).recipients, c.recipients);
        EXPECT_EQ(summary_parts(c.key).alerts, c.alerts);
    }
}

// ---- age buckets ------------------------------------------------------------

TEST(AgeBuckets, EachLimitBelongsToTheYoungerBucket)
{
    // Upper limits are inclusive: 3600 seconds is still AGE_HOUR and 3601 is AGE_DAY. The last
    // case, an age of NOW, makes the time argument 0.
    const struct {
        int64_t age;
        AgeBucket bucket;
    } cases[] = {
        {-DAY, AGE_HOUR}, // quarantined "after now": a clock that went back
        {0, AGE_HOUR},
        {HOUR, AGE_HOUR},
        {HOUR + 1, AGE_DAY},
        {DAY, AGE_DAY},
        {DAY + 1, AGE_WEEK},
        {7 * DAY, AGE_WEEK},
        {7 * DAY + 1, AGE_MONTH},
        {30 * DAY, AGE_MONTH},
        {30 * DAY + 1, AGE_OLDER},
        {NOW, AGE_OLDER},
    };
    for (const auto &c : cases)
        EXPECT_EQ(age_bucket(NOW - c.age, NOW), c.bucket) << "age " << c.age;
}

TEST(AgeBuckets, NamesAreThoseOfEveryLayout)
{
    const std::vector<std::string> names = {age_bucket_name(AGE_HOUR), age_bucket_name(AGE_DAY),
                                            age_bucket_name(AGE_WEEK), age_bucket_name(AGE_MONTH),
                                            age_bucket_name(AGE_OLDER)};
    EXPECT_EQ(names, (std::vector<std::string>{"1h", "1d", "7d", "30d", "older"}));
}

// ---- keys -------------------------------------------------------------------

TEST(SummaryKeyText, KeysAsGrouped)
{
    // The domain flag turns on both the cut after the last '@' and the lower-casing. Broken UTF-8
    // is replaced byte by byte: the cut-off sequence e2 82 gives two replacement characters, while
    // the '(' after the lone c3 is kept. Newlines, quotes and backslashes pass unchanged, so
    // escaping is left to whoever prints the key.
    const struct {
        const char *raw;
        bool domain;
        const char *expected;
    } cases[] = {
        {"Alice@Example.COM", false, "Alice@Example.COM"}, // a sender keeps its case
        {"Alice@Example.COM", true, "example.com"},
        {"a@b@Relay.Example.ORG", true, "relay.example.org"}, // the last '@' starts the domain
        {"postmaster", true, "-"},
        {"user@", true, "-"},
        {"", true, "-"},
        {"", false, "-"},
        {"x@M\xc3\x9c"
         "NCHEN.DE",
         true,
         "m\xc3\x9c"
         "nchen.de"}, // ASCII letters only
        {"Worm/Netsky.P", false, "Worm/Netsky.P"},
        {"bad\xff\xc3(\xe2\x82", false, "bad\xef\xbf\xbd\xef\xbf\xbd(\xef\xbf\xbd\xef\xbf\xbd"},
        {"x@\xffQ.DE", true, "\xef\xbf\xbdq.de"},
        {"line\nbreak \"quoted\" back\\slash", false, "line\nbreak \"quoted\" back\\slash"},
    };
    // Reused for all cases and filled at the start, so a call that appended instead of replacing
    // would fail.
    std::string out = "left over";
    for (const auto &c : cases) {
        summary_key_text(c.raw, c.domain, out);
        EXPECT_EQ(out, c.expected) << c.raw << (c.domain ? " (domain)" : "");
    }
}

// ---- grouping -----------------------------------------------------------------

/* A group as the tests write it down. */
struct Row {
    std::string key;
    int64_t items;
    // One count per age bucket, youngest first. Each item falls into one bucket, so the counts add
    // up to items.
    std::array<int64_t, AGE_BUCKETS> ages;
    uint32_t oldest;
    uint32_t newest;

    bool operator==(const Row &) const = default;
};

// GoogleTest finds this by the argument's type and uses it in failure messages; without it a Row
// would be shown as raw bytes.
void PrintTo(const Row &row, std::ostream *out)
{
    *out << '"' << row.key << "\" " << row.items << " [" << row.ages[0] << ' ' << row.ages[1] << ' '
         << row.ages[2] << ' ' << row.ages[3] << ' ' << row.ages[4] << "] " << row.oldest << ".."
         << row.newest;
}

// Reads oldest and newest only when timed is set and gives 0 otherwise, so untimed counts have one
// fixed form to compare. The caller supplies the key, which lets total() and others() be compared
// the same way.
Row row_of(const std::string &key, const SummaryCounts &counts)
{
    return {key, counts.items, counts.ages, counts.timed ? counts.oldest : 0u,
            counts.timed ? counts.newest : 0u};
}

std::vector<Row> rows_of(const Summary &summary)
{
    std::vector<Row> rows;
    for (const SummaryGroup &group : summary.groups())
        rows.push_back(row_of(*group.key, *group.counts));
    return rows;
}

uint32_t ago(int64_t seconds)
{
    return uint32_t(NOW - seconds);
}

TEST(SummaryGroups, AnItemCountsOnceInEachOfItsAlertsAndOnceInTheTotal)
{
    // The first item counts in both of its alerts, the second has one alert twice and counts there
    // once, and the third has none and goes to "-". The groups add up to 2 + 1 + 1 = 4 while the
    // total is 3.
    Summary summary(SummaryKey::ALERT, NOW);
    add_items(summary,
              {
                  {ago(10), "a@x", {"r@y"}, {{"Worm/Netsky.P", "worm"}, {"Eicar", "virus"}}},
                  {ago(2 * HOUR), "b@x", {"r@y"}, {{"Worm/Netsky.P", "worm"}, {"Worm/Netsky.P", "worm"}}},
                  {ago(40 * DAY), "c@x", {"r@y"}, {}},
              });
    EXPECT_EQ(rows_of(summary), (std::vector<Row>{
                                    {"Worm/Netsky.P", 2, {1, 1, 0, 0, 0}, ago(2 * HOUR), ago(10)},
                                    {"-", 1, {0, 0, 0, 0, 1}, ago(40 * DAY), ago(40 * DAY)},
                                    {"Eicar", 1, {1, 0, 0, 0, 0}, ago(10), ago(10)},
                                }));
    EXPECT_EQ(row_of("total", summary.total()), (Row{"total", 3, {1, 1, 0, 0, 1}, ago(40 * DAY), ago(10)}));
}

TEST(SummaryGroups, AlertTypesGroupLikeAlertNames)
{
    // Worm/A and Worm/B in the first item give worm one count. A null type goes to "-" even beside
    // an alert that has a type, so the second item counts in both worm and "-".
    Summary summary(SummaryKey::ALERT_TYPE, NOW);
    add_items(summary, {
                           {ago(0), "", {}, {{"Worm/A", "worm"}, {"Worm/B", "worm"}, {"Eicar", "virus"}}},
                           {ago(0), "", {}, {{"Worm/A", "worm"}, {"Nameless", nullptr}}},
                       });
    EXPECT_EQ(rows_of(summary), (std::vector<Row>{
                                    {"worm", 2, {2, 0, 0, 0, 0}, ago(0), ago(0)},
                                    {"-", 1, {1, 0, 0, 0, 0}, ago(0), ago(0)},
                                    {"virus", 1, {1, 0, 0, 0, 0}, ago(0), ago(0)},
                                }));
    EXPECT_EQ(summary.total().items, 2);
}

TEST(SummaryGroups, RecipientDomainsIgnoreCaseAndCountAnItemOncePerDomain)
{
    Summary summary(SummaryKey::RECIPIENT_DOMAIN, NOW);
    add_items(summary, {
                           {ago(5 * DAY), "s@x", {"a@Example.org", "b@EXAMPLE.ORG", "c@other.net"}},
                           {ago(20 * DAY), "s@x", {"d@example.org"}},
                           {ago(3 * DAY), "s@x", {"no-domain", ""}},
                           {ago(3 * DAY), "s@x", {}},
                       });
    EXPECT_EQ(rows_of(summary), (std::vector<Row>{
                                    {"-", 2, {0, 0, 2, 0, 0}, ago(3 * DAY), ago(3 * DAY)},
                                    {"example.org", 2, {0, 0, 1, 1, 0}, ago(20 * DAY), ago(5 * DAY)},
                                    {"other.net", 1, {0, 0, 1, 0, 0}, ago(5 * DAY), ago(5 * DAY)},
                                }));
    EXPECT_EQ(summary.total().items, 4);
}

TEST(SummaryGroups, SendersAndTheirDomains)
{
    // As senders, the empty and the null one share "-" and addresses that differ in case stay
    // apart. As domains, MAILER-DAEMON joins "-" for want of an '@', making 3, and the other three
    // meet under example.com.
    const std::initializer_list<TestItem> items = {
        {ago(1), "Alice@Example.com"}, {ago(2), "bob@example.COM"},   {ago(3), ""}, {ago(4), nullptr},
        {ago(5), "MAILER-DAEMON"},     {ago(6), "alice@example.com"},
    };
    Summary senders(SummaryKey::SENDER, NOW);
    add_items(senders, items);
    std::vector<std::string> keys;
    for (const Row &row : rows_of(senders))
        keys.push_back(row.key + "=" + std::to_string(row.items));
    EXPECT_EQ(keys, (std::vector<std::string>{"-=2", "Alice@Example.com=1", "MAILER-DAEMON=1",
                                              "alice@example.com=1", "bob@example.COM=1"}));
    Summary domains(SummaryKey::SENDER_DOMAIN, NOW);
    add_items(domains, items);
    keys.clear();
    for (const Row &row : rows_of(domains))
        keys.push_back(row.key + "=" + std::to_string(row.items));
    EXPECT_EQ(keys, (std::vector<std::string>{"-=3", "example.com=3"}));
}

/* Most items first; among equals the key's bytes decide. */
TEST(SummaryGroups, OrderedByItemsThenKey)
{
    // Keys compare as unsigned bytes, so the letter starting with 0xc3 comes last; as signed chars
    // it would come first. B (0x42) comes before a (0x61) because case is not folded.
    Summary summary(SummaryKey::SENDER, NOW);
    add_items(
        summary,
        {{ago(1), "b"}, {ago(1), "\xc3\xa4"}, {ago(1), "a"}, {ago(1), "c"}, {ago(1), "c"}, {ago(1), "B"}});
    std::vector<std::string> keys;
    for (const Row &row : rows_of(summary))
        keys.push_back(row.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"c", "B", "a", "b", "\xc3\xa4"}));
}

/* An item without a quarantine time has no day and an unknown age: it
 * counts as older than 30 days and leaves the oldest and newest alone. */
TEST(SummaryGroups, AnItemWithoutTimeCountsAsOld)
{
    Summary summary(SummaryKey::DAY, NOW);
    add_items(summary, {{std::nullopt, "a@x"}});
    EXPECT_EQ(rows_of(summary), (std::vector<Row>{{"-", 1, {0, 0, 0, 0, 1}, 0, 0}}));
    EXPECT_FALSE(summary.total().timed);
    // Adding goes on after the summary has been read. This item, exactly an hour old, sets both
    // oldest and newest; the untimed one must not pull oldest down to 0.
    add_items(summary, {{ago(HOUR), "a@x"}});
    EXPECT_EQ(row_of("total", summary.total()), (Row{"total", 2, {1, 0, 0, 0, 1}, ago(HOUR), ago(HOUR)}));
}

TEST(SummaryGroups, NothingAddedIsAnEmptySummary)
{
    const Summary summary(SummaryKey::ALERT, NOW);
    EXPECT_TRUE(summary.groups().empty());
    EXPECT_EQ(summary.total().items, 0);
    EXPECT_FALSE(summary.total().timed);
}

/* --top: the groups with most items (ties by key), and one row for the
 * items of all others, each item once, also one in a group keyed
 * "(others)". */
TEST(SummaryTop, TheFirstGroupsAndEveryOtherItemOnce)
{
    // Counted by item, the groups are A 3, B 2, D 2, and 1 each for "(others)", "-" and C.
    const std::initializer_list<TestItem> items = {
        {ago(10), "s", {}, {{"A", "t"}, {"B", "t"}}},
        {ago(2 * HOUR), "s", {}, {{"A", "t"}}},
        {ago(40 * DAY), "s", {}, {{"C", "t"}, {"D", "t"}}},
        {ago(5 * DAY), "s", {}, {{"B", "t"}, {"D", "t"}, {"B", "t"}}},
        {ago(3 * HOUR), "s", {}, {{"A", "t"}, {"(others)", "t"}}},
        {std::nullopt, "s", {}, {}},
    };
    struct TopCase {
        unsigned top;
        std::vector<std::string> shown;
        Row others;
    };
    // The others row counts the distinct items with at least one group not shown. With top 1 that
    // is five of six, as only the second item has no group but A; with A's 3 this exceeds the
    // total, so the rows must not be added up. A group keyed "(others)" goes into that row even at
    // 10000 and takes no place in the limit: at 5, C is still shown although "(others)" sorts
    // before it.
    const TopCase cases[] = {
        {1, {"A"}, {"(others)", 5, {1, 1, 1, 0, 2}, ago(40 * DAY), ago(10)}},
        {2, {"A", "B"}, {"(others)", 4, {0, 1, 1, 0, 2}, ago(40 * DAY), ago(3 * HOUR)}},
        {3, {"A", "B", "D"}, {"(others)", 3, {0, 1, 0, 0, 2}, ago(40 * DAY), ago(3 * HOUR)}},
        {5, {"A", "B", "D", "-", "C"}, {"(others)", 1, {0, 1, 0, 0, 0}, ago(3 * HOUR), ago(3 * HOUR)}},
        {10000, {"A", "B", "D", "-", "C"}, {"(others)", 1, {0, 1, 0, 0, 0}, ago(3 * HOUR), ago(3 * HOUR)}},
    };
    for (const TopCase &c : cases) {
        Summary summary(SummaryKey::ALERT, NOW, c.top);
        add_items(summary, items);
        std::vector<std::string> shown;
        for (const Row &row : rows_of(summary))
            shown.push_back(row.key);
        EXPECT_EQ(shown, c.shown) << c.top;
        ASSERT_TRUE(summary.others().has_value()) << c.top;
        EXPECT_EQ(row_of("(others)", *summary.others()), c.others) << c.top;
        EXPECT_EQ(summary.total().items, 6) << c.top;
    }
    Summary every(SummaryKey::ALERT, NOW);
    add_items(every, items);
    EXPECT_FALSE(every.others().has_value());
    EXPECT_EQ(rows_of(every).size(), 6u); // "(others)" is a group like any other without --top
}

TEST(SummaryTop, NoOtherGroupLeftIsARowOfNoItems)
{
    // Two groups under a limit of 3 leave nothing over, yet the others row is present; without a
    // limit it has no value at all.
    Summary summary(SummaryKey::SENDER, NOW, 3);
    add_items(summary, {{ago(1), "a"}, {ago(1), "b"}, {ago(1), "a"}});
    EXPECT_EQ(rows_of(summary).size(), 2u);
    ASSERT_TRUE(summary.others().has_value());
    EXPECT_EQ(summary.others()->items, 0);
    EXPECT_FALSE(summary.others()->timed);
}

/* The day in local time: the zone's midnight divides the days. */
class SummaryDays : public ::testing::Test {
  protected:
    void SetUp() override
    {
        const char *tz = getenv("TZ");
        // Copied because a later setenv may invalidate the pointer from getenv. Unset is kept
        // apart from empty, since the two can mean different zones.
        saved_ = tz ? std::optional<std::string>(tz) : std::nullopt;
    }
    // Runs after a failed test too, so the zone does not reach the next one. tzset makes the C
    // library take up the restored value.
    void TearDown() override
    {
        if (saved_)
            setenv("TZ", saved_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    static std::vector<std::string> days(const char *zone, std::initializer_list<TestItem> items)
    {
        // The zone must be in place before items are added and keyed by day. In these POSIX
        // strings the offset is what is added to local time to reach UTC, so XST-2 lies two hours
        // east and YST2 two hours west.
        setenv("TZ", zone, 1);
        tzset();
        Summary summary(SummaryKey::DAY, NOW);
        add_items(summary, items);
        std::vector<std::string> keys;
        for (const Row &row : rows_of(summary))
            keys.push_back(row.key + "=" + std::to_string(row.items));
        return keys;
    }

  private:
    std::optional<std::string> saved_;
};

TEST_F(SummaryDays, TheLocalMidnightDividesTheDays)
{
    // 2010-05-01 22:30:00 and 23:59:59 UTC, 2010-05-02 00:00:00 UTC.
    const std::initializer_list<TestItem> items = {{1272753000, "a"}, {1272758399, "a"}, {1272758400, "a"}};
    EXPECT_EQ(days("UTC0", items), (std::vector<std::string>{"2010-05-01=2", "2010-05-02=1"}));
    // Two hours east of UTC every one of them is on the 2nd.
    EXPECT_EQ(days("XST-2", items), (std::vector<std::string>{"2010-05-02=3"}));
    // Two hours west of UTC the last one is still on the 1st.
    EXPECT_EQ(days("YST2", items), (std::vector<std::string>{"2010-05-01=3"}));
}

/* Days in their order, the oldest first, whatever their counts; the items
 * without a quarantine time last. --top takes the days with most items and
 * shows them in that order too. */
TEST_F(SummaryDays, DaysInTheirOrderTheOldestFirst)
{
    const std::initializer_list<TestItem> items = {
        {1272758400, "a"}, {std::nullopt, "a"}, {1262304000, "a"},   {1272758400, "a"},   {1272758400, "a"},
        {1294617600, "a"}, {1262304000, "a"},   {std::nullopt, "a"}, {std::nullopt, "a"}, {std::nullopt, "a"},
    };
    // Neither counts nor bytes give this order: by count "-" would lead with 4, and by bytes '-'
    // (0x2d) sorts before the digits.
    EXPECT_EQ(days("UTC0", items),
              (std::vector<std::string>{"2010-01-01=2", "2010-05-02=3", "2011-01-10=1", "-=4"}));
    setenv("TZ", "UTC0", 1);
    tzset();
    // The limit picks by count, "-" with 4 and 2010-05-02 with 3, and only then are the picked
    // ones put in day order. The two days left over make 2 + 1 = 3 other items.
    Summary top(SummaryKey::DAY, NOW, 2);
    add_items(top, items);
    std::vector<std::string> keys;
    for (const Row &row : rows_of(top))
        keys.push_back(row.key + "=" + std::to_string(row.items));
    EXPECT_EQ(keys, (std::vector<std::string>{"2010-05-02=3", "-=4"}));
    EXPECT_EQ(top.others()->items, 3);
}

/* Memory follows the groups, not the items: a million items in three
 * groups leave three groups. */
TEST(SummaryGroups, ManyItemsFewGroups)
{
    // Item i is i seconds old and has sender i % 3, so one.example gets the multiples of 3 from 0
    // to 999999: 333334 items, one more than each of the other two.
    Summary summary(SummaryKey::SENDER_DOMAIN, NOW);
    const char *senders[] = {"a@one.example", "b@TWO.example", "c@three.example"};
    for (int i = 0; i < 1000000; ++i) {
        // The item lives for one pass of the loop, so what the summary keeps for a group must not
        // point into it.
        const LoadedItem item(TestItem{ago(i), senders[i % 3]});
        summary.add(item.record());
    }
    const std::vector<Row> rows = rows_of(summary);
    ASSERT_EQ(rows.size(), 3u);
    // There are 1201 multiples of 3 up to 3600, 28801 up to 86400, 201601 up to 604800 and 333334
    // in all. The differences give 1201, 27600, 172800 and 131733; no item is past 30 days, so the
    // last bucket stays 0.
    EXPECT_EQ(rows[0], (Row{"one.example", 333334, {1201, 27600, 172800, 131733, 0}, ago(999999), ago(0)}));
    EXPECT_EQ(summary.total().items, 1000000);
}

} // namespace
