/* Typed argument lists: the values that fill the numbered insertion points
 * of a catalog message, and their packed little-endian form. */
#ifndef QZ_MESSAGES_ARGLIST_H
#define QZ_MESSAGES_ARGLIST_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>

enum ArgType : uint32_t {
    ARG_INT = 1,
    ARG_LONG = 2,
    ARG_ULONG = 3,
    ARG_CHAR = 4,
    ARG_STRING = 6,
    ARG_UINT = 8,
};

/* One argument. Numbers are 32 bits wide (long included); a string is a pointer. */
struct ArgEntry {
    union {
        int32_t i;
        uint32_t u;
        char c;
        const char *s;
    } value;
    uint32_t type;
    uint8_t owned; /* non-zero: value.s is freed with the entry */
};

struct ArgNode {
    ArgNode *next;
    ArgNode *prev;
    ArgEntry *entry;
};

struct ArgList {
    ArgNode *first;
};

ArgList *arglist_new(void);
int arglist_add_string(ArgList *list, const char *text);
int arglist_add_string_owned(ArgList *list, char *text);
int arglist_add_int(ArgList *list, int value);
int arglist_add_long(ArgList *list, long value);
int arglist_add_ulong(ArgList *list, unsigned long value);
int arglist_add_uint(ArgList *list, unsigned int value);
int arglist_add_char(ArgList *list, char value);
int arglist_add_typed(ArgList *list, uint32_t type);
int arglist_count(const ArgList *list);
int arglist_remove_last(ArgList *list);
void arglist_clear(ArgList *list);
void arglist_destroy(ArgList *list);
/* count pairs of (type code as int, value) */
ArgList *arglist_from_va(int count, va_list ap);
/* 0; -1 list or size missing, or buffer missing; -2 and *size = needed when too small */
int arglist_pack(const ArgList *list, unsigned char *buffer, size_t *size);

#endif
