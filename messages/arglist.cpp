/* Argument lists: an ordered, doubly linked list of typed values that fill
 * the numbered insertion points of a catalog message, and the packed
 * little-endian byte form in which such a list is handed on. */
#include "messages/arglist.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

/* Null strings are stored as this constant; it is never freed. */
const char empty_text[] = "";

// Returns null for an empty list. It walks from the head because ArgList keeps no tail pointer, so
// each append or removal at the end takes time proportional to the list's length.
ArgNode *last_node(const ArgList *list)
{
    ArgNode *node = list->first;
    while (node != nullptr && node->next != nullptr)
        node = node->next;
    return node;
}

/* Appends a copy of entry; on failure the list is unchanged. */
int append_entry(ArgList *list, const ArgEntry &entry)
{
    if (list == nullptr)
        return -1;
    auto *copy = static_cast<ArgEntry *>(malloc(sizeof(ArgEntry)));
    if (copy == nullptr)
        return -1;
    auto *node = static_cast<ArgNode *>(malloc(sizeof(ArgNode)));
    if (node == nullptr) {
        free(copy);
        return -1;
    }
    *copy = entry;
    node->entry = copy;
    node->next = nullptr;
    // The old tail is looked up before the new node is linked in. A null result means the list was
    // empty, and the node then becomes the head.
    node->prev = last_node(list);
    if (node->prev == nullptr)
        list->first = node;
    else
        node->prev->next = node;
    return 0;
}

ArgEntry make_entry(uint32_t type)
{
    ArgEntry entry;
    // Zeroing the whole entry clears every member of the union and leaves owned at 0, so an entry
    // is borrowed unless its creator says otherwise.
    memset(&entry, 0, sizeof entry);
    entry.type = type;
    return entry;
}

void free_entry(ArgEntry *entry)
{
    if (entry == nullptr)
        return;
    // The type is tested first because value.s shares its storage with the numbers; for another
    // type those bytes are not a pointer.
    if (entry->type == ARG_STRING && entry->owned && entry->value.s != empty_text)
        free(const_cast<char *>(entry->value.s));
    free(entry);
}

/* The code under which an entry is packed: longs travel as their 32-bit kin.
 * A code that does not fit the one byte goes as 0, which carries no value,
 * so that a reader never takes it for one of the valid codes. */
uint8_t packed_type(uint32_t type)
{
    if (type == ARG_LONG)
        return ARG_INT;
    if (type == ARG_ULONG)
        return ARG_UINT;
    // A bare cast would turn type 260 into 4, the code of ARG_CHAR, and a reader would then expect
    // a value byte.
    return type > 0xFF ? 0 : static_cast<uint8_t>(type);
}

size_t string_length(const ArgEntry &entry)
{
    return entry.value.s == nullptr ? 0 : strlen(entry.value.s);
}

// Writes the lowest byte first whatever the host's order: 0x01020304 becomes 04 03 02 01.
void put_u32(unsigned char *out, uint32_t value)
{
    out[0] = static_cast<unsigned char>(value);
    out[1] = static_cast<unsigned char>(value >> 8);
    out[2] = static_cast<unsigned char>(value >> 16);
    out[3] = static_cast<unsigned char>(value >> 24);
}

/* Bytes of the packed form, or 0 when the list cannot be packed
 * (more than 65535 entries, a text longer than 32 bits can count). */
size_t packed_size(const ArgList *list)
{
    // Starts with the two bytes of the entry count. An int and the text "abc" take 2 + (1 + 4) +
    // (1 + 4 + 3) = 15 bytes. The cases here must match those in arglist_pack, which writes
    // without further bounds checks.
    size_t size = 2;
    size_t count = 0;
    for (const ArgNode *node = list->first; node != nullptr; node = node->next) {
        ++count;
        size += 1;
        if (node->entry == nullptr)
            continue;
        switch (packed_type(node->entry->type)) {
        case ARG_INT:
        case ARG_UINT:
            size += 4;
            break;
        case ARG_CHAR:
            size += 1;
            break;
        case ARG_STRING: {
            size_t length = string_length(*node->entry);
            if (length > UINT32_MAX)
                return 0;
            size += 4 + length;
            break;
        }
        default:
            break;
        }
    }
    return count > 0xFFFF ? 0 : size;
}

} // namespace

ArgList *arglist_new(void)
{
    auto *list = static_cast<ArgList *>(malloc(sizeof(ArgList)));
    if (list != nullptr)
        list->first = nullptr;
    return list;
}

// Stores the pointer, not a copy, so text must stay valid for as long as the list uses it.
int arglist_add_string(ArgList *list, const char *text)
{
    ArgEntry entry = make_entry(ARG_STRING);
    entry.value.s = text != nullptr ? text : empty_text;
    return append_entry(list, entry);
}

// On success the list takes text over and releases it with free, so it must come from malloc or a
// relative. On failure the caller still owns it.
int arglist_add_string_owned(ArgList *list, char *text)
{
    ArgEntry entry = make_entry(ARG_STRING);
    entry.value.s = text != nullptr ? text : empty_text;
    entry.owned = text != nullptr ? 1 : 0;
    return append_entry(list, entry);
}

int arglist_add_int(ArgList *list, int value)
{
    ArgEntry entry = make_entry(ARG_INT);
    entry.value.i = static_cast<int32_t>(value);
    return append_entry(list, entry);
}

int arglist_add_long(ArgList *list, long value)
{
    ArgEntry entry = make_entry(ARG_LONG);
    // Only the low 32 bits are kept where long is wider.
    entry.value.i = static_cast<int32_t>(value);
    return append_entry(list, entry);
}

int arglist_add_ulong(ArgList *list, unsigned long value)
{
    ArgEntry entry = make_entry(ARG_ULONG);
    // Reduced modulo 2^32: where unsigned long has 64 bits, 4294967301 is stored as 5.
    entry.value.u = static_cast<uint32_t>(value);
    return append_entry(list, entry);
}

int arglist_add_uint(ArgList *list, unsigned int value)
{
    ArgEntry entry = make_entry(ARG_UINT);
    entry.value.u = static_cast<uint32_t>(value);
    return append_entry(list, entry);
}

int arglist_add_char(ArgList *list, char value)
{
    ArgEntry entry = make_entry(ARG_CHAR);
    entry.value.c = value;
    return append_entry(list, entry);
}

// Adds an entry with a code but a zero value. The code is not checked here; one that packed_type
// does not map to a known type is packed as a type byte alone.
int arglist_add_typed(ArgList *list, uint32_t type)
{
    return append_entry(list, make_entry(type));
}

int arglist_count(const ArgList *list)
{
    if (list == nullptr)
        return 0;
    int count = 0;
    for (const ArgNode *node = list->first; node != nullptr; node = node->next)
        ++count;
    return count;
}

int arglist_remove_last(ArgList *list)
{
    if (list == nullptr || list->first == nullptr)
        return -1;
    ArgNode *node = last_node(list);
    if (node->prev == nullptr)
        list->first = nullptr;
    else
        node->prev->next = nullptr;
    // The node is already unlinked here, so the list never points at freed memory.
    free_entry(node->entry);
    free(node);
    return 0;
}

void arglist_clear(ArgList *list)
{
    if (list == nullptr)
        return;
    ArgNode *node = list->first;
    list->first = nullptr;
    while (node != nullptr) {
        // The successor must be read before the node that holds it is freed.
        ArgNode *next = node->next;
        free_entry(node->entry);
        free(node);
        node = next;
    }
}

// Accepts null, since arglist_clear returns at once and free ignores it.
void arglist_destroy(ArgList *list)
{
    arglist_clear(list);
    free(list);
}

// Reads count pairs from ap; a count of zero or less gives an empty list. The caller owns the
// result and releases it with arglist_destroy.
ArgList *arglist_from_va(int count, va_list ap)
{
    ArgList *list = arglist_new();
    if (list == nullptr)
        return nullptr;
    for (int i = 0; i < count; ++i) {
        int type = va_arg(ap, int);
        /* A failed append leaves the entry out, as a failed append does for
         * any caller; the formatter then sees fewer arguments. */
        switch (type) {
        case ARG_INT:
            arglist_add_int(list, va_arg(ap, int));
            break;
        case ARG_CHAR:
            // A char passed through variable arguments is promoted to int, so it has to be fetched
            // as one.
            arglist_add_char(list, static_cast<char>(va_arg(ap, int)));
            break;
        case ARG_LONG:
            arglist_add_long(list, va_arg(ap, long));
            break;
        case ARG_ULONG:
            arglist_add_ulong(list, va_arg(ap, unsigned long));
            break;
        case ARG_STRING:
            arglist_add_string(list, va_arg(ap, const char *));
            break;
        case ARG_UINT:
            arglist_add_uint(list, va_arg(ap, unsigned int));
            break;
        default:
            // No value is taken from ap for an unknown code, so whatever follows it is read as the
            // next type code.
            arglist_add_typed(list, static_cast<uint32_t>(type));
            break;
        }
    }
    return list;
}

int arglist_pack(const ArgList *list, unsigned char *buffer, size_t *size)
{
    if (list == nullptr || size == nullptr)
        return -1;
    size_t needed = packed_size(list);
    // Zero can only mean failure, as even an empty list needs two bytes for its count.
    if (needed == 0)
        return -1;
    // The size is compared before the buffer is checked, so a caller can pass a null buffer with
    // *size 0 to learn the size needed.
    if (needed > *size) {
        *size = needed;
        return -2;
    }
    if (buffer == nullptr)
        return -1;

    unsigned char *out = buffer;
    // packed_size has refused more than 65535 entries, so two bytes hold the count.
    unsigned count = static_cast<unsigned>(arglist_count(list));
    *out++ = static_cast<unsigned char>(count);
    *out++ = static_cast<unsigned char>(count >> 8);
    for (const ArgNode *node = list->first; node != nullptr; node = node->next) {
        // A node without an entry still gets a type byte, which keeps the number of records equal
        // to the count.
        if (node->entry == nullptr) {
            *out++ = 0;
            continue;
        }
        const ArgEntry &entry = *node->entry;
        uint8_t type = packed_type(entry.type);
        *out++ = type;
        switch (type) {
        case ARG_INT:
        case ARG_UINT:
            // Signed values are read through value.u as the same bits: -2 goes out as FE FF FF FF.
            put_u32(out, entry.value.u);
            out += 4;
            break;
        case ARG_CHAR:
            *out++ = static_cast<unsigned char>(entry.value.c);
            break;
        case ARG_STRING: {
            size_t length = string_length(entry);
            put_u32(out, static_cast<uint32_t>(length));
            out += 4;
            // A null string has length 0 and must not reach memcpy.
            if (length > 0)
                memcpy(out, entry.value.s, length);
            out += length;
            break;
        }
        default:
            break;
        }
    }
    *size = static_cast<size_t>(out - buffer);
    return 0;
}
