/* Container header: nine 32-bit little-endian fields (magic 00 'Q' 'Z' 'R',
 * version, highest id, then offset, compressed and decompressed size of
 * blob 1 and of blob 2); blob 1 follows the header, blob 2 follows blob 1. */
#include "catalogs/tools/container.h"

#include <cstring>
#include <limits>

#include <zlib.h>

#include "messages/catalog_layout.h"

namespace {

namespace layout = catalog_layout;

bool compress_table(const std::vector<uint8_t> &table, std::vector<uint8_t> &out, std::string &error)
{
    // size goes in as the capacity of out and comes back as the number of bytes written;
    // compressBound gives enough room for the worst case.
    uLongf size = compressBound(static_cast<uLong>(table.size()));
    out.resize(size);
    const int rc =
        compress2(out.data(), &size, table.data(), static_cast<uLong>(table.size()), Z_BEST_COMPRESSION);
    if (rc != Z_OK) {
        error = "zlib compress2 failed (" + std::to_string(rc) + ")";
        return false;
    }
    // Cuts the buffer to the real stream length, since the caller takes offsets and sizes from
    // blob.size().
    out.resize(size);
    return true;
}

} // namespace

// The blobs are built in local vectors and all checks come first, so on failure the container
// keeps its former content and only error is set.
bool build_container(uint32_t highest_id, const std::vector<uint8_t> &utf8_table,
                     const std::vector<uint8_t> &latin1_table, std::vector<uint8_t> &container,
                     std::string &error)
{
    std::vector<uint8_t> blob1, blob2;
    if (!compress_table(utf8_table, blob1, error) || !compress_table(latin1_table, blob2, error))
        return false;
    // Summed in 64 bits, so that a total above 4 GiB is seen by the check instead of wrapping.
    const uint64_t total = uint64_t{layout::HEADER_SIZE} + blob1.size() + blob2.size();
    if (total > std::numeric_limits<uint32_t>::max() ||
        utf8_table.size() > std::numeric_limits<uint32_t>::max() ||
        latin1_table.size() > std::numeric_limits<uint32_t>::max()) {
        error = "the container would exceed 4 GiB";
        return false;
    }
    /* Every size fits 32 bits now: the total does. */
    const auto blob1_offset = static_cast<uint32_t>(layout::HEADER_SIZE);
    // Offsets count from the start of the container's header, not of the file it is placed in.
    // With a 36-byte header and a first blob of 1000 bytes, the second starts at 1036.
    const auto blob2_offset = static_cast<uint32_t>(layout::HEADER_SIZE + blob1.size());
    container.assign(layout::HEADER_SIZE, 0);
    // This pointer holds only until the container grows, so every header field is written before
    // the reserve and inserts below.
    uint8_t *header = container.data();
    std::memcpy(header + layout::HEADER_MAGIC, layout::CONTAINER_MAGIC, layout::MAGIC_SIZE);
    layout::write_le32(header + layout::HEADER_VERSION, layout::CONTAINER_VERSION);
    layout::write_le32(header + layout::HEADER_HIGHEST_ID, highest_id);
    layout::write_le32(header + layout::HEADER_BLOB1_OFFSET, blob1_offset);
    layout::write_le32(header + layout::HEADER_BLOB1_COMPRESSED, static_cast<uint32_t>(blob1.size()));
    layout::write_le32(header + layout::HEADER_BLOB1_SIZE, static_cast<uint32_t>(utf8_table.size()));
    layout::write_le32(header + layout::HEADER_BLOB2_OFFSET, blob2_offset);
    layout::write_le32(header + layout::HEADER_BLOB2_COMPRESSED, static_cast<uint32_t>(blob2.size()));
    layout::write_le32(header + layout::HEADER_BLOB2_SIZE, static_cast<uint32_t>(latin1_table.size()));
    container.reserve(static_cast<size_t>(total));
    // The order must match the offsets written above: blob 1 directly after the header, then blob
    // 2 with no padding.
    container.insert(container.end(), blob1.begin(), blob1.end());
    container.insert(container.end(), blob2.begin(), blob2.end());
    return true;
}
