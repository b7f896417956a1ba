/* Out-of-memory behaviour of the messages library: at every allocation that
 * fails, the call reports it as a result, frees what it took and leaves the
 * caller's list or text as it was. */
#include "catalog_builder.h"
#include "failing_allocator.h"
#include "messages/qzmres.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Starves the messages library of memory one allocation at a time. Each test arms the failing
// allocator with the number of allocations that may still succeed, makes one call and disarms it
// at once, which yields the leak figure. The formatter and loader tests raise that number until
// the call gets through, so the failure point moves one allocation further with each round. Inputs
// are built before arming, so only the library call runs under the limit.
TEST(OutOfMemory, FailedAppendLeavesTheListUnchanged)
{
    ArgList *list = arglist_new();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(arglist_add_int(list, 1), 0);
    for (int successes = 0; successes < 2; ++successes) { /* entry, then node */
        failing_allocator_arm(successes);
        int result = arglist_add_string(list, "x");
        // Disarm before the checks, since a failing expectation needs memory for its own message.
        long leaked = failing_allocator_disarm();
        EXPECT_EQ(result, -1) << successes;
        EXPECT_EQ(leaked, 0) << successes;
        EXPECT_EQ(arglist_count(list), 1);
        EXPECT_EQ(list->first->next, nullptr);
    }
    failing_allocator_arm(0);
    EXPECT_EQ(arglist_new(), nullptr);
    failing_allocator_disarm();
    arglist_destroy(list);
}

TEST(OutOfMemory, FormatterFailsCleanlyAtEveryAllocation)
{
    TableHandle catalog(build_table(5, {{3, "gel\xC3\xB6scht <1> (<2>)"}}), 5, "ISO-8859-1");
    ArgList *list = arglist_new();
    arglist_add_string(list, "id");
    arglist_add_int(list, 42);
    char *warm = nullptr; /* the C library loads its conversion modules once */
    ASSERT_EQ(qzmres_format(catalog.get(), 3, &warm, 0, list), QZMRES_OK);
    qzmres_free(warm);

    bool succeeded = false;
    for (int successes = 0; successes < 50 && !succeeded; ++successes) {
        char sentinel = 0;
        // The sentinel's address marks an untouched output. After a failure only that address or
        // null may remain, so a caller never sees a pointer to released text.
        char *text = &sentinel;
        failing_allocator_arm(successes);
        int result = qzmres_format(catalog.get(), 3, &text, 0, list);
        long leaked = failing_allocator_disarm();
        // On success the text belongs to the caller and is still allocated, so the leak figure is
        // not compared here.
        if (result == QZMRES_OK) {
            EXPECT_EQ(std::string(text), "gel\xF6scht id (42)");
            qzmres_free(text);
            succeeded = true;
            continue;
        }
        EXPECT_TRUE(result == QZMRES_ERR_GENERAL || result == QZMRES_ERR_ARGUMENT)
            << successes << ": " << result;
        EXPECT_TRUE(text == &sentinel || text == nullptr) << successes;
        EXPECT_EQ(leaked, 0) << successes;
    }
    // Catches a call that kept failing through all 50 rounds, which the loop alone would let pass.
    EXPECT_TRUE(succeeded);
    arglist_destroy(list);
}

TEST(OutOfMemory, LoaderFailsCleanlyAtEveryAllocation)
{
    Bytes file = tag_block("resource_en.qzr");
    append(file, build_container(build_table(5, {{3, "text"}}), 5));
    TempFile catalog_file(file);

    bool succeeded = false;
    for (int successes = 0; successes < 50 && !succeeded; ++successes) {
        QzmRes *catalog = nullptr;
        failing_allocator_arm(successes);
        int result = qzmres_open_embedded("resource_en.qzr", catalog_file.path(), &catalog, "UTF-8");
        long leaked = failing_allocator_disarm();
        // An open catalog still holds its memory, so the leak figure counts only for the failing
        // rounds.
        if (result == QZMRES_OK) {
            EXPECT_EQ(qzmres_close(catalog), QZMRES_OK);
            succeeded = true;
            continue;
        }
        EXPECT_TRUE(result == QZMRES_ERR_GENERAL || result == QZMRES_ERR_OPEN || result == QZMRES_ERR_LOAD)
            << successes << ": " << result;
        EXPECT_EQ(catalog, nullptr);
        EXPECT_EQ(leaked, 0) << successes;
    }
    EXPECT_TRUE(succeeded);
}

} // namespace
