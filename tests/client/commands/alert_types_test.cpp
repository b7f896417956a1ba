/* Tests of the alert-type table and the list built from it. */
#include "client/commands/alert_types.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks the alert-type table against an independent copy of its names, then the list that
// alert_type_list_create builds from the table and alert_type_list_free takes down through the
// same head pointer. The order of this copy counts, since the table test and the list test both
// compare position by position.
const std::vector<std::string> kExpectedNames = {
    "virus",   "backdoor",    "dialer",   "dropper",     "exploit",      "game",   "heuristic",
    "joke",    "macro-virus", "riskware", "packer",      "script-virus", "trojan", "adware",
    "program", "worm",        "trash",    "constructor", "phishing"};

TEST(AlertTypeTable, HoldsTheNineteenNamesInOrder)
{
    // Ends the test on a wrong count, since the loop would index kExpectedNames past its end if
    // the count were larger.
    ASSERT_EQ(ALERT_TYPE_COUNT, 19);
    for (int i = 0; i < ALERT_TYPE_COUNT; ++i)
        EXPECT_EQ(alert_type_names[i], kExpectedNames[i]) << "index " << i;
}

TEST(AlertTypeList, CreateGivesOneNodePerTypeInTableOrder)
{
    AlertTypeNode *head = nullptr;
    ASSERT_EQ(alert_type_list_create(&head), 0);
    std::vector<std::string> names;
    int expected_index = 0;
    for (const AlertTypeNode *n = head; n != nullptr; n = n->next) {
        EXPECT_EQ(n->index, expected_index++);
        names.push_back(n->name);
    }
    EXPECT_EQ(names, kExpectedNames);
    EXPECT_EQ(alert_type_list_free(&head), 0);
    EXPECT_EQ(head, nullptr);
}

TEST(AlertTypeList, NamesAreCopiesOfTheTable)
{
    AlertTypeNode *head = nullptr;
    ASSERT_EQ(alert_type_list_create(&head), 0);
    // Compares addresses, not text: if a node shared the table's string, the write below would
    // change the table itself.
    EXPECT_NE(head->name, alert_type_names[0]);
    head->name[0] = 'V';
    EXPECT_STREQ(alert_type_names[0], "virus");
    alert_type_list_free(&head);
    EXPECT_STREQ(alert_type_names[0], "virus");
}

TEST(AlertTypeList, NullReferenceIsAccepted)
{
    EXPECT_EQ(alert_type_list_create(nullptr), 0);
}

TEST(AlertTypeList, FreeingEmptyHeadOrNullSucceeds)
{
    AlertTypeNode *head = nullptr;
    EXPECT_EQ(alert_type_list_free(&head), 0);
    EXPECT_EQ(head, nullptr);
    EXPECT_EQ(alert_type_list_free(nullptr), 0);
}

} // namespace
