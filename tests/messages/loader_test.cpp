/* The catalog loader: finding a catalog's tag in a file through the sliding
 * window, reading and inflating the container, result codes for missing and
 * damaged files, and the release of a handle. */
#include "catalog_builder.h"
#include "messages/qzmres.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

struct CatalogCloser {
    void operator()(QzmRes *catalog) const { qzmres_close(catalog); }
};
using Catalog = std::unique_ptr<QzmRes, CatalogCloser>;

const uint32_t HIGHEST = 9;
const uint32_t ID = 4;
const std::string EN = "resource_en.qzr";
const std::string DE = "resource_de.qzr";

Bytes container_with(const char *text)
{
    return build_container(build_table(HIGHEST, {{ID, text}}), HIGHEST);
}

Bytes english() { return container_with("english <1>"); }
Bytes german() { return container_with("deutsch <1>"); }

/* The text of message ID in a loaded catalog. */
std::string text_of(QzmRes *catalog)
{
    char *text = nullptr;
    int result = qzmres_format_v(catalog, ID, 1, &text, 0, ARG_INT, 7);
    std::string out = result == QZMRES_OK && text != nullptr ? text : "<result " + std::to_string(result) + ">";
    qzmres_free(text);
    return out;
}

struct Opened {
    int result;
    Catalog catalog;
};

Opened open_embedded(const char *name, const Bytes &contents, const char *codeset = "UTF-8")
{
    TempFile file(contents);
    QzmRes *catalog = nullptr;
    int result = qzmres_open_embedded(name, file.path(), &catalog, codeset);
    if (result != QZMRES_OK) {
        EXPECT_EQ(catalog, nullptr);
    }
    return {result, Catalog(catalog)};
}

/* Both tagged catalogs after `padding` bytes of other data. */
Bytes tagged_file(size_t padding, uint8_t fill = 0x5A)
{
    Bytes file(padding, fill);
    append(file, tag_block(EN));
    append(file, english());
    append(file, tag_block(DE));
    append(file, german());
    return file;
}

TEST(Loader, BareContainerLoadsWithUtf8)
{
    TempFile file(english());
    QzmRes *raw = nullptr;
    ASSERT_EQ(qzmres_open_file(file.path(), &raw), QZMRES_OK);
    Catalog catalog(raw);
    EXPECT_EQ(catalog->kind, static_cast<uint32_t>(QZMRES_KIND_TABLE));
    EXPECT_EQ(catalog->highest_id, HIGHEST);
    EXPECT_EQ(catalog->table_size, build_table(HIGHEST, {{ID, "english <1>"}}).size());
    EXPECT_STREQ(catalog->codeset, "UTF-8");
    EXPECT_EQ(text_of(catalog.get()), "english 7");
}

TEST(Loader, FindsEachCatalogByItsTagAndCopiesTheCodeset)
{
    Bytes file = tagged_file(100);
    Opened en = open_embedded("resource_en.qzr", file, "ISO-8859-1");
    ASSERT_EQ(en.result, QZMRES_OK);
    EXPECT_EQ(text_of(en.catalog.get()), "english 7");
    EXPECT_STREQ(en.catalog->codeset, "ISO-8859-1");

    /* Only the last path component of the name is searched for. */
    Opened de = open_embedded("/usr/share/somewhere/resource_de.qzr", file, nullptr);
    ASSERT_EQ(de.result, QZMRES_OK);
    EXPECT_EQ(text_of(de.catalog.get()), "deutsch 7");
    EXPECT_EQ(de.catalog->codeset, nullptr);
}

/* Where the tag starts in the file decides which window finds it. */
class TagPosition : public ::testing::TestWithParam<size_t> {};

TEST_P(TagPosition, IsFoundInWhicheverWindowHoldsIt)
{
    Opened de = open_embedded(DE.c_str(), tagged_file(GetParam()));
    ASSERT_EQ(de.result, QZMRES_OK) << "padding " << GetParam();
    EXPECT_EQ(text_of(de.catalog.get()), "deutsch 7");
}

/* Window starts are 0, 3072, 6144, ...; each scans 3072 start positions. */
INSTANTIATE_TEST_SUITE_P(Offsets, TagPosition,
                         ::testing::Values(0, 1, 3000, 3071, 3072, 3073, 4000, 4095, 4096, 6143, 6144, 6145,
                                           100000, 1 << 20),
                         [](const ::testing::TestParamInfo<size_t> &info) {
                             return "Padding" + std::to_string(info.param);
                         });

TEST(Loader, TagInTheLastBytesOfAFileEndingOnAWindowBoundary)
{
    /* The file ends exactly where the second window's read ends, so the
     * read after it returns nothing, and the catalog lies in the part that
     * only such a further window scans. */
    Bytes block = tag_block(EN);
    append(block, english());
    ASSERT_LT(block.size(), 1024u);
    const size_t file_size = 4096 + 3072;
    Bytes file(file_size - block.size(), 0x11);
    append(file, block);
    ASSERT_EQ(file.size(), file_size);
    Opened en = open_embedded(EN.c_str(), file);
    ASSERT_EQ(en.result, QZMRES_OK);
    EXPECT_EQ(text_of(en.catalog.get()), "english 7");
}

TEST(Loader, ContainerMayStandUpToSixtyFourBytesAfterTheName)
{
    for (size_t gap : {0u, 12u, 63u - 12u}) { /* tag_block already pads the name with 12 zero bytes */
        Bytes file = tag_block(EN);
        file.resize(file.size() + gap, 0);
        append(file, english());
        Opened en = open_embedded(EN.c_str(), file);
        EXPECT_EQ(en.result, QZMRES_OK) << "gap " << gap;
    }
    Bytes far = tag_block(EN);
    far.resize(far.size() + 64 - 12 + 1, 0);
    append(far, english());
    EXPECT_EQ(open_embedded(EN.c_str(), far).result, QZMRES_ERR_LOAD);
}

TEST(Loader, TagsThatDoNotMatchArePassedOver)
{
    /* A longer name, and a tag with no container in reach, come first. */
    Bytes file = tag_block("resource_en.qzr.old");
    append(file, container_with("old <1>"));
    Bytes lonely = tag_block(EN);
    lonely.resize(lonely.size() + 200, 0x20);
    append(file, lonely);
    Bytes other_language = tag_block(DE);
    append(other_language, german());
    append(file, other_language);
    EXPECT_EQ(open_embedded(EN.c_str(), file).result, QZMRES_ERR_LOAD);

    append(file, tag_block(EN));
    append(file, english());
    Opened en = open_embedded(EN.c_str(), file);
    ASSERT_EQ(en.result, QZMRES_OK);
    EXPECT_EQ(text_of(en.catalog.get()), "english 7");
}

TEST(Loader, OnlyTheOtherLanguageIsPresent)
{
    Bytes file = tag_block(EN);
    append(file, english());
    EXPECT_EQ(open_embedded(DE.c_str(), file).result, QZMRES_ERR_LOAD);
}

TEST(Loader, EmptyNameReadsTheContainerAtOffsetZero)
{
    EXPECT_EQ(open_embedded("", english()).result, QZMRES_OK);
    EXPECT_EQ(open_embedded(nullptr, english()).result, QZMRES_OK);
    EXPECT_EQ(open_embedded("", tagged_file(0)).result, QZMRES_ERR_LOAD);
}

TEST(Loader, FilesThatCannotBeOpened)
{
    QzmRes *catalog = nullptr;
    EXPECT_EQ(qzmres_open_embedded(EN.c_str(), nullptr, &catalog, "UTF-8"), QZMRES_ERR_OPEN);
    EXPECT_EQ(qzmres_open_embedded(EN.c_str(), "/nonexistent/dir/file", &catalog, "UTF-8"), QZMRES_ERR_OPEN);
    EXPECT_EQ(qzmres_open_file("/nonexistent/dir/file", &catalog), QZMRES_ERR_OPEN);
    EXPECT_EQ(qzmres_open_file(nullptr, &catalog), QZMRES_ERR_OPEN);
    EXPECT_EQ(catalog, nullptr);
}

/* Damage done to a bare container. */
struct DamageCase {
    const char *name;
    void (*damage)(Bytes &container);
};
void PrintTo(const DamageCase &c, std::ostream *os) { *os << c.name; }

class DamagedContainer : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedContainer, FailsToLoad)
{
    Bytes container = english();
    GetParam().damage(container);
    EXPECT_EQ(open_embedded("", container).result, QZMRES_ERR_LOAD);
}

INSTANTIATE_TEST_SUITE_P(
    Damage, DamagedContainer,
    ::testing::Values(
        DamageCase{"EmptyFile", [](Bytes &c) { c.clear(); }},
        DamageCase{"ShortHeader", [](Bytes &c) { c.resize(35); }},
        DamageCase{"WrongMagic", [](Bytes &c) { c[0] = 'X'; }},
        DamageCase{"BlobOffsetZero", [](Bytes &c) { put_u32(c, 12, 0); }},
        DamageCase{"BlobOffsetPastTheEnd", [](Bytes &c) { put_u32(c, 12, 0xFFFFFF00u); }},
        DamageCase{"CompressedSizePastTheEnd", [](Bytes &c) { put_u32(c, 16, get_u32(c, 16) * 3); }},
        DamageCase{"CompressedSizeHuge", [](Bytes &c) { put_u32(c, 16, 0xFFFFFFFFu); }},
        DamageCase{"TruncatedBlob", [](Bytes &c) { c.resize(36 + get_u32(c, 16) / 2); }},
        DamageCase{"InflatedSizeOneMore", [](Bytes &c) { put_u32(c, 20, get_u32(c, 20) + 1); }},
        DamageCase{"InflatedSizeOneLess", [](Bytes &c) { put_u32(c, 20, get_u32(c, 20) - 1); }},
        DamageCase{"InflatedSizeHuge", [](Bytes &c) { put_u32(c, 20, 0xFFFFFFFFu); }},
        DamageCase{"CorruptStream", [](Bytes &c) { c[36 + 10] ^= 0xFF; }},
        DamageCase{"CorruptChecksum", [](Bytes &c) { c[36 + get_u32(c, 16) - 1] ^= 0x01; }}),
    [](const ::testing::TestParamInfo<DamageCase> &info) { return info.param.name; });

TEST(Loader, CompressedSizeShorterThanTheStreamFails)
{
    Bytes container = english();
    put_u32(container, 16, get_u32(container, 16) - 4);
    EXPECT_EQ(open_embedded("", container).result, QZMRES_ERR_LOAD);
}

TEST(Loader, OnlyBlobOneIsRead)
{
    /* Blob 2's fields may say anything. */
    Bytes container = english();
    put_u32(container, 24, 0);
    put_u32(container, 28, 0xFFFFFFFFu);
    put_u32(container, 32, 1);
    container.resize(36 + get_u32(container, 16));
    EXPECT_EQ(open_embedded("", container).result, QZMRES_OK);
}

TEST(Close, RefusesWhatIsNotALoadedCatalog)
{
    EXPECT_EQ(qzmres_close(nullptr), QZMRES_ERR_HANDLE);
    QzmRes wrong_kind{2, reinterpret_cast<uint8_t *>(1), 0, nullptr, 0};
    EXPECT_EQ(qzmres_close(&wrong_kind), QZMRES_ERR_HANDLE);
    QzmRes no_table{QZMRES_KIND_TABLE, nullptr, 0, nullptr, 0};
    EXPECT_EQ(qzmres_close(&no_table), QZMRES_ERR_HANDLE);

    TempFile file(english());
    QzmRes *catalog = nullptr;
    ASSERT_EQ(qzmres_open_file(file.path(), &catalog), QZMRES_OK);
    EXPECT_EQ(qzmres_close(catalog), QZMRES_OK); /* the sanitizer build reports anything left */
}

TEST(Loader, MissingOutSlotIsRefused)
{
    TempFile file(english());
    EXPECT_EQ(qzmres_open_embedded("", file.path(), nullptr, "UTF-8"), QZMRES_ERR_GENERAL);
}

} // namespace
