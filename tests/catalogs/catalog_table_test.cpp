/* The built catalog containers, read directly: header fields, both message
 * tables (UTF-8 in blob 1, ISO-8859-1 in blob 2) against the expected texts,
 * and the layout of slots and texts. */
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "tests/catalogs/catalog_reader.h"
#include "tests/catalogs/expected_catalog.h"

namespace {

// Checks the container files as built, without the program's own loader. Each test gets its
// language's container from a shared cache, which reads the file, parses the header and inflates
// both blobs on first use. The container tests look at the header and the sizes; the table tests
// then walk the slots of one blob and compare them with the stored form of the expected texts. A
// container that could not be read leaves its blobs empty, which the tests assert against before
// they look further.
const std::string kCatalogDir = QZ_CATALOG_DIR;

struct Catalog {
    std::vector<uint8_t> container;
    ContainerHeader header{};
    std::vector<uint8_t> blob1, blob2;
};

/* Each container is read and inflated once for all tests. */
const Catalog &catalog(const std::string &language)
{
    // References into a std::map stay valid when other entries are added, so a test may keep the
    // returned one while another language is loaded.
    static std::map<std::string, Catalog> cache;
    auto found = cache.find(language);
    if (found != cache.end())
        return found->second;
    Catalog c;
    c.container = read_whole_file(kCatalogDir + "/resource_" + language + ".qzr");
    // With a header that is too short the blobs stay empty and the header all zero, and the tests
    // fail on that rather than here.
    if (read_header(c.container, c.header)) {
        c.blob1 = inflate_blob(c.container, c.header.blob1_offset, c.header.blob1_compressed);
        c.blob2 = inflate_blob(c.container, c.header.blob2_offset, c.header.blob2_compressed);
    }
    return cache.emplace(language, std::move(c)).first->second;
}

// Any language other than "de" gets the English text.
const char *text_of(const ExpectedMessage &m, const std::string &language)
{
    return language == "de" ? m.de : m.en;
}

/* Size of a table that holds exactly the expected messages. */
uint64_t expected_table_size(const std::string &language, bool latin1)
{
    // Slots are indexed by id, so they run from 0 to the highest id and the unused ones take 16
    // bytes too.
    uint64_t size = (uint64_t{kHighestId} + 1) * 16;
    for (const ExpectedMessage &m : kExpectedMessages) {
        const StoredText stored = stored_form(text_of(m, language), latin1);
        // 8 bytes for each insertion point and 4 for the closing zero; no padding is counted
        // between texts.
        size += stored.bytes.size() + 8 * stored.points.size() + 4;
    }
    return size;
}

class ContainerTest : public ::testing::TestWithParam<std::string> {};

TEST_P(ContainerTest, HeaderDescribesTwoAdjacentBlobs)
{
    const Catalog &c = catalog(GetParam());
    ASSERT_GE(c.container.size(), 36u);
    EXPECT_EQ(c.header.magic[0], 0);
    EXPECT_EQ(c.header.magic[1], 'Q');
    EXPECT_EQ(c.header.magic[2], 'Z');
    EXPECT_EQ(c.header.magic[3], 'R');
    EXPECT_EQ(c.header.version, 2u);
    EXPECT_EQ(c.header.highest_id, uint32_t{kHighestId});
    EXPECT_EQ(c.header.blob1_offset, 36u);
    EXPECT_EQ(c.header.blob2_offset, 36u + c.header.blob1_compressed);
    // Nothing may follow the second blob: header and both compressed lengths make up the whole
    // file.
    EXPECT_EQ(c.container.size(), 36u + c.header.blob1_compressed + c.header.blob2_compressed);
}

TEST_P(ContainerTest, DecompressedSizesMatchHeaderAndExpectedTexts)
{
    const Catalog &c = catalog(GetParam());
    ASSERT_FALSE(c.blob1.empty()) << "blob 1 is not one complete zlib stream";
    ASSERT_FALSE(c.blob2.empty()) << "blob 2 is not one complete zlib stream";
    EXPECT_EQ(c.blob1.size(), c.header.blob1_size);
    EXPECT_EQ(c.blob2.size(), c.header.blob2_size);
    // The header could agree with a wrong table, so the size is also worked out from the expected
    // texts alone.
    EXPECT_EQ(c.blob1.size(), expected_table_size(GetParam(), false));
    EXPECT_EQ(c.blob2.size(), expected_table_size(GetParam(), true));
}

INSTANTIATE_TEST_SUITE_P(Languages, ContainerTest, ::testing::Values("en", "de"));

struct TableCase {
    std::string language;
    bool latin1; /* blob 2 */
};

// GoogleTest finds this overload by the argument's type and uses it to show the parameter in
// failure output.
void PrintTo(const TableCase &c, std::ostream *os)
{
    *os << c.language << (c.latin1 ? " ISO-8859-1" : " UTF-8");
}

class MessageTableTest : public ::testing::TestWithParam<TableCase> {
  protected:
    // Returns a reference into the cache, which lives until the program ends.
    const std::vector<uint8_t> &table() const
    {
        const Catalog &c = catalog(GetParam().language);
        return GetParam().latin1 ? c.blob2 : c.blob1;
    }
};

TEST_P(MessageTableTest, EveryMessageHasItsTextAndInsertionPoints)
{
    ASSERT_FALSE(table().empty());
    for (const ExpectedMessage &m : kExpectedMessages) {
        SCOPED_TRACE("message " + std::to_string(m.id));
        TableEntry entry;
        ASSERT_TRUE(read_entry(table(), m.id, entry));
        // Offset 0 marks an id without a message; read_entry accepts such a slot, so it has to be
        // ruled out here.
        ASSERT_NE(entry.offset, 0u);
        const StoredText expected = stored_form(text_of(m, GetParam().language), GetParam().latin1);
        EXPECT_EQ(entry.length, entry.length_again);
        EXPECT_EQ(entry.count, static_cast<uint32_t>(m.inserts));
        EXPECT_TRUE(entry.terminated);
        EXPECT_EQ(entry.text.bytes, expected.bytes);
        EXPECT_EQ(entry.text.points, expected.points);
        /* arguments 1..n, each once, in the order of their places */
        for (size_t k = 0; k < entry.text.points.size(); ++k) {
            EXPECT_EQ(entry.text.points[k].argument, k + 1);
            if (k > 0) {
                // Strictly greater: two insertion points of one text never share a position, so
                // some text always stands between them.
                EXPECT_GT(entry.text.points[k].position, entry.text.points[k - 1].position);
            }
            // A position equal to the length is allowed; it is a point at the very end of the
            // text.
            EXPECT_LE(entry.text.points[k].position, entry.length);
        }
    }
}

TEST_P(MessageTableTest, OnlyCatalogIdsHaveSlotsAndTextsFollowInIdOrder)
{
    // Guarantees that every slot read in the loop lies inside the table.
    ASSERT_EQ(table().size() >= (uint64_t{kHighestId} + 1) * 16, true);
    std::set<uint32_t> ids;
    for (const ExpectedMessage &m : kExpectedMessages)
        ids.insert(m.id);
    uint64_t next_text = (uint64_t{kHighestId} + 1) * 16;
    for (uint32_t id = 0; id <= kHighestId; ++id) {
        TableEntry entry;
        ASSERT_TRUE(read_entry(table(), id, entry)) << id;
        if (ids.count(id) == 0) {
            // The OR is 0 only when all four fields are 0.
            ASSERT_EQ(entry.offset | entry.length | entry.length_again | entry.count, 0u) << "id " << id;
            continue;
        }
        // Each text must start where the one before it ended, which rules out gaps, overlaps and
        // shared texts.
        ASSERT_EQ(entry.offset, next_text) << "id " << id;
        next_text += entry.length + 8 * uint64_t{entry.count} + 4;
    }
    // Reaching exactly the end shows that no bytes follow the last text.
    EXPECT_EQ(next_text, table().size());
    // The set drops repeated ids, so an id listed twice would lower this count.
    EXPECT_EQ(ids.size(), 182u);
}

INSTANTIATE_TEST_SUITE_P(Blobs, MessageTableTest,
                         ::testing::Values(TableCase{"en", false}, TableCase{"en", true},
                                           TableCase{"de", false}, TableCase{"de", true}),
                         [](const auto &info) {
                             // Test names may hold only letters, digits and underscores, so the
                             // text PrintTo gives, with its blank and hyphens, would not do.
                             return info.param.language + (info.param.latin1 ? "_latin1" : "_utf8");
                         });

/* The German 400150 holds one 'ä' before its insertion point: lengths and
 * positions shift by one byte between the two encodings. */
TEST(GermanEncodings, ConfirmationFailureMessageCountsBytesOfItsEncoding)
{
    struct Case {
        bool latin1;
        uint32_t length;
        uint32_t position;
    };
    // The point stands before the closing parenthesis, hence one byte less than the length in both
    // encodings.
    const Case cases[] = {{false, 70, 69}, {true, 69, 68}};
    const Catalog &c = catalog("de");
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.latin1 ? "ISO-8859-1" : "UTF-8");
        TableEntry entry;
        ASSERT_TRUE(read_entry(tc.latin1 ? c.blob2 : c.blob1, 400150, entry));
        EXPECT_EQ(entry.length, tc.length);
        ASSERT_EQ(entry.text.points.size(), 1u);
        EXPECT_EQ(entry.text.points[0], (ExpectedPoint{1, tc.position}));
        const std::string umlaut = tc.latin1 ? "\xe4" : "\xc3\xa4";
        // "Erstellen der Best" is 18 bytes in either encoding, so the umlaut starts at 18 in both
        // and only its own size differs.
        EXPECT_EQ(entry.text.bytes.substr(18, umlaut.size()), umlaut);
    }
}

} // namespace
