/* Reads an editable catalog source: one entry per message id with its text
 * and the numbered insertion points written where the arguments go. */
#ifndef QZ_CATALOGS_TOOLS_CATALOG_SOURCE_H
#define QZ_CATALOGS_TOOLS_CATALOG_SOURCE_H

#include <cstdint>
#include <string>
#include <vector>

struct InsertionPoint {
    uint32_t argument; /* from 1 */
    uint32_t position; /* byte offset in the message's text */
};

struct SourceMessage {
    uint32_t id;
    std::string text;                   /* UTF-8, insertion points removed */
    std::vector<InsertionPoint> points; /* ascending by position */
};

struct CatalogSource {
    std::vector<SourceMessage> messages; /* ascending by id, ids unique */
};

/* Parses the source text. On failure returns false and sets error to a
 * message naming the line. */
bool parse_catalog_source(const std::string &input, CatalogSource &out, std::string &error);

#endif
