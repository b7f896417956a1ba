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

/* The calls whose requests come from a template, numbered for a fuzz
 * target as the replies fuzz target numbers its calls: get-item-ids,
 * get-item-ids-by, get-item-count, the three per-item calls, delete-all
 * (where that target has get-file), delete-item-by-cond, then
 * delete-item-time-span, restore-file and deliver-mail. */
constexpr unsigned TEMPLATED_CALLS = 11;
/* The outcome of call number which (its result, and what it gave: the
 * item, IDs or count) as one text, made through the session as the client
 * makes it, or through the runtime's generated client code alone. */
std::string session_call_outcome(QmSession *session, unsigned which);
std::string runtime_call_outcome(QmSession *session, unsigned which);

/* Every member of the record, lists in order, as one text. */
std::string describe_item(const ItemRecord *item);

#endif
