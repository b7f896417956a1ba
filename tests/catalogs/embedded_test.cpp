/* The catalogs as the build puts them into the program: the tag blocks with
 * their containers in the executable qzqmc-mgt (English first) where the
 * loader's search finds them, and the table of embedded catalogs. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include "messages/catalog_layout.h"
#include "messages/embedded_catalogs.h"
#include "messages/qzmres.h"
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

/* Where the loader finds the container of name in file: behind the first
 * "QZR:" + name + NUL within its search reach that has the container's magic
 * within reach after the NUL; npos when there is none. Later copies of the
 * tag text (a build with debug information has one) are never looked at. */
size_t container_where_the_loader_looks(const std::vector<uint8_t> &file, const std::string &name)
{
    std::vector<uint8_t> tag(catalog_layout::TAG_PREFIX,
                             catalog_layout::TAG_PREFIX + catalog_layout::TAG_PREFIX_SIZE);
    tag.insert(tag.end(), name.begin(), name.end());
    tag.push_back(0);
    const auto searched_end =
        file.begin() + static_cast<long>(std::min<uint64_t>(file.size(), catalog_layout::TAG_SEARCH_REACH));
    const auto magic = std::begin(catalog_layout::CONTAINER_MAGIC);
    const auto magic_end = std::end(catalog_layout::CONTAINER_MAGIC);
    for (auto at = std::search(file.begin(), searched_end, tag.begin(), tag.end()); at != searched_end;
         at = std::search(at + 1, searched_end, tag.begin(), tag.end())) {
        const auto reach_begin = at + static_cast<long>(tag.size());
        const long reach = std::min<long>(catalog_layout::MAGIC_REACH + catalog_layout::MAGIC_SIZE - 1,
                                          searched_end - reach_begin);
        const auto found = std::search(reach_begin, reach_begin + reach, magic, magic_end);
        if (found != reach_begin + reach)
            return static_cast<size_t>(found - file.begin());
    }
    return std::string::npos;
}

/* In every build type: the loader's search finds each built container
 * whole, right behind its 32-byte tag block, English before German, and
 * the loader itself loads each one's table from the executable. */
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
        const size_t at = container_where_the_loader_looks(executable, name);
        ASSERT_NE(at, std::string::npos);
        ASSERT_GE(at, 32u);
        const std::vector<uint8_t> block = tag_block(name);
        EXPECT_TRUE(std::equal(block.begin(), block.end(), executable.begin() + static_cast<long>(at) - 32));
        EXPECT_GE(at - 32, previous_end);
        ASSERT_LE(at + container.size(), executable.size());
        EXPECT_TRUE(
            std::equal(container.begin(), container.end(), executable.begin() + static_cast<long>(at)));
        previous_end = at + container.size();

        QzmRes *loaded = nullptr;
        ASSERT_EQ(qzmres_open_embedded(name.c_str(), QZ_EXECUTABLE, &loaded, "UTF-8"), QZMRES_OK);
        ContainerHeader header;
        ASSERT_TRUE(read_header(container, header));
        const std::vector<uint8_t> table =
            inflate_blob(container, header.blob1_offset, header.blob1_compressed);
        EXPECT_EQ(loaded->highest_id, header.highest_id);
        ASSERT_EQ(loaded->table_size, table.size());
        EXPECT_EQ(memcmp(loaded->table, table.data(), table.size()), 0);
        EXPECT_EQ(qzmres_close(loaded), QZMRES_OK);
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
