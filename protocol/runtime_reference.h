/* The per-item calls made by the gSOAP runtime alone (its own request and
 * its own reading of the reply), and a full description of an item record:
 * what the reply reader's results are held against in the tests and the
 * differential fuzz target. Test support, never linked by the executable. */
#ifndef QZ_PROTOCOL_RUNTIME_REFERENCE_H
#define QZ_PROTOCOL_RUNTIME_REFERENCE_H

#include <cstdint>
#include <string>

struct QmSession;
struct ItemRecord;

/* The three per-item calls. */
enum class PerItemCall { FIELDS, RECIPIENTS, ALERTS };

/* The call through the session as the client makes it (request from the
 * template, reply read ahead and read by the reply reader or the runtime). */
int session_per_item_call(QmSession *session, PerItemCall call, int64_t id);
/* The call through the runtime's generated client code, decoded into the
 * session's item as the session decodes it. */
int runtime_per_item_call(QmSession *session, PerItemCall call, int64_t id);

/* Every member of the record, lists in order, as one text. */
std::string describe_item(const ItemRecord *item);

#endif
