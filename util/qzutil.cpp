/* Small string, number and list helpers: heap copies and growing strings,
 * error texts, strict decimal parsers, four-part versions and a doubly
 * linked list of pointers. Nothing here prints; results are return values. */
#include "util/qzutil.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

char *safe_strdup(const char *text)
{
    if (text == nullptr)
        return nullptr;
    size_t length = strlen(text);
    char *copy = static_cast<char *>(malloc(length + 1));
    if (copy == nullptr)
        return nullptr;
    // The extra byte is the terminator, so the copy needs no separate step to end it.
    memcpy(copy, text, length + 1);
    return copy;
}

int str_append(char **str, const char *text)
{
    if (str == nullptr || text == nullptr)
        return -1;
    size_t old_length = *str != nullptr ? strlen(*str) : 0;
    size_t add_length = strlen(text);
    // Written as a subtraction so that the check itself cannot wrap; past it, the size given to
    // realloc fits in size_t.
    if (add_length > SIZE_MAX - old_length - 1)
        return -1;
    /* realloc of null is malloc; on failure the old string stays valid. */
    char *grown = static_cast<char *>(realloc(*str, old_length + add_length + 1));
    if (grown == nullptr)
        return -1;
    // text is read only after realloc, which may have moved the old block, so text must not point
    // into *str.
    memcpy(grown + old_length, text, add_length);
    grown[old_length + add_length] = '\0';
    *str = grown;
    return 0;
}

namespace {

/* True when the C library has a description of its own for errnum, rather
 * than the generic "Unknown error N". */
bool error_number_is_known(int errnum)
{
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 32))
    return strerrordesc_np(errnum) != nullptr;
#else
    return errnum >= 0;
#endif
}

} // namespace

int system_error_text(int errnum, char *buf, size_t size)
{
    if (buf == nullptr || size == 0)
        return -1;
    if (!error_number_is_known(errnum))
        return -1;
    /* strerror, but reentrant; the text follows the locale's language. */
    char scratch[256];
    // This form of strerror_r returns the text and may leave scratch untouched, so only the
    // returned pointer is used.
    const char *text = strerror_r(errnum, scratch, sizeof scratch);
    if (text == nullptr)
        return -1;
    snprintf(buf, size, "%s", text);
    return 0;
}

namespace {

/* True when text holds no digit where the conversion began or anything after the number. */
bool conversion_incomplete(const char *text, const char *end)
{
    // With "abc" end stays at text; with "12x" it stops at the 'x'. Both count as incomplete, and
    // so does an empty string.
    return end == text || *end != '\0';
}

} // namespace

int parse_int64(const char *text, int64_t *value)
{
    if (text == nullptr || value == nullptr)
        return -1;
    char *end = nullptr;
    // strtoll sets errno on failure but does not clear it on success, so an old error would
    // otherwise be taken for one of this call.
    errno = 0;
    long long result = strtoll(text, &end, 10);
    // Out of range input is clamped: "9223372036854775808" yields LLONG_MAX with ERANGE and fails,
    // while "9223372036854775807" gives the same result without ERANGE and passes.
    if (errno == ERANGE && (result == LLONG_MAX || result == LLONG_MIN))
        return -1;
    if (errno != 0 && result == 0)
        return -1;
    if (conversion_incomplete(text, end))
        return -1;
    *value = static_cast<int64_t>(result);
    return 0;
}

const char *scan_uint32(const char *text, uint32_t *value)
{
    if (text == nullptr || value == nullptr)
        return nullptr;
    const char *p = text;
    while (isspace(static_cast<unsigned char>(*p)))
        ++p;
    const bool negative = *p == '-';
    if (*p == '+' || *p == '-')
        ++p;
    // The digit must follow the sign directly, so "- 5" and a lone "+" are no numbers.
    if (!isdigit(static_cast<unsigned char>(*p)))
        return nullptr;
    uint64_t magnitude = 0;
    for (; isdigit(static_cast<unsigned char>(*p)); ++p) {
        magnitude = magnitude * 10 + static_cast<uint64_t>(*p - '0');
        // Checked after each digit, so magnitude is at most 4294967295 before the next
        // multiplication and the 64-bit sum cannot overflow, however long the digits run.
        if (magnitude > UINT32_MAX)
            return nullptr;
    }
    /* A minus sign negates in 32 bits, as a 32-bit unsigned long would: "-1" is 4294967295. */
    const auto number = static_cast<uint32_t>(magnitude);
    *value = negative ? 0U - number : number;
    return p;
}

int parse_uint32(const char *text, uint32_t *value)
{
    if (value == nullptr)
        return -1;
    // A local takes the number first, because scan_uint32 also succeeds on "12x"; *value stays
    // untouched when the text after the number makes the call fail.
    uint32_t number = 0;
    const char *end = scan_uint32(text, &number);
    if (end == nullptr || *end != '\0')
        return -1;
    *value = number;
    return 0;
}

int parse_int32(const char *text, int32_t *value)
{
    if (text == nullptr || value == nullptr)
        return -1;
    char *end = nullptr;
    errno = 0;
    long long result = strtoll(text, &end, 10);
    if (errno != 0)
        return -1;
    // long long is wider than the target: "2147483648" converts without an error and is turned
    // away only here.
    if (result < INT32_MIN || result > INT32_MAX)
        return -1;
    if (conversion_incomplete(text, end))
        return -1;
    *value = static_cast<int32_t>(result);
    return 0;
}

int parse_version4(Version4 *version, const char *text)
{
    if (version == nullptr || text == nullptr)
        return -1;
    uint32_t parts[4];
    const char *p = text;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (*p != '.')
                return -1;
            ++p;
        }
        p = scan_uint32(p, &parts[i]);
        if (p == nullptr)
            return -1;
    }
    for (int i = 0; i < 4; ++i)
        version->part[i] = parts[i];
    return 0;
}

int format_version4(const Version4 *version, char *buf, size_t size)
{
    if (version == nullptr || buf == nullptr || size == 0)
        return -1;
    int needed = snprintf(buf, size, "%u.%u.%u.%u", version->part[0], version->part[1], version->part[2],
                          version->part[3]);
    if (needed < 0 || static_cast<size_t>(needed) >= size)
        return -1;
    return 0;
}

int split_key_value(const char *text, char **key, char **value, char separator)
{
    // Cleared before the arguments are checked, so that after a failure the caller finds null in
    // whichever outputs it passed.
    if (key != nullptr)
        *key = nullptr;
    if (value != nullptr)
        *value = nullptr;
    if (text == nullptr || key == nullptr || value == nullptr)
        return -1;
    char *copy = safe_strdup(text);
    if (copy == nullptr)
        return -1;
    char *split_at = strchr(copy, separator);
    // strchr finds the terminator when asked for '\0', and value would then point past the block.
    // Otherwise "a=b=c" splits at '=' into "a" and "b=c", and "a=" gives an empty value, not null.
    if (separator != '\0' && split_at != nullptr) {
        *split_at = '\0';
        *value = split_at + 1;
    }
    *key = copy;
    return 0;
}

int ptr_list_push_front(PtrListNode **head, void *data)
{
    if (head == nullptr)
        return 1;
    PtrListNode *node = static_cast<PtrListNode *>(malloc(sizeof(PtrListNode)));
    if (node == nullptr)
        return 2;
    node->prev = nullptr;
    node->data = data;
    node->next = *head;
    if (*head != nullptr)
        (*head)->prev = node;
    *head = node;
    return 0;
}

int ptr_list_remove(PtrListNode **head, PtrListNode *node)
{
    if (head == nullptr || node == nullptr)
        return 1;
    // A node without prev is taken for the head, so node must belong to the list at *head;
    // otherwise *head would be overwritten with a foreign successor.
    if (node->prev != nullptr)
        node->prev->next = node->next;
    else
        *head = node->next;
    if (node->next != nullptr)
        node->next->prev = node->prev;
    // A caller walking the list must read node->next, and node->data if it still needs it, before
    // this call.
    free(node);
    return 0;
}
