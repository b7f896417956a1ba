// The command table: choosing a command's form from the words after the
// options, recognising the ID arguments, and turning a call's result into a
// message and an exit status.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "client/commands/commands.h"
#include "client/core/client.h"
#include "client/core/getopt.h"
#include "client/core/result_text.h"
#include "messages/qzmres.h"
#include "protocol/qmsession.h"

namespace {

// Exercises the client's command table from the words after the options to the message and exit
// status. choose_command turns a word and its null-terminated arguments into a form of the table;
// form_for wraps it for the later tests, which hand the form to outcome_of or form_selects or
// compare its fields with those of a sibling form. Tests that need message texts open the English
// catalog and close it again. The test of refuse_before_contact also depends on process-wide
// state, so it sets client_state and qz_optind itself.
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

// A database ID is a whole number that fits 64 signed bits: 9223372036854775807 passes and the
// next number gives 0. A leading blank or plus sign is accepted, a trailing blank is not. In these
// rows a dash makes the text a queue ID, even in "-5" and in a date argument, so the kind alone
// cannot tell a date argument from a queue ID. Null gives 0, as empty text does.
const IdCase id_cases[] = {
    {"database_id", "5", DATABASE_ID},
    {"queue_id", "16358-mHMeQX", QUEUE_ID},
    {"plus_sign", "+12", DATABASE_ID},
    {"leading_blank", " 12", DATABASE_ID},
    {"largest_int64", "9223372036854775807", DATABASE_ID},
    {"negative_is_queue_id", "-5", QUEUE_ID},
    {"date_argument_is_queue_id", "date:2010-05-01", QUEUE_ID},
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

// Opens the catalog once for all rows of the suite and closes it after the last, so a row must not
// close or replace it.
class ErrorText : public ::testing::TestWithParam<ErrorTextCase> {
  protected:
    static QzmRes *catalog;
    static void SetUpTestSuite()
    {
        // Has to come before qzmres_language_init, which picks the language from the environment;
        // with C the catalog is the English one that the rows expect.
        setenv("LC_ALL", "C", 1);
        ASSERT_TRUE(qzmres_language_init(&catalog));
    }
    static void TearDownTestSuite() { qzmres_close(catalog); }
};
QzmRes *ErrorText::catalog = nullptr;

TEST_P(ErrorText, GivesTheCodesText)
{
    char *text = error_text(catalog, GetParam().code);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, GetParam().english);
    qzmres_free(text);
}

// Codes 9, 36 and 38 and the negative -1 all give "Unknown Error", so a code without a text still
// yields something to print.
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

// Without a name function gtest numbers the rows by position, so a row put in the middle renames
// those after it.
INSTANTIATE_TEST_SUITE_P(Commands, ErrorText, ::testing::ValuesIn(error_text_cases));

} // namespace

// ---- choosing a command's form ----------------------------------------------

namespace {

// When choice is not FORM, the test returns before it looks at command, form and argument, so
// those columns are only fillers in the refused rows.
struct ChoiceCase {
    const char *name;
    const char *word; // null: nothing after the options
    std::vector<std::string> arguments;
    Choice choice;
    const char *command; // with Choice::FORM
    ArgumentForm form;
    const char *argument; // what the form's call gets; null for none
};

class ChooseCommand : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(ChooseCommand, ChoosesTheForm)
{
    const ChoiceCase &c = GetParam();
    // choose_command takes char pointers ended by a null, as main gets them. The strings are
    // copied because the parameter is const, and storage must neither grow nor go away while the
    // pointers into it are used.
    std::vector<std::string> storage = c.arguments;
    std::vector<char *> arguments;
    for (std::string &argument : storage)
        arguments.push_back(argument.data());
    arguments.push_back(nullptr);

    const ChosenCommand chosen = choose_command(c.word, arguments.data());
    ASSERT_EQ(chosen.choice, c.choice);
    if (c.choice != Choice::FORM) {
        // A refused choice carries no form, so a caller must look at choice before it uses form.
        EXPECT_EQ(chosen.form, nullptr);
        return;
    }
    ASSERT_NE(chosen.form, nullptr);
    EXPECT_STREQ(chosen.form->name, c.command);
    EXPECT_EQ(chosen.form->argument, c.form);
    // Null and empty text differ here: "date:" hands on an empty period, while all and matching
    // hand on nothing.
    if (c.argument)
        EXPECT_STREQ(chosen.argument, c.argument);
    else
        EXPECT_EQ(chosen.argument, nullptr);
}

// The special words count in first place only: "date:2010-05-01" gives PERIOD and hands on
// "2010-05-01", but behind "5" such a word is one more ID. They match in any letter case, while
// command words do not. The match is exact apart from that, so date without its colon, allx and
// matchingx are IDs. Which special words exist depends on the command: matching is an ID to view,
// and a dash is search text to search.
const ChoiceCase choice_cases[] = {
    {"no_word_lists", nullptr, {}, Choice::FORM, "list", ArgumentForm::NOTHING, nullptr},
    {"list", "list", {}, Choice::FORM, "list", ArgumentForm::NOTHING, nullptr},
    {"words_are_case_sensitive",
     "LIST",
     {},
     Choice::UNKNOWN_COMMAND,
     nullptr,
     ArgumentForm::NOTHING,
     nullptr},
    {"unknown_word", "show", {"5"}, Choice::UNKNOWN_COMMAND, nullptr, ArgumentForm::NOTHING, nullptr},
    {"option_after_dashes", "-m", {}, Choice::UNKNOWN_COMMAND, nullptr, ArgumentForm::NOTHING, nullptr},
    {"empty_word", "", {}, Choice::UNKNOWN_COMMAND, nullptr, ArgumentForm::NOTHING, nullptr},
    {"count", "count", {}, Choice::FORM, "count", ArgumentForm::NOTHING, nullptr},
    {"count_refuses_arguments",
     "count",
     {"5"},
     Choice::TOO_MANY_ARGUMENTS,
     nullptr,
     ArgumentForm::NOTHING,
     nullptr},
    {"count_refuses_empty_argument",
     "count",
     {""},
     Choice::TOO_MANY_ARGUMENTS,
     nullptr,
     ArgumentForm::NOTHING,
     nullptr},
    {"view_ids", "view", {"5", "6"}, Choice::FORM, "view", ArgumentForm::IDS, "5"},
    {"view_needs_an_argument", "view", {}, Choice::MISSING_ARGUMENT, nullptr, ArgumentForm::NOTHING, nullptr},
    {"reprocess_ids", "reprocess", {"x"}, Choice::FORM, "reprocess", ArgumentForm::IDS, "x"},
    {"reprocess_needs_an_argument",
     "reprocess",
     {},
     Choice::MISSING_ARGUMENT,
     nullptr,
     ArgumentForm::NOTHING,
     nullptr},
    {"deliver_ids", "deliver", {"16358-mHMeQX"}, Choice::FORM, "deliver", ArgumentForm::IDS, "16358-mHMeQX"},
    {"deliver_needs_an_argument",
     "deliver",
     {},
     Choice::MISSING_ARGUMENT,
     nullptr,
     ArgumentForm::NOTHING,
     nullptr},
    {"delete_needs_an_argument",
     "delete",
     {},
     Choice::MISSING_ARGUMENT,
     nullptr,
     ArgumentForm::NOTHING,
     nullptr},
    {"delete_all", "delete", {"all"}, Choice::FORM, "delete", ArgumentForm::ALL, nullptr},
    {"delete_all_any_case", "delete", {"ALL"}, Choice::FORM, "delete", ArgumentForm::ALL, nullptr},
    {"delete_period",
     "delete",
     {"date:2010-05-01"},
     Choice::FORM,
     "delete",
     ArgumentForm::PERIOD,
     "2010-05-01"},
    {"delete_period_prefix_any_case",
     "delete",
     {"DaTe:today"},
     Choice::FORM,
     "delete",
     ArgumentForm::PERIOD,
     "today"},
    {"delete_period_empty", "delete", {"date:"}, Choice::FORM, "delete", ArgumentForm::PERIOD, ""},
    {"delete_date_without_colon_is_an_id",
     "delete",
     {"date"},
     Choice::FORM,
     "delete",
     ArgumentForm::IDS,
     "date"},
    {"delete_allx_is_an_id", "delete", {"allx"}, Choice::FORM, "delete", ArgumentForm::IDS, "allx"},
    {"delete_all_only_first", "delete", {"5", "all"}, Choice::FORM, "delete", ArgumentForm::IDS, "5"},
    {"delete_period_only_first",
     "delete",
     {"5", "date:today"},
     Choice::FORM,
     "delete",
     ArgumentForm::IDS,
     "5"},
    {"search",
     "search",
     {"alert_name=a=b"},
     Choice::FORM,
     "search",
     ArgumentForm::SEARCH_TEXT,
     "alert_name=a=b"},
    {"search_needs_an_argument",
     "search",
     {},
     Choice::MISSING_ARGUMENT,
     nullptr,
     ArgumentForm::NOTHING,
     nullptr},
    /* '-' alone reads the IDs from standard input; anywhere else it is an ID. */
    {"view_stdin", "view", {"-"}, Choice::FORM, "view", ArgumentForm::STANDARD_INPUT, nullptr},
    {"delete_stdin", "delete", {"-"}, Choice::FORM, "delete", ArgumentForm::STANDARD_INPUT, nullptr},
    {"reprocess_stdin", "reprocess", {"-"}, Choice::FORM, "reprocess", ArgumentForm::STANDARD_INPUT, nullptr},
    {"deliver_stdin", "deliver", {"-"}, Choice::FORM, "deliver", ArgumentForm::STANDARD_INPUT, nullptr},
    /* export: one ID has a form of its own, two or more are the mailbox form. */
    {"export_one", "export", {"5"}, Choice::FORM, "export", ArgumentForm::ONE_ID, "5"},
    {"export_two", "export", {"5", "6"}, Choice::FORM, "export", ArgumentForm::IDS, "5"},
    {"export_stdin", "export", {"-"}, Choice::FORM, "export", ArgumentForm::STANDARD_INPUT, nullptr},
    {"export_dash_with_an_id", "export", {"-", "5"}, Choice::FORM, "export", ArgumentForm::IDS, "-"},
    {"export_needs_an_argument",
     "export",
     {},
     Choice::MISSING_ARGUMENT,
     nullptr,
     ArgumentForm::NOTHING,
     nullptr},
    {"delete_dash_with_more_ids", "delete", {"-", "5"}, Choice::FORM, "delete", ArgumentForm::IDS, "-"},
    {"delete_dash_after_an_id", "delete", {"5", "-"}, Choice::FORM, "delete", ArgumentForm::IDS, "5"},
    {"deliver_double_dash_is_an_id", "deliver", {"--"}, Choice::FORM, "deliver", ArgumentForm::IDS, "--"},
    {"search_dash_is_search_text", "search", {"-"}, Choice::FORM, "search", ArgumentForm::SEARCH_TEXT, "-"},
    {"count_refuses_dash",
     "count",
     {"-"},
     Choice::TOO_MANY_ARGUMENTS,
     nullptr,
     ArgumentForm::NOTHING,
     nullptr},
    /* matching: the items the filter options select, for the commands that act. */
    {"delete_matching", "delete", {"matching"}, Choice::FORM, "delete", ArgumentForm::MATCHING, nullptr},
    {"delete_matching_any_case",
     "delete",
     {"Matching"},
     Choice::FORM,
     "delete",
     ArgumentForm::MATCHING,
     nullptr},
    {"reprocess_matching",
     "reprocess",
     {"matching"},
     Choice::FORM,
     "reprocess",
     ArgumentForm::MATCHING,
     nullptr},
    {"deliver_matching", "deliver", {"matching"}, Choice::FORM, "deliver", ArgumentForm::MATCHING, nullptr},
    {"export_matching", "export", {"matching"}, Choice::FORM, "export", ArgumentForm::MATCHING, nullptr},
    {"view_matching_is_an_id", "view", {"matching"}, Choice::FORM, "view", ArgumentForm::IDS, "matching"},
    {"matching_after_an_id_is_an_id",
     "delete",
     {"5", "matching"},
     Choice::FORM,
     "delete",
     ArgumentForm::IDS,
     "5"},
    {"matchingx_is_an_id", "delete", {"matchingx"}, Choice::FORM, "delete", ArgumentForm::IDS, "matchingx"},
};

INSTANTIATE_TEST_SUITE_P(Commands, ChooseCommand, ::testing::ValuesIn(choice_cases),
                         [](const auto &info) { return std::string(info.param.name); });

/* Every form refuses an argument it would not use, before anything is
 * called; only the ID lists take any number. */
struct ExtraArgumentsCase {
    const char *word;
    std::vector<std::string> arguments;
};

TEST(ChooseCommand, RefusesArgumentsAFormWouldNotUse)
{
    // The all, date: and matching forms use their first word only, so "all 5" is refused as a
    // whole and neither word is acted on. The rows with an empty argument show that it counts as
    // an argument: count with "" is refused just as count with "5" is.
    const ExtraArgumentsCase cases[] = {
        {"list", {"extra"}},
        {"list", {"-m", "5"}},
        {"count", {"5"}},
        {"count", {""}},
        {"count", {"-"}},
        {"search", {"alert_type=worm", "alert_name=Worm/Netsky*"}},
        {"search", {"alert_type=worm", ""}},
        {"delete", {"all", "5"}},
        {"delete", {"ALL", "all"}},
        {"delete", {"all", "-"}},
        {"delete", {"date:2010-05-01", "5"}},
        {"delete", {"DATE:2010-05-01/2010-05-02", "date:2010-05-03"}},
        {"delete", {"date:today", "-"}},
        {"delete", {"matching", "5"}},
        {"export", {"matching", "matching"}},
        {"deliver", {"MATCHING", "-"}},
    };
    for (const ExtraArgumentsCase &c : cases) {
        std::vector<std::string> storage = c.arguments;
        std::vector<char *> arguments;
        std::string shown = c.word;
        for (std::string &argument : storage) {
            arguments.push_back(argument.data());
            shown += " '" + argument + "'";
        }
        arguments.push_back(nullptr);
        SCOPED_TRACE(shown);
        const ChosenCommand chosen = choose_command(c.word, arguments.data());
        EXPECT_EQ(chosen.choice, Choice::TOO_MANY_ARGUMENTS);
        EXPECT_EQ(chosen.form, nullptr);
    }
}

/* The ID lists of every command that takes them use all their arguments,
 * however many; '-' among them is an ID like any other. */
TEST(ChooseCommand, IdListsTakeAnyNumberOfArguments)
{
    for (const char *word : {"view", "delete", "reprocess", "deliver"}) {
        SCOPED_TRACE(word);
        // The leading 1 keeps this an ID list; a dash alone or, for delete, all alone would choose
        // another form.
        char *arguments[] = {const_cast<char *>("1"), const_cast<char *>("16358-mHMeQX"),
                             const_cast<char *>("-"), const_cast<char *>("all"), nullptr};
        const ChosenCommand chosen = choose_command(word, arguments);
        ASSERT_EQ(chosen.choice, Choice::FORM);
        EXPECT_EQ(chosen.form->argument, ArgumentForm::IDS);
    }
}

/* The form that the command word and its first argument choose. */
const CommandForm &form_for(const char *word, const char *first)
{
    // A null first leaves nothing before the end mark, which makes a command without arguments, as
    // list and count need.
    char *arguments[] = {const_cast<char *>(first), nullptr};
    const ChosenCommand chosen = choose_command(word, arguments);
    EXPECT_EQ(chosen.choice, Choice::FORM) << word << " " << (first ? first : "");
    // Requires words that choose a form, as a refused choice carries a null pointer here.
    return *chosen.form;
}

} // namespace

// ---- from a call's result to a message and an exit status --------------------

namespace {

// word and first choose the form through form_for, and result stands for what the form's call
// returned, so no call is made. to_stdout and inserts are compared only when message is not 0, as
// without a message there is nothing to place or fill in.
struct OutcomeCase {
    const char *name;
    const char *word;
    const char *first; // the first argument, which chooses the form
    int result;
    bool succeeded;
    bool to_stdout;
    unsigned message; // 0: nothing printed
    unsigned inserts;
    ExitStatus status;
};

class OutcomeOf : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(OutcomeOf, GivesMessageAndStatus)
{
    const OutcomeCase &c = GetParam();
    const Outcome outcome = outcome_of(form_for(c.word, c.first), c.result);
    EXPECT_EQ(outcome.succeeded, c.succeeded);
    EXPECT_EQ(outcome.report.message, c.message);
    if (c.message != 0) {
        EXPECT_EQ(outcome.to_stdout, c.to_stdout);
        EXPECT_EQ(outcome.report.inserts, c.inserts);
    }
    EXPECT_EQ(outcome.status, c.status);
}

// The inserts are bits joined by or: the failure messages for a single ID take both the ID and the
// text of the error.
constexpr unsigned ID_AND_TEXT = INSERT_SUBJECT | INSERT_ERROR_TEXT;

// The same number can end differently by form. Result 30 gives list a message and EXIT_OK, the
// only failed row that ends so; for view, a period and search it is an ordinary failure. Result 15
// has its own message 400041 with a period, but the general 400036 with an ID. A failed count
// prints nothing, so only its status shows it: -1 gives message 0 and EXIT_COMMAND. Message 0
// therefore does not mean success; succeeded has to be read for that.
const OutcomeCase outcome_cases[] = {
    {"list_ok", "list", nullptr, 0, true, true, 0, 0, EXIT_OK},
    {"list_empty_quarantine", "list", nullptr, 30, false, false, 400154, INSERT_NOTHING, EXIT_OK},
    {"list_failed", "list", nullptr, 9, false, false, 400164, INSERT_ERROR_TEXT, EXIT_COMMAND},
    {"list_failed_35", "list", nullptr, 35, false, false, 400164, INSERT_ERROR_TEXT, EXIT_COMMAND},
    {"count_ok", "count", nullptr, 0, true, true, 0, 0, EXIT_OK},
    {"count_fails_silently", "count", nullptr, -1, false, false, 0, 0, EXIT_COMMAND},
    {"delete_all_ok", "delete", "all", 0, true, true, 400038, INSERT_NOTHING, EXIT_OK},
    {"delete_all_failure_ends_with_70", "delete", "all", 28, false, false, 400039, INSERT_ERROR_TEXT,
     EXIT_COMMAND},
    {"delete_period_ok", "delete", "date:today", 0, true, true, 0, 0, EXIT_OK},
    {"delete_period_unparsed", "delete", "date:x", 15, false, false, 400041, INSERT_SUBJECT, EXIT_COMMAND},
    {"delete_period_failed_with_number", "delete", "date:today", 28, false, false, 400042,
     INSERT_SUBJECT | INSERT_RESULT_NUMBER, EXIT_COMMAND},
    {"delete_period_empty_is_no_special", "delete", "date:today", 30, false, false, 400042,
     INSERT_SUBJECT | INSERT_RESULT_NUMBER, EXIT_COMMAND},
    {"delete_id_ok", "delete", "5", 0, true, true, 400037, INSERT_SUBJECT, EXIT_OK},
    {"delete_id_failed", "delete", "5", 8, false, false, 400036, ID_AND_TEXT, EXIT_COMMAND},
    {"delete_id_unparsed_time_is_no_special", "delete", "5", 15, false, false, 400036, ID_AND_TEXT,
     EXIT_COMMAND},
    {"view_ok", "view", "5", 0, true, true, 0, 0, EXIT_OK},
    {"view_failed", "view", "5", 8, false, false, 400040, ID_AND_TEXT, EXIT_COMMAND},
    {"view_empty_is_no_special", "view", "5", 30, false, false, 400040, ID_AND_TEXT, EXIT_COMMAND},
    {"reprocess_ok", "reprocess", "5", 0, true, true, 0, 0, EXIT_OK},
    {"reprocess_failed", "reprocess", "5", 8, false, false, 400032, ID_AND_TEXT, EXIT_COMMAND},
    {"deliver_ok", "deliver", "5", 0, true, true, 400151, INSERT_SUBJECT, EXIT_OK},
    {"deliver_failed", "deliver", "5", 29, false, false, 400027, ID_AND_TEXT, EXIT_COMMAND},
    {"search_ok", "search", "a=b", 0, true, true, 0, 0, EXIT_OK},
    {"search_unknown_key", "search", "a=b", 35, false, false, 400024, INSERT_SEARCH_REASON, EXIT_COMMAND},
    {"search_empty_quarantine", "search", "a=b", 30, false, false, 400024, INSERT_SEARCH_REASON,
     EXIT_COMMAND},
};

INSTANTIATE_TEST_SUITE_P(Commands, OutcomeOf, ::testing::ValuesIn(outcome_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(SearchReason, UnknownKeyElseUnknownError)
{
    // Only 35 has a reason of its own; 34 and 30 share 400026 with the unknown codes, although
    // error_text has a text for each of them.
    const std::pair<int, unsigned> cases[] = {
        {35, 400025}, {9, 400026}, {34, 400026}, {30, 400026}, {-1, 400026}};
    for (const auto &[result, message] : cases)
        EXPECT_EQ(search_reason(result), message) << result;
}

TEST(CommandTable, EveryFormHasTheCallOfItsArguments)
{
    // The two pointers exclude each other: a form that works on single IDs has per_id, any other
    // has call. A new argument form that works ID by ID must be added to this condition, as it is
    // otherwise expected to have a call.
    for (const CommandForm &form : command_table()) {
        SCOPED_TRACE(form.name);
        if (form.argument == ArgumentForm::IDS || form.argument == ArgumentForm::ONE_ID ||
            form.argument == ArgumentForm::STANDARD_INPUT || form.argument == ArgumentForm::MATCHING) {
            EXPECT_NE(form.per_id, nullptr);
            EXPECT_EQ(form.call, nullptr);
        } else {
            EXPECT_NE(form.call, nullptr);
            EXPECT_EQ(form.per_id, nullptr);
        }
    }
}

/* Each ID read from standard input is handled as if it were an argument:
 * the same call, question and messages as the command's IDS form. Only
 * deliver, whose question standard input cannot answer, needs -f. */
TEST(CommandTable, StandardInputFormsActLikeTheirIdsForms)
{
    const std::pair<const char *, unsigned> cases[] = {
        {"view", 0}, {"delete", 0}, {"reprocess", 0}, {"deliver", 400184}};
    for (const auto &[word, needs_force] : cases) {
        SCOPED_TRACE(word);
        const CommandForm &from_input = form_for(word, "-");
        const CommandForm &ids = form_for(word, "5");
        // Makes sure that two different forms are compared; if both words chose the same form, the
        // comparisons below would hold by themselves.
        ASSERT_EQ(from_input.argument, ArgumentForm::STANDARD_INPUT);
        ASSERT_EQ(ids.argument, ArgumentForm::IDS);
        // The fields are compared between the two forms, not with literals, so a change to an IDS
        // form passes only when its STANDARD_INPUT form gets the same change.
        EXPECT_EQ(from_input.per_id, ids.per_id);
        EXPECT_EQ(from_input.confirmation, ids.confirmation);
        EXPECT_EQ(from_input.success.message, ids.success.message);
        EXPECT_EQ(from_input.success.inserts, ids.success.inserts);
        EXPECT_EQ(from_input.failure.message, ids.failure.message);
        EXPECT_EQ(from_input.failure.inserts, ids.failure.inserts);
        EXPECT_EQ(from_input.failure_status, ids.failure_status);
        EXPECT_EQ(from_input.needs_force, needs_force);
        EXPECT_EQ(ids.needs_force, 0u);
    }
}

/* The items of a selection are acted on as the IDs of the arguments are:
 * the same call and messages. No question is asked of a selection, so
 * deliver needs -f; export always writes a mailbox. */
TEST(CommandTable, MatchingFormsActLikeTheirIdsForms)
{
    // Two IDs are needed for export, whose single ID would choose ONE_ID and with it another
    // per_id; for the other commands one would do. The arrays are writable because choose_command
    // takes char pointers without const.
    char five[] = "5", six[] = "6";
    char *two_ids[] = {five, six, nullptr};
    const std::pair<const char *, unsigned> cases[] = {
        {"delete", 0}, {"reprocess", 0}, {"deliver", 400209}, {"export", 0}};
    for (const auto &[word, needs_force] : cases) {
        SCOPED_TRACE(word);
        const CommandForm &matching = form_for(word, "matching");
        const CommandForm &ids = *choose_command(word, two_ids).form;
        ASSERT_EQ(matching.argument, ArgumentForm::MATCHING);
        ASSERT_EQ(ids.argument, ArgumentForm::IDS);
        EXPECT_EQ(matching.per_id, ids.per_id);
        EXPECT_EQ(matching.success.message, ids.success.message);
        EXPECT_EQ(matching.failure.message, ids.failure.message);
        EXPECT_EQ(matching.failure.inserts, ids.failure.inserts);
        EXPECT_EQ(matching.changes.would, ids.changes.would);
        EXPECT_EQ(matching.changes.batch, ids.changes.batch);
        EXPECT_EQ(matching.keeps_going, ids.keeps_going);
        EXPECT_EQ(matching.refuses_terminal, ids.refuses_terminal);
        EXPECT_EQ(matching.needs_force, needs_force);
    }
}

/* Which forms the filter options choose the items of; any other refuses them. */
TEST(CommandTable, FilterOptionsSelectForListSearchCountAndMatching)
{
    // Selecting belongs to the form, not the command: delete is in both groups, true with matching
    // and false with all, a date, an ID or a dash. view has no true row, since matching is an ID
    // to it.
    const std::tuple<const char *, const char *, bool> cases[] = {
        {"list", nullptr, true},
        {"search", "alert_type=worm", true},
        {"count", nullptr, true},
        {"delete", "matching", true},
        {"reprocess", "matching", true},
        {"deliver", "matching", true},
        {"export", "matching", true},
        {"view", "5", false},
        {"view", "-", false},
        {"delete", "all", false},
        {"delete", "date:2010-05-01", false},
        {"delete", "5", false},
        {"delete", "-", false},
        {"reprocess", "5", false},
        {"deliver", "-", false},
        {"export", "5", false},
        {"export", "-", false},
    };
    // first is null in the rows without an argument, and a null char pointer must not be streamed.
    for (const auto &[word, first, selects] : cases)
        EXPECT_EQ(form_selects(form_for(word, first)), selects) << word << " " << (first ? first : "");
}

/* The refusals before the daemon is contacted: matching without a filter
 * option, a filter option with a form that does not select. Anything else
 * is left to the dispatcher (an unknown command, extra arguments). */
TEST(RefuseBeforeContact, MatchingNeedsFiltersAndFiltersNeedASelectingForm)
{
    // words leaves out the program name, which the loop puts in front. For a refused row the
    // status must be EXIT_USAGE and message the start of what goes to stderr; for the others
    // message is null and stderr has to stay empty.
    struct Case {
        bool filtered;
        std::vector<std::string> words; // after the options
        bool refused;
        const char *message; // the start of its first line
    };
    const char *const needs_filter = "'delete matching' acts on the items";
    const char *const does_not_select = "The filter options select the items";
    // Only the fit between filters and form is judged here, so a row that is not refused can still
    // fail later, as the unknown show does. The row without words stands for list, which selects,
    // so a filter is allowed with it.
    const Case cases[] = {
        {false, {"list"}, false, nullptr},
        {false, {"delete", "all"}, false, nullptr},
        {false, {"delete", "matching"}, true, needs_filter},
        {false, {"reprocess", "Matching"}, true, "'reprocess matching' acts on the items"},
        {true, {}, false, nullptr}, // list
        {true, {"count"}, false, nullptr},
        {true, {"search", "alert_type=worm"}, false, nullptr},
        {true, {"delete", "matching"}, false, nullptr},
        {true, {"deliver", "matching"}, false, nullptr}, // -f is checked by the dispatcher
        {true, {"view", "5"}, true, does_not_select},
        {true, {"delete", "all"}, true, does_not_select},
        {true, {"delete", "date:2010-05-01"}, true, does_not_select},
        {true, {"delete", "5", "6"}, true, does_not_select},
        {true, {"reprocess", "-"}, true, does_not_select},
        {true, {"export", "16358-mHMeQX"}, true, does_not_select},
        {true, {"show"}, false, nullptr},          // unknown: the dispatcher's 70
        {true, {"list", "extra"}, false, nullptr}, // too many: the dispatcher's 70
    };
    // The language is taken from the environment when the catalog is opened, so this comes first.
    // The catalog goes into client_state because refuse_before_contact is handed only the words
    // and has to find it there.
    setenv("LC_ALL", "C", 1);
    ASSERT_TRUE(qzmres_language_init(&client_state.catalog));
    for (const Case &c : cases) {
        // The words are laid out as main gets them, program name first and null last; the count
        // passed on is storage.size(), which leaves the null out. For "delete 5 6" that is 4.
        std::vector<std::string> storage = {"qzqmc-mgt"};
        storage.insert(storage.end(), c.words.begin(), c.words.end());
        std::vector<char *> argv;
        for (std::string &word : storage)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        // Starts each row without a filter, because client_state outlives a turn of the loop and a
        // filter added for one row would otherwise count in the next.
        client_state.selection = Selection{};
        if (c.filtered) {
            ASSERT_TRUE(client_state.selection.add(FilterKind::SENDER, "--sender", "*@example.com"));
        }
        // Points at the first word after the program name, as option parsing leaves it when there
        // are no options; the filter was added directly instead of being parsed.
        qz_optind = 1;
        ::testing::internal::CaptureStderr();
        const std::optional<ExitStatus> refused = refuse_before_contact(int(storage.size()), argv.data());
        const std::string err = ::testing::internal::GetCapturedStderr();
        SCOPED_TRACE(storage.size() > 1 ? storage[1] : "(list)");
        EXPECT_EQ(refused, c.refused ? std::optional<ExitStatus>(EXIT_USAGE) : std::nullopt);
        // A search by rfind from position 0 can match only at the start, so a result of 0 means
        // that stderr begins with message; the text after that is not compared.
        if (c.message)
            EXPECT_EQ(err.rfind(c.message, 0), 0u) << err;
        else
            EXPECT_EQ(err, "");
    }
    // Puts the shared state back, with the pointer nulled after the close so that no later test
    // uses a closed catalog.
    client_state.selection = Selection{};
    qzmres_close(client_state.catalog);
    client_state.catalog = nullptr;
}

/* export never writes to a terminal; IDs from standard input, whose number
 * is not known before the first e-mail goes out, always make a mailbox. */
TEST(CommandTable, ExportWritesOneEmailAsStoredAndMoreAsAMailbox)
{
    char five[] = "5", six[] = "6";
    char *two_ids[] = {five, six, nullptr};
    const CommandForm &one = form_for("export", "5");
    const CommandForm &from_input = form_for("export", "-");
    const CommandForm &several = *choose_command("export", two_ids).form;
    // All three forms share the terminal refusal and the failure message, and none asks a question
    // or needs -f, so among the fields checked here only the call differs.
    for (const CommandForm *form : {&one, &from_input, &several}) {
        EXPECT_EQ(form->refuses_terminal, 400205u);
        EXPECT_EQ(form->failure.message, 400222u); // "Failed to export ..."
        EXPECT_EQ(form->needs_force, 0u);
        EXPECT_EQ(form->confirmation, 0u);
    }
    // Even a single ID read from standard input goes through the mailbox call; only the form with
    // one ID as its argument has another.
    EXPECT_EQ(from_input.per_id, several.per_id);
    EXPECT_NE(one.per_id, several.per_id);
}

} // namespace
