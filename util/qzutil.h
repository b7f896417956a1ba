/* Small string, number and list helpers shared by the client's modules.
 * They print nothing: every failure is a return value for the caller to report.
 * Strings they return are malloc'ed and released by the caller with free(). */
#ifndef QZ_UTIL_QZUTIL_H
#define QZ_UTIL_QZUTIL_H

#include <cstddef>
#include <cstdint>

/* A copy of text, or null for a null text or when memory is short. */
char *safe_strdup(const char *text);

/* Appends text to the heap string *str (which may be null).
 * 0, or -1 when str or text is null or memory is short (*str then unchanged). */
int str_append(char **str, const char *text);

/* The system's text for errnum, cut to fit and always terminated.
 * 0, or -1 when buf is null or the system has no text for errnum. */
int system_error_text(int errnum, char *buf, size_t size);

/* Strict base-10 parsers: 0 and the value, or -1. */
int parse_int64(const char *text, int64_t *value);
int parse_uint32(const char *text, uint32_t *value);
int parse_int32(const char *text, int32_t *value);

/* Reads one unsigned decimal number at the start of text as the "%u"
 * conversion of the formatted scan does (white space skipped, one optional
 * sign, a minus negating modulo 2^32), but a number whose magnitude does not
 * fit 32 bits is no number. The end of the number, or null when there is none. */
const char *scan_uint32(const char *text, uint32_t *value);

/* A four-part version such as the scan engine's 8.0.1.20. */
struct Version4 {
    uint32_t part[4];
};

/* 0 when four numbers joined by dots were read as "%u.%u.%u.%u" reads them
 * (text after them is ignored; a number beyond 32 bits fails), else -1.
 * version is written only on success. */
int parse_version4(Version4 *version, const char *text);
/* 0 and the text in buf; -1 when version is null or the text was cut. */
int format_version4(const Version4 *version, char *buf, size_t size);

/* Splits a copy of text at the first separator: *key is the part before it,
 * *value the part after it, or null when there is no separator.
 * Both point into one malloc'ed block owned by *key (free(*key) releases both).
 * 0, or -1 when text is null or no copy can be made. */
int split_key_value(const char *text, char **key, char **value, char separator);

/* Doubly linked list of caller-owned pointers; a list is the address of its head. */
struct PtrListNode {
    PtrListNode *next;
    PtrListNode *prev;
    void *data;
};

/* 0, 1 for a missing head reference, 2 when memory is short. */
int ptr_list_push_front(PtrListNode **head, void *data);
/* Unlinks and frees node (not its data): 0, or 1 for a missing head or node. */
int ptr_list_remove(PtrListNode **head, PtrListNode *node);

#endif
