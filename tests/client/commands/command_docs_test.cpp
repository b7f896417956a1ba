// The command table against what documents it: the help text in English and
// German, both manual pages and the bash completion. Each must name every
// command with each of its argument forms and no command the table lacks,
// so that the table and its documentation cannot drift apart.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "client/commands/commands.h"
#include "messages/qzmres.h"

/* Argument forms by name in the messages of failed tests. */
void PrintTo(ArgumentForm form, std::ostream *out)
{
    static const char *const NAMES[] = {"NOTHING",        "SEARCH_TEXT", "IDS",    "ONE_ID",
                                        "STANDARD_INPUT", "ALL",         "PERIOD", "MATCHING"};
    *out << NAMES[static_cast<int>(form)];
}

namespace {

/* A command name with one of its argument forms. */
using Form = std::pair<std::string, ArgumentForm>;
using Forms = std::set<Form>;

constexpr unsigned USAGE_MESSAGE = 400033;         // options and the first commands
constexpr unsigned USAGE_MORE_MESSAGE = 400034;    // reprocess and deliver
constexpr unsigned USAGE_INSPECT_MESSAGE = 400230; // inspect and export --part

std::string read_source(const std::string &relative)
{
    std::ifstream in(std::string(QZ_SOURCE_DIR) + "/" + relative);
    EXPECT_TRUE(in) << relative;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

Forms table_forms()
{
    Forms forms;
    for (const CommandForm &form : command_table())
        forms.insert({form.name, form.argument});
    return forms;
}

/* The argument form that a synopsis after the command name describes, such
 * as "", "all", "date:<date>", "ID", "ID [ID ...]", "-", "matching" or "key=value". */
std::optional<ArgumentForm> form_of_synopsis(std::string synopsis)
{
    synopsis.erase(0, synopsis.find_first_not_of(' '));
    if (synopsis.empty())
        return ArgumentForm::NOTHING;
    if (synopsis == "all")
        return ArgumentForm::ALL;
    if (synopsis == "-")
        return ArgumentForm::STANDARD_INPUT;
    if (synopsis == "matching")
        return ArgumentForm::MATCHING;
    if (synopsis.starts_with("date:"))
        return ArgumentForm::PERIOD;
    if (synopsis == "ID")
        return ArgumentForm::ONE_ID;
    if (synopsis.starts_with("ID"))
        return ArgumentForm::IDS;
    if (synopsis.find('=') != std::string::npos)
        return ArgumentForm::SEARCH_TEXT;
    return std::nullopt;
}

/* Adds the command of a synopsis line ("name synopsis") to forms. */
void add_synopsis(Forms &forms, const std::string &name, const std::string &synopsis)
{
    const std::optional<ArgumentForm> form = form_of_synopsis(synopsis);
    EXPECT_TRUE(form) << "no argument form in '" << name << synopsis << "'";
    if (form)
        forms.insert({name, *form});
}

// ---- the help text ----------------------------------------------------------

std::string formatted(const QzmRes *catalog, unsigned id, const ArgList *args)
{
    char *text = nullptr;
    EXPECT_EQ(qzmres_format(catalog, id, &text, 0, args), QZMRES_OK) << id;
    std::string result = text ? text : "";
    qzmres_free(text);
    return result;
}

/* The help text as the client prints it with the catalog of one language. */
std::string help_text(const char *catalog_name)
{
    QzmRes *catalog = nullptr;
    EXPECT_EQ(qzmres_open_embedded(catalog_name, "/proc/self/exe", &catalog, "UTF-8"), QZMRES_OK);
    if (!catalog)
        return "";
    ArgList *args = arglist_new();
    arglist_add_string(args, "qzqmc-mgt");
    arglist_add_string(args, "");
    std::string text = formatted(catalog, USAGE_MESSAGE, args) + "\n" +
                       formatted(catalog, USAGE_MORE_MESSAGE, nullptr) + "\n" +
                       formatted(catalog, USAGE_INSPECT_MESSAGE, nullptr);
    arglist_destroy(args);
    qzmres_close(catalog);
    return text;
}

/* A command line of the help text: two blanks, the name, the synopsis in
 * words parted by single blanks, then at least two blanks and its description. */
Forms help_forms(const char *catalog_name)
{
    static const std::regex COMMAND_LINE("^  ([a-z]+)((?: [^ \t]+)*)(?:[ \t]{2,}.*)?$");
    Forms forms;
    for (const std::string &line : lines_of(help_text(catalog_name))) {
        std::smatch match;
        if (std::regex_match(line, match, COMMAND_LINE))
            add_synopsis(forms, match[1], match[2]);
    }
    return forms;
}

// ---- the manual pages -------------------------------------------------------

/* The words of a macro line; a quoted argument is one word. */
std::vector<std::string> macro_arguments(const std::string &text)
{
    std::vector<std::string> words;
    size_t at = 0;
    while ((at = text.find_first_not_of(' ', at)) != std::string::npos) {
        if (text[at] == '"') {
            const size_t end = text.find('"', at + 1);
            words.push_back(text.substr(at + 1, end - at - 1));
            at = end == std::string::npos ? end : end + 1;
        } else {
            const size_t end = text.find(' ', at);
            words.push_back(text.substr(at, end - at));
            at = end;
        }
        if (at == std::string::npos)
            break;
    }
    return words;
}

/* The text a font macro line shows: .B and .I part their words by blanks,
 * the alternating ones (.BI, .BR, ...) join them; font changes are dropped. */
std::string shown_text(const std::string &line)
{
    const size_t blank = line.find(' ');
    const std::string macro = line.substr(1, blank - 1);
    const std::string separator = macro.size() == 1 ? " " : "";
    std::string shown;
    for (const std::string &word : macro_arguments(blank == std::string::npos ? "" : line.substr(blank))) {
        if (!shown.empty())
            shown += separator;
        shown += word;
    }
    shown = std::regex_replace(shown, std::regex(R"(\\f[BIRP])"), "");
    return std::regex_replace(shown, std::regex(R"(\\-)"), "-");
}

/* The tags of the outer list of the commands section (lists nested in .RS
 * and .RE, such as the search keys, are left out). */
Forms man_page_forms(const std::string &relative, const std::string &heading)
{
    const std::vector<std::string> lines = lines_of(read_source(relative));
    Forms forms;
    bool inside = false;
    int depth = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string &line = lines[i];
        if (line.starts_with(".SH ")) {
            inside = line == ".SH " + heading;
            continue;
        }
        if (!inside)
            continue;
        if (line.starts_with(".RS"))
            ++depth;
        else if (line.starts_with(".RE"))
            --depth;
        else if (line == ".TP" && depth == 0 && i + 1 < lines.size()) {
            const std::string tag = shown_text(lines[i + 1]);
            const size_t blank = tag.find(' ');
            add_synopsis(forms, tag.substr(0, blank), blank == std::string::npos ? "" : tag.substr(blank));
        }
    }
    return forms;
}

// ---- the documents against the table ----------------------------------------

struct Document {
    const char *name;
    Forms (*forms)();
};

const Document documents[] = {
    {"help_english", [] { return help_forms("resource_en.qzr"); }},
    {"help_german", [] { return help_forms("resource_de.qzr"); }},
    {"man_page_english", [] { return man_page_forms("client/man/qzqmc-mgt.1", "COMMANDS"); }},
    {"man_page_german", [] { return man_page_forms("client/man/de/qzqmc-mgt.1", "BEFEHLE"); }},
};

void PrintTo(const Document &document, std::ostream *out)
{
    *out << document.name;
}

class CommandDocument : public ::testing::TestWithParam<Document> {};

TEST_P(CommandDocument, NamesEveryFormOfTheTableAndNoOther)
{
    EXPECT_EQ(GetParam().forms(), table_forms());
}

INSTANTIATE_TEST_SUITE_P(CommandTable, CommandDocument, ::testing::ValuesIn(documents),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- the bash completion ----------------------------------------------------

/* The completion offers the command names, and fixed words as the first
 * argument of some commands: all, date:, matching and the search keys (key=). */
struct Completion {
    std::set<std::string> commands;
    Forms fixed_words;
};

Completion read_completion()
{
    const std::string script = read_source("client/completion/qzqmc-mgt");
    Completion completion;
    std::smatch match;
    if (std::regex_search(script, match, std::regex(R"(local -a commands=\(([^)]*)\))"))) {
        std::istringstream words(match[1].str());
        for (std::string word; words >> word;)
            completion.commands.insert(word);
    }
    /* The branches of the case over the command word, each with its replies. */
    const size_t begin = script.find("case ${_qzqmc_mgt_words[cmdpos]} in");
    const size_t end = script.find("esac", begin);
    EXPECT_NE(begin, std::string::npos);
    static const std::regex BRANCH(R"(^\s+([a-z]+)\)\s*$)");
    static const std::regex REPLY(R"re(_qzqmc_mgt_reply "\$cur" (.*)$)re");
    std::string branch;
    for (const std::string &line : lines_of(script.substr(begin, end - begin))) {
        if (std::regex_match(line, match, BRANCH)) {
            branch = match[1];
        } else if (std::regex_search(line, match, REPLY)) {
            std::istringstream words(match[1].str());
            for (std::string word; words >> word;) {
                if (word.find_first_of("$\"") != std::string::npos)
                    continue; // generated from a variable, not a fixed word
                if (word == "all")
                    completion.fixed_words.insert({branch, ArgumentForm::ALL});
                else if (word == "date:")
                    completion.fixed_words.insert({branch, ArgumentForm::PERIOD});
                else if (word == "matching")
                    completion.fixed_words.insert({branch, ArgumentForm::MATCHING});
                else if (word.ends_with("="))
                    completion.fixed_words.insert({branch, ArgumentForm::SEARCH_TEXT});
                else
                    ADD_FAILURE() << "unexpected fixed word '" << word << "' of " << branch;
            }
        }
    }
    return completion;
}

TEST(CommandTable, CompletionOffersEveryCommandAndItsFixedWords)
{
    std::set<std::string> names;
    Forms fixed_words;
    for (const CommandForm &form : command_table()) {
        names.insert(form.name);
        if (form.argument == ArgumentForm::ALL || form.argument == ArgumentForm::PERIOD ||
            form.argument == ArgumentForm::SEARCH_TEXT || form.argument == ArgumentForm::MATCHING)
            fixed_words.insert({form.name, form.argument});
    }
    const Completion completion = read_completion();
    EXPECT_EQ(completion.commands, names);
    EXPECT_EQ(completion.fixed_words, fixed_words);
}

} // namespace
