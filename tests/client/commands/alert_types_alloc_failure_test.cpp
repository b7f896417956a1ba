/* Out-of-memory behaviour of the alert-type list: every failed step frees
 * what was built and leaves the head empty. */
#include "client/commands/alert_types.h"
#include "failing_allocator.h"

#include <gtest/gtest.h>

namespace {

TEST(OutOfMemory, AlertTypeListFreesPartialListAtEveryStep)
{
    /* Allocation 2k is node k, allocation 2k+1 its name. */
    for (int successes = 0; successes < 2 * ALERT_TYPE_COUNT; ++successes) {
        AlertTypeNode *head = reinterpret_cast<AlertTypeNode *>(1);
        failing_allocator_arm(successes);
        int result = alert_type_list_create(&head);
        long leaked = failing_allocator_disarm();
        EXPECT_EQ(result, successes % 2 == 0 ? -1 : -2) << "after " << successes << " allocations";
        EXPECT_EQ(head, nullptr) << "after " << successes << " allocations";
        EXPECT_EQ(leaked, 0) << "after " << successes << " allocations";
    }
}

} // namespace
