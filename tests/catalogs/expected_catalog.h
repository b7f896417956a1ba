/* The texts that the English and German catalogs must carry, written out
 * independently of the catalog sources, in the notation <n> for the
 * insertion point of argument n. */
#ifndef QZ_TESTS_CATALOGS_EXPECTED_CATALOG_H
#define QZ_TESTS_CATALOGS_EXPECTED_CATALOG_H

#include <cstdint>
#include <string>
#include <vector>

struct ExpectedMessage {
    unsigned id;
    int inserts;    /* insertion points, arguments 1..inserts in order of place */
    bool client;    /* used by qzqmc-mgt (the rest belong to the daemon) */
    const char *en; /* UTF-8 */
    const char *de; /* UTF-8 */
};

extern const std::vector<ExpectedMessage> kExpectedMessages;

enum : uint32_t { kHighestId = 400252 };

struct ExpectedPoint {
    uint32_t argument;
    uint32_t position;
    bool operator==(const ExpectedPoint &) const = default;
};

/* A text in notation split into the stored bytes and its insertion points;
 * latin1 selects ISO-8859-1 bytes and positions instead of UTF-8. */
struct StoredText {
    std::string bytes;
    std::vector<ExpectedPoint> points;
};
StoredText stored_form(const char *notation, bool latin1);

/* The text with every <n> replaced by args[n-1]. */
std::string fill_in(const char *notation, const std::vector<std::string> &args);

#endif
