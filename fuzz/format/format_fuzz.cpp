/* libFuzzer target: the message formatter on an arbitrary message table and
 * argument list decoded from the input, in an allocated output or a buffer
 * of the caller; the argument list is packed as well. The table is a heap
 * block of exactly its size, so a read outside it is reported. */
#include "messages/qzmres.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

/* Reads the input front to back; past its end it yields zeros. */
struct Reader {
    const uint8_t *data;
    size_t size;

    uint8_t byte()
    {
        if (size == 0)
            return 0;
        --size;
        return *data++;
    }
    uint32_t u32()
    {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i)
            value |= static_cast<uint32_t>(byte()) << (8 * i);
        return value;
    }
};

const char *const CODESETS[] = {nullptr, "UTF-8", "ISO-8859-1", "ASCII"};

} // namespace

/* Input: flags, [buffer size], id, highest id, argument count, arguments
 * (type code, 32-bit value, and for strings a length byte and the bytes),
 * then the table. Flags: bits 0-1 codeset, bit 2 caller's buffer, bit 3 id
 * taken modulo the slots in the table. */
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Reader in{data, size};
    const uint8_t flags = in.byte();
    const size_t buffer_size = (flags & 4) != 0 ? in.byte() : 0;
    uint32_t id = in.u32();
    const uint32_t highest_id = in.u32();
    const unsigned count = in.byte() % 8;

    std::vector<std::string> texts;
    texts.reserve(count);
    ArgList *list = arglist_new();
    for (unsigned i = 0; i < count; ++i) {
        const uint8_t type = in.byte();
        const uint32_t value = in.u32();
        switch (type) {
        case ARG_INT:
            arglist_add_int(list, static_cast<int>(value));
            break;
        case ARG_LONG:
            arglist_add_long(list, static_cast<int32_t>(value));
            break;
        case ARG_ULONG:
            arglist_add_ulong(list, value);
            break;
        case ARG_UINT:
            arglist_add_uint(list, value);
            break;
        case ARG_CHAR:
            arglist_add_char(list, static_cast<char>(value));
            break;
        case ARG_STRING: {
            const uint8_t length = in.byte();
            if (length == 0xFF) {
                arglist_add_string(list, nullptr);
                break;
            }
            std::string text;
            for (uint8_t k = 0; k < length % 64 && in.size > 0; ++k)
                text += static_cast<char>(in.byte());
            texts.push_back(text);
            arglist_add_string(list, texts.back().c_str());
            break;
        }
        default:
            arglist_add_typed(list, type);
            break;
        }
    }

    const size_t table_size = in.size;
    auto *table = static_cast<uint8_t *>(malloc(table_size > 0 ? table_size : 1));
    if (table_size > 0)
        memcpy(table, in.data, table_size);
    if ((flags & 8) != 0)
        id %= static_cast<uint32_t>(table_size / 16 + 1);
    QzmRes catalog{QZMRES_KIND_TABLE, table, highest_id, const_cast<char *>(CODESETS[flags & 3]), table_size};

    if (buffer_size == 0) {
        char *text = nullptr;
        int result = qzmres_format(&catalog, id, &text, 0, list);
        if (result == QZMRES_OK || result == QZMRES_WARN_ARG_COUNT) {
            volatile size_t length = strlen(text); /* a complete text is terminated inside its block */
            (void)length;
        }
        qzmres_free(text);
    } else {
        std::vector<char> buffer(buffer_size, '#');
        char *text = buffer.data();
        int result = qzmres_format(&catalog, id, &text, buffer.size(), list);
        if ((result == QZMRES_OK || result == QZMRES_WARN_ARG_COUNT) &&
            memchr(buffer.data(), '\0', buffer.size()) == nullptr)
            abort(); /* a complete text is always terminated inside the buffer */
    }

    size_t packed_size = 0;
    if (arglist_pack(list, nullptr, &packed_size) == -2) {
        std::vector<unsigned char> packed(packed_size);
        if (arglist_pack(list, packed.data(), &packed_size) != 0 || packed_size != packed.size())
            abort();
    }
    arglist_destroy(list);
    free(table);
    return 0;
}
