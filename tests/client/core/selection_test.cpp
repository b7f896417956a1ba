// The selection: wildcard patterns, ages, the shell-quoted text of the
// filter options, and the matching of item records against the filters,
// each as a table of cases.
#include <gtest/gtest.h>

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
    const char *pattern;
    const char *value; // null: a value the item does not have
    bool matches;
};

TEST(PatternMatches, WildcardsOverTheWholeValueWithoutRegardToCase)
{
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

struct AgeCase {
    const char *text;
    std::optional<int64_t> seconds;
};

TEST(ParseAge, PositiveNumberAndOneUnitNotBeyond1970)
{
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
    selection.set_now(NOW);
    EXPECT_EQ(selection_text(selection), "");
    ASSERT_TRUE(selection.add(FilterKind::ALERT, "--alert", "Worm/*"));
    ASSERT_TRUE(selection.add(FilterKind::OLDER_THAN, "--older-than", "7d"));
    ASSERT_TRUE(selection.add(FilterKind::SENDER, "--sender", ""));
    ASSERT_TRUE(selection.add(FilterKind::ALERT, "--alert", "TR/*"));
    EXPECT_EQ(selection_text(selection), "--alert 'Worm/*' --older-than 7d --sender '' --alert 'TR/*'");
}

TEST(SelectionAdd, RefusesAnAgeItCannotReadAndKeepsNothingOfIt)
{
    Selection selection;
    selection.set_now(NOW);
    EXPECT_FALSE(selection.add(FilterKind::OLDER_THAN, "--older-than", "7"));
    EXPECT_FALSE(selection.add(FilterKind::NEWER_THAN, "--newer-than", "100000w"));
    EXPECT_FALSE(selection.any());
    EXPECT_TRUE(selection.add(FilterKind::SUBJECT, "--subject", "7")); // a pattern is any text
    EXPECT_TRUE(selection.any());
}

// ---- matching items ------------------------------------------------------------

/* An item record with lists of its own, as the session builds them. */
class Item {
  public:
    Item(const char *sender, const char *subject, std::optional<uint32_t> when,
         std::vector<const char *> recipients, std::vector<std::pair<const char *, const char *>> alerts)
        : recipients_(std::move(recipients)), alerts_(alerts.size()),
          nodes_(recipients_.size() + alerts.size())
    {
        record_.sender = const_cast<char *>(sender);
        record_.subject = const_cast<char *>(subject);
        record_.has_timestamp = when.has_value();
        record_.timestamp = when.value_or(0);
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
    Item(const Item &) = delete;
    Item &operator=(const Item &) = delete;
    const ItemRecord &record() const { return record_; }

  private:
    void push(PtrListNode **head, size_t n, void *data)
    {
        nodes_[n] = {*head, nullptr, data};
        if (*head)
            (*head)->prev = &nodes_[n];
        *head = &nodes_[n];
    }
    ItemRecord record_{};
    std::vector<const char *> recipients_;
    std::vector<AlertRecord> alerts_;
    std::vector<PtrListNode> nodes_;
};

using Filters = std::vector<std::pair<FilterKind, const char *>>;

/* Whether the item matches all filters, each part tested as the fetch does. */
bool selects(const Filters &filters, const Item &item)
{
    Selection selection;
    selection.set_now(NOW);
    for (const auto &[kind, value] : filters)
        EXPECT_TRUE(selection.add(kind, "--x", value)) << value;
    const ItemRecord &record = item.record();
    return selection.record_matches(record) && selection.recipients_match(record) &&
           selection.alerts_match(record);
}

constexpr FilterKind SENDER = FilterKind::SENDER, RECIPIENT = FilterKind::RECIPIENT,
                     SUBJECT = FilterKind::SUBJECT, ALERT = FilterKind::ALERT,
                     ALERT_TYPE = FilterKind::ALERT_TYPE, OLDER = FilterKind::OLDER_THAN,
                     NEWER = FilterKind::NEWER_THAN;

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
    const Item worm("bot@compromised.example", "Hello", NOW - 2 * 3600,
                    {"ceo@example.org", "sales@example.org"},
                    {{"Worm/Netsky.P", "worm"}, {"HEUR/Macro", "heuristic"}});
    const Item plain("billing@example.net", "Your invoice 42", NOW - 8 * 86400, {"ceo@example.org"},
                     {{"Eicar-Test-Signature", "virus"}});
    const Item bare(nullptr, nullptr, std::nullopt, {}, {});
    const MatchCase &c = GetParam();
    EXPECT_EQ(selects(c.filters, worm), c.worm_item);
    EXPECT_EQ(selects(c.filters, plain), c.plain_item);
    EXPECT_EQ(selects(c.filters, bare), c.bare_item);
}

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
};

INSTANTIATE_TEST_SUITE_P(Selection, SelectionMatches, ::testing::ValuesIn(match_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(SelectionAge, AQuarantineTimeAfterNowIsAgeZero)
{
    const Item future("a@b", "s", NOW + 3600, {"c@d"}, {{"X", "virus"}});
    EXPECT_TRUE(selects({{NEWER, "1s"}}, future));
    EXPECT_FALSE(selects({{OLDER, "1s"}}, future));
}

/* Only the filters given decide which calls an item needs beyond its record. */
TEST(SelectionNeeds, TheListCallsOfTheFilters)
{
    const std::pair<Filters, std::pair<bool, bool>> cases[] = {
        {{}, {false, false}},
        {{{SENDER, "x"}, {SUBJECT, "y"}, {OLDER, "1d"}, {NEWER, "2d"}}, {false, false}},
        {{{RECIPIENT, "x"}}, {true, false}},
        {{{ALERT, "x"}}, {false, true}},
        {{{ALERT_TYPE, "x"}, {SENDER, "y"}}, {false, true}},
        {{{RECIPIENT, "x"}, {ALERT, "y"}}, {true, true}},
    };
    for (const auto &[filters, needs] : cases) {
        Selection selection;
        selection.set_now(NOW);
        for (const auto &[kind, value] : filters)
            selection.add(kind, "--x", value);
        EXPECT_EQ(selection.needs().recipients, needs.first);
        EXPECT_EQ(selection.needs().alerts, needs.second);
    }
}

} // namespace
