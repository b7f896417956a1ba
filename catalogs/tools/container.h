/* Writes a catalog container: a 36-byte header and two zlib streams, the
 * message table in UTF-8 and the same table in ISO-8859-1. */
#ifndef QZ_CATALOGS_TOOLS_CONTAINER_H
#define QZ_CATALOGS_TOOLS_CONTAINER_H

#include <cstdint>
#include <string>
#include <vector>

/* Compresses both tables and lays out the container; false and error set
 * when zlib fails or a size does not fit 32 bits. */
bool build_container(uint32_t highest_id, const std::vector<uint8_t> &utf8_table,
                     const std::vector<uint8_t> &latin1_table, std::vector<uint8_t> &container,
                     std::string &error);

#endif
