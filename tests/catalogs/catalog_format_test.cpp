/* The real catalogs through the program's loader and formatter: every
 * message in both languages, with its arguments filled in, reads exactly
 * as expected; ids without a message are refused. */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "messages/arglist.h"
#include "messages/qzmres.h"
#include "tests/catalogs/catalog_reader.h"
#include "tests/catalogs/expected_catalog.h"

namespace {

const std::string kCatalogDir = QZ_CATALOG_DIR;

struct CatalogCloser {
    void operator()(QzmRes *catalog) const { qzmres_close(catalog); }
};
using CatalogHandle = std::unique_ptr<QzmRes, CatalogCloser>;

struct ListDestroyer {
    void operator()(ArgList *list) const { arglist_destroy(list); }
};
using ArgListHandle = std::unique_ptr<ArgList, ListDestroyer>;

/* The catalog of language as the executable's start-up finds it: behind its
 * tag in the image of both catalogs. Stored bytes, no conversion. */
CatalogHandle open_embedded(const std::string &language)
{
    QzmRes *catalog = nullptr;
    const std::string name = "resource_" + language + ".qzr";
    const std::string image = kCatalogDir + "/qz_catalogs.bin";
    EXPECT_EQ(qzmres_open_embedded(name.c_str(), image.c_str(), &catalog, nullptr), QZMRES_OK);
    return CatalogHandle(catalog);
}

struct Formatted {
    int result;
    std::string text;
};

Formatted format(const QzmRes *catalog, unsigned id, const std::vector<std::string> &args)
{
    ArgListHandle list(arglist_new());
    for (const std::string &arg : args)
        arglist_add_string(list.get(), arg.c_str());
    char *text = nullptr;
    Formatted out;
    out.result = qzmres_format(catalog, id, &text, 0, list.get());
    if (out.result == QZMRES_OK || out.result == QZMRES_WARN_ARG_COUNT)
        out.text = text;
    qzmres_free(text);
    return out;
}

/* Distinct argument texts, one per insertion point, that no catalog text contains. */
std::vector<std::string> arguments_for(int inserts)
{
    const std::vector<std::string> all = {
        "[first argument]", "[#2]", "[third: 3]", "[#4]", "[#5]", "[#6]", "[#7]", "[#8]"};
    return std::vector<std::string>(all.begin(), all.begin() + inserts);
}

class CatalogTexts : public ::testing::TestWithParam<std::string> {};

TEST_P(CatalogTexts, EveryMessageFormatsToItsExpectedText)
{
    const CatalogHandle catalog = open_embedded(GetParam());
    ASSERT_NE(catalog, nullptr);
    int client_messages = 0;
    for (const ExpectedMessage &m : kExpectedMessages) {
        SCOPED_TRACE("message " + std::to_string(m.id));
        const char *expected = GetParam() == "de" ? m.de : m.en;
        const std::vector<std::string> args = arguments_for(m.inserts);
        const Formatted got = format(catalog.get(), m.id, args);
        EXPECT_EQ(got.result, QZMRES_OK);
        EXPECT_EQ(got.text, fill_in(expected, args));
        client_messages += m.client ? 1 : 0;
    }
    EXPECT_EQ(client_messages, 136);
}

TEST_P(CatalogTexts, IdsWithoutMessageAreRefused)
{
    const CatalogHandle catalog = open_embedded(GetParam());
    ASSERT_NE(catalog, nullptr);
    std::vector<unsigned> ids = {0, 399999, kHighestId + 1, 500000};
    for (unsigned id = 400085; id <= 400149; ++id)
        ids.push_back(id);
    for (unsigned id = 400194; id <= 400199; ++id) /* the former audit texts */
        ids.push_back(id);
    for (unsigned id : ids)
        EXPECT_EQ(format(catalog.get(), id, {}).result, QZMRES_ERR_NO_MESSAGE) << id;
}

/* The bare containers load on their own and carry the same texts. */
TEST_P(CatalogTexts, BareContainerMatchesEmbeddedOne)
{
    QzmRes *bare = nullptr;
    const std::string path = kCatalogDir + "/resource_" + GetParam() + ".qzr";
    ASSERT_EQ(qzmres_open_file(path.c_str(), &bare), QZMRES_OK);
    const CatalogHandle bare_catalog(bare);
    const CatalogHandle embedded = open_embedded(GetParam());
    ASSERT_NE(embedded, nullptr);
    EXPECT_EQ(bare->highest_id, kHighestId);
    ASSERT_EQ(bare->table_size, embedded->table_size);
    EXPECT_EQ(memcmp(bare->table, embedded->table, bare->table_size), 0);
}

/* The loader leaves the empty slots unwritten: the table it hands over is
 * still byte for byte what zlib inflates from the same blob. */
TEST_P(CatalogTexts, LoadedTableIsZlibsFullDecode)
{
    const std::vector<uint8_t> container = read_whole_file(kCatalogDir + "/resource_" + GetParam() + ".qzr");
    ContainerHeader header;
    ASSERT_TRUE(read_header(container, header));
    const std::vector<uint8_t> full = inflate_blob(container, header.blob1_offset, header.blob1_compressed);
    ASSERT_EQ(full.size(), header.blob1_size);
    const CatalogHandle embedded = open_embedded(GetParam());
    ASSERT_NE(embedded, nullptr);
    ASSERT_EQ(embedded->table_size, full.size());
    EXPECT_EQ(memcmp(embedded->table, full.data(), full.size()), 0);
}

INSTANTIATE_TEST_SUITE_P(Languages, CatalogTexts, ::testing::Values("en", "de"));

/* A German locale with ISO-8859-1 gets its umlauts as single bytes. */
TEST(GermanCatalog, ConvertsToIsoLatin1WhenAskedTo)
{
    QzmRes *catalog = nullptr;
    const std::string image = kCatalogDir + "/qz_catalogs.bin";
    ASSERT_EQ(qzmres_open_embedded("resource_de.qzr", image.c_str(), &catalog, "ISO-8859-1"), QZMRES_OK);
    const CatalogHandle handle(catalog);
    const Formatted got = format(catalog, 400150, {"-5"});
    EXPECT_EQ(got.result, QZMRES_OK);
    EXPECT_EQ(got.text, "Erstellen der Best\xe4tigungs-Meldung fehlgeschlagen (Interner Fehler: -5)");
}

} // namespace
