/* The language support: which catalog the locale environment selects, which
 * file it is read from and which codeset the texts are converted into.
 * Each case runs in a forked child with its own environment, since the
 * locale is process-wide; the German locales come from LOCPATH. */
#include "catalog_builder.h"
#include "messages/qzmres.h"

#include <gtest/gtest.h>

#include <ostream>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Checks which catalog, codeset and text the language support arrives at for a given environment.
// Test cases write catalogs to a temporary file and hand run_in_child a set of variables and that
// file's path. The forked child applies them, loads the catalog, formats one message and sends
// what it saw through a pipe; the parent splits the report into an Outcome, which the tests
// compare. The first half uses small made-up catalogs, the part under QZ_TEST_REAL_CATALOGS the
// built ones.
extern char **environ;

namespace {

const uint32_t HIGHEST = 9;
const uint32_t ID = 5;

// A tag followed directly by its container, whose table holds the text under ID and leaves the
// other ids up to HIGHEST without a message.
Bytes catalog_block(const std::string &name, const char *text)
{
    Bytes block = tag_block(name);
    append(block, build_container(build_table(HIGHEST, {{ID, text}}), HIGHEST));
    return block;
}

const char ENGLISH_TEXT[] = "Deleted quarantine object <1>";
// Kept in UTF-8, so the expected texts in other codesets come about only by conversion.
const char GERMAN_TEXT[] = "Quarant\xC3\xA4ne-Objekt <1> gel\xC3\xB6scht";

Bytes both_catalogs()
{
    // Filler ahead of the first tag, so that neither catalog starts at offset 0 and both have to
    // be searched for.
    Bytes file(777, 0x7F);
    append(file, catalog_block("resource_en.qzr", ENGLISH_TEXT));
    append(file, catalog_block("resource_de.qzr", GERMAN_TEXT));
    return file;
}

Bytes english_only()
{
    return catalog_block("resource_en.qzr", ENGLISH_TEXT);
}

/* What the child saw. */
struct Outcome {
    bool loaded = false;
    std::string codeset;
    int result = 0;
    std::string text;
};

void write_all(int fd, const std::string &data)
{
    // A write may take only part of the data, so the loop goes on from what was accepted. On
    // failure it stops without a word, and the parent then receives a shorter report.
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

/* Clears the locale variables, applies the case's and runs the language
 * support in a child; message `id` is formatted with the argument 7. */
Outcome run_in_child(const std::vector<std::pair<const char *, const char *>> &env, const char *binary,
                     unsigned id = ID, unsigned arg = 7)
{
    int pipe_fds[2];
    EXPECT_EQ(pipe(pipe_fds), 0);
    pid_t child = fork();
    if (child == 0) {
        close(pipe_fds[0]);
        // The names are collected first and unset afterwards, because unsetenv changes the very
        // array that environ walks.
        std::vector<std::string> names;
        for (char **e = environ; *e != nullptr; ++e) {
            std::string entry = *e;
            // "LANG" as a prefix also catches LANGUAGE. LOCPATH matches neither prefix, so an
            // inherited one stays in force unless the case sets its own.
            if (entry.rfind("LC_", 0) == 0 || entry.rfind("LANG", 0) == 0)
                names.push_back(entry.substr(0, entry.find('=')));
        }
        for (const std::string &name : names)
            unsetenv(name.c_str());
        // A null binary removes the variable, while an empty string sets it to an empty path; the
        // tests use both.
        if (binary != nullptr)
            setenv("QZMRES_BINARY", binary, 1);
        else
            unsetenv("QZMRES_BINARY");
        // Runs after the clearing, so only the case's own locale variables are left.
        for (const auto &[name, value] : env)
            setenv(name, value, 1);

        QzmRes *catalog = nullptr;
        bool loaded = qzmres_language_init(&catalog);
        std::string report = loaded ? "1" : "0";
        if (loaded) {
            char *text = nullptr;
            int result = qzmres_format_v(catalog, id, 1, &text, 0, ARG_UINT, arg);
            // The report is "1", codeset, result and text, separated by zero bytes. The separators
            // are built as std::string(1, '\0') because a "\0" literal would be appended as an
            // empty string. A null codeset is sent as an empty field, and the text is sent only
            // with result 0.
            report += std::string(1, '\0') + (catalog->codeset ? catalog->codeset : "") +
                      std::string(1, '\0') + std::to_string(result) + std::string(1, '\0') +
                      (result == 0 && text ? text : "");
            qzmres_free(text);
            qzmres_close(catalog);
        }
        write_all(pipe_fds[1], report);
        close(pipe_fds[1]);
        // Leaves without running static destructors: a normal exit would run the child's copy of
        // NO_LOCALES and remove the folder that the parent's later cases still need.
        _exit(0);
    }
    // The parent's copy of the write end has to go, or the read loop below would never see the end
    // of the data.
    close(pipe_fds[1]);
    std::string report;
    char buffer[512];
    ssize_t n;
    // Reads to the end before waiting for the child; the other way round, a child blocked on a
    // full pipe and a waiting parent would hang.
    while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0)
        report.append(buffer, static_cast<size_t>(n));
    close(pipe_fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // A crash in the child fails the test here instead of passing for a catalog that did not load.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    Outcome out;
    std::vector<std::string> fields;
    size_t start = 0;
    // Cuts off at most three fields; whatever remains is the fourth. A report of "0" has no
    // separator, so the loop ends at once and "0" becomes the only field.
    for (int i = 0; i < 3; ++i) {
        size_t end = report.find('\0', start);
        if (end == std::string::npos)
            break;
        fields.push_back(report.substr(start, end - start));
        start = end + 1;
    }
    fields.push_back(report.substr(start));
    out.loaded = !fields.empty() && fields[0] == "1";
    // With fewer than four fields the defaults stay, and stoi is not given a missing result.
    if (out.loaded && fields.size() == 4) {
        out.codeset = fields[1];
        out.result = std::stoi(fields[2]);
        out.text = fields[3];
    }
    return out;
}

struct LanguageCase {
    const char *name;
    std::vector<std::pair<const char *, const char *>> env;
    // Null means that the codeset is not compared.
    const char *codeset;
    int result;
    std::string text;
};
// GoogleTest picks this up to show a failing parameter by name; without it the struct would be
// printed as raw bytes.
void PrintTo(const LanguageCase &c, std::ostream *os)
{
    *os << c.name;
}

const std::string ENGLISH_7 = "Deleted quarantine object 7";
const std::string GERMAN_7_UTF8 = "Quarant\xC3\xA4ne-Objekt 7 gel\xC3\xB6scht";
// The umlaut that takes two bytes in UTF-8 (C3 A4) is the single byte E4 here and "ae" in the
// ASCII text. A hex escape swallows every hex digit after it, so a text with a letter from a to f
// next would need the literal split.
const std::string GERMAN_7_LATIN1 = "Quarant\xE4ne-Objekt 7 gel\xF6scht";
const std::string GERMAN_7_ASCII = "Quarantaene-Objekt 7 geloescht";

/* An empty folder for LOCPATH: no locale can be found in it. Removed at exit. */
class EmptyFolder {
  public:
    EmptyFolder()
    {
        // A writable array, since mkdtemp replaces the X's in place. If it fails, path_ stays
        // empty and the destructor removes nothing.
        char pattern[] = "/tmp/qz-no-locales.XXXXXX";
        if (mkdtemp(pattern) != nullptr)
            path_ = pattern;
    }
    ~EmptyFolder()
    {
        if (!path_.empty())
            rmdir(path_.c_str());
    }
    // A copy would remove the folder when it is destroyed, while the original still hands out its
    // path.
    EmptyFolder(const EmptyFolder &) = delete;
    EmptyFolder &operator=(const EmptyFolder &) = delete;
    const char *path() const { return path_.c_str(); }

  private:
    std::string path_;
};
const EmptyFolder NO_LOCALES;
// Points into the string owned by NO_LOCALES, so it must be defined after that object.
const char *const EMPTY_LOCPATH = NO_LOCALES.path();

class LanguageChoice : public ::testing::TestWithParam<LanguageCase> {};

TEST_P(LanguageChoice, SelectsCatalogAndCodeset)
{
    const LanguageCase &c = GetParam();
    TempFile file(both_catalogs());
    Outcome out = run_in_child(c.env, file.path());
    // Stops here, because without a loaded catalog the other fields hold only their defaults.
    ASSERT_TRUE(out.loaded);
    if (c.codeset != nullptr) {
        EXPECT_EQ(out.codeset, c.codeset);
    }
    EXPECT_EQ(out.result, c.result);
    EXPECT_EQ(out.text, c.text);
}

// Together the cases pin down the rule for names: "de" counts as German when it ends there or is
// followed by "_", "@" or ".", so "de_CH" and "de@euro" match while "dex", "deutsch" and "DE_DE"
// do not. The case name becomes part of the test name, so it must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Environments, LanguageChoice,
    ::testing::Values(
        LanguageCase{"NothingSet", {}, "ASCII", QZMRES_OK, ENGLISH_7},
        LanguageCase{"GermanUtf8", {{"LANG", "de_DE.UTF-8"}}, "UTF-8", QZMRES_OK, GERMAN_7_UTF8},
        LanguageCase{
            "GermanLatin1", {{"LANG", "de_DE.ISO-8859-1"}}, "ISO-8859-1", QZMRES_OK, GERMAN_7_LATIN1},
        /* Not installed: the locale stays C, LANG still selects German, and the
         * umlauts, which ASCII cannot hold, are spelt out. */
        LanguageCase{"GermanNotInstalled", {{"LANG", "de_CH"}}, "ASCII", QZMRES_OK, GERMAN_7_ASCII},
        LanguageCase{"BareDe", {{"LANG", "de"}}, "ASCII", QZMRES_OK, GERMAN_7_ASCII},
        LanguageCase{"DeWithModifier", {{"LANG", "de@euro"}}, "ASCII", QZMRES_OK, GERMAN_7_ASCII},
        LanguageCase{"DeWithCodeset", {{"LANG", "de.UTF-8"}}, "ASCII", QZMRES_OK, GERMAN_7_ASCII},
        /* The usual case on a server: de_DE.UTF-8 asked for, no German locale installed. */
        LanguageCase{"GermanLocaleMissing",
                     {{"LANG", "de_DE.UTF-8"}, {"LOCPATH", EMPTY_LOCPATH}},
                     "ASCII",
                     QZMRES_OK,
                     GERMAN_7_ASCII},
        /* The C library may know "deutsch" as an alias of a German locale;
         * the name is what counts, and it selects English. */
        LanguageCase{"Deutsch", {{"LC_ALL", "deutsch"}}, nullptr, QZMRES_OK, ENGLISH_7},
        LanguageCase{"Dex", {{"LANG", "dex"}}, "ASCII", QZMRES_OK, ENGLISH_7},
        LanguageCase{"UpperCaseDE", {{"LANG", "DE_DE"}}, "ASCII", QZMRES_OK, ENGLISH_7},
        LanguageCase{"EmptyLang", {{"LANG", ""}}, "ASCII", QZMRES_OK, ENGLISH_7},
        LanguageCase{
            "LcAllOverridesLang", {{"LC_ALL", "C"}, {"LANG", "de_DE.UTF-8"}}, "ASCII", QZMRES_OK, ENGLISH_7},
        LanguageCase{
            "LcAllGerman", {{"LC_ALL", "de_DE.UTF-8"}, {"LANG", "C"}}, "UTF-8", QZMRES_OK, GERMAN_7_UTF8},
        /* Messages German, characters from LC_CTYPE (C): German texts without a codeset to hold them. */
        LanguageCase{"LcMessagesOnly", {{"LC_MESSAGES", "de_DE.UTF-8"}}, "ASCII", QZMRES_OK, GERMAN_7_ASCII},
        LanguageCase{"LcMessagesWithGermanCtype",
                     {{"LC_MESSAGES", "de_DE.UTF-8"}, {"LC_CTYPE", "de_DE.UTF-8"}},
                     "UTF-8",
                     QZMRES_OK,
                     GERMAN_7_UTF8},
        /* A German LC_MESSAGES that cannot be set is still read from the variable. */
        LanguageCase{
            "LcMessagesNotInstalled", {{"LC_MESSAGES", "de_AT"}}, "ASCII", QZMRES_OK, GERMAN_7_ASCII}),
    [](const ::testing::TestParamInfo<LanguageCase> &info) { return info.param.name; });

TEST(LanguageSupport, NoFallbackToTheOtherLanguage)
{
    TempFile english(english_only());
    EXPECT_FALSE(run_in_child({{"LANG", "de_DE.UTF-8"}}, english.path()).loaded);
    // Shows that the file itself is sound, so the failure above is due to the language alone.
    EXPECT_TRUE(run_in_child({{"LANG", "C"}}, english.path()).loaded);
}

TEST(LanguageSupport, CatalogFileWithoutCatalogsOrMissing)
{
    TempFile nothing(Bytes(5000, 0x42));
    EXPECT_FALSE(run_in_child({}, nothing.path()).loaded);
    EXPECT_FALSE(run_in_child({}, "/nonexistent/qzqmc-mgt").loaded);
    // The variable is set but empty, which is not the same as leaving it out with a null pointer.
    EXPECT_FALSE(run_in_child({}, "").loaded);
}

#ifdef QZ_TEST_REAL_CATALOGS
/* The real catalogs, as the build embeds them and writes them to a file. */
struct RealCase {
    const char *name;
    const char *lang;
    // True leaves QZMRES_BINARY unset; false points it at QZ_TEST_CATALOG_BIN.
    bool from_executable;
    unsigned id;
    int result;
    std::string text;
};
void PrintTo(const RealCase &c, std::ostream *os)
{
    *os << c.name;
}

class RealCatalogs : public ::testing::TestWithParam<RealCase> {};

TEST_P(RealCatalogs, LoadAndFormat)
{
    const RealCase &c = GetParam();
    Outcome out =
        run_in_child({{"LANG", c.lang}}, c.from_executable ? nullptr : QZ_TEST_CATALOG_BIN, c.id, 5);
    ASSERT_TRUE(out.loaded);
    EXPECT_EQ(out.result, c.result);
    // For a result other than 0 the child sends no text, so those cases expect an empty string.
    EXPECT_EQ(out.text, c.text);
}

// The ids probe the edges of the table as well: 400253 is one above the highest id, 400252, and
// 399999 lies just below the first message.
INSTANTIATE_TEST_SUITE_P(
    Catalogs, RealCatalogs,
    ::testing::Values(
        RealCase{"EnglishFromFile", "C", false, 400037, QZMRES_OK, "Deleted quarantine object 5"},
        RealCase{"EnglishFromExecutable", "C", true, 400037, QZMRES_OK, "Deleted quarantine object 5"},
        RealCase{"GermanUtf8FromExecutable", "de_DE.UTF-8", true, 400037, QZMRES_OK,
                 "Quarant\xC3\xA4ne-Objekt 5 gel\xC3\xB6scht"},
        RealCase{"GermanLatin1", "de_DE.ISO-8859-1", false, 400037, QZMRES_OK,
                 "Quarant\xE4ne-Objekt 5 gel\xF6scht"},
        RealCase{"GermanInAscii", "de_CH", false, 400037, QZMRES_OK, "Quarantaene-Objekt 5 geloescht"},
        RealCase{"GermanInAsciiWithoutUmlauts", "de_CH", false, 400024, QZMRES_OK,
                 "Suche fehlgeschlagen (5)"},
        RealCase{"NoMessageInTheGap", "de_DE.UTF-8", false, 400085, QZMRES_ERR_NO_MESSAGE, ""},
        RealCase{"AboveTheHighestId", "C", false, 400253, QZMRES_ERR_NO_MESSAGE, ""},
        RealCase{"BelowTheFirstId", "C", false, 399999, QZMRES_ERR_NO_MESSAGE, ""}),
    [](const ::testing::TestParamInfo<RealCase> &info) { return info.param.name; });

TEST(RealCatalogFiles, BareContainersAndTheTwoArgumentMessage)
{
    for (const char *path :
         {QZ_TEST_CATALOG_DIR "/resource_en.qzr", QZ_TEST_CATALOG_DIR "/resource_de.qzr"}) {
        QzmRes *catalog = nullptr;
        ASSERT_EQ(qzmres_open_file(path, &catalog), QZMRES_OK) << path;
        EXPECT_EQ(catalog->highest_id, 400252u);
        // Ids 0 to 400252 make 400253 slots of 16 bytes, 6404048 bytes in all; the table must be
        // larger because the texts need room too.
        EXPECT_GT(catalog->table_size, 400253u * 16);
        EXPECT_EQ(qzmres_close(catalog), QZMRES_OK);
    }
    QzmRes *english = nullptr;
    ASSERT_EQ(qzmres_open_embedded("resource_en.qzr", QZ_TEST_CATALOG_BIN, &english, nullptr), QZMRES_OK);
    char *text = nullptr;
    // The message has two placeholders but gets one argument: the call warns, yet still delivers a
    // text with nothing between the parentheses, which has to be freed as after a success.
    EXPECT_EQ(qzmres_format_v(english, 400002, 1, &text, 0, ARG_STRING, "/srv/q"), QZMRES_WARN_ARG_COUNT);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "Failed to change to the working directory '/srv/q' ()");
    qzmres_free(text);
    qzmres_close(english);
}
#endif

} // namespace
