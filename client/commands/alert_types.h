/* The fixed list of alert types (the categories of what the scanner finds),
 * shown by --print-alert-types and used as values of the search key alert_type. */
#ifndef QZ_CLIENT_ALERT_TYPES_H
#define QZ_CLIENT_ALERT_TYPES_H

enum { ALERT_TYPE_COUNT = 19 };

extern const char *const alert_type_names[ALERT_TYPE_COUNT];

struct AlertTypeNode {
    AlertTypeNode *next;
    int index;
    char *name; /* owned copy */
};

/* Builds the list in table order: 0, -1 when a node cannot be allocated,
 * -2 when a name cannot be copied (the head is then left empty). A null head: 0. */
int alert_type_list_create(AlertTypeNode **head);
/* Frees every node and name and empties the head: 0. */
int alert_type_list_free(AlertTypeNode **head);

#endif
