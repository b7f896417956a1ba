/* The catalog generator's parts: the source parser, the table builder with
 * its ISO-8859-1 variant, the container header and the tag blocks. */
#include <gtest/gtest.h>

#include "catalogs/tools/catalog_source.h"
#include "catalogs/tools/container.h"
#include "catalogs/tools/embedding.h"
#include "catalogs/tools/message_table.h"
#include "tests/catalogs/catalog_reader.h"

namespace {

// Runs each stage of the generator on small inputs written out in the tests: source text to
// messages, messages to a table, two tables to a container, and containers to one tagged image.
// Tables and containers are read back with the test-side reader, so the generator is not checked
// against itself. The stages do not feed one another here; the container and image tests use
// made-up bytes, so a failure points at one stage.
struct ParseCase {
    const char *name;
    const char *source;
    std::string text; /* of the one message, when parsed */
    std::vector<ExpectedPoint> points;
};

class SourceParses : public ::testing::TestWithParam<ParseCase> {};

TEST_P(SourceParses, IntoTextAndInsertionPoints)
{
    CatalogSource source;
    std::string error;
    ASSERT_TRUE(parse_catalog_source(GetParam().source, source, error)) << error;
    ASSERT_EQ(source.messages.size(), 1u);
    // Each source in the list below gives its single message the id 7.
    EXPECT_EQ(source.messages[0].id, 7u);
    EXPECT_EQ(source.messages[0].text, GetParam().text);
    std::vector<ExpectedPoint> points;
    // Copied into the test's own point type, which has the comparison and is what the cases are
    // written in.
    for (const InsertionPoint &p : source.messages[0].points)
        points.push_back({p.argument, p.position});
    EXPECT_EQ(points, GetParam().points);
}

// Positions count the bytes of the text without the markers. In "<1> x <2>" the text is " x ", so
// the points sit at 0 and 3. In "<2><1><2>" no text is left and all three points sit at 0, kept in
// source order with the repeat. An indented line continues the message: "a " and "b" make three
// bytes, so the <1> that opens the next line lands at 3.
INSTANTIATE_TEST_SUITE_P(
    Cases, SourceParses,
    ::testing::Values(ParseCase{"plain", "7 \"abc\"\n", "abc", {}},
                      ParseCase{"escapes", "7 \"a\\nb\\tc\\\\d\\\"e\\<date>\"", "a\nb\tc\\d\"e<date>", {}},
                      ParseCase{"points_at_both_ends", "7 \"<1> x <2>\"", " x ", {{1, 0}, {2, 3}}},
                      ParseCase{"repeated_argument", "7 \"<2><1><2>\"", "", {{2, 0}, {1, 0}, {2, 0}}},
                      ParseCase{"utf8_positions_in_bytes", "7 \"\xc3\xa4<1>\"", "\xc3\xa4", {{1, 2}}},
                      ParseCase{"pieces_and_continuations",
                                "# comment\n\n7 \"a \" \"b\"\n   \"<1>c \"\n\t\"\"\n",
                                "a bc ",
                                {{1, 3}}},
                      ParseCase{"trailing_blanks_kept", "7 \"  \"", "  ", {}}),
    [](const auto &info) { return std::string(info.param.name); });

struct BadSource {
    const char *name;
    const char *source;
};

class SourceRejected : public ::testing::TestWithParam<BadSource> {};

// Asks for a refusal and for some error text, but not for particular words in it.
TEST_P(SourceRejected, WithALineNumberOrId)
{
    CatalogSource source;
    std::string error;
    EXPECT_FALSE(parse_catalog_source(GetParam().source, source, error));
    EXPECT_FALSE(error.empty());
}

// Each source breaks one rule. The bytes c3 28 lack a continuation byte, and c0 a4 is a two-byte
// spelling of '$', which UTF-8 allows only as one byte. 4294967296 is one more than a 32-bit id
// can hold. An indented line needs a message before it to continue.
INSTANTIATE_TEST_SUITE_P(
    Cases, SourceRejected,
    ::testing::Values(BadSource{"bare_angle_bracket", "7 \"a <date>\""},
                      BadSource{"unclosed_point", "7 \"a <1\""}, BadSource{"argument_zero", "7 \"<0>\""},
                      BadSource{"unknown_escape", "7 \"\\r\""}, BadSource{"unterminated", "7 \"abc\n"},
                      BadSource{"invalid_utf8", "7 \"\xc3\x28\""},
                      BadSource{"overlong_utf8", "7 \"\xc0\xa4\""}, BadSource{"raw_tab", "7 \"a\tb\""},
                      BadSource{"duplicate_id", "7 \"a\"\n7 \"b\"\n"}, BadSource{"missing_text", "7\n"},
                      BadSource{"continuation_first", "  \"a\"\n"},
                      BadSource{"junk_after_text", "7 \"a\" b\n"},
                      BadSource{"id_too_large", "4294967296 \"a\""}),
    [](const auto &info) { return std::string(info.param.name); });

// Uses EXPECT because ASSERT macros need a function returning void; after a failed parse the test
// is marked failed but still runs on with what was returned.
CatalogSource parsed(const char *text)
{
    CatalogSource source;
    std::string error;
    EXPECT_TRUE(parse_catalog_source(text, source, error)) << error;
    return source;
}

TEST(MessageTable, LaysOutSlotsThenTextsWithPointsInIdOrder)
{
    /* out of order in the source; id 2 has no message */
    const CatalogSource source = parsed("3 \"x\xc3\xbc<1>y<2>\"\n1 \"ab\"\n");
    struct Case {
        TableEncoding encoding;
        std::string text3;
        uint32_t first_point, second_point;
    };
    // The u umlaut takes two bytes in UTF-8 and one in ISO-8859-1, so both points move down by
    // one. The second point is at the end of the text in each case.
    const Case cases[] = {{TableEncoding::Utf8, "x\xc3\xbcy", 3, 4}, {TableEncoding::Latin1, "x\xfcy", 2, 3}};
    for (const Case &tc : cases) {
        std::vector<uint8_t> table;
        std::string error;
        ASSERT_TRUE(build_message_table(source, tc.encoding, table, error)) << error;
        // Ids 0 to 3 each have a slot, used or not: 64 bytes.
        const uint32_t slots = 4 * 16;
        // For UTF-8 this is 64 + 6 + (4 + 16 + 4) = 94 bytes; the ISO-8859-1 table is one byte
        // shorter.
        ASSERT_EQ(table.size(), slots + (2 + 4) + (tc.text3.size() + 2 * 8 + 4));
        TableEntry entry;
        for (uint32_t empty : {0u, 2u}) {
            ASSERT_TRUE(read_entry(table, empty, entry));
            EXPECT_EQ(entry.offset | entry.length | entry.length_again | entry.count, 0u);
        }
        ASSERT_TRUE(read_entry(table, 1, entry));
        EXPECT_EQ(entry.offset, slots);
        EXPECT_EQ(entry.text.bytes, "ab");
        EXPECT_TRUE(entry.terminated);
        ASSERT_TRUE(read_entry(table, 3, entry));
        // The text of id 3 follows that of id 1 at 64 + 2 + 4 = 70, although it comes first in the
        // source.
        EXPECT_EQ(entry.offset, slots + 2 + 4);
        EXPECT_EQ(entry.length, entry.length_again);
        EXPECT_EQ(entry.text.bytes, tc.text3);
        EXPECT_EQ(entry.text.points, (std::vector<ExpectedPoint>{{1, tc.first_point}, {2, tc.second_point}}));
        EXPECT_TRUE(entry.terminated);
    }
}

TEST(MessageTable, RefusesTextsWithoutAnIsoLatin1Form)
{
    // The same source must pass as UTF-8 and fail as ISO-8859-1, which shows that the encoding
    // step refuses it and not the parser.
    const CatalogSource source = parsed("1 \"10 \xe2\x82\xac\"\n"); /* euro sign */
    std::vector<uint8_t> table;
    std::string error;
    EXPECT_TRUE(build_message_table(source, TableEncoding::Utf8, table, error));
    EXPECT_FALSE(build_message_table(source, TableEncoding::Latin1, table, error));
    // The error must name the message, so that the text can be found in the source.
    EXPECT_NE(error.find("message 1"), std::string::npos);
}

TEST(Container, HeaderAndBlobsRoundTrip)
{
    // Different lengths and letters, so that swapped blobs or sizes would show up.
    const std::vector<uint8_t> utf8(1000, 'a'), latin1(999, 'b');
    std::vector<uint8_t> container;
    std::string error;
    ASSERT_TRUE(build_container(42, utf8, latin1, container, error)) << error;
    ContainerHeader h;
    ASSERT_TRUE(read_header(container, h));
    // The magic starts with a NUL byte, so both strings need their length given; otherwise they
    // would end before the first letter.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(h.magic), 4), std::string("\0QZR", 4));
    EXPECT_EQ(h.version, 2u);
    // The highest id is stored as passed in; these two tables hold no slots it could be taken
    // from.
    EXPECT_EQ(h.highest_id, 42u);
    EXPECT_EQ(h.blob1_offset, 36u);
    EXPECT_EQ(h.blob2_offset, 36u + h.blob1_compressed);
    EXPECT_EQ(container.size(), 36u + h.blob1_compressed + h.blob2_compressed);
    EXPECT_EQ(h.blob1_size, 1000u);
    EXPECT_EQ(h.blob2_size, 999u);
    EXPECT_EQ(inflate_blob(container, h.blob1_offset, h.blob1_compressed), utf8);
    EXPECT_EQ(inflate_blob(container, h.blob2_offset, h.blob2_compressed), latin1);
}

TEST(Embedding, TagBlocksPrecedeContainersInOrder)
{
    const std::vector<EmbeddedInput> inputs = {{"en", "resource_en.qzr", {1, 2, 3}},
                                               {"de", "resource_de.qzr", {4, 5}}};
    std::vector<uint8_t> image;
    std::string error;
    ASSERT_TRUE(build_tagged_image(inputs, image, error)) << error;
    // The tag is 4 + 15 = 19 bytes and 13 zeros fill its block up to 32. The container follows at
    // once.
    std::string expected("QZR:resource_en.qzr", 19);
    expected.append(13, '\0');
    expected += "\x01\x02\x03";
    // No padding comes after the 3-byte container: the second block starts at 35, whatever
    // alignment that gives.
    expected += std::string("QZR:resource_de.qzr", 19) + std::string(13, '\0') + "\x04\x05";
    EXPECT_EQ(std::string(image.begin(), image.end()), expected);

    const std::string source = embedded_catalogs_source(inputs, image);
    // Offsets in the generated source point past the tag to the container itself: 32 for the
    // first, and 32 + 3 + 32 = 67 for the second.
    EXPECT_NE(source.find("{\"en\", \"resource_en.qzr\", qz_catalog_blocks + 32, 3}"), std::string::npos);
    EXPECT_NE(source.find("{\"de\", \"resource_de.qzr\", qz_catalog_blocks + 67, 2}"), std::string::npos);
    EXPECT_NE(source.find("used"), std::string::npos);
}

// A block has 32 bytes, of which "QZR:" takes 4 and the closing NUL 1, leaving 27 for the name.
// With 28 the NUL would no longer fit. An empty name is refused as well, while an empty container
// is accepted.
TEST(Embedding, NameMustLeaveRoomForItsNul)
{
    std::vector<uint8_t> image;
    std::string error;
    EXPECT_TRUE(build_tagged_image({{"x", std::string(27, 'n'), {}}}, image, error));
    EXPECT_FALSE(build_tagged_image({{"x", std::string(28, 'n'), {}}}, image, error));
    EXPECT_FALSE(build_tagged_image({{"x", "", {}}}, image, error));
}

} // namespace
