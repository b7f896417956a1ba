/* The layout of a message catalog, in one place for the build's generator,
 * the loader and the formatter: the tag block that names a catalog in a
 * file, the container's 36-byte header, the message table's 16-byte slots
 * and insertion points, and the little-endian byte order of every number in
 * them. Header-only and free of other dependencies, so that a host tool can
 * use it without linking the messages library. */
#ifndef QZ_MESSAGES_CATALOG_LAYOUT_H
#define QZ_MESSAGES_CATALOG_LAYOUT_H

#include <cstddef>
#include <cstdint>

namespace catalog_layout {

/* The tag block: "QZR:", then the catalog name NUL-padded to 28 bytes; the
 * container follows it. A reader looks for the container's magic within
 * MAGIC_REACH positions after the NUL that ends the name. */
constexpr uint8_t TAG_PREFIX[4] = {'Q', 'Z', 'R', ':'};
constexpr size_t TAG_PREFIX_SIZE = sizeof TAG_PREFIX;
constexpr size_t TAG_BLOCK_SIZE = 32;
constexpr size_t TAG_NAME_FIELD = TAG_BLOCK_SIZE - TAG_PREFIX_SIZE;
constexpr size_t MAGIC_REACH = 64;

/* The section of an ELF executable that holds the tag blocks and their
 * containers, so that a reader finds them through the section headers in a
 * few reads instead of searching the whole file. */
constexpr char CATALOG_SECTION[] = ".qz_catalogs";

/* How far a reader looks: a tag is searched for only in the first
 * TAG_SEARCH_REACH bytes of a file (the catalogs sit in the read-only data
 * of an executable, within its first megabytes), and a file larger than
 * MAX_CATALOG_FILE is not read at all. */
constexpr uint64_t TAG_SEARCH_REACH = uint64_t{64} << 20;
constexpr uint64_t MAX_CATALOG_FILE = uint64_t{256} << 20;

/* The container: a header of nine 32-bit fields, then blob 1 (the table
 * with UTF-8 texts) and blob 2 (the same in ISO-8859-1), each a zlib stream. */
constexpr uint8_t CONTAINER_MAGIC[4] = {0x00, 'Q', 'Z', 'R'};
constexpr size_t MAGIC_SIZE = sizeof CONTAINER_MAGIC;
constexpr uint32_t CONTAINER_VERSION = 2;
constexpr size_t HEADER_SIZE = 36;
constexpr size_t HEADER_MAGIC = 0;
constexpr size_t HEADER_VERSION = 4;
constexpr size_t HEADER_HIGHEST_ID = 8;
constexpr size_t HEADER_BLOB1_OFFSET = 12;
constexpr size_t HEADER_BLOB1_COMPRESSED = 16;
constexpr size_t HEADER_BLOB1_SIZE = 20;
constexpr size_t HEADER_BLOB2_OFFSET = 24;
constexpr size_t HEADER_BLOB2_COMPRESSED = 28;
constexpr size_t HEADER_BLOB2_SIZE = 32;

/* The message table: slot n at n * SLOT_SIZE (all zero for an id without a
 * message), then the texts, each followed by its insertion points (argument
 * number from 1, byte position in the text) and a closing 0. */
constexpr size_t SLOT_SIZE = 16;
constexpr size_t SLOT_TEXT_OFFSET = 0;
constexpr size_t SLOT_LENGTH = 4;
constexpr size_t SLOT_LENGTH_AGAIN = 8;
constexpr size_t SLOT_POINT_COUNT = 12;
constexpr size_t POINT_SIZE = 8;
constexpr size_t POINT_ARGUMENT = 0;
constexpr size_t POINT_POSITION = 4;
constexpr size_t POINTS_END_SIZE = 4;

/* Every number of the tag block, the container and the table is a 32-bit
 * unsigned little-endian word, whatever the host's byte order. */
inline uint32_t read_le32(const uint8_t *bytes)
{
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

inline void write_le32(uint8_t *bytes, uint32_t value)
{
    bytes[0] = static_cast<uint8_t>(value);
    bytes[1] = static_cast<uint8_t>(value >> 8);
    bytes[2] = static_cast<uint8_t>(value >> 16);
    bytes[3] = static_cast<uint8_t>(value >> 24);
}

} // namespace catalog_layout

#endif
