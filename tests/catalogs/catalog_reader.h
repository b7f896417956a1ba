/* Reads catalog containers the way a test wants to see them: the header's
 * nine fields, each blob inflated, and slots and texts of a message table. */
#ifndef QZ_TESTS_CATALOGS_CATALOG_READER_H
#define QZ_TESTS_CATALOGS_CATALOG_READER_H

#include <cstdint>
#include <string>
#include <vector>

#include "tests/catalogs/expected_catalog.h"

std::vector<uint8_t> read_whole_file(const std::string &path);
uint32_t le32(const std::vector<uint8_t> &bytes, size_t at);

struct ContainerHeader {
    uint8_t magic[4];
    uint32_t version, highest_id;
    uint32_t blob1_offset, blob1_compressed, blob1_size;
    uint32_t blob2_offset, blob2_compressed, blob2_size;
};
/* false when fewer than 36 bytes are there */
bool read_header(const std::vector<uint8_t> &container, ContainerHeader &header);

/* Inflates the zlib stream at offset (compressed bytes); empty on failure. */
std::vector<uint8_t> inflate_blob(const std::vector<uint8_t> &container, uint32_t offset,
                                  uint32_t compressed);

struct TableEntry {
    uint32_t offset, length, length_again, count;
    StoredText text; /* empty when offset is 0 */
    bool terminated; /* a 0 closes the pairs */
};
/* The slot of id and what it points to; false when something lies outside the table. */
bool read_entry(const std::vector<uint8_t> &table, uint32_t id, TableEntry &entry);

#endif
