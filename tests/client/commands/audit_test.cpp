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

const ValueCase value_cases[] = {
    {"plain", "database-id:5", "database-id:5"},
    {"path", "/dev/pts/3", "/dev/pts/3"},
    {"blank", "a b", "\"a b\""},
    {"equals", "user=alice", "\"user=alice\""},
    {"quote", "say \"hi\"", "\"say \\\"hi\\\"\""},
    {"backslash", "a\\b", "\"a\\\\b\""},
    {"line_feed", "1-x\nqzqmc-audit: event=done", "\"1-x\\x0aqzqmc-audit: event=done\""},
    {"control_unquoted", "a\tb\x1b", "a\\x09b\\x1b"},
    {"delete_and_high_bytes", "\x7f\xc3\xa4", "\\x7f\\xc3\\xa4"},
    {"empty", "", "\"\""},
    {"dash", "-", "\"-\""},
    {"nul", std::string("a\0b", 3), "a\\x00b"},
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
    AuditWho nobody;
    nobody.uid = 65534;
    nobody.pid = 7;
    AuditWho dash = nobody;
    dash.sudo_user = "-";
    dash.tty = "";
    const AuditSubject chosen = audit_subject_for_id("reprocess", QUEUE_ID, "16358-mHMeQX", "--older 7d");
    EXPECT_EQ(audit_line(AuditEvent::DONE, chosen, nobody, nullptr),
              "event=done action=reprocess target=queue-id:16358-mHMeQX selection=\"--older 7d\" user=- "
              "uid=65534 sudo_user=- login_uid=- tty=- pid=7");
    /* A value that is "-" or empty is not taken for a missing one. */
    EXPECT_EQ(
        audit_line(AuditEvent::DONE, audit_subject_for_all("delete", nullptr), dash, nullptr),
        "event=done action=delete target=all user=- uid=65534 sudo_user=\"-\" login_uid=- tty=\"\" pid=7");
}

TEST(AuditSubject, PeriodNamesTheValuesSentAndTheArgument)
{
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    const auto period = audit_subject_for_period("delete", "2010-05-02", nullptr);
    ASSERT_TRUE(period);
    EXPECT_EQ(period->target, "time-span:1272751200-1272837600");
    EXPECT_EQ(period->selection, "date:2010-05-02");
    const auto instant = audit_subject_for_period("delete", "2010-05-01T14:30:00", "kept");
    ASSERT_TRUE(instant);
    EXPECT_EQ(instant->target, "time-span:1272717000-1272717000");
    EXPECT_EQ(instant->selection, "kept");
    EXPECT_FALSE(audit_subject_for_period("delete", "2010-02-30", nullptr));
    unsetenv("TZ");
    tzset();
}

} // namespace
