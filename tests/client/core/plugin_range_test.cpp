// The threshold ranges of check as monitoring plugins write them: every
// form read, tested against values on both sides of its ends, and written
// back so that reading the text gives the same range; malformed texts refused.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "client/core/plugin_range.h"

namespace {

// written is the normal form that text() must give; alerting and quiet hold values just beyond and
// on the ends, where an off-by-one would show.
struct RangeCase {
    const char *text;
    const char *written;
    std::vector<int64_t> alerting;
    std::vector<int64_t> quiet;
};

TEST(PluginRange, EveryFormAlertsOnItsSide)
{
    // Both ends belong to the range: "10" means 0 to 10 and alerts at -1 and 11, but not at 0 or
    // 10. A leading '@' turns this round, so "@10:20" alerts at 10 and 20 and is quiet at 9 and
    // 21. '~' leaves the lower end open, an empty upper end the upper one. A start of 0 is dropped
    // in writing: "0:10" becomes "10".
    const RangeCase cases[] = {
        {"10", "10", {-1, 11, 1000}, {0, 5, 10}},
        {"0:10", "10", {-1, 11}, {0, 10}},
        {"10:", "10:", {9, 0, -5}, {10, 11, 1000000000}},
        {"~:10", "~:10", {11, 500}, {10, 0, -1000}},
        {"10:20", "10:20", {9, 21}, {10, 15, 20}},
        {"@10:20", "@10:20", {10, 15, 20}, {9, 21}},
        {"@10", "@10", {0, 10}, {-1, 11}},
        {"@~:3", "@~:3", {3, -7}, {4}},
        {"@5:", "@5:", {5, 99}, {4}},
        {"-5:-1", "-5:-1", {0, -6}, {-5, -1}},
        {"~:", "~:", {}, {-1000, 0, 1000}},
        {"0", "0", {1, -1}, {0}},
        {"999999999999999999", "999999999999999999", {}, {0, 999999999999999999}},
    };
    for (const RangeCase &c : cases) {
        const std::optional<PluginRange> range = parse_plugin_range(c.text);
        ASSERT_TRUE(range) << c.text;
        EXPECT_EQ(range->text(), c.written) << c.text;
        // The written text must be accepted again and then judge the same values alike.
        const std::optional<PluginRange> again = parse_plugin_range(range->text().c_str());
        ASSERT_TRUE(again) << c.text;
        for (const int64_t value : c.alerting) {
            EXPECT_TRUE(range->alerts(value)) << c.text << " " << value;
            EXPECT_TRUE(again->alerts(value)) << c.text << " " << value;
        }
        for (const int64_t value : c.quiet) {
            EXPECT_FALSE(range->alerts(value)) << c.text << " " << value;
            EXPECT_FALSE(again->alerts(value)) << c.text << " " << value;
        }
    }
}

TEST(PluginRange, MalformedTextsAreRefused)
{
    // A start above the end is refused ("5:1"), and so is '~' anywhere but as the whole start.
    // Numbers stop at 18 digits: 1 followed by 18 zeros is refused although int64_t could hold it.
    for (const char *text :
         {"",    "@",   "~",  ":",  "@:",  "~5",  "~5:",   "5~", "5:1", "@5:1", "1.5",
          "1,5", " 5",  "5 ", "+5", "--5", "5::", "1:2:3", "a",  "5a",  "0x10", "1000000000000000000",
          "5:~", "@@5", "-",  "-:5"}) {
        EXPECT_FALSE(parse_plugin_range(text)) << "'" << text << "'";
    }
    EXPECT_FALSE(parse_plugin_range(nullptr));
}

TEST(PluginRange, AnAgeThresholdAlertsAboveItsSeconds)
{
    // The same range as the text "86400": the age of exactly one day is still quiet.
    const PluginRange range = range_up_to(86400);
    EXPECT_EQ(range.text(), "86400");
    EXPECT_FALSE(range.alerts(0));
    EXPECT_FALSE(range.alerts(86400));
    EXPECT_TRUE(range.alerts(86401));
}

} // namespace
