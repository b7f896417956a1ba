/* The fixed table of alert-type names and the list that --print-alert-types
 * walks: one node per type, in table order, each with its own copy of the name. */
#include "client/commands/alert_types.h"

#include <cstdlib>
#include <cstring>

const char *const alert_type_names[ALERT_TYPE_COUNT] = {
    "virus",   "backdoor",    "dialer",   "dropper",     "exploit",      "game",   "heuristic",
    "joke",    "macro-virus", "riskware", "packer",      "script-virus", "trojan", "adware",
    "program", "worm",        "trash",    "constructor", "phishing",
};

int alert_type_list_create(AlertTypeNode **head)
{
    if (head == nullptr)
        return 0;
    *head = nullptr;
    AlertTypeNode *tail = nullptr;
    for (int index = 0; index < ALERT_TYPE_COUNT; ++index) {
        AlertTypeNode *node = static_cast<AlertTypeNode *>(calloc(1, sizeof(AlertTypeNode)));
        if (node == nullptr) {
            alert_type_list_free(head);
            return -1;
        }
        /* Linked in before the name is copied, so a failed copy frees it with the rest. */
        if (tail == nullptr)
            *head = node;
        else
            tail->next = node;
        tail = node;
        node->index = index;
        size_t length = strlen(alert_type_names[index]);
        node->name = static_cast<char *>(calloc(length + 1, 1));
        if (node->name == nullptr) {
            alert_type_list_free(head);
            return -2;
        }
        memcpy(node->name, alert_type_names[index], length);
    }
    return 0;
}

int alert_type_list_free(AlertTypeNode **head)
{
    if (head == nullptr)
        return 0;
    AlertTypeNode *node = *head;
    while (node != nullptr) {
        AlertTypeNode *next = node->next;
        free(node->name);
        free(node);
        node = next;
    }
    *head = nullptr;
    return 0;
}
