// The pieces of the item display that do not talk to the daemon: quote
// doubling for the table, the joined list columns, the quarantine date, and
// the escaping of control characters for a terminal.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "client/listing/display.h"
#include "client/listing/terminal_text.h"
#include "protocol/qmsession.h"
#include "util/qzutil.h"

namespace {

// ---- escape_quotes -------------------------------------------------------

struct QuoteCase {
    const char *name;
    char escape;
    // May be null: the "null" row passes it and expects nothing to be stored.
    const char *text;
    const char *expected; // null: nothing stored, the caller uses the text
};

class EscapeQuotes : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(EscapeQuotes, DoublesOrLeavesAlone)
{
    const QuoteCase &c = GetParam();
    // Starts as null so that a call which stores nothing can be told from one that stores a text.
    char *out = nullptr;
    escape_quotes(c.escape, '"', c.text, &out);
    if (c.expected)
        EXPECT_STREQ(out, c.expected);
    else
        EXPECT_EQ(out, nullptr);
    // Freeing null does nothing, so this serves the rows without a result as well.
    free(out);
}

// The escape character goes in front of each quote, so escaping with the quote itself doubles it:
// say "hi" becomes say ""hi"". With a backslash, a"b becomes a\"b.
const QuoteCase quote_cases[] = {
    {"no_quote", '"', "plain subject", nullptr},
    {"empty", '"', "", nullptr},
    {"null", '"', nullptr, nullptr},
    {"one_quote", '"', "say \"hi\"", "say \"\"hi\"\""},
    {"only_quotes", '"', "\"\"", "\"\"\"\""},
    {"quote_at_ends", '"', "\"x\"", "\"\"x\"\""},
    {"other_escape", '\\', "a\"b", "a\\\"b"},
};

// The row's name becomes the end of the test name, as in DoublesOrLeavesAlone/no_quote, so names
// must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Display, EscapeQuotes, ::testing::ValuesIn(quote_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- joined columns ------------------------------------------------------

// An item record filled as the session fills it: each received entry pushed
// at the front of its list.
class ItemFixture : public ::testing::Test {
  protected:
    // Zeroed, so both lists start out null and both counts at 0; the loops in TearDown rely on
    // that when a test adds nothing.
    ItemRecord item{};
    QmSession session{};
    // Owns the records that item.alerts points to.
    std::vector<AlertRecord> alerts;

    void SetUp() override
    {
        session.item = &item;
        // The list keeps pointers into this vector, so it must not reallocate while a test adds
        // alerts. A test that receives more than eight needs a larger reserve here.
        alerts.reserve(8);
    }
    void TearDown() override
    {
        // Takes off the head until the list is null. Only the list is taken down here: the texts
        // and alert records belong to the tests and to the alerts vector.
        while (item.recipients)
            ptr_list_remove(&item.recipients, item.recipients);
        while (item.alerts)
            ptr_list_remove(&item.alerts, item.alerts);
    }
    void receive_recipient(const char *address)
    {
        // A failed ASSERT leaves only this helper, not the calling test, and the count then stays
        // in step with the list.
        ASSERT_EQ(ptr_list_push_front(&item.recipients, const_cast<char *>(address)), 0);
        ++item.recipient_count;
    }
    void receive_alert(const char *first, const char *second, int count)
    {
        alerts.push_back({const_cast<char *>(first), const_cast<char *>(second), count});
        // The address of the vector's own element is pushed, not that of the temporary, which is
        // gone after the line above.
        ASSERT_EQ(ptr_list_push_front(&item.alerts, &alerts.back()), 0);
        ++item.alert_count;
    }
    std::string recipients()
    {
        char *out = nullptr;
        join_recipients(&session, &out);
        std::string text = out ? out : "<none>";
        free(out);
        return text;
    }
    std::string joined_alerts()
    {
        char *out = nullptr;
        // The colon separates whole alerts; the semicolons inside an alert come from join_alerts
        // itself.
        join_alerts(&session, ":", &out);
        std::string text = out ? out : "<none>";
        free(out);
        return text;
    }
};

TEST_F(ItemFixture, RecipientsJoinInListOrder)
{
    receive_recipient("a@example.org");
    receive_recipient("b@example.org");
    receive_recipient("c@example.org");
    // Each entry was pushed at the front, so the one received last is printed first.
    EXPECT_EQ(recipients(), "c@example.org:b@example.org:a@example.org");
}

/* The session stores a nil recipient as an empty text: it keeps its place. */
TEST_F(ItemFixture, EmptyRecipientKeepsItsPlace)
{
    receive_recipient("a@x");
    receive_recipient("");
    receive_recipient("c@x");
    // The empty entry in the middle shows as two colons in a row.
    EXPECT_EQ(recipients(), "c@x::a@x");
}

TEST_F(ItemFixture, EmptyListsBuildNothing)
{
    EXPECT_EQ(recipients(), "<none>");
    EXPECT_EQ(joined_alerts(), "<none>");
}

TEST_F(ItemFixture, AlertsJoinAsFirstSecondCount)
{
    receive_alert("Eicar-Test-Signature", "virus", 1);
    receive_alert("TR/Dldr.Agent", "trojan", 12);
    EXPECT_EQ(joined_alerts(), "TR/Dldr.Agent;trojan;12:Eicar-Test-Signature;virus;1");
}

/* The session stores a nil alert text as an empty text: the alert still shows. */
TEST_F(ItemFixture, AlertWithEmptyTextsStillShows)
{
    receive_alert("A", "a", 1);
    receive_alert("", "b", 2);
    receive_alert("C", "", 3);
    EXPECT_EQ(joined_alerts(), "C;;3:;b;2:A;a;1");
}

TEST_F(ItemFixture, EmptyAddressStillMakesAText)
{
    receive_recipient("");
    EXPECT_EQ(recipients(), "");
    receive_recipient("b@x");
    EXPECT_EQ(recipients(), "b@x:");
}

TEST_F(ItemFixture, AlertCountsPrintedSigned)
{
    // A negative count keeps its sign, and 2147483647, the largest 32-bit int, is printed in full.
    receive_alert("A", "a", -5);
    receive_alert("B", "", 2147483647);
    EXPECT_EQ(joined_alerts(), "B;;2147483647:A;a;-5");
}

// A list as long as a mass mailing: every entry once, in list order, with
// the separators between them (the text grows far past its first buffer).
TEST_F(ItemFixture, HundredThousandRecipientsJoinWhole)
{
    constexpr int COUNT = 100000;
    std::vector<std::string> addresses;
    addresses.reserve(COUNT);
    for (int i = 0; i < COUNT; ++i)
        addresses.push_back("user" + std::to_string(i) + "@example.org");
    // Pointers are taken only once the vector is complete; taken while it was being filled, they
    // could be left dangling by a reallocation.
    for (const std::string &address : addresses)
        receive_recipient(address.c_str());
    std::string expected;
    // Runs from the last address down to match the list order, and leaves out the colon after
    // user0, the final entry.
    for (int i = COUNT - 1; i >= 0; --i)
        expected += addresses[size_t(i)] + (i > 0 ? ":" : "");
    EXPECT_EQ(recipients(), expected);
}

// ---- quarantine date -----------------------------------------------------

struct DateCase {
    // A POSIX TZ rule, which needs no zone database. Its offset counts westwards, so CET-1 is one
    // hour ahead of UTC; M3.5.0 and M10.5.0/3 start and end summer time on the last Sundays of
    // March and October.
    const char *zone;
    uint32_t timestamp;
    const char *expected;
};

class QuarantineDate : public ::testing::TestWithParam<DateCase> {};

TEST_P(QuarantineDate, ShowsLocalTimeZoneAndIsoDate)
{
    const DateCase &c = GetParam();
    // Copied because the setenv below may invalidate the pointer that getenv returned.
    std::string old_tz = getenv("TZ") ? getenv("TZ") : "";
    setenv("TZ", c.zone, 1);
    // Makes the C library take up the changed TZ before the date is formatted.
    tzset();
    ItemRecord item{};
    QmSession session{};
    session.item = &item;
    item.timestamp = c.timestamp;
    char buf[128];
    const char *text = format_quarantine_date(&session, buf, sizeof buf);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, c.expected);
    if (old_tz.empty())
        unsetenv("TZ");
    else
        setenv("TZ", old_tz.c_str(), 1);
    tzset();
}

// The last row is the largest 32-bit unsigned value; read as a signed number it would be -1 and
// show a date in 1969.
const DateCase date_cases[] = {
    {"UTC0", 0, "Thu Jan  1 00:00:00 UTC 1970 (1970-01-01)"},
    // 2010-04-30 23:30 UTC is already 1 May in Berlin (summer time).
    {"CET-1CEST,M3.5.0,M10.5.0/3", 1272670200, "Sat May  1 01:30:00 CEST 2010 (2010-05-01)"},
    {"CET-1CEST,M3.5.0,M10.5.0/3", 1291161600, "Wed Dec  1 01:00:00 CET 2010 (2010-12-01)"},
    {"UTC0", 4294967295u, "Sun Feb  7 06:28:15 UTC 2106 (2106-02-07)"},
};

// The rows have no name field, so the tests are numbered by their index.
INSTANTIATE_TEST_SUITE_P(Display, QuarantineDate, ::testing::ValuesIn(date_cases));

TEST(QuarantineDateBuffer, TooSmallGivesNull)
{
    ItemRecord item{};
    QmSession session{};
    session.item = &item;
    // Even the 1970 date in UTC takes 41 characters, so ten bytes cannot hold it; the result must
    // be null, not a cut-off text.
    char buf[10];
    EXPECT_EQ(format_quarantine_date(&session, buf, sizeof buf), nullptr);
}

// ---- terminal escaping ---------------------------------------------------

struct TerminalCase {
    const char *name;
    bool utf8;
    const char *text;
    const char *expected;
};

class TerminalSafe : public ::testing::TestWithParam<TerminalCase> {};

TEST_P(TerminalSafe, EscapesControlsOnly)
{
    const TerminalCase &c = GetParam();
    char *buffer = nullptr;
    size_t size = 0;
    FILE *stream = open_memstream(&buffer, &size);
    ASSERT_NE(stream, nullptr);
    write_terminal_safe(stream, c.text, c.utf8);
    // The stream sets buffer and size reliably only on a flush or close, so closing has to come
    // before the comparison.
    fclose(stream);
    EXPECT_EQ(std::string(buffer, size), c.expected);
    free(buffer);
}

// A hex escape swallows every hex digit after it, which is why some literals are split, as "\x9b"
// "b", and the e after \x9f is written \x65. In UTF-8, U+009B is the pair c2 9b and both bytes are
// escaped, while the 9f and 80 inside the four-byte character f0 9f 98 80 are left alone.
const TerminalCase terminal_cases[] = {
    {"plain", true, "Hello, World", "Hello, World"},
    {"tab_kept", true, "a\tb", "a\tb"},
    {"escape_sequence", true, "\x1b[2J\x1b]0;owned\x07", "\\x1b[2J\\x1b]0;owned\\x07"},
    {"line_breaks", true, "one\r\ntwo", "one\\x0d\\x0atwo"},
    {"backspace_and_del", true, "x\x08y\x7f", "x\\x08y\\x7f"},
    {"umlauts_whole", true, "Gr\xc3\xbc\xc3\x9f\x65 \xc3\x96l", "Gr\xc3\xbc\xc3\x9f\x65 \xc3\x96l"},
    {"c1_csi_utf8", true,
     "a\xc2\x9b"
     "2Jb",
     "a\\xc2\\x9b2Jb"},
    {"c1_first_and_last", true, "\xc2\x80\xc2\x9f", "\\xc2\\x80\\xc2\\x9f"},
    {"nbsp_not_c1", true, "a\xc2\xa0z", "a\xc2\xa0z"},
    {"four_byte_with_9f_inside", true, "\xf0\x9f\x98\x80!", "\xf0\x9f\x98\x80!"},
    {"euro", true, "\xe2\x82\xac", "\xe2\x82\xac"},
    {"stray_c1_byte_utf8", true,
     "a\x9b"
     "b",
     "a\\x9bb"},
    {"latin1_letter_in_utf8", true, "\xe4", "\xe4"},
    {"latin1_c1", false,
     "a\x9b"
     "b\x85",
     "a\\x9bb\\x85"},
    {"latin1_letters", false, "\xe4\xf6\xfc\xa0", "\xe4\xf6\xfc\xa0"},
    // Both ends of C1 escaped, their neighbours DEL (escaped) and NBSP (kept).
    {"latin1_c1_ends", false, "\x7f\x80-\x9f\xa0", "\\x7f\\x80-\\x9f\xa0"},
    {"latin1_c1_first_alone", false, "a\x80", "a\\x80"},
    {"latin1_c1_last_alone", false,
     "\x9f"
     "z",
     "\\x9fz"},
    {"empty", true, "", ""},
};

INSTANTIATE_TEST_SUITE_P(Display, TerminalSafe, ::testing::ValuesIn(terminal_cases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
