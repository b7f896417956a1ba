/* Test-side reader of catalog containers and message tables. */
#include "tests/catalogs/catalog_reader.h"

#include <fstream>
#include <iterator>

#include <zlib.h>

#include "messages/catalog_layout.h"

namespace {
namespace layout = catalog_layout;
} // namespace

// Takes a container apart in steps: the file's bytes, then the header, then a blob inflated at the
// offset and length the header gives, then single slots of the inflated table. Failures come back
// as an empty vector or false, so the calling test decides what to report. A file that cannot be
// opened also reads as empty.
std::vector<uint8_t> read_whole_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Does no bounds check: the caller must know that four bytes are there from at on.
uint32_t le32(const std::vector<uint8_t> &bytes, size_t at)
{
    return layout::read_le32(bytes.data() + at);
}

bool read_header(const std::vector<uint8_t> &container, ContainerHeader &header)
{
    // This one check covers all the field reads below. The values themselves are not judged here;
    // that is left to the tests.
    if (container.size() < layout::HEADER_SIZE)
        return false;
    for (size_t k = 0; k < layout::MAGIC_SIZE; ++k)
        header.magic[k] = container[layout::HEADER_MAGIC + k];
    header.version = le32(container, layout::HEADER_VERSION);
    header.highest_id = le32(container, layout::HEADER_HIGHEST_ID);
    header.blob1_offset = le32(container, layout::HEADER_BLOB1_OFFSET);
    header.blob1_compressed = le32(container, layout::HEADER_BLOB1_COMPRESSED);
    header.blob1_size = le32(container, layout::HEADER_BLOB1_SIZE);
    header.blob2_offset = le32(container, layout::HEADER_BLOB2_OFFSET);
    header.blob2_compressed = le32(container, layout::HEADER_BLOB2_COMPRESSED);
    header.blob2_size = le32(container, layout::HEADER_BLOB2_SIZE);
    return true;
}

std::vector<uint8_t> inflate_blob(const std::vector<uint8_t> &container, uint32_t offset, uint32_t compressed)
{
    // Added in 64 bits, because offset 0xfffffff0 plus 0x20 would wrap to 0x10 in 32 bits and
    // pass.
    if (uint64_t{offset} + compressed > container.size())
        return {};
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return {};
    std::vector<uint8_t> out;
    std::vector<uint8_t> chunk(1 << 16);
    stream.next_in = const_cast<Bytef *>(container.data() + offset);
    stream.avail_in = compressed;
    int rc = Z_OK;
    while (rc == Z_OK) {
        stream.next_out = chunk.data();
        stream.avail_out = static_cast<uInt>(chunk.size());
        rc = inflate(&stream, Z_NO_FLUSH);
        out.insert(out.end(), chunk.data(), chunk.data() + (chunk.size() - stream.avail_out));
        if (rc == Z_BUF_ERROR && stream.avail_in == 0)
            break;
    }
    // The stream must end exactly where the compressed bytes do: a truncated stream and one with
    // bytes left over both count as failures.
    const bool complete = rc == Z_STREAM_END && stream.avail_in == 0;
    inflateEnd(&stream);
    return complete ? out : std::vector<uint8_t>{};
}

bool read_entry(const std::vector<uint8_t> &table, uint32_t id, TableEntry &entry)
{
    const uint64_t slot = uint64_t{id} * layout::SLOT_SIZE;
    if (slot + layout::SLOT_SIZE > table.size())
        return false;
    entry.offset = le32(table, slot + layout::SLOT_TEXT_OFFSET);
    entry.length = le32(table, slot + layout::SLOT_LENGTH);
    entry.length_again = le32(table, slot + layout::SLOT_LENGTH_AGAIN);
    entry.count = le32(table, slot + layout::SLOT_POINT_COUNT);
    // Callers reuse one entry for several ids, so the text of the previous one must go.
    entry.text = {};
    entry.terminated = false;
    if (entry.offset == 0)
        return true;
    // Text, pairs and closing word lie back to back. A 2-byte text at 64 without points ends at 64
    // + 2 + 0 + 4 = 70, which the table must reach.
    const uint64_t end_of_pairs = uint64_t{entry.offset} + entry.length +
                                  uint64_t{entry.count} * layout::POINT_SIZE + layout::POINTS_END_SIZE;
    if (end_of_pairs > table.size())
        return false;
    entry.text.bytes.assign(table.begin() + entry.offset, table.begin() + entry.offset + entry.length);
    size_t at = entry.offset + entry.length;
    for (uint32_t k = 0; k < entry.count; ++k, at += layout::POINT_SIZE)
        entry.text.points.push_back(
            {le32(table, at + layout::POINT_ARGUMENT), le32(table, at + layout::POINT_POSITION)});
    // A wrong closing word is reported in the entry and does not make the read fail.
    entry.terminated = le32(table, at) == 0;
    return true;
}
