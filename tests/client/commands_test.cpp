// Recognising the ID arguments of delete, reprocess, deliver and view.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "client/commands.h"
#include "messages/qzmres.h"
#include "protocol/qmsession.h"

namespace {

struct IdCase {
    const char *name;
    const char *text;
    // DATABASE_ID, QUEUE_ID, or 0 for a text that is neither.
    int kind;
};

class ClassifyId : public ::testing::TestWithParam<IdCase> {};

TEST_P(ClassifyId, GivesTheKind)
{
    EXPECT_EQ(classify_id(GetParam().text), GetParam().kind);
}

// The border cases matter most: 9223372036854775807 is still a database ID and one more gives 0; a
// blank is accepted before the digits but not after them; a plus sign needs digits behind it,
// while -5 counts as a queue ID. A null text gives 0 instead of a crash.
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

// ---- error_text ------------------------------------------------------------

namespace {

struct ErrorTextCase {
    int code;
    const char *english;
};

class ErrorText : public ::testing::TestWithParam<ErrorTextCase> {
protected:
    // Opened once for the whole suite and shared by its tests, which only look texts up in it.
    static QzmRes *catalog;
    static void SetUpTestSuite()
    {
        // Must come before the catalog is opened, because the expected texts are English; LC_ALL
        // outranks the other LC_ variables and LANG of whoever runs the tests.
        setenv("LC_ALL", "C", 1);
        ASSERT_TRUE(qzmres_language_init(&catalog));
    }
    static void TearDownTestSuite() { qzmres_close(catalog); }
};
QzmRes *ErrorText::catalog = nullptr;

TEST_P(ErrorText, GivesTheCodesText)
{
    // The caller owns the text and gives it back with qzmres_free. Codes without a text, even -1,
    // must still give "Unknown Error" and not null.
    char *text = error_text(catalog, GetParam().code);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, GetParam().english);
    qzmres_free(text);
}

const ErrorTextCase error_text_cases[] = {
    {0, "Success"},
    {1, "Bad parameter"},
    {8, "No such quarantine item"},
    {9, "Unknown Error"},
    {15, "Failed to parse timestamp"},
    {28, "Failed to remove quarantine entry"},
    {29, "Delivery of the email with ID  failed ()"}, // its insertion points stay empty
    {30, "No items available"},
    {34, "Invalid search info"},
    {35, "unknown search key"},
    {36, "Unknown Error"}, // no text of its own
    {37, "Unexpected database result"},
    {38, "Unknown Error"},
    {-1, "Unknown Error"},
};

INSTANTIATE_TEST_SUITE_P(Commands, ErrorText, ::testing::ValuesIn(error_text_cases));

} // namespace
