/* Builds the message table that a catalog container carries: the slot array
 * indexed by message id, then each text with its insertion points. */
#ifndef QZ_CATALOGS_TOOLS_MESSAGE_TABLE_H
#define QZ_CATALOGS_TOOLS_MESSAGE_TABLE_H

#include <cstdint>
#include <string>
#include <vector>

#include "catalogs/tools/catalog_source.h"

enum class TableEncoding { Utf8, Latin1 };

/* Converts UTF-8 text to ISO-8859-1; false when a character has no
 * ISO-8859-1 form (the text is valid UTF-8, the parser made sure). */
bool utf8_to_latin1(const std::string &utf8, std::string &latin1);

/* Builds the table for ids 0 to the highest id of the source, texts in the
 * given encoding with lengths and positions counted in its bytes.
 * false and error set when a text cannot be encoded or the table would not
 * fit 32-bit offsets. */
bool build_message_table(const CatalogSource &source, TableEncoding encoding, std::vector<uint8_t> &table,
                         std::string &error);

#endif
