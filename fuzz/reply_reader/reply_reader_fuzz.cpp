/* Differential fuzzing of the reply reader and of the calls whose requests
 * come from a template: the same reply bytes to a call as the session makes
 * it (for a per-item call read ahead, then read by the reply reader or
 * handed to the runtime) and as the runtime's generated client code alone
 * makes it. The result codes and what the calls give (the decoded records,
 * recipient lists and alert lists, the IDs, the count) must be identical,
 * whether the reader took the reply or not. The low four bits of the first
 * byte pick the call (as the replies fuzz target numbers them), the high
 * four how many bytes each receive hands out (0: all); the rest is the
 * reply. */
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "protocol/memory_transport.h"
#include "protocol/reply_reader.h"
#include "protocol/runtime_reference.h"
#include "protocol/session_internal.h"

namespace {

QmSession *memory_session()
{
    QmSession *s = session_new_unchecked();
    if (s != nullptr)
        memory_transport_attach(s->context);
    return s;
}

struct Twins {
    QmSession *session;
    QmSession *runtime;
};

const Twins &twins()
{
    static const Twins made = [] {
        signal(SIGPIPE, SIG_IGN); /* as session_create does */
        /* Small bounds keep each input's cost bounded. */
        qm_reply_limit = 1 << 20;
        return Twins{memory_session(), memory_session()};
    }();
    return made;
}

const char *const RESPONSES[] = {"get-mgt-itemResponse", "get-recipients-by-item-idResponse",
                                 "get-alerts-by-item-idResponse"};
constexpr unsigned FIRST_PER_ITEM_CALL = 3;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const Twins &t = twins();
    if (t.session == nullptr || t.runtime == nullptr || size == 0)
        return 0;
    const unsigned which = (data[0] & 0x0f) % TEMPLATED_CALLS;
    const size_t piece = data[0] >> 4;
    const char *reply = reinterpret_cast<const char *>(data + 1);
    const size_t length = size - 1;

    bool taken = false;
    if (which >= FIRST_PER_ITEM_CALL && which < FIRST_PER_ITEM_CALL + 3) {
        ReplyMembers members;
        taken = read_array_reply(reply, length, RESPONSES[which - FIRST_PER_ITEM_CALL], members);
    }
    memory_transport_set_reply(reply, length, piece);
    const std::string session_outcome = session_call_outcome(t.session, which);
    memory_transport_set_reply(reply, length, piece);
    const std::string runtime_outcome = runtime_call_outcome(t.runtime, which);
    if (session_outcome != runtime_outcome) {
        fprintf(stderr, "call %u, reader %s the reply\n--- session:\n%s--- runtime:\n%s", which,
                taken ? "took" : "refused", session_outcome.c_str(), runtime_outcome.c_str());
        abort();
    }
    session_reset_item(t.session);
    session_reset_item(t.runtime);
    return 0;
}
