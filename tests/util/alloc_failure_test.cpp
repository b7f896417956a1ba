/* Out-of-memory behaviour of the support library: failures come back as
 * results, nothing leaks and the caller's data stays valid. */
#include "failing_allocator.h"
#include "util/qzutil.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(OutOfMemory, StrAppendKeepsTheOldString)
{
    char *text = safe_strdup("first");
    ASSERT_NE(text, nullptr);
    // With 0 the very first allocation fails. The result is only kept here and checked after
    // disarming, so that the test framework's own allocations are not made to fail.
    failing_allocator_arm(0);
    int result = str_append(&text, ", second");
    failing_allocator_disarm();
    EXPECT_EQ(result, -1);
    EXPECT_STREQ(text, "first");
    free(text);

    // Starting from no string, a failed append must leave the pointer null.
    char *none = nullptr;
    failing_allocator_arm(0);
    result = str_append(&none, "x");
    failing_allocator_disarm();
    EXPECT_EQ(result, -1);
    EXPECT_EQ(none, nullptr);
}

TEST(OutOfMemory, CopiesSplitsAndListPushesFail)
{
    // One armed stretch covers all three calls, as with 0 successes no allocation inside it gets
    // through.
    failing_allocator_arm(0);
    char *copy = safe_strdup("text");
    char *key = nullptr;
    char *value = nullptr;
    int split = split_key_value("k=v", &key, &value, '=');
    PtrListNode *head = nullptr;
    int push = ptr_list_push_front(&head, &key);
    failing_allocator_disarm();
    EXPECT_EQ(copy, nullptr);
    EXPECT_EQ(split, -1);
    EXPECT_EQ(key, nullptr);
    // Out of memory gives 2 here, while the list tests expect 1 for a missing reference.
    EXPECT_EQ(push, 2);
    EXPECT_EQ(head, nullptr);
}

} // namespace
