// Recognising the ID arguments of delete, reprocess, deliver and view.
#include <gtest/gtest.h>

#include <string>

#include "client/commands.h"
#include "protocol/qmsession.h"

namespace {

struct IdCase {
    const char *name;
    const char *text;
    int kind;
};

class ClassifyId : public ::testing::TestWithParam<IdCase> {};

TEST_P(ClassifyId, GivesTheKind)
{
    EXPECT_EQ(classify_id(GetParam().text), GetParam().kind);
}

const IdCase id_cases[] = {
    {"database_id", "5", DATABASE_ID},
    {"queue_id", "16358-mHMeQX", QUEUE_ID},
    {"plus_sign", "+12", DATABASE_ID},
    {"leading_blank", " 12", DATABASE_ID},
    {"largest_int64", "9223372036854775807", DATABASE_ID},
    {"negative_is_queue_id", "-5", QUEUE_ID},
    {"date_spec_is_queue_id", "date:2010-05-01", QUEUE_ID},
    {"letters_after_digits", "12abc", 0},
    {"decimal_point", "4.5", 0},
    {"trailing_blank", "12 ", 0},
    {"beyond_int64", "9223372036854775808", 0},
    {"digits_25", "1234567890123456789012345", 0},
    {"empty", "", 0},
    {"sign_only", "+", 0},
    {"word", "all", 0},
    {"null", nullptr, 0},
};

INSTANTIATE_TEST_SUITE_P(Commands, ClassifyId, ::testing::ValuesIn(id_cases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
