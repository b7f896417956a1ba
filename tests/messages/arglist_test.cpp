/* Argument lists: order and types of entries, ownership of strings, building
 * from variadic pairs and the packed little-endian form. */
#include "messages/arglist.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Checks the argument list through its public calls and by reading its nodes directly. Tests own
// their lists through a unique_ptr with this deleter, so arglist_destroy runs at the end of each
// test and frees what the list still owns. entries() turns the linked nodes into a vector for
// checks by index, and pack() runs the two-step packing used by the table of byte forms. Leaks and
// wrong frees show up in the sanitizer build rather than in an expectation.
struct ListDeleter {
    void operator()(ArgList *list) const { arglist_destroy(list); }
};
using List = std::unique_ptr<ArgList, ListDeleter>;

// Uses EXPECT because the fatal ASSERT macros work only in functions that return void. After a
// failure the null list is still handed on.
List new_list()
{
    List list(arglist_new());
    EXPECT_NE(list, nullptr);
    return list;
}

// The pointers are borrowed from the list, so they must not be used after the entry is removed or
// the list is cleared.
std::vector<const ArgEntry *> entries(const ArgList *list)
{
    std::vector<const ArgEntry *> out;
    for (const ArgNode *node = list->first; node != nullptr; node = node->next)
        out.push_back(node->entry);
    return out;
}

/* The list must be linked both ways. */
void expect_consistent_links(const ArgList *list)
{
    // Starts as null because the first node must have no predecessor.
    const ArgNode *previous = nullptr;
    for (const ArgNode *node = list->first; node != nullptr; node = node->next) {
        EXPECT_EQ(node->prev, previous);
        previous = node;
    }
}

// Asks for the size first, with no buffer and size 0, then packs into a buffer of exactly that
// size. Even an empty list needs two bytes for its count, so the first call must answer -2 and not
// 0.
std::vector<uint8_t> pack(const ArgList *list)
{
    size_t size = 0;
    EXPECT_EQ(arglist_pack(list, nullptr, &size), -2);
    std::vector<uint8_t> out(size);
    EXPECT_EQ(arglist_pack(list, out.data(), &size), 0);
    EXPECT_EQ(size, out.size());
    return out;
}

// The count is the number of pairs, not of values passed. The list is built before va_end, as the
// variadic values can't be read after it.
ArgList *from_pairs(int count, ...)
{
    va_list ap;
    va_start(ap, count);
    ArgList *list = arglist_from_va(count, ap);
    va_end(ap);
    return list;
}

TEST(ArgList, AppendsKeepOrderTypesAndThirtyTwoBitValues)
{
    List list = new_list();
    const char *caller_text = "caller";
    ASSERT_EQ(arglist_add_int(list.get(), -7), 0);
    // 0x100000005 is 2^32 + 5, so the low 32 bits leave 5.
    ASSERT_EQ(arglist_add_long(list.get(), 0x100000005L), 0); /* only 32 bits are kept */
    ASSERT_EQ(arglist_add_ulong(list.get(), 4294967295UL), 0);
    ASSERT_EQ(arglist_add_char(list.get(), 'x'), 0);
    ASSERT_EQ(arglist_add_string(list.get(), caller_text), 0);
    ASSERT_EQ(arglist_add_uint(list.get(), 42u), 0);
    // Type code 5 takes no value, yet it is appended like the others and counted; its value reads
    // as 0.
    ASSERT_EQ(arglist_add_typed(list.get(), 5), 0);
    EXPECT_EQ(arglist_count(list.get()), 7);
    expect_consistent_links(list.get());

    auto e = entries(list.get());
    EXPECT_EQ(e[0]->type, ARG_INT);
    EXPECT_EQ(e[0]->value.i, -7);
    EXPECT_EQ(e[1]->type, ARG_LONG);
    EXPECT_EQ(e[1]->value.i, 5);
    EXPECT_EQ(e[2]->type, ARG_ULONG);
    EXPECT_EQ(e[2]->value.u, 4294967295u);
    EXPECT_EQ(e[3]->value.c, 'x');
    // Compares addresses, not characters, so a copied string would fail here.
    EXPECT_EQ(e[4]->value.s, caller_text); /* the caller's text, not a copy */
    EXPECT_EQ(e[4]->owned, 0);
    EXPECT_EQ(e[5]->value.u, 42u);
    EXPECT_EQ(e[6]->type, 5u);
    EXPECT_EQ(e[6]->value.u, 0u);
}

TEST(ArgList, NullStringsBecomeTheConstantEmptyTextThatIsNeverFreed)
{
    List list = new_list();
    ASSERT_EQ(arglist_add_string(list.get(), nullptr), 0);
    ASSERT_EQ(arglist_add_string_owned(list.get(), nullptr), 0);
    // Both ways of adding a string replace null by the empty text. An entry made with
    // arglist_add_typed differs: there the text of a string stays null.
    for (const ArgEntry *entry : entries(list.get())) {
        ASSERT_NE(entry->value.s, nullptr);
        EXPECT_STREQ(entry->value.s, "");
    }
    /* Destroying must not free the constant (the sanitizer build would abort). */
}

TEST(ArgList, OwnedStringsAreFreedByRemoveClearAndDestroy)
{
    /* The sanitizer build reports any of these copies as a leak. */
    List list = new_list();
    // The list takes over each strdup copy, so the test never frees one itself.
    ASSERT_EQ(arglist_add_string_owned(list.get(), strdup("one")), 0);
    ASSERT_EQ(arglist_add_string_owned(list.get(), strdup("two")), 0);
    ASSERT_EQ(arglist_add_string_owned(list.get(), strdup("three")), 0);
    EXPECT_EQ(entries(list.get())[2]->owned, 1);
    EXPECT_EQ(arglist_remove_last(list.get()), 0);
    EXPECT_EQ(arglist_count(list.get()), 2);
    EXPECT_STREQ(entries(list.get())[1]->value.s, "two");
    // Clearing drops the entries but keeps the list object, which the last part of the test fills
    // again.
    arglist_clear(list.get());
    EXPECT_EQ(arglist_count(list.get()), 0);
    EXPECT_EQ(list->first, nullptr);

    /* The cleared list is usable again, and destroying frees what is left. */
    ASSERT_EQ(arglist_add_string_owned(list.get(), strdup("again")), 0);
    EXPECT_EQ(arglist_count(list.get()), 1);
}

TEST(ArgList, RemoveLastUnlinksDownToEmpty)
{
    List list = new_list();
    arglist_add_int(list.get(), 1);
    arglist_add_int(list.get(), 2);
    EXPECT_EQ(arglist_remove_last(list.get()), 0);
    EXPECT_EQ(entries(list.get())[0]->value.i, 1);
    EXPECT_EQ(list->first->next, nullptr);
    EXPECT_EQ(arglist_remove_last(list.get()), 0);
    EXPECT_EQ(list->first, nullptr);
    // Removing from an empty list is reported as -1 and changes nothing.
    EXPECT_EQ(arglist_remove_last(list.get()), -1);
}

TEST(ArgList, EveryOperationAcceptsANullList)
{
    EXPECT_EQ(arglist_add_string(nullptr, "x"), -1);
    // The text is null as well, so no copy is left whose owner would be in question after the
    // failure.
    EXPECT_EQ(arglist_add_string_owned(nullptr, nullptr), -1);
    EXPECT_EQ(arglist_add_int(nullptr, 1), -1);
    EXPECT_EQ(arglist_add_long(nullptr, 1), -1);
    EXPECT_EQ(arglist_add_ulong(nullptr, 1), -1);
    EXPECT_EQ(arglist_add_uint(nullptr, 1), -1);
    EXPECT_EQ(arglist_add_char(nullptr, 'c'), -1);
    EXPECT_EQ(arglist_add_typed(nullptr, 1), -1);
    EXPECT_EQ(arglist_count(nullptr), 0);
    EXPECT_EQ(arglist_remove_last(nullptr), -1);
    arglist_clear(nullptr);
    arglist_destroy(nullptr);
    // The buffer is large enough, so -1 can only come from the null list and not from a lack of
    // room.
    size_t size = 100;
    unsigned char buffer[100];
    EXPECT_EQ(arglist_pack(nullptr, buffer, &size), -1);
}

// Eight pairs are passed as fifteen values, because code 7 has none. If a value were read for it,
// ARG_UINT would be taken as that value and the later pairs would be misread. 'A' + 256 is 0x141,
// whose low byte 0x41 is 'A' again.
TEST(ArgList, FromVaReadsEachValueWithItsTypesWidth)
{
    const char *text = "text";
    /* Code 7 reads no value, so the pair after it must still come out right. */
    List list(from_pairs(8, ARG_INT, -2147483647 - 1, ARG_LONG, -1L, ARG_ULONG, 4294967295UL, ARG_CHAR,
                         'A' + 256, ARG_STRING, text, 7, ARG_UINT, 4000000000u, ARG_STRING,
                         static_cast<const char *>(nullptr)));
    ASSERT_NE(list, nullptr);
    auto e = entries(list.get());
    ASSERT_EQ(e.size(), 8u);
    EXPECT_EQ(e[0]->value.i, INT32_MIN);
    EXPECT_EQ(e[1]->type, ARG_LONG);
    EXPECT_EQ(e[1]->value.i, -1);
    EXPECT_EQ(e[2]->type, ARG_ULONG);
    EXPECT_EQ(e[2]->value.u, 4294967295u);
    EXPECT_EQ(e[3]->value.c, 'A'); /* the low byte of the int */
    EXPECT_EQ(e[4]->value.s, text);
    EXPECT_EQ(e[5]->type, 7u);
    EXPECT_EQ(e[6]->type, ARG_UINT);
    EXPECT_EQ(e[6]->value.u, 4000000000u);
    EXPECT_STREQ(e[7]->value.s, "");

    // No pairs at all still gives a list, empty but not null.
    List empty(from_pairs(0));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(arglist_count(empty.get()), 0);
}

// The lambdas in the table capture nothing, so they convert to the plain function pointer. The
// name also becomes the test's name, so it must be unique and hold only letters, digits or
// underscores.
struct PackCase {
    const char *name;
    void (*fill)(ArgList *);
    std::vector<uint8_t> packed;
};
// GoogleTest finds this by argument-dependent lookup and prints the name in place of the object's
// raw bytes.
void PrintTo(const PackCase &c, std::ostream *os)
{
    *os << c.name;
}

class Pack : public ::testing::TestWithParam<PackCase> {};

TEST_P(Pack, WritesTheLittleEndianForm)
{
    List list = new_list();
    GetParam().fill(list.get());
    EXPECT_EQ(pack(list.get()), GetParam().packed);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, Pack,
    ::testing::Values(
        PackCase{"LongAndString",
                 [](ArgList *l) {
                     // Two count bytes, then 1 + 4 bytes for the long and 1 + 4 + 2 for the
                     // string, make 14. The string has a four-byte length and no terminator.
                     arglist_add_long(l, -1);
                     arglist_add_string(l, "ab");
                 },
                 {0x02, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x06, 0x02, 0x00, 0x00, 0x00, 0x61, 0x62}},
        PackCase{"Empty", [](ArgList *) {}, {0x00, 0x00}},
        PackCase{"UnsignedLongPacksAsUnsignedInt",
                 [](ArgList *l) {
                     // The lowest byte comes first, so 0x01020304 is written as 04 03 02 01. Both
                     // unsigned types share the code 0x08.
                     arglist_add_ulong(l, 0x01020304UL);
                     arglist_add_uint(l, 4294967295u);
                 },
                 {0x02, 0x00, 0x08, 0x04, 0x03, 0x02, 0x01, 0x08, 0xFF, 0xFF, 0xFF, 0xFF}},
        PackCase{"IntCharAndEmptyString",
                 [](ArgList *l) {
                     // The smallest int is 0x80000000, hence 00 00 00 80 after the code. It shares
                     // code 0x01 with long.
                     arglist_add_int(l, -2147483647 - 1);
                     arglist_add_char(l, 'z');
                     arglist_add_string(l, nullptr);
                 },
                 {0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x80, 0x04, 0x7A, 0x06, 0x00, 0x00, 0x00, 0x00}},
        PackCase{"InvalidCodesCarryNoValue",
                 [](ArgList *l) {
                     // Codes 5 and 0 are written as one byte each. 0x106 becomes 0, because its
                     // low byte 6 is the code of a string and a reader would then expect a length
                     // after it.
                     arglist_add_typed(l, 5);
                     arglist_add_typed(l, 0);
                     arglist_add_typed(l, 0x106);      /* must not pass for a string */
                     arglist_add_typed(l, ARG_STRING); /* null text: length 0 */
                 },
                 {0x04, 0x00, 0x05, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x00}}),
    [](const ::testing::TestParamInfo<PackCase> &info) { return info.param.name; });

TEST(ArgListPack, TooSmallBufferGetsTheNeededSizeAndIsLeftAlone)
{
    List list = new_list();
    arglist_add_long(list.get(), -1);
    arglist_add_string(list.get(), "ab");
    unsigned char buffer[14];
    memset(buffer, 0xAA, sizeof buffer);
    // One byte less than the 14 needed. The filler 0xAA shows whether anything was written before
    // the size was found too small.
    size_t size = 13;
    EXPECT_EQ(arglist_pack(list.get(), buffer, &size), -2);
    EXPECT_EQ(size, 14u);
    for (unsigned char b : buffer)
        EXPECT_EQ(b, 0xAA);

    size = 14;
    EXPECT_EQ(arglist_pack(list.get(), nullptr, &size), -1); /* room enough, but no buffer */
    EXPECT_EQ(arglist_pack(list.get(), buffer, nullptr), -1);
    // The size goes in as the room available and comes back as the bytes used: 20 in, 14 out.
    size = 20;
    EXPECT_EQ(arglist_pack(list.get(), buffer, &size), 0);
    EXPECT_EQ(size, 14u);
}

} // namespace
