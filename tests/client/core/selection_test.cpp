// The selection: wildcard patterns, ages, times, the shell-quoted text of
// the filter options, and the matching of item records against the filters
// (also negated), each as a table of cases.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/core/selection.h"
#include "protocol/qmsession.h"

namespace {

// ---- patterns ----------------------------------------------------------------

struct PatternCase {
    // One pattern against one value, with the answer expected of pattern_matches().
    const char *pattern;
    const char *value; // null: a value the item does not have
    bool matches;
};

TEST(PatternMatches, WildcardsOverTheWholeValueWithoutRegardToCase)
{
    // The pattern has to cover the value from end to end, so "compromised" alone does not match an
    // address that contains it. A null value counts as the empty text: "*" matches it, while "?*"
    // needs at least one character and does not.
    const PatternCase cases[] = {
        {"alice@example.com", "alice@example.com", true},
        {"alice@example.com", "ALICE@Example.COM", true},
        {"*@COMPROMISED.example", "mallory@compromised.example", true},
        {"*@compromised.example", "mallory@compromised.example.org", false}, // the whole value
        {"compromised", "mallory@compromised.example", false},
        {"*compromised*", "mallory@compromised.example", true},
        {"Worm/*", "Worm/Netsky.P", true}, // '*' also spans '/'
        {"worm/netsky*", "Worm/Netsky.P", true},
        {"Worm/*", "TR/Dropper.Gen", false},
        {"?", "a", true},
        {"?", "", false},
        {"??", "a", false},
        {"[abc]ob", "Bob", true}, // brackets, case ignored
        {"[!abc]ob", "rob", true},
        {"[!abc]ob", "bob", false},
        {"[0-9]*", "16358-mHMeQX", true},
        {"[0-9]*", "mHMeQX", false},
        {"\\*", "*", true}, // an escaped wildcard is itself
        {"\\*", "x", false},
        {"[", "[", true},                                           // an unclosed bracket is itself
        {"invoice 2010-0815 and more", "Invoice 2010-0815", false}, // longer than the value
        {"", "", true},
        {"", "x", false},
        {"*", "", true},
        {"", nullptr, true}, // an absent value is the empty text
        {"*", nullptr, true},
        {"?*", nullptr, false},
    };
    for (const PatternCase &c : cases)
        EXPECT_EQ(pattern_matches(c.pattern, c.value), c.matches)
            << "'" << c.pattern << "' against '" << (c.value ? c.value : "(null)") << "'";
}

// ---- ages --------------------------------------------------------------------

constexpr time_t NOW = 1767225600; // 2026-01-01 00:00:00 UTC

// No seconds means that the text must be refused.
struct AgeCase {
    const char *text;
    std::optional<int64_t> seconds;
};

TEST(ParseAge, PositiveNumberAndOneUnitNotBeyond1970)
{
    // NOW is exactly 20454 days after 1970 (20454 * 86400 = 1767225600), so "20454d" is the
    // longest age in days and "20455d" goes past the start. The largest int64_t value with 'w'
    // would overflow when multiplied by 604800, so it has to be refused without relying on the
    // product.
    const AgeCase cases[] = {
        {"1s", 1},
        {"90m", 90 * 60},
        {"36h", 36 * 3600},
        {"7d", 7 * 86400},
        {"2w", 14 * 86400},
        {"007d", 7 * 86400},
        {"1767225600s", int64_t(NOW)}, // back to 1970 exactly
        {"1767225601s", std::nullopt}, // one second before 1970
        {"20454d", 20454 * int64_t(86400)},
        {"20455d", std::nullopt},
        {"20455w", std::nullopt},
        {"0s", std::nullopt}, // zero is no age
        {"0w", std::nullopt},
        {"99999999999999999999d", std::nullopt}, // beyond any number
        {"9223372036854775807s", std::nullopt},
        {"9223372036854775807w", std::nullopt},
        {"7", std::nullopt}, // a unit is needed
        {"d", std::nullopt},
        {"", std::nullopt},
        {"7D", std::nullopt}, // units are small letters
        {"7y", std::nullopt},
        {"7dd", std::nullopt},
        {"7d12h", std::nullopt},
        {"-7d", std::nullopt},
        {"+7d", std::nullopt},
        {" 7d", std::nullopt},
        {"7d ", std::nullopt},
        {"7 d", std::nullopt},
        {"1.5d", std::nullopt},
        {"0x10s", std::nullopt},
    };
    for (const AgeCase &c : cases)
        EXPECT_EQ(parse_age(c.text, NOW), c.seconds) << "'" << c.text << "'";
    EXPECT_EQ(parse_age(nullptr, NOW), std::nullopt);
}

// ---- the text of the filter options ----------------------------------------------

TEST(ShellQuoted, PlainWordsStayQuotedOthersInSingleQuotes)
{
    // A word stays bare if it has only characters without meaning to a shell; '*' and '$' force
    // quotes. The empty text becomes '' so that the option keeps an argument. Nothing can be
    // escaped inside single quotes, so for "it's" the quotes are closed, \' is added, and they are
    // opened again.
    const std::pair<const char *, const char *> cases[] = {
        {"7d", "7d"},
        {"alice@example.com", "alice@example.com"},
        {"a+b=c:d,e.f/g_h-i%j", "a+b=c:d,e.f/g_h-i%j"},
        {"Worm/*", "'Worm/*'"},
        {"*invoice*", "'*invoice*'"},
        {"", "''"},
        {"two words", "'two words'"},
        {"it's", "'it'\\''s'"},
        {"$HOME", "'$HOME'"},
        {"a\nb", "'a\nb'"},
        {"Grüße", "'Grüße'"},
    };
    for (const auto &[text, quoted] : cases)
        EXPECT_EQ(shell_quoted(text), quoted) << text;
}

TEST(SelectionText, NamesTheOptionsAsGivenInTheirOrder)
{
    Selection selection;
    // Set before any age is added, as whether an age reaches back beyond 1970 depends on it.
    selection.set_now(NOW);
    EXPECT_EQ(selection_text(selection), "");
    ASSERT_TRUE(selection.add(FilterKind::ALERT, "--alert", "Worm/*"));
    ASSERT_TRUE(selection.add(FilterKind::OLDER_THAN, "--older-than", "7d"));
    ASSERT_TRUE(selection.add(FilterKind::SENDER, "--sender", ""));
    ASSERT_TRUE(selection.add(FilterKind::ALERT, "--alert", "TR/*"));
    // The text repeats what was given: 7d is not turned into seconds, and the two --alert options
    // keep their places instead of being grouped.
    EXPECT_EQ(selection_text(selection), "--alert 'Worm/*' --older-than 7d --sender '' --alert 'TR/*'");
    ASSERT_TRUE(selection.add(FilterKind::RECIPIENT, "--recipient", "ceo@example.com", true));
    ASSERT_TRUE(selection.add(FilterKind::BEFORE, "--before", "2026-12-18T08:00:00"));
    ASSERT_TRUE(selection.add(FilterKind::MESSAGE_ID, "--message-id", "<a b>", true));
    // Each negated filter has a --not of its own directly before it; the --before between the two
    // is left plain.
    EXPECT_EQ(selection_text(selection), "--alert 'Worm/*' --older-than 7d --sender '' --alert 'TR/*' "
                                         "--not --recipient ceo@example.com --before 2026-12-18T08:00:00 "
                                         "--not --message-id '<a b>'");
}

TEST(SelectionAdd, RefusesAnAgeItCannotReadAndKeepsNothingOfIt)
{
    Selection selection;
    selection.set_now(NOW);
    EXPECT_FALSE(selection.add(FilterKind::OLDER_THAN, "--older-than", "7"));
    // 100000 weeks are about 1900 years, far beyond 1970, so a well-formed text is refused for its
    // size.
    EXPECT_FALSE(selection.add(FilterKind::NEWER_THAN, "--newer-than", "100000w"));
    // any() shows that a refused add() leaves no half-made filter behind, which would otherwise
    // narrow the selection.
    EXPECT_FALSE(selection.any());
    EXPECT_TRUE(selection.add(FilterKind::SUBJECT, "--subject", "7")); // a pattern is any text
    EXPECT_TRUE(selection.any());
}

TEST(SelectionAdd, RefusesATimeThatIsNoDayOrInstantOfTheDateForms)
{
    // The test runs in whatever time zone is set, so the two dates out of range are chosen to be
    // so everywhere: 1969-12-31 begins before 1970 in each zone, and 2106-02-08 begins after the
    // last 32-bit second, 2106-02-07 06:28:15 UTC. 2010 is no leap year, so it has no February 29.
    const char *const refused[] = {
        "",
        "2010-05-01/2010-05-02", // a period is for date: alone
        "date:2010-05-01",       // without the prefix
        "2010-05-01 ",
        "2010-05-01 08:00:00",
        "2010-05-01t08:00:00",
        "2010-05-01T08:00",
        "2010-05-01T08:00:00Z",
        "2010-02-29",
        "2010-05-01T24:00:00",
        "1969-12-31",
        "2106-02-08",
        "7d",
    };
    // Negation must not let a bad time through.
    for (const bool negated : {false, true}) {
        for (const char *text : refused) {
            // A new selection for each text, so that any() speaks of this text alone.
            Selection selection;
            EXPECT_FALSE(selection.add(FilterKind::AFTER, "--after", text, negated)) << text;
            EXPECT_FALSE(selection.add(FilterKind::BEFORE, "--before", text, negated)) << text;
            EXPECT_FALSE(selection.any()) << text;
        }
    }
}

// ---- matching items ------------------------------------------------------------

/* The header fields and the queue ID of an item; null: absent. */
struct Headers {
    const char *from = nullptr;
    const char *to = nullptr;
    const char *message_id = nullptr;
    const char *queue_id = nullptr;
};

/* An item record with lists of its own, as the session builds them. */
class Item {
  public:
    // The record points into the vectors of this object, so they get their full size here and
    // never grow. The node count uses recipients_ and not the parameter, which has been moved from
    // by then; this holds because recipients_ is declared before nodes_ and so is initialised
    // first. The strings are not copied and have to outlive the item, as literals do.
    Item(const char *sender, const char *subject, std::optional<uint32_t> when,
         std::vector<const char *> recipients, std::vector<std::pair<const char *, const char *>> alerts,
         Headers headers = {})
        : recipients_(std::move(recipients)), alerts_(alerts.size()),
          nodes_(recipients_.size() + alerts.size())
    {
        // The record's fields are char *, the texts given are literals: the casts are for the
        // types, and nothing may write through these pointers.
        record_.sender = const_cast<char *>(sender);
        record_.subject = const_cast<char *>(subject);
        record_.header_from = const_cast<char *>(headers.from);
        record_.header_to = const_cast<char *>(headers.to);
        record_.message_id = const_cast<char *>(headers.message_id);
        record_.queue_id = const_cast<char *>(headers.queue_id);
        // An item without a time has the flag false and the number 0, so the flag must be asked
        // before the number is used.
        record_.has_timestamp = when.has_value();
        record_.timestamp = when.value_or(0);
        // n runs on from the recipients to the alerts, as both lists take their nodes from one
        // vector. Two recipients and two alerts use nodes 0 and 1, then 2 and 3.
        size_t n = 0;
        for (const char *&address : recipients_)
            push(&record_.recipients, n++, const_cast<char *>(address));
        for (size_t i = 0; i < alerts.size(); ++i) {
            alerts_[i] = {const_cast<char *>(alerts[i].first), const_cast<char *>(alerts[i].second), 1};
            push(&record_.alerts, n++, &alerts_[i]);
        }
        record_.recipient_count = int64_t(recipients_.size());
        record_.alert_count = int64_t(alerts_.size());
    }
    // A copy's record would point into the vectors of the original and dangle once that is gone.
    // Deleting the copy also leaves the class without an implicit move.
    Item(const Item &) = delete;
    Item &operator=(const Item &) = delete;
    const ItemRecord &record() const { return record_; }

  private:
    // Puts node n in front of the list, so a list ends up in the reverse of the order given. Each
    // n may be used once, or a node would be torn out of the list it is in.
    void push(PtrListNode **head, size_t n, void *data)
    {
        nodes_[n] = {*head, nullptr, data};
        // The former head, if there is one, must point back to the new node before the head is
        // replaced.
        if (*head)
            (*head)->prev = &nodes_[n];
        *head = &nodes_[n];
    }
    ItemRecord record_{};
    std::vector<const char *> recipients_;
    std::vector<AlertRecord> alerts_;
    std::vector<PtrListNode> nodes_;
};

/* A filter option as given; negated: after --not. */
struct Filter {
    // With negated last and false by default, a plain filter is written as {SENDER, "x"}.
    FilterKind kind;
    const char *value;
    bool negated = false;
};
using Filters = std::vector<Filter>;
// Makes a negated filter in the tables readable: {SENDER, "x", NOT}.
constexpr bool NOT = true;

/* Whether the item matches all filters, each part tested as the fetch does. */
bool selects(const Filters &filters, const Item &item)
{
    // The time is fixed at NOW, not taken from the clock, so the ages in the tables hold on any
    // day.
    Selection selection;
    selection.set_now(NOW);
    // The option name "--x" plays no part in the matching. A refused filter fails the test here;
    // otherwise it would be missing from the selection and the item might match for the wrong
    // reason.
    for (const auto &[kind, value, negated] : filters)
        EXPECT_TRUE(selection.add(kind, "--x", value, negated)) << value;
    const ItemRecord &record = item.record();
    // The record's own fields, the recipients and the alerts are judged apart, and the item is
    // selected only if all three agree. A part without a filter must therefore say yes, as the
    // no_filter case shows.
    return selection.record_matches(record) && selection.recipients_match(record) &&
           selection.alerts_match(record);
}

// Short names that keep a case of the tables below on one line.
constexpr FilterKind SENDER = FilterKind::SENDER, RECIPIENT = FilterKind::RECIPIENT,
                     SUBJECT = FilterKind::SUBJECT, ALERT = FilterKind::ALERT,
                     ALERT_TYPE = FilterKind::ALERT_TYPE, OLDER = FilterKind::OLDER_THAN,
                     NEWER = FilterKind::NEWER_THAN, FROM = FilterKind::HEADER_FROM,
                     TO = FilterKind::HEADER_TO, MESSAGE_ID = FilterKind::MESSAGE_ID,
                     QUEUE_ID = FilterKind::QUEUE_ID;

// One set of filters and, for each of the three items built in the test, whether it is selected.
struct MatchCase {
    const char *name;
    Filters filters;
    bool worm_item;  // the worm from a compromised sender, two hours old
    bool plain_item; // an invoice to the CEO, eight days old, with a virus
    bool bare_item;  // no sender, subject, recipients, alerts or time
};

class SelectionMatches : public ::testing::TestWithParam<MatchCase> {};

TEST_P(SelectionMatches, TheItemsOfTheFilters)
{
    // Two recipients and two alerts, so that the cases can tell "any of them" from "all of them"
    // and match a name and a type on different alerts.
    const Item worm("bot@compromised.example", "Hello", NOW - 2 * 3600,
                    {"ceo@example.org", "sales@example.org"},
                    {{"Worm/Netsky.P", "worm"}, {"HEUR/Macro", "heuristic"}},
                    {"Bot <bot@compromised.example>", "CEO <ceo@example.org>", "<1.2@compromised.example>",
                     "30001-wormQ"});
    const Item plain(
        "billing@example.net", "Your invoice 42", NOW - 8 * 86400, {"ceo@example.org"},
        {{"Eicar-Test-Signature", "virus"}},
        {"Billing <billing@example.net>", "ceo@example.org", "<inv-42@example.net>", "30002-plain"});
    // Everything absent: null texts, empty lists and no time, each of which the filters treat in
    // its own way.
    const Item bare(nullptr, nullptr, std::nullopt, {}, {});
    const MatchCase &c = GetParam();
    EXPECT_EQ(selects(c.filters, worm), c.worm_item);
    EXPECT_EQ(selects(c.filters, plain), c.plain_item);
    EXPECT_EQ(selects(c.filters, bare), c.bare_item);
}

// Plain filters of one kind are alternatives, different kinds must all hold, and each negated
// filter must hold as well. An absent text is empty and matches "*", but an empty list has no
// value to match, so {RECIPIENT, "*"} leaves out the bare item and a negated recipient takes it.
// The worm is exactly 7200 seconds old: "newer than 120m" includes that bound, "older than 7200s"
// does not. Between 1d and 1w lies neither item, as the worm is too young and the plain one, at 8
// days, too old; 2w lets the plain one in.
const MatchCase match_cases[] = {
    {"no_filter", {}, true, true, true},
    {"sender", {{SENDER, "*@compromised.example"}}, true, false, false},
    {"sender_absent_is_empty", {{SENDER, ""}}, false, false, true},
    {"sender_star_takes_absent", {{SENDER, "*"}}, true, true, true},
    {"recipient_any_of_them", {{RECIPIENT, "sales@*"}}, true, false, false},
    {"recipient_none_matches_star", {{RECIPIENT, "*"}}, true, true, false},
    {"subject", {{SUBJECT, "*INVOICE*"}}, false, true, false},
    {"subject_absent_is_empty", {{SUBJECT, ""}}, false, false, true},
    {"alert_name_any_alert", {{ALERT, "heur/*"}}, true, false, false},
    {"alert_name_is_not_type", {{ALERT, "worm"}}, false, false, false},
    {"alert_type", {{ALERT_TYPE, "virus"}}, false, true, false},
    {"no_alerts_match_no_alert_filter", {{ALERT_TYPE, "*"}}, true, true, false},
    {"name_and_type_of_different_alerts", {{ALERT, "Worm/*"}, {ALERT_TYPE, "heuristic"}}, true, false, false},
    {"older_than", {{OLDER, "7d"}}, false, true, false},
    {"older_than_in_hours", {{OLDER, "1h"}}, true, true, false},
    {"newer_than", {{NEWER, "3h"}}, true, false, false},
    {"newer_than_at_its_bound", {{NEWER, "120m"}}, true, false, false},
    {"older_than_not_at_its_bound", {{OLDER, "7200s"}}, false, true, false},
    {"a_period_between_two_ages", {{OLDER, "1d"}, {NEWER, "1w"}}, false, false, false},
    {"a_period_between_two_ages_holding_one", {{OLDER, "1d"}, {NEWER, "2w"}}, false, true, false},
    {"repeated_option_either_value", {{ALERT, "Worm/*"}, {ALERT, "Eicar*"}}, true, true, false},
    {"repeated_age_either_value", {{OLDER, "1w"}, {OLDER, "1h"}}, true, true, false},
    {"different_options_all", {{RECIPIENT, "ceo@*"}, {SUBJECT, "*invoice*"}}, false, true, false},
    {"different_options_all_failing",
     {{SENDER, "*@compromised.example"}, {SUBJECT, "*invoice*"}},
     false,
     false,
     false},
    // The header fields and the queue ID: whole values, an absent one is the empty text.
    {"header_from", {{FROM, "*<BOT@*"}}, true, false, false},
    {"header_to_whole_value", {{TO, "ceo@example.org"}}, false, true, false},
    {"message_id", {{MESSAGE_ID, "<inv-*"}}, false, true, false},
    {"message_id_absent_is_empty", {{MESSAGE_ID, ""}}, false, false, true},
    {"queue_id", {{QUEUE_ID, "30001-*"}}, true, false, false},
    {"header_fields_all",
     {{FROM, "*example.net>"}, {QUEUE_ID, "3000?-*"}, {TO, "*ceo@*"}},
     false,
     true,
     false},
    // --not on each kind: where the option would not match, for a list when no value matches.
    {"not_sender", {{SENDER, "*@compromised.example", NOT}}, false, true, true},
    {"not_subject", {{SUBJECT, "*invoice*", NOT}}, true, false, true},
    {"not_recipient_no_value_matches", {{RECIPIENT, "sales@*", NOT}}, false, true, true},
    {"not_recipient_matching_all", {{RECIPIENT, "ceo@*", NOT}}, false, false, true},
    {"not_alert", {{ALERT, "Worm/*", NOT}}, false, true, true},
    {"not_alert_type_of_a_second_alert", {{ALERT_TYPE, "heuristic", NOT}}, false, true, true},
    {"not_older_than", {{OLDER, "7d", NOT}}, true, false, true},
    {"not_newer_than", {{NEWER, "3h", NOT}}, false, true, true},
    {"not_from", {{FROM, "*compromised*", NOT}}, false, true, true},
    {"not_to", {{TO, "ceo@example.org", NOT}}, true, false, true},
    {"not_message_id", {{MESSAGE_ID, "", NOT}}, true, true, false},
    {"not_queue_id", {{QUEUE_ID, "3000?-*", NOT}}, false, false, true},
    // Repeated and mixed: the plain ones of a kind any of them, each negated one too.
    {"alternatives_but_a_negated_one",
     {{ALERT, "Worm/*"}, {ALERT, "Eicar*"}, {ALERT, "Worm/Netsky*", NOT}},
     false,
     true,
     false},
    {"two_negated_of_one_kind", {{SENDER, "bot@*", NOT}, {SENDER, "billing@*", NOT}}, false, false, true},
    {"a_negated_value_of_a_list_fails_a_match",
     {{RECIPIENT, "ceo@*"}, {RECIPIENT, "sales@*", NOT}},
     false,
     true,
     false},
    {"negated_after_a_kind_of_its_own", {{ALERT_TYPE, "*"}, {RECIPIENT, "sales@*", NOT}}, false, true, false},
    {"negated_name_and_type_of_different_alerts",
     {{ALERT, "Worm/*", NOT}, {ALERT_TYPE, "virus"}},
     false,
     true,
     false},
    {"negated_age_with_another_age", {{OLDER, "1d"}, {NEWER, "1w", NOT}}, false, true, false},
    {"negated_and_plain_of_one_kind_contradict", {{SUBJECT, "*"}, {SUBJECT, "*", NOT}}, false, false, false},
};

// The case's name becomes part of the test's name, so a new case needs a name not yet in the
// table.
INSTANTIATE_TEST_SUITE_P(Selection, SelectionMatches, ::testing::ValuesIn(match_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(SelectionAge, AQuarantineTimeAfterNowIsAgeZero)
{
    // An hour ahead of NOW, as when two clocks differ. In unsigned 32-bit arithmetic the age would
    // wrap to 4294963696 seconds and the item would look very old.
    const Item future("a@b", "s", NOW + 3600, {"c@d"}, {{"X", "virus"}});
    EXPECT_TRUE(selects({{NEWER, "1s"}}, future));
    EXPECT_FALSE(selects({{OLDER, "1s"}}, future));
}

/* Only the filters given decide which calls an item needs beyond its record. */
TEST(SelectionNeeds, TheListCallsOfTheFilters)
{
    // Each pair is the filters, then whether recipients and alerts are needed. Sender, subject,
    // times, header fields and queue ID are in the record itself and need neither list. Negation
    // changes nothing here: that no value matches can be told only with the list at hand.
    const std::pair<Filters, std::pair<bool, bool>> cases[] = {
        {{}, {false, false}},
        {{{SENDER, "x"}, {SUBJECT, "y"}, {OLDER, "1d"}, {NEWER, "2d"}}, {false, false}},
        {{{RECIPIENT, "x"}}, {true, false}},
        {{{ALERT, "x"}}, {false, true}},
        {{{ALERT_TYPE, "x"}, {SENDER, "y"}}, {false, true}},
        {{{RECIPIENT, "x"}, {ALERT, "y"}}, {true, true}},
        {{{FROM, "x"}, {TO, "x"}, {MESSAGE_ID, "x", NOT}, {QUEUE_ID, "x"}}, {false, false}},
        {{{RECIPIENT, "x", NOT}}, {true, false}},
        {{{ALERT_TYPE, "x", NOT}, {SUBJECT, "y", NOT}}, {false, true}},
    };
    for (const auto &[filters, needs] : cases) {
        Selection selection;
        selection.set_now(NOW);
        for (const auto &[kind, value, negated] : filters)
            selection.add(kind, "--x", value, negated);
        EXPECT_EQ(selection.needs().recipients, needs.first);
        EXPECT_EQ(selection.needs().alerts, needs.second);
    }
}

// ---- times -------------------------------------------------------------------

/* Times are local: the cases hold in Europe/Berlin, whose clocks went
 * forward at 2010-03-28 02:00 CET and back at 2010-10-31 03:00 CEST. The
 * instants were worked out by hand as seconds since 1970 UTC. */
class BerlinSelection : public ::testing::Test {
  protected:
    // Switches the whole process to Berlin time before each test of this fixture; TearDown() puts
    // the former zone back, so that other tests do not depend on the order they run in.
    void SetUp() override
    {
        const char *old = std::getenv("TZ");
        // Copied into a string, since the pointer from getenv() may no longer hold the old value
        // after setenv().
        if (old != nullptr)
            old_tz_ = old;
        setenv("TZ", "Europe/Berlin", 1);
        // Makes the C library take up the changed TZ; not every time function is bound to read it
        // anew.
        tzset();
    }
    void TearDown() override
    {
        // A variable that was not set is removed again and not set to the empty text, which would
        // select UTC instead of the system's zone.
        if (old_tz_)
            setenv("TZ", old_tz_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

  private:
    // Empty when TZ was not set, which differs from a TZ set to an empty text.
    std::optional<std::string> old_tz_;
};

constexpr FilterKind AFTER = FilterKind::AFTER, BEFORE = FilterKind::BEFORE;

// Filters, the item's time and whether it is selected. The item is otherwise the same in each
// case.
struct TimeCase {
    Filters filters;
    std::optional<uint32_t> when; // the item's quarantine time; none: the item has none
    bool matches;
};

TEST_F(BerlinSelection, AfterAndBeforeAroundTheClockChanges)
{
    // Only 7200 seconds lie between midnight and 03:00 on this day, as the clocks skip an hour;
    // the two 02:30 in October are 3600 seconds apart.
    constexpr uint32_t march_28 = 1269730800;              // 2010-03-28 00:00 CET
    constexpr uint32_t march_28_0300 = 1269738000;         // 03:00 CEST, the first instant after 01:59:59 CET
    constexpr uint32_t october_31_0230 = 1288485000;       // 02:30 CEST, the first of the two
    constexpr uint32_t october_31_0230_again = 1288488600; // 02:30 CET, an hour later
    // "After" includes its instant and "before" does not, so the two together cut a day out
    // without gap or overlap. October 31 starts at 1288476000 and lasts 25 * 3600 = 90000 seconds:
    // the last of them is selected, the next one belongs to November 1. For the time shown twice,
    // the second 02:30 is already after "02:30:00" and still before "03:00:00". A plain time
    // filter leaves out an item without a time, and a negated one takes it.
    const TimeCase cases[] = {
        // A day is its first instant.
        {{{BEFORE, "2010-03-28"}}, march_28 - 1, true},
        {{{BEFORE, "2010-03-28"}}, march_28, false},
        {{{AFTER, "2010-03-28"}}, march_28, true},
        {{{AFTER, "2010-03-28"}}, march_28 - 1, false},
        // The hour the clocks skip ends at 03:00 CEST.
        {{{AFTER, "2010-03-28T03:00:00"}}, march_28_0300, true},
        {{{AFTER, "2010-03-28T03:00:00"}}, march_28_0300 - 1, false},
        {{{BEFORE, "2010-03-28T01:59:59"}}, march_28_0300 - 2, true},
        {{{BEFORE, "2010-03-28T01:59:59"}}, march_28_0300 - 1, false},
        // A time shown twice is its first occurrence.
        {{{AFTER, "2010-10-31T02:30:00"}}, october_31_0230, true},
        {{{AFTER, "2010-10-31T02:30:00"}}, october_31_0230 - 1, false},
        {{{AFTER, "2010-10-31T02:30:00"}}, october_31_0230_again, true},
        {{{BEFORE, "2010-10-31T02:30:00"}}, october_31_0230 - 1, true},
        {{{BEFORE, "2010-10-31T02:30:00"}}, october_31_0230, false},
        {{{BEFORE, "2010-10-31T03:00:00"}}, october_31_0230_again, true},
        {{{BEFORE, "2010-10-31T03:00:00"}}, october_31_0230_again + 1800, false},
        // A day of 25 hours, between its first instant and the next day's.
        {{{AFTER, "2010-10-31"}, {BEFORE, "2010-11-01"}}, 1288476000, true},
        {{{AFTER, "2010-10-31"}, {BEFORE, "2010-11-01"}}, 1288476000 + 25 * 3600 - 1, true},
        {{{AFTER, "2010-10-31"}, {BEFORE, "2010-11-01"}}, 1288476000 + 25 * 3600, false},
        // Repeated: either value; negated: where the option would not match.
        {{{BEFORE, "2010-03-28"}, {BEFORE, "2010-10-31"}}, march_28 + 86400, true},
        {{{AFTER, "2010-10-31"}, {AFTER, "2010-03-28"}}, march_28 + 86400, true},
        {{{BEFORE, "2010-03-28", NOT}}, march_28, true},
        {{{BEFORE, "2010-03-28", NOT}}, march_28 - 1, false},
        {{{AFTER, "2010-10-31T02:30:00", NOT}}, october_31_0230 - 1, true},
        {{{AFTER, "2010-10-31T02:30:00", NOT}}, october_31_0230_again, false},
        {{{AFTER, "2010-03-28"}, {AFTER, "2010-10-31", NOT}}, march_28 + 86400, true},
        {{{AFTER, "2010-03-28"}, {AFTER, "2010-10-31", NOT}}, october_31_0230, false},
        {{{BEFORE, "2010-10-31"}, {OLDER, "1h", NOT}}, march_28, false},
        // No quarantine time: no time matches, so every negated one does.
        {{{AFTER, "1970-01-02"}}, std::nullopt, false},
        {{{BEFORE, "2106-02-06"}}, std::nullopt, false},
        {{{BEFORE, "2106-02-06", NOT}}, std::nullopt, true},
        {{{AFTER, "1970-01-02", NOT}, {NEWER, "1h", NOT}}, std::nullopt, true},
    };
    for (const TimeCase &c : cases) {
        const Item item("a@b", "s", c.when, {"c@d"}, {{"X", "virus"}});
        // The filters as text for the failure message. An item without a time appears there as "at
        // 0".
        std::string given;
        for (const Filter &f : c.filters)
            given += std::string(f.negated ? " --not " : " ") + f.value;
        EXPECT_EQ(selects(c.filters, item), c.matches) << given << " at " << c.when.value_or(0);
    }
}

// From 02:00:00 to 02:59:59 this day's clock shows nothing, so such a time names no instant and is
// refused instead of being moved to a neighbouring one, also when negated. 01:59:59 is the last
// second before the gap, and the bare day stands for its midnight, which exists.
TEST_F(BerlinSelection, ATimeTheClocksSkipIsRefused)
{
    Selection selection;
    EXPECT_FALSE(selection.add(AFTER, "--after", "2010-03-28T02:30:00"));
    EXPECT_FALSE(selection.add(BEFORE, "--before", "2010-03-28T02:00:00", true));
    EXPECT_TRUE(selection.add(BEFORE, "--before", "2010-03-28T01:59:59"));
    EXPECT_TRUE(selection.add(AFTER, "--after", "2010-03-28")); // the day exists
}

} // namespace
