/* Lays out message tables and catalog containers for the tests. */
#include "catalog_builder.h"

#include "messages/catalog_layout.h"

#include <zlib.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <stdexcept>

// Turns short notations into the bytes that the loader and the formatter read. build_table uses
// parse_notation to split each message into text and insertion points, and lays both out behind an
// array of slots. build_container compresses such a table and puts it behind a header, while
// tag_block and elf_start make the bytes that lead a loader to it. From there a TableHandle gives
// a plain table straight to the formatter, or a TempFile puts the bytes on disk. Failures throw,
// so a test stops before it runs on half-made input.
ParsedMessage parse_notation(const std::string &notation)
{
    ParsedMessage parsed;
    for (size_t i = 0; i < notation.size(); ++i) {
        if (notation[i] == '<') {
            size_t close = notation.find('>', i);
            // Only a "<" followed by one or more digits and ">" is a marker. "<>", "<a>" and a "<"
            // that is never closed stay in the text as they are.
            if (close != std::string::npos && close > i + 1 &&
                notation.find_first_not_of("0123456789", i + 1) == close) {
                uint32_t argument = static_cast<uint32_t>(std::stoul(notation.substr(i + 1, close - i - 1)));
                // The position is the byte length of the text so far, without markers: "ab<1>cd"
                // gives the text "abcd" and the point (1, 2).
                parsed.points.emplace_back(argument, static_cast<uint32_t>(parsed.text.size()));
                // The loop's own increment then steps past the ">".
                i = close;
                continue;
            }
        }
        parsed.text += notation[i];
    }
    return parsed;
}

namespace layout = catalog_layout;

void put_u32(Bytes &bytes, size_t at, uint32_t value)
{
    // Tested by subtraction, because at + 4 could wrap around for a huge offset. The last offset
    // allowed is size - 4.
    if (at > bytes.size() || bytes.size() - at < 4)
        throw std::out_of_range("put_u32 past the end");
    layout::write_le32(bytes.data() + at, value);
}

uint32_t get_u32(const Bytes &bytes, size_t at)
{
    if (at > bytes.size() || bytes.size() - at < 4)
        throw std::out_of_range("get_u32 past the end");
    return layout::read_le32(bytes.data() + at);
}

void append(Bytes &to, const Bytes &bytes)
{
    size_t at = to.size();
    to.resize(at + bytes.size());
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!bytes.empty())
        memcpy(to.data() + at, bytes.data(), bytes.size());
}

Bytes build_table(uint32_t highest_id, const std::vector<TestMessage> &messages)
{
    // Slot 0 exists too, hence the + 1, done after widening so that the highest 32-bit id can't
    // wrap to 0. Ids without a message keep a slot of zeros.
    Bytes table((static_cast<size_t>(highest_id) + 1) * layout::SLOT_SIZE, 0);
    for (const TestMessage &message : messages) {
        ParsedMessage parsed = parse_notation(message.notation);
        // The id must not exceed highest_id; a slot beyond the array would land in the texts or
        // make put_u32 throw.
        size_t slot = static_cast<size_t>(message.id) * layout::SLOT_SIZE;
        // Taken before the text is appended, and counted from the start of the table. With
        // highest_id 5 and 16-byte slots the first text starts at 96.
        size_t offset = table.size();
        auto length = static_cast<uint32_t>(parsed.text.size());
        put_u32(table, slot + layout::SLOT_TEXT_OFFSET, static_cast<uint32_t>(offset));
        put_u32(table, slot + layout::SLOT_LENGTH, length);
        put_u32(table, slot + layout::SLOT_LENGTH_AGAIN, length);
        put_u32(table, slot + layout::SLOT_POINT_COUNT, static_cast<uint32_t>(parsed.points.size()));
        table.insert(table.end(), parsed.text.begin(), parsed.text.end());
        // Makes room for the points and the end mark in one step. The zeros left after the last
        // point are that mark.
        table.resize(table.size() + parsed.points.size() * layout::POINT_SIZE + layout::POINTS_END_SIZE, 0);
        // The points follow the text directly, without alignment: a 4-byte text at 96 puts them at
        // 100.
        size_t at = offset + length;
        for (const auto &[argument, position] : parsed.points) {
            put_u32(table, at + layout::POINT_ARGUMENT, argument);
            put_u32(table, at + layout::POINT_POSITION, position);
            at += layout::POINT_SIZE;
        }
    }
    return table;
}

namespace {
Bytes compress_bytes(const Bytes &data)
{
    // On entry this is the room available, at worst what compressBound gives; compress replaces it
    // by the real size, to which the vector is then cut.
    uLongf size = compressBound(data.size());
    Bytes out(size);
    if (compress(out.data(), &size, data.data(), data.size()) != Z_OK)
        throw std::runtime_error("compress failed");
    out.resize(size);
    return out;
}
} // namespace

Bytes build_container(const Bytes &table, uint32_t highest_id)
{
    Bytes blob = compress_bytes(table);
    Bytes container(layout::HEADER_SIZE, 0);
    memcpy(container.data() + layout::HEADER_MAGIC, layout::CONTAINER_MAGIC, layout::MAGIC_SIZE);
    const auto blob_size = static_cast<uint32_t>(blob.size());
    const auto table_size = static_cast<uint32_t>(table.size());
    put_u32(container, layout::HEADER_VERSION, layout::CONTAINER_VERSION);
    put_u32(container, layout::HEADER_HIGHEST_ID, highest_id);
    put_u32(container, layout::HEADER_BLOB1_OFFSET, static_cast<uint32_t>(layout::HEADER_SIZE));
    put_u32(container, layout::HEADER_BLOB1_COMPRESSED, blob_size);
    put_u32(container, layout::HEADER_BLOB1_SIZE, table_size);
    // The second blob starts where the first ends: with the 36-byte header and blobs of 100 bytes,
    // at 136.
    put_u32(container, layout::HEADER_BLOB2_OFFSET, static_cast<uint32_t>(layout::HEADER_SIZE) + blob_size);
    put_u32(container, layout::HEADER_BLOB2_COMPRESSED, blob_size);
    put_u32(container, layout::HEADER_BLOB2_SIZE, table_size);
    append(container, blob);
    append(container, blob);
    return container;
}

Bytes tag_block(const std::string &name)
{
    // Prefix, name and a NUL. A name of 27 characters just fills the 32 bytes (4 + 27 + 1); a
    // longer one makes the block grow, so the NUL is never lost.
    const size_t needed = layout::TAG_PREFIX_SIZE + name.size() + 1;
    Bytes block(needed > layout::TAG_BLOCK_SIZE ? needed : layout::TAG_BLOCK_SIZE, 0);
    memcpy(block.data(), layout::TAG_PREFIX, layout::TAG_PREFIX_SIZE);
    memcpy(block.data() + layout::TAG_PREFIX_SIZE, name.data(), name.size());
    return block;
}

TableHandle::TableHandle(const Bytes &table, uint32_t highest_id, const char *codeset)
{
    handle_.kind = QZMRES_KIND_TABLE;
    // Exactly the table's size, so that the sanitizer build notices a read past the end. An empty
    // table gets one byte, since malloc(0) may return null and the formatter refuses a null table.
    handle_.table = static_cast<uint8_t *>(malloc(table.empty() ? 1 : table.size()));
    if (!table.empty())
        memcpy(handle_.table, table.data(), table.size());
    handle_.highest_id = highest_id;
    handle_.codeset = codeset != nullptr ? strdup(codeset) : nullptr;
    handle_.table_size = table.size();
}

TableHandle::~TableHandle()
{
    free(handle_.table);
    free(handle_.codeset);
}

TempFile::TempFile(const Bytes &contents)
{
    const char *dir = getenv("TMPDIR");
    std::string pattern =
        std::string(dir != nullptr && dir[0] != '\0' ? dir : "/tmp") + "/qzmres-test-XXXXXX";
    // mkstemp writes the final name over the X's, so it needs the string's own writable buffer.
    int fd = mkstemp(pattern.data());
    if (fd < 0)
        throw std::runtime_error("mkstemp failed");
    path_ = pattern;
    size_t done = 0;
    // write may take fewer bytes than asked, so the rest is offered again from where it stopped.
    while (done < contents.size()) {
        ssize_t n = write(fd, contents.data() + done, contents.size() - done);
        if (n <= 0) {
            close(fd);
            throw std::runtime_error("write failed");
        }
        done += static_cast<size_t>(n);
    }
    close(fd);
}

TempFile::TempFile(const Bytes &contents, uint64_t at, uint64_t size) : TempFile(Bytes{})
{
    int fd = open(path_.c_str(), O_WRONLY);
    // ftruncate sets the length and leaves a hole that reads as zeros; pwrite then fills in the
    // contents. The file keeps this size only if the contents end within it.
    const bool written = fd >= 0 && ftruncate(fd, static_cast<off_t>(size)) == 0 &&
                         pwrite(fd, contents.data(), contents.size(), static_cast<off_t>(at)) ==
                             static_cast<ssize_t>(contents.size());
    if (fd >= 0)
        close(fd);
    // The delegated constructor has already finished, so the object counts as constructed and a
    // throw here still runs the destructor.
    if (!written)
        throw std::runtime_error("cannot make the sparse file"); /* the destructor removes it */
}

TempFile::TempFile(const std::vector<std::pair<uint64_t, Bytes>> &pieces, uint64_t size) : TempFile(Bytes{})
{
    int fd = open(path_.c_str(), O_WRONLY);
    bool written = fd >= 0 && ftruncate(fd, static_cast<off_t>(size)) == 0;
    // After the first failure no further piece is written. Where pieces overlap, the later one
    // wins.
    for (const auto &[at, contents] : pieces)
        written = written && pwrite(fd, contents.data(), contents.size(), static_cast<off_t>(at)) ==
                                 static_cast<ssize_t>(contents.size());
    if (fd >= 0)
        close(fd);
    if (!written)
        throw std::runtime_error("cannot make the sparse file");
}

TempFile::~TempFile()
{
    unlink(path_.c_str());
}

namespace {

// Has no bounds check, unlike put_u32, so the caller must have made room for both bytes.
void put_u16(Bytes &bytes, size_t at, uint16_t value)
{
    bytes[at] = static_cast<uint8_t>(value);
    bytes[at + 1] = static_cast<uint8_t>(value >> 8);
}

void put_u64(Bytes &bytes, size_t at, uint64_t value)
{
    // The low half goes first, which keeps all eight bytes little-endian.
    put_u32(bytes, at, static_cast<uint32_t>(value));
    put_u32(bytes, at + 4, static_cast<uint32_t>(value >> 32));
}

} // namespace

Bytes elf_start(const std::string &section_name, uint64_t section_at, uint64_t section_size)
{
    // The leading NUL makes offset 0 the empty name, so section_name starts at 1 and ".shstrtab"
    // at its length + 2: for "abc", at 5.
    const std::string names = std::string(1, '\0') + section_name + '\0' + ".shstrtab" + '\0';
    constexpr size_t TABLE_AT = 64; /* a null section header, then the two */
    // File header and three section headers of 64 bytes each put the names at 256.
    constexpr size_t NAMES_AT = ELF_NAMES_SECTION + 64;
    Bytes elf(NAMES_AT + names.size(), 0);
    const uint8_t ident[] = {0x7f, 'E', 'L', 'F', 2, 1, 1};
    std::copy(std::begin(ident), std::end(ident), elf.begin());
    put_u64(elf, ELF_SECTION_TABLE, TABLE_AT);
    put_u16(elf, ELF_SECTION_HEADER_SIZE, 64);
    put_u16(elf, ELF_SECTION_COUNT, 3);
    put_u16(elf, ELF_NAMES_INDEX, 2);
    std::copy(names.begin(), names.end(), elf.begin() + NAMES_AT);
    put_u32(elf, ELF_FIRST_SECTION + SECTION_NAME, 1);
    put_u32(elf, ELF_FIRST_SECTION + SECTION_TYPE, 1);
    // Stored as given, without a check; the contents themselves are not part of the returned bytes
    // and must be placed at this offset by the test.
    put_u64(elf, ELF_FIRST_SECTION + SECTION_OFFSET, section_at);
    put_u64(elf, ELF_FIRST_SECTION + SECTION_SIZE, section_size);
    put_u32(elf, ELF_NAMES_SECTION + SECTION_NAME, static_cast<uint32_t>(section_name.size() + 2));
    put_u32(elf, ELF_NAMES_SECTION + SECTION_TYPE, 3);
    put_u64(elf, ELF_NAMES_SECTION + SECTION_OFFSET, NAMES_AT);
    put_u64(elf, ELF_NAMES_SECTION + SECTION_SIZE, names.size());
    return elf;
}
