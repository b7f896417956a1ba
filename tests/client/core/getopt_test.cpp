// The option parser: every rule of the option syntax, as a table of argument
// vectors and the sequence of results the parser must give for each.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/core/getopt.h"

namespace {

// What one call must give. A null optarg means that qz_optarg is not compared for this step, not
// that it is checked to be null.
struct Step {
    int result;
    const char *optarg; // expected qz_optarg, null: none
    int optind;         // expected qz_optind after the call
};

// The argv here has no closing null pointer; the test adds it.
struct GetoptCase {
    const char *name;
    std::vector<const char *> argv;
    std::vector<Step> steps; // the calls in order; the last returns -1, '?' or ':'
};

// Values from 256 up cannot collide with a short option's result, which is its character, such as
// 'f' or '?'.
constexpr int FORCE_ROOT = 256, HELP = 257, VERSION = 258, ALERT_TYPES = 259;

// The order matters: StoresTheLongOptionIndex expects --print-alert-types at index 3. The entry
// with a null name ends the table.
const QzLongOption client_options[] = {
    {"force-root", 0, nullptr, FORCE_ROOT},
    {"help", 0, nullptr, HELP},
    {"version", 0, nullptr, VERSION},
    {"print-alert-types", 0, nullptr, ALERT_TYPES},
    {nullptr, 0, nullptr, 0},
};

// Leaves the parser so that its next call starts over, whatever happened before.
void reset_parser()
{
    // A vector of just the program name has nothing to parse, so this call ends the scan, and the
    // call after an end starts anew. It is needed because the parser keeps its position between
    // calls and a case may stop midway, as "-fx" does at its unknown letter.
    char name[] = "x";
    char *argv[] = {name, nullptr};
    qz_getopt_long(1, argv, "", nullptr, nullptr);
}

class GetoptTable : public ::testing::TestWithParam<GetoptCase> {};

TEST_P(GetoptTable, GivesTheResultsInOrder)
{
    const GetoptCase &c = GetParam();
    // The parser takes char *, so the literals are copied into writable strings. The copies are
    // all made before a pointer is taken; a vector still growing could move them and leave argv
    // dangling.
    std::vector<std::string> storage(c.argv.begin(), c.argv.end());
    std::vector<char *> argv;
    for (std::string &s : storage)
        argv.push_back(s.data());
    // Ends argv as main's is ended; argc below does not count it.
    argv.push_back(nullptr);
    reset_parser();
    qz_opterr = 0;
    for (size_t i = 0; i < c.steps.size(); ++i) {
        int index = -1;
        // The leading ':' asks for ':' instead of '?' when an argument is missing, and "u:" makes
        // u the one short option that takes an argument.
        int result = qz_getopt_long(int(c.argv.size()), argv.data(), ":fmu:h", client_options, &index);
        SCOPED_TRACE("call " + std::to_string(i));
        EXPECT_EQ(result, c.steps[i].result);
        EXPECT_EQ(qz_optind, c.steps[i].optind);
        if (c.steps[i].optarg) {
            EXPECT_STREQ(qz_optarg, c.steps[i].optarg);
        }
    }
}

// qz_optind stays on the last element used until the next call moves on. For "-fm" both letters
// give 1 and the final -1 gives 2; for "-u admin" the option gives 2, the index of its argument,
// and the final -1 gives 3. Parsing stops at the first element that is no option, so the -m after
// "list" is never seen, while "--" is itself consumed: -1 comes with 2, not 1.
const GetoptCase cases[] = {
    {"no_arguments", {"p"}, {{-1, nullptr, 1}}},
    {"command_only", {"p", "list"}, {{-1, nullptr, 1}}},
    {"group_fm", {"p", "-fm"}, {{'f', nullptr, 1}, {'m', nullptr, 1}, {-1, nullptr, 2}}},
    {"separate_f_m", {"p", "-f", "-m", "count"}, {{'f', nullptr, 1}, {'m', nullptr, 2}, {-1, nullptr, 3}}},
    {"u_attached", {"p", "-uadmin", "list"}, {{'u', "admin", 1}, {-1, nullptr, 2}}},
    {"u_separate", {"p", "-u", "admin"}, {{'u', "admin", 2}, {-1, nullptr, 3}}},
    {"u_last_is_missing_argument", {"p", "-u"}, {{':', nullptr, 1}}},
    {"u_takes_dash_f", {"p", "-u", "-f"}, {{'u', "-f", 2}, {-1, nullptr, 3}}},
    {"u_ends_group", {"p", "-fubob", "count"}, {{'f', nullptr, 1}, {'u', "bob", 1}, {-1, nullptr, 2}}},
    {"u_in_group_takes_next", {"p", "-fu", "bob"}, {{'f', nullptr, 1}, {'u', "bob", 2}, {-1, nullptr, 3}}},
    {"unknown_in_group_keeps_element", {"p", "-fx"}, {{'f', nullptr, 1}, {'?', nullptr, 1}}},
    {"colon_is_no_option", {"p", "-:"}, {{'?', nullptr, 1}}},
    {"h", {"p", "-h"}, {{'h', nullptr, 1}}},
    {"long_help", {"p", "--help"}, {{HELP, nullptr, 1}}},
    {"long_force_root_then_command",
     {"p", "--force-root", "list"},
     {{FORCE_ROOT, nullptr, 1}, {-1, nullptr, 2}}},
    {"long_not_abbreviated", {"p", "--he"}, {{'?', nullptr, 1}}},
    {"long_longer_name", {"p", "--helpx"}, {{'?', nullptr, 1}}},
    {"long_with_value_refused", {"p", "--help=x"}, {{'?', nullptr, 1}}},
    {"version_before_bad_option", {"p", "--version", "-x"}, {{VERSION, nullptr, 1}, {'?', nullptr, 2}}},
    {"bad_option_before_version", {"p", "-x", "--version"}, {{'?', nullptr, 1}}},
    {"options_end_at_command", {"p", "list", "-m"}, {{-1, nullptr, 1}}},
    {"double_dash", {"p", "--", "-m"}, {{-1, nullptr, 2}}},
    {"double_dash_last", {"p", "-f", "--"}, {{'f', nullptr, 1}, {-1, nullptr, 3}}},
    {"lone_dash_is_command", {"p", "-", "x"}, {{-1, nullptr, 1}}},
    {"options_only", {"p", "-m"}, {{'m', nullptr, 1}, {-1, nullptr, 2}}},
};

INSTANTIATE_TEST_SUITE_P(Client, GetoptTable, ::testing::ValuesIn(cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Getopt, StoresTheLongOptionIndex)
{
    char p[] = "p", opt[] = "--print-alert-types";
    char *argv[] = {p, opt, nullptr};
    reset_parser();
    int index = -1;
    EXPECT_EQ(qz_getopt_long(2, argv, ":fmu:h", client_options, &index), ALERT_TYPES);
    EXPECT_EQ(index, 3);
}

// With a flag pointer the value 7 goes to the flag and the call returns 0, so the caller cannot
// tell from the result which option it was. The null index pointer means that no index is wanted.
TEST(Getopt, FlagPointerTakesTheValue)
{
    int flag = 0;
    const QzLongOption options[] = {{"quiet", 0, &flag, 7}, {nullptr, 0, nullptr, 0}};
    char p[] = "p", opt[] = "--quiet";
    char *argv[] = {p, opt, nullptr};
    reset_parser();
    EXPECT_EQ(qz_getopt_long(2, argv, "", options, nullptr), 0);
    EXPECT_EQ(flag, 7);
}

TEST(Getopt, LongOptionArgumentFromValueOrNextElement)
{
    const QzLongOption options[] = {{"user", 1, nullptr, 300}, {nullptr, 0, nullptr, 0}};
    char p[] = "p", attached[] = "--user=bob", separate[] = "--user", name[] = "eve";
    char *with_value[] = {p, attached, nullptr};
    char *with_next[] = {p, separate, name, nullptr};
    char *missing[] = {p, separate, nullptr};
    reset_parser();
    EXPECT_EQ(qz_getopt_long(2, with_value, ":", options, nullptr), 300);
    EXPECT_STREQ(qz_optarg, "bob");
    reset_parser();
    EXPECT_EQ(qz_getopt_long(3, with_next, ":", options, nullptr), 300);
    EXPECT_STREQ(qz_optarg, "eve");
    // The index of "eve", the element taken as the argument, just as for a separate short option
    // argument.
    EXPECT_EQ(qz_optind, 2);
    reset_parser();
    EXPECT_EQ(qz_getopt_long(2, missing, ":", options, nullptr), ':');
}

// The same input as u_last_is_missing_argument in the table; only the missing ':' at the start of
// the option string changes the result.
TEST(Getopt, WithoutLeadingColonMissingArgumentIsQuestionMark)
{
    char p[] = "p", u[] = "-u";
    char *argv[] = {p, u, nullptr};
    reset_parser();
    qz_opterr = 0;
    EXPECT_EQ(qz_getopt_long(2, argv, "fmu:h", client_options, nullptr), '?');
}

TEST(Getopt, StartsOverAfterTheEnd)
{
    char p[] = "p", f[] = "-f", list[] = "list", m[] = "-m";
    char *first[] = {p, f, list, nullptr};
    char *second[] = {p, m, nullptr};
    reset_parser();
    EXPECT_EQ(qz_getopt_long(3, first, ":fmu:h", client_options, nullptr), 'f');
    // This end at "list" is what resets the parser. Without the reset, the next call would go on
    // behind -f in a vector that has only two elements.
    EXPECT_EQ(qz_getopt_long(3, first, ":fmu:h", client_options, nullptr), -1);
    EXPECT_EQ(qz_getopt_long(2, second, ":fmu:h", client_options, nullptr), 'm');
    EXPECT_EQ(qz_optind, 1);
}

} // namespace
