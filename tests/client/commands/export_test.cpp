// The separator line of a message in an exported mailbox: the envelope
// sender kept to one field on one line, the quarantine time in the asctime
// form in UTC whatever the local time zone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "client/commands/export.h"

namespace {

struct SeparatorCase {
    const char *name;
    const char *sender;
    uint32_t timestamp;
    const char *expected;
};

const SeparatorCase separator_cases[] = {
    {"sender_and_time", "alice@example.org", 1272701700, "From alice@example.org Sat May  1 08:15:00 2010\n"},
    {"empty_sender", "", 1294660800, "From MAILER-DAEMON Mon Jan 10 12:00:00 2011\n"},
    {"no_sender", nullptr, 0, "From MAILER-DAEMON Thu Jan  1 00:00:00 1970\n"},
    {"blanks_and_controls", "a b\tc\nFrom x\x7f", 4294967295u,
     "From a_b_c_From_x_ Sun Feb  7 06:28:15 2106\n"},
    {"non_ascii_kept", "j\xc3\xb6rg@example.org", 86399,
     "From j\xc3\xb6rg@example.org Thu Jan  1 23:59:59 1970\n"},
};

class MboxSeparator : public ::testing::TestWithParam<SeparatorCase> {};

TEST_P(MboxSeparator, NamesTheSenderAndTheTimeInUtc)
{
    const char *zone = getenv("TZ");
    const std::string saved = zone ? zone : "";
    setenv("TZ", "Pacific/Kiritimati", 1); // UTC+14: a local date would differ
    tzset();
    const SeparatorCase &c = GetParam();
    EXPECT_EQ(mbox_separator_line(c.sender, c.timestamp), c.expected);
    if (zone)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

INSTANTIATE_TEST_SUITE_P(Export, MboxSeparator, ::testing::ValuesIn(separator_cases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
