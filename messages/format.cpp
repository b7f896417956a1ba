/* The message formatter: looks a message up in a loaded catalog table,
 * prints the arguments of an ArgList, puts them at the message's insertion
 * points and converts the stored UTF-8 text into the catalog's codeset.
 * Every slot, offset, length and insertion point is checked against the
 * table's size before it is used, so a damaged table never makes the
 * formatter read outside the table or write outside the output. */
#include "messages/qzmres.h"

#include "messages/catalog_layout.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

using catalog_layout::POINT_ARGUMENT;
using catalog_layout::POINT_POSITION;
using catalog_layout::POINT_SIZE;
using catalog_layout::POINTS_END_SIZE;
using catalog_layout::read_le32;
using catalog_layout::SLOT_LENGTH_AGAIN;
using catalog_layout::SLOT_SIZE;
using catalog_layout::SLOT_TEXT_OFFSET;

/* One insertion point: argument number (from 1) and byte position in the text. */
struct InsertionPoint {
    uint32_t argument;
    uint32_t position;
};

/* A message as it lies in the table, already checked to be inside it. */
struct Message {
    const uint8_t *text;
    uint32_t length;
    const uint8_t *points; /* pairs of little-endian words */
    size_t point_count;
    uint32_t highest_argument;

    InsertionPoint point(size_t index) const
    {
        const uint8_t *pair = points + index * POINT_SIZE;
        return {read_le32(pair + POINT_ARGUMENT), read_le32(pair + POINT_POSITION)};
    }
};

/* Finds message id; false when it has none, or when its slot, text or
 * insertion points do not lie inside the table or its positions descend. */
bool find_message(const QzmRes &catalog, unsigned id, Message &message)
{
    const size_t table_size = catalog.table_size;
    if (id > catalog.highest_id)
        return false;
    const size_t slot = static_cast<size_t>(id) * SLOT_SIZE;
    if (table_size < SLOT_SIZE || slot > table_size - SLOT_SIZE)
        return false;
    const uint32_t offset = read_le32(catalog.table + slot + SLOT_TEXT_OFFSET);
    const uint32_t length = read_le32(catalog.table + slot + SLOT_LENGTH_AGAIN);
    if (offset == 0 || offset > table_size || length > table_size - offset)
        return false;

    size_t cursor = static_cast<size_t>(offset) + length;
    const size_t first_point = cursor;
    size_t count = 0;
    uint32_t highest = 0;
    uint32_t previous_position = 0;
    for (;;) {
        if (table_size - cursor < POINTS_END_SIZE)
            return false;
        const uint32_t argument = read_le32(catalog.table + cursor + POINT_ARGUMENT);
        if (argument == 0)
            break;
        if (table_size - cursor < POINT_SIZE)
            return false;
        const uint32_t position = read_le32(catalog.table + cursor + POINT_POSITION);
        if (position < previous_position || position > length)
            return false;
        previous_position = position;
        if (argument > highest)
            highest = argument;
        ++count;
        cursor += POINT_SIZE;
    }
    message.text = catalog.table + offset;
    message.length = length;
    message.points = catalog.table + first_point;
    message.point_count = count;
    message.highest_argument = highest;
    return true;
}

/* The printed text of one argument. */
struct ArgText {
    char *text;
    size_t length;
};

struct ArgTexts {
    ArgText *items = nullptr;
    size_t count = 0;
    ~ArgTexts()
    {
        for (size_t i = 0; i < count; ++i)
            free(items[i].text);
        free(items);
    }
};

/* Prints entry into a new text with its type's conversion; false for an
 * invalid type or when the text cannot be allocated. */
bool print_argument(const ArgEntry &entry, ArgText &out)
{
    size_t buffer_size;
    switch (entry.type) {
    case ARG_INT:
    case ARG_LONG:
        buffer_size = 12;
        break;
    case ARG_ULONG:
    case ARG_UINT:
        buffer_size = 11;
        break;
    case ARG_CHAR:
        buffer_size = 2;
        break;
    case ARG_STRING:
        buffer_size = (entry.value.s == nullptr ? 0 : strlen(entry.value.s)) + 1;
        break;
    default:
        return false;
    }
    char *text = static_cast<char *>(malloc(buffer_size));
    if (text == nullptr)
        return false;
    switch (entry.type) {
    case ARG_INT:
    case ARG_LONG:
        snprintf(text, buffer_size, "%d", static_cast<int>(entry.value.i));
        break;
    case ARG_ULONG:
    case ARG_UINT:
        snprintf(text, buffer_size, "%u", static_cast<unsigned>(entry.value.u));
        break;
    case ARG_CHAR:
        text[0] = entry.value.c;
        text[1] = '\0';
        break;
    default:
        memcpy(text, entry.value.s == nullptr ? "" : entry.value.s, buffer_size);
        break;
    }
    out.text = text;
    out.length = strlen(text);
    return true;
}

/* The output buffer with its write position; every write is bounded by it.
 * A growable buffer is enlarged when a write does not fit, since a codeset
 * may need more bytes for a character than UTF-8 (GB18030 takes four for
 * some German letters). */
struct Output {
    char *buffer;
    size_t capacity;
    size_t used = 0;
    bool growable = false;

    /* Makes room for at least more bytes; false when there is none. */
    bool grow(size_t more)
    {
        if (more <= capacity - used)
            return true;
        if (!growable || more > SIZE_MAX / 2 - used)
            return false;
        const size_t wanted = std::max(capacity * 2, used + more);
        char *larger = static_cast<char *>(realloc(buffer, wanted));
        if (larger == nullptr)
            return false;
        buffer = larger;
        capacity = wanted;
        return true;
    }

    bool write_raw(const char *bytes, size_t count)
    {
        if (!grow(count))
            return false;
        if (count > 0)
            memcpy(buffer + used, bytes, count);
        used += count;
        return true;
    }
};

/* Room a converted piece is given at least each time the buffer grows. */
constexpr size_t CONVERSION_GROWTH = 64;

/* Stand-ins for German letters that a codeset without them (ASCII, where the
 * German locale is not installed) cannot hold, as German writes them. */
struct StandIn {
    const char *utf8;
    const char *text;
};
const StandIn GERMAN_STAND_INS[] = {
    {"\xC3\xA4", "ae"}, {"\xC3\xB6", "oe"}, {"\xC3\xBC", "ue"}, {"\xC3\x84", "Ae"},
    {"\xC3\x96", "Oe"}, {"\xC3\x9C", "Ue"}, {"\xC3\x9F", "ss"},
};

/* The length of the UTF-8 character at bytes (at most left), or 1 for a
 * byte that does not begin a complete, well-formed sequence. */
size_t utf8_character_length(const char *bytes, size_t left)
{
    const auto lead = static_cast<unsigned char>(bytes[0]);
    size_t length = 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4;
    if (length > left)
        return 1;
    for (size_t i = 1; i < length; ++i) {
        if ((static_cast<unsigned char>(bytes[i]) & 0xC0) != 0x80)
            return 1;
    }
    return length;
}

/* UTF-8 into the catalog's codeset, opened on first use and closed at the end.
 * A character that the codeset cannot hold is written as a stand-in rather
 * than failing the whole text: a German letter spelt out (ae, oe, ss), else
 * the conversion's own transliteration, else a question mark. A stand-in is
 * never longer than the character it replaces, so the text still fits the
 * size that was computed from the stored bytes. */
class Converter {
  public:
    explicit Converter(const char *codeset) : codeset_(codeset) {}
    ~Converter()
    {
        close_descriptor(descriptor_);
        close_descriptor(transliterator_);
    }
    Converter(const Converter &) = delete;
    Converter &operator=(const Converter &) = delete;

    /* Writes a piece of stored text; false when the codeset cannot be opened
     * or the converted text does not fit. */
    bool write(Output &out, const uint8_t *bytes, size_t count)
    {
        if (count == 0)
            return true;
        if (codeset_ == nullptr)
            return out.write_raw(reinterpret_cast<const char *>(bytes), count);
        if (descriptor_ == NOT_OPEN) {
            descriptor_ = iconv_open(codeset_, "UTF-8");
            if (descriptor_ == NOT_OPEN)
                return false;
        }
        char *in = const_cast<char *>(reinterpret_cast<const char *>(bytes));
        size_t in_left = count;
        while (in_left > 0) {
            if (!convert(descriptor_, &in, &in_left, out)) {
                if (errno != EILSEQ && errno != EINVAL)
                    return false;
                const size_t length = utf8_character_length(in, in_left);
                if (!write_stand_in(in, length, out))
                    return false;
                in += length;
                in_left -= length;
            }
        }
        return convert(descriptor_, nullptr, nullptr, out); /* the shift back to the initial state */
    }

  private:
    static inline const iconv_t NOT_OPEN = reinterpret_cast<iconv_t>(-1);

    static void close_descriptor(iconv_t descriptor)
    {
        if (descriptor != NOT_OPEN)
            iconv_close(descriptor);
    }

    /* Converts as much of *in as the descriptor takes into out, growing a
     * growable output as the converted text needs; false (errno set by
     * iconv, E2BIG when out cannot grow) when it stopped before the end. */
    static bool convert(iconv_t descriptor, char **in, size_t *in_left, Output &out)
    {
        for (;;) {
            char *to = out.buffer + out.used;
            size_t to_left = out.capacity - out.used;
            const bool done = iconv(descriptor, in, in_left, &to, &to_left) != static_cast<size_t>(-1);
            out.used = out.capacity - to_left;
            if (done)
                return true;
            if (errno != E2BIG)
                return false;
            if (!out.grow(out.capacity - out.used + CONVERSION_GROWTH)) {
                errno = E2BIG;
                return false;
            }
        }
    }

    /* Converts text (UTF-8) whole with descriptor into out, or writes nothing. */
    static bool convert_whole(iconv_t descriptor, const char *text, size_t length, Output &out)
    {
        const size_t used = out.used;
        char *in = const_cast<char *>(text);
        size_t in_left = length;
        if (convert(descriptor, &in, &in_left, out) && in_left == 0)
            return true;
        out.used = used;
        return false;
    }

    /* Writes the stand-in of the length bytes at character. */
    bool write_stand_in(const char *character, size_t length, Output &out)
    {
        for (const StandIn &stand_in : GERMAN_STAND_INS) {
            if (strlen(stand_in.utf8) == length && memcmp(stand_in.utf8, character, length) == 0)
                return convert_whole(descriptor_, stand_in.text, strlen(stand_in.text), out);
        }
        if (length > 1 && transliterate(character, length, out))
            return true;
        return convert_whole(descriptor_, "?", 1, out);
    }

    /* The conversion's transliteration of one character, when it has one no
     * longer than the character itself. */
    bool transliterate(const char *character, size_t length, Output &out)
    {
        if (transliterator_ == NOT_OPEN) {
            char name[256];
            const int written = snprintf(name, sizeof name, "%s//TRANSLIT", codeset_);
            if (written < 0 || static_cast<size_t>(written) >= sizeof name)
                return false;
            transliterator_ = iconv_open(name, "UTF-8");
            if (transliterator_ == NOT_OPEN)
                return false;
        }
        if (!out.grow(length))
            return false;
        Output bounded{out.buffer, out.used + length, out.used};
        iconv(transliterator_, nullptr, nullptr, nullptr, nullptr);
        if (!convert_whole(transliterator_, character, length, bounded))
            return false;
        out.used = bounded.used;
        return true;
    }

    const char *codeset_;
    iconv_t descriptor_ = NOT_OPEN;
    iconv_t transliterator_ = NOT_OPEN;
};

/* Writes the message with its arguments and the terminator into out. */
bool build_text(const Message &message, const ArgTexts &args, Converter &converter, Output &out)
{
    uint32_t done = 0;
    for (size_t i = 0; i < message.point_count; ++i) {
        const InsertionPoint point = message.point(i);
        if (!converter.write(out, message.text + done, point.position - done))
            return false;
        done = point.position;
        if (point.argument <= args.count && args.items[point.argument - 1].text != nullptr) {
            const ArgText &arg = args.items[point.argument - 1];
            if (!out.write_raw(arg.text, arg.length))
                return false;
        }
    }
    if (!converter.write(out, message.text + done, message.length - done))
        return false;
    return out.write_raw("", 1);
}

bool add_checked(size_t &total, size_t value)
{
    return !__builtin_add_overflow(total, value, &total);
}

} // namespace

int qzmres_format(const QzmRes *catalog, unsigned id, char **text, size_t size, const ArgList *args)
{
    const size_t arg_count = static_cast<size_t>(arglist_count(args));
    if (catalog == nullptr || catalog->kind != QZMRES_KIND_TABLE || catalog->table == nullptr)
        return QZMRES_ERR_HANDLE;
    Message message;
    if (!find_message(*catalog, id, message))
        return QZMRES_ERR_NO_MESSAGE;

    const int provisional = message.highest_argument != arg_count ? QZMRES_WARN_ARG_COUNT : QZMRES_OK;

    /* Only arguments that the list holds can be counted; higher numbers stay empty. */
    const size_t counted = message.highest_argument < arg_count ? message.highest_argument : arg_count;
    ArgTexts args_text;
    args_text.items = static_cast<ArgText *>(calloc(arg_count + 1, sizeof(ArgText)));
    std::unique_ptr<size_t, decltype(&free)> uses(static_cast<size_t *>(calloc(counted + 1, sizeof(size_t))),
                                                  &free);
    if (args_text.items == nullptr || uses == nullptr)
        return QZMRES_ERR_GENERAL;
    for (size_t i = 0; i < message.point_count; ++i) {
        const uint32_t argument = message.point(i).argument;
        if (argument <= counted)
            ++uses.get()[argument - 1];
    }

    size_t total = 0;
    const ArgNode *node = args != nullptr ? args->first : nullptr;
    for (size_t k = 0; k < arg_count; ++k, node = node->next) {
        if (node->entry == nullptr || !print_argument(*node->entry, args_text.items[k]))
            return QZMRES_ERR_ARGUMENT;
        args_text.count = k + 1;
        if (k < counted) {
            size_t added;
            if (__builtin_mul_overflow(args_text.items[k].length, uses.get()[k], &added) ||
                !add_checked(total, added))
                return QZMRES_ERR_GENERAL;
        }
    }
    /* Entries that were printed all exist, so the table of texts covers them all. */
    args_text.count = arg_count;

    size_t needed = static_cast<size_t>(message.length) + 1;
    if (!add_checked(needed, total) || needed > INT_MAX)
        return QZMRES_ERR_GENERAL;

    if (text == nullptr)
        return QZMRES_ERR_GENERAL;
    if (size != 0) {
        if (*text == nullptr)
            return QZMRES_ERR_GENERAL;
        if (needed > size)
            return static_cast<int>(needed);
    }

    /* The text is made in a buffer of the formatter's own, which grows when
     * the codeset needs more bytes than the stored text; a caller's buffer
     * receives it only when it fits whole. */
    Output out{static_cast<char *>(malloc(needed)), needed};
    if (out.buffer == nullptr)
        return QZMRES_ERR_GENERAL;
    out.growable = true;
    Converter converter(catalog->codeset);
    if (!build_text(message, args_text, converter, out) || out.used > INT_MAX) {
        /* An output that failed half-way is released rather than handed back unterminated. */
        free(out.buffer);
        if (size == 0)
            *text = nullptr;
        return QZMRES_ERR_GENERAL;
    }
    if (size == 0) {
        *text = out.buffer;
        return provisional;
    }
    const size_t made = out.used;
    if (made <= size)
        memcpy(*text, out.buffer, made);
    free(out.buffer);
    return made <= size ? provisional : static_cast<int>(made);
}

int qzmres_format_va(const QzmRes *catalog, unsigned id, int count, char **text, size_t size, va_list ap)
{
    ArgList *args = arglist_from_va(count, ap);
    if (args == nullptr)
        return QZMRES_ERR_GENERAL;
    int result = qzmres_format(catalog, id, text, size, args);
    arglist_destroy(args);
    return result;
}

int qzmres_format_v(const QzmRes *catalog, unsigned id, int count, char **text, size_t size, ...)
{
    va_list ap;
    va_start(ap, size);
    int result = qzmres_format_va(catalog, id, count, text, size, ap);
    va_end(ap);
    return result;
}

void qzmres_free(char *text)
{
    free(text);
}
