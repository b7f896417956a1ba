// The audit record's line: its fields in their fixed order, the quoting that
// keeps a value from ending the line or passing for another field, the
// fields without a value, and what a date argument's record names.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "client/commands/audit.h"
#include "protocol/qmsession.h"

namespace {

// Pins down the exact text of an audit record, from single values to whole lines. A table of cases
// drives audit_value; the line tests then pass an AuditSubject (what is acted on) and an AuditWho
// (who acts) to audit_line and compare the result with literal text. Values over the length limit
// are decoded by read_back, so that the bytes kept can be compared with the input. The period test
// sets the process's time zone and removes it at its end.
struct ValueCase {
    const char *name;
    std::string text;
    const char *written;
};

class AuditValue : public ::testing::TestWithParam<ValueCase> {};

TEST_P(AuditValue, IsWrittenSo)
{
    EXPECT_EQ(audit_value(GetParam().text), GetParam().written);
}

// Text made only of bare characters is written as it is; a blank, an equals sign or a quote puts
// the whole in double quotes. Characters that a shell expands even inside double quotes become hex
// escapes, so $ is written \x24. Empty text and a lone dash are quoted to differ from the bare
// dash of a missing value. The nul row passes its length of 3, as the string would otherwise end
// at the zero byte.
const ValueCase value_cases[] = {
    {"plain", "database-id:5", "database-id:5"},
    {"path", "/dev/pts/3", "/dev/pts/3"},
    {"every_bare_character", "az-AZ.09@%+,/:_", "az-AZ.09@%+,/:_"},
    {"blank", "a b", "\"a b\""},
    {"equals", "user=alice", "\"user=alice\""},
    {"single_quote", "x-'", "\"x-'\""},
    {"shell_characters", "(id);&|<>*?[]~#{}^", "\"(id);&|<>*?[]~#{}^\""},
    {"expanded_in_double_quotes", "$(id)`id`!!", "\"\\x24(id)\\x60id\\x60\\x21\\x21\""},
    {"quote", "say \"hi\"", "\"say \\\"hi\\\"\""},
    {"backslash", "a\\b", "\"a\\\\b\""},
    {"line_feed", "1-x\nqzqmc-audit: event=done", "\"1-x\\x0aqzqmc-audit: event=done\""},
    {"control", "a\tb\x1b", "\"a\\x09b\\x1b\""},
    {"delete_and_high_bytes", "\x7f\xc3\xa4", "\"\\x7f\\xc3\\xa4\""},
    {"empty", "", "\"\""},
    {"dash", "-", "\"-\""},
    {"nul", std::string("a\0b", 3), "\"a\\x00b\""},
};

INSTANTIATE_TEST_SUITE_P(Audit, AuditValue, ::testing::ValuesIn(value_cases),
                         [](const auto &info) { return std::string(info.param.name); });

AuditWho alice_as_root()
{
    AuditWho who;
    who.user = "root";
    who.uid = 0;
    who.sudo_user = "alice";
    who.login_uid = "1000";
    who.tty = "/dev/pts/0";
    who.pid = 4242;
    return who;
}

TEST(AuditLine, FieldsInTheirOrder)
{
    const AuditSubject subject = audit_subject_for_id("delete", DATABASE_ID, "5", nullptr);
    const AuditWho who = alice_as_root();
    // An error text is given for DONE too, where the expected line has no error field; FAILED and
    // INTERRUPTED put it last, in quotes because of its blanks.
    struct Case {
        AuditEvent event;
        const char *error;
        const char *line;
    } cases[] = {
        {AuditEvent::REQUESTED, nullptr,
         "event=requested action=delete target=database-id:5 user=root uid=0 sudo_user=alice login_uid=1000 "
         "tty=/dev/pts/0 pid=4242"},
        {AuditEvent::DONE, "ignored",
         "event=done action=delete target=database-id:5 user=root uid=0 "
         "sudo_user=alice login_uid=1000 tty=/dev/pts/0 pid=4242"},
        {AuditEvent::FAILED, "No such quarantine item",
         "event=failed action=delete target=database-id:5 user=root uid=0 sudo_user=alice login_uid=1000 "
         "tty=/dev/pts/0 pid=4242 error=\"No such quarantine item\""},
        {AuditEvent::INTERRUPTED, "SIGINT arrived while the call was in flight; outcome unknown",
         "event=interrupted action=delete target=database-id:5 user=root uid=0 sudo_user=alice "
         "login_uid=1000 tty=/dev/pts/0 pid=4242 error=\"SIGINT arrived while the call was in flight; "
         "outcome unknown\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(audit_line(c.event, subject, who, c.error), c.line);
    }
}

TEST(AuditLine, FieldsWithoutValueAndSelection)
{
    // With user, sudo_user, login_uid and tty left unset, each comes out as a bare dash; a
    // selection follows pid only when the subject has one.
    AuditWho nobody;
    nobody.uid = 65534;
    nobody.pid = 7;
    AuditWho dash = nobody;
    dash.sudo_user = "-";
    dash.tty = "";
    const AuditSubject chosen = audit_subject_for_id("reprocess", QUEUE_ID, "16358-mHMeQX", "--older 7d");
    EXPECT_EQ(audit_line(AuditEvent::DONE, chosen, nobody, nullptr),
              "event=done action=reprocess target=queue-id:16358-mHMeQX user=- "
              "uid=65534 sudo_user=- login_uid=- tty=- pid=7 selection=\"--older 7d\"");
    /* A value that is "-" or empty is not taken for a missing one. */
    EXPECT_EQ(
        audit_line(AuditEvent::DONE, audit_subject_for_all("delete", nullptr), dash, nullptr),
        "event=done action=delete target=all user=- uid=65534 sudo_user=\"-\" login_uid=- tty=\"\" pid=7");
}

/* A value as a reader gets it back from its written form: quotes and escapes undone. */
std::string read_back(const std::string &written)
{
    std::string value;
    const bool quoted = !written.empty() && written.front() == '"';
    const size_t end = quoted ? written.size() - 1 : written.size();
    for (size_t at = quoted ? 1 : 0; at < end; ++at) {
        if (written[at] == '\\' && written[at + 1] == 'x') {
            // Two hex digits follow \x, so \x0a gives one byte of value 10; the added 3 and the
            // loop's own step together pass all four characters.
            value += static_cast<char>(std::stoi(written.substr(at + 2, 2), nullptr, 16));
            at += 3;
        } else if (written[at] == '\\') {
            value += written[++at];
        } else {
            value += written[at];
        }
    }
    return value;
}

TEST(AuditCappedValue, LongValuesAreCutToTheirLimitAsWritten)
{
    const std::string ellipsis = "\xe2\x80\xa6";
    // The limit of 1024 counts bytes as written, without the quotes. The mark is three bytes of
    // UTF-8 and takes 12 when escaped, which leaves 1012 for the text, or 253 bytes that take four
    // each. A two-byte letter after 1005 bytes would need 1005 + 8 = 1013 and is dropped; after
    // 1003 it ends at 1011, one b fills 1012, and 1003 + 2 + 1 = 1006 bytes are kept.
    struct Case {
        const char *name;
        std::string text;
        size_t kept; /* bytes of text before the mark; npos: not cut */
    } cases[] = {
        {"short", "--sender 'a*'", std::string::npos},
        {"exactly_the_limit", std::string(1022, 'a') + " b", std::string::npos},
        {"one_byte_more", std::string(1025, 'a'), 1012},
        {"nine_thousand_bytes", "--sender '" + std::string(9000, 'x') + "'", 1012},
        /* Each of these bytes takes four as written. */
        {"escaped_bytes", std::string(2000, '\x01'), 253},
        /* A two-byte letter is kept whole or not at all: after 1005 bytes
         * of 'a' its second byte would end one byte past the limit. */
        {"letter_at_the_cut", std::string(1005, 'a') + "\xc3\xa4" + std::string(2000, 'b'), 1005},
        {"letter_before_the_cut", std::string(1003, 'a') + "\xc3\xa4" + std::string(2000, 'b'), 1006},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string written = audit_capped_value(c.text);
        const std::string value = read_back(written);
        if (c.kept == std::string::npos) {
            EXPECT_EQ(written, audit_value(c.text));
            continue;
        }
        EXPECT_LE(written.size(), size_t{1024 + 2});
        EXPECT_EQ(written.front(), '"');
        EXPECT_EQ(value, c.text.substr(0, c.kept) + ellipsis);
    }
}

TEST(AuditLine, LongSelectionAndErrorComeLastAndCut)
{
    AuditWho who = alice_as_root();
    const std::string pattern(9000, 'x');
    const AuditSubject subject =
        audit_subject_for_id("delete", DATABASE_ID, "5", ("--sender " + pattern).c_str());
    const std::string error(5000, 'e');
    const std::string line = audit_line(AuditEvent::FAILED, subject, who, error.c_str());
    const std::string start =
        "event=failed action=delete target=database-id:5 user=root uid=0 sudo_user=alice "
        "login_uid=1000 tty=/dev/pts/0 pid=4242 selection=\"--sender ";
    EXPECT_EQ(line.substr(0, start.size()), start);
    // The option name and its blank take 9 of the 1012 bytes left beside the mark, so 1003 of the
    // pattern remain.
    const std::string cut_selection = "--sender " + pattern.substr(0, 1003) + "\\xe2\\x80\\xa6";
    // Cuts the last 10 characters off start, the opening quote and the option name with its blank,
    // because the rest of the expression adds them again.
    EXPECT_EQ(line, start.substr(0, start.size() - 10) + "\"" + cut_selection + "\" error=\"" +
                        error.substr(0, 1012) + "\\xe2\\x80\\xa6\"");
}

TEST(AuditSubject, PeriodNamesTheValuesSentAndTheArgument)
{
    // The expected seconds hold for this zone only, and tzset makes the C library take up the new
    // TZ.
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    const auto period = audit_subject_for_period("delete", "2010-05-02", nullptr);
    ASSERT_TRUE(period);
    // Midnight of 2 May in Berlin summer time is 22:00 UTC on 1 May, or 1272751200; the end is
    // 86400 seconds later.
    EXPECT_EQ(period->target, "time-span:1272751200-1272837600");
    EXPECT_EQ(period->selection, "date:2010-05-02");
    const auto instant = audit_subject_for_period("delete", "2010-05-01T14:30:00", "kept");
    ASSERT_TRUE(instant);
    // A date with a time is a single instant: 14:30 local is 12:30 UTC, given as both start and
    // end. Its selection is the third argument, where null above gave the date argument itself.
    EXPECT_EQ(instant->target, "time-span:1272717000-1272717000");
    EXPECT_EQ(instant->selection, "kept");
    EXPECT_FALSE(audit_subject_for_period("delete", "2010-02-30", nullptr));
    unsetenv("TZ");
    tzset();
}

} // namespace
