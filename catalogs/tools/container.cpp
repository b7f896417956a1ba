/* Container header: nine 32-bit little-endian fields (magic 00 'Q' 'Z' 'R',
 * version, highest id, then offset, compressed and decompressed size of
 * blob 1 and of blob 2); blob 1 follows the header, blob 2 follows blob 1. */
#include "catalogs/tools/container.h"

#include <limits>

#include <zlib.h>

namespace {

bool compress_table(const std::vector<uint8_t> &table, std::vector<uint8_t> &out, std::string &error)
{
    uLongf size = compressBound(static_cast<uLong>(table.size()));
    out.resize(size);
    const int rc = compress2(out.data(), &size, table.data(), static_cast<uLong>(table.size()),
                             Z_BEST_COMPRESSION);
    if (rc != Z_OK) {
        error = "zlib compress2 failed (" + std::to_string(rc) + ")";
        return false;
    }
    out.resize(size);
    return true;
}

void append_u32(std::vector<uint8_t> &out, uint64_t value)
{
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(value >> (8 * k)));
}

} // namespace

bool build_container(uint32_t highest_id, const std::vector<uint8_t> &utf8_table,
                     const std::vector<uint8_t> &latin1_table, std::vector<uint8_t> &container,
                     std::string &error)
{
    std::vector<uint8_t> blob1, blob2;
    if (!compress_table(utf8_table, blob1, error) || !compress_table(latin1_table, blob2, error))
        return false;
    const uint64_t total = uint64_t{CONTAINER_HEADER_SIZE} + blob1.size() + blob2.size();
    if (total > std::numeric_limits<uint32_t>::max() || utf8_table.size() > std::numeric_limits<uint32_t>::max() ||
        latin1_table.size() > std::numeric_limits<uint32_t>::max()) {
        error = "the container would exceed 4 GiB";
        return false;
    }
    container.clear();
    container.reserve(static_cast<size_t>(total));
    for (uint8_t b : {uint8_t{0}, uint8_t{'Q'}, uint8_t{'Z'}, uint8_t{'R'}}) container.push_back(b);
    append_u32(container, CONTAINER_VERSION);
    append_u32(container, highest_id);
    append_u32(container, CONTAINER_HEADER_SIZE);
    append_u32(container, blob1.size());
    append_u32(container, utf8_table.size());
    append_u32(container, CONTAINER_HEADER_SIZE + blob1.size());
    append_u32(container, blob2.size());
    append_u32(container, latin1_table.size());
    container.insert(container.end(), blob1.begin(), blob1.end());
    container.insert(container.end(), blob2.begin(), blob2.end());
    return true;
}
