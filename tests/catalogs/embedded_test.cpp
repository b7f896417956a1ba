/* The catalogs as the build puts them into the program: the tag blocks with
 * their containers in the executable qzqmc-mgt (English first), and the
 * table of embedded catalogs. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "messages/embedded_catalogs.h"
#include "tests/catalogs/catalog_reader.h"

namespace {

const std::string kCatalogDir = QZ_CATALOG_DIR;

std::vector<uint8_t> tag_block(const std::string &name)
{
    std::vector<uint8_t> block(32, 0);
    memcpy(block.data(), "QZR:", 4);
    memcpy(block.data() + 4, name.data(), name.size());
    return block;
}

/* Every position of needle in haystack. */
std::vector<size_t> find_all(const std::vector<uint8_t> &haystack, const std::vector<uint8_t> &needle)
{
    std::vector<size_t> found;
    auto from = haystack.begin();
    for (;;) {
        from = std::search(from, haystack.end(), needle.begin(), needle.end());
        if (from == haystack.end())
            return found;
        found.push_back(static_cast<size_t>(from - haystack.begin()));
        ++from;
    }
}

TEST(EmbeddedCatalogs, ExecutableHoldsEnglishThenGermanBehindTheirTags)
{
    const std::vector<uint8_t> executable = read_whole_file(QZ_EXECUTABLE);
    ASSERT_FALSE(executable.empty());
    size_t previous_end = 0;
    for (const std::string language : {"en", "de"}) {
        SCOPED_TRACE(language);
        const std::string name = "resource_" + language + ".qzr";
        const std::vector<uint8_t> container = read_whole_file(kCatalogDir + "/" + name);
        ASSERT_GT(container.size(), 36u);
        const std::vector<size_t> at = find_all(executable, tag_block(name));
        ASSERT_EQ(at.size(), 1u);
        EXPECT_GE(at[0], previous_end);
        ASSERT_LE(at[0] + 32 + container.size(), executable.size());
        EXPECT_TRUE(std::equal(container.begin(), container.end(),
                               executable.begin() + static_cast<long>(at[0]) + 32));
        previous_end = at[0] + 32 + container.size();
    }
}

TEST(EmbeddedCatalogs, FileImageIsBothBlocksBackToBack)
{
    const std::vector<uint8_t> image = read_whole_file(kCatalogDir + "/qz_catalogs.bin");
    std::vector<uint8_t> expected;
    for (const std::string language : {"en", "de"}) {
        const std::string name = "resource_" + language + ".qzr";
        const std::vector<uint8_t> block = tag_block(name);
        const std::vector<uint8_t> container = read_whole_file(kCatalogDir + "/" + name);
        expected.insert(expected.end(), block.begin(), block.end());
        expected.insert(expected.end(), container.begin(), container.end());
    }
    EXPECT_EQ(image, expected);
}

TEST(EmbeddedCatalogs, TableListsEachContainerBehindItsTag)
{
    struct Row {
        const char *language;
        const char *name;
    };
    const Row rows[EMBEDDED_CATALOG_COUNT] = {{"en", "resource_en.qzr"}, {"de", "resource_de.qzr"}};
    for (int k = 0; k < EMBEDDED_CATALOG_COUNT; ++k) {
        const EmbeddedCatalog &entry = qz_embedded_catalogs[k];
        SCOPED_TRACE(rows[k].language);
        EXPECT_STREQ(entry.language, rows[k].language);
        EXPECT_STREQ(entry.name, rows[k].name);
        const std::vector<uint8_t> container = read_whole_file(kCatalogDir + "/" + rows[k].name);
        ASSERT_EQ(entry.size, container.size());
        EXPECT_EQ(memcmp(entry.container, container.data(), container.size()), 0);
        const std::vector<uint8_t> block = tag_block(rows[k].name);
        EXPECT_EQ(memcmp(entry.container - 32, block.data(), 32), 0);
    }
    /* German block right after the English container */
    EXPECT_EQ(qz_embedded_catalogs[0].container + qz_embedded_catalogs[0].size + 32,
              qz_embedded_catalogs[1].container);
}

} // namespace
