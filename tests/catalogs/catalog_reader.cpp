/* Test-side reader of catalog containers and message tables. */
#include "tests/catalogs/catalog_reader.h"

#include <fstream>
#include <iterator>

#include <zlib.h>

std::vector<uint8_t> read_whole_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint32_t le32(const std::vector<uint8_t> &bytes, size_t at)
{
    return uint32_t{bytes[at]} | uint32_t{bytes[at + 1]} << 8 | uint32_t{bytes[at + 2]} << 16 |
           uint32_t{bytes[at + 3]} << 24;
}

bool read_header(const std::vector<uint8_t> &container, ContainerHeader &header)
{
    if (container.size() < 36) return false;
    for (int k = 0; k < 4; ++k) header.magic[k] = container[static_cast<size_t>(k)];
    header.version = le32(container, 4);
    header.highest_id = le32(container, 8);
    header.blob1_offset = le32(container, 12);
    header.blob1_compressed = le32(container, 16);
    header.blob1_size = le32(container, 20);
    header.blob2_offset = le32(container, 24);
    header.blob2_compressed = le32(container, 28);
    header.blob2_size = le32(container, 32);
    return true;
}

std::vector<uint8_t> inflate_blob(const std::vector<uint8_t> &container, uint32_t offset, uint32_t compressed)
{
    if (uint64_t{offset} + compressed > container.size()) return {};
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return {};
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
        if (rc == Z_BUF_ERROR && stream.avail_in == 0) break;
    }
    const bool complete = rc == Z_STREAM_END && stream.avail_in == 0;
    inflateEnd(&stream);
    return complete ? out : std::vector<uint8_t>{};
}

bool read_entry(const std::vector<uint8_t> &table, uint32_t id, TableEntry &entry)
{
    const uint64_t slot = uint64_t{id} * 16;
    if (slot + 16 > table.size()) return false;
    entry.offset = le32(table, slot);
    entry.length = le32(table, slot + 4);
    entry.length_again = le32(table, slot + 8);
    entry.count = le32(table, slot + 12);
    entry.text = {};
    entry.terminated = false;
    if (entry.offset == 0) return true;
    const uint64_t end_of_pairs = uint64_t{entry.offset} + entry.length + uint64_t{entry.count} * 8 + 4;
    if (end_of_pairs > table.size()) return false;
    entry.text.bytes.assign(table.begin() + entry.offset, table.begin() + entry.offset + entry.length);
    size_t at = entry.offset + entry.length;
    for (uint32_t k = 0; k < entry.count; ++k, at += 8)
        entry.text.points.push_back({le32(table, at), le32(table, at + 4)});
    entry.terminated = le32(table, at) == 0;
    return true;
}
