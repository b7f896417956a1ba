/* Arbitrary reply bytes fed to each session call through the runtime's
 * receive hook, without a socket: no reply may crash the client, leak, or
 * make it allocate more than the reply could justify. The first byte picks
 * the call, the rest is the reply. */
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <unistd.h>

#include "protocol/memory_transport.h"
#include "protocol/session_internal.h"

namespace {

QmSession *fuzz_session()
{
    static QmSession *session = [] {
        signal(SIGPIPE, SIG_IGN); /* as session_create does */
        QmSession *s = session_new_unchecked();
        if (s != nullptr)
            memory_transport_attach(s->context);
        /* Small bounds keep each input's cost bounded. */
        qm_reply_limit = 1 << 20;
        return s;
    }();
    return session;
}

void run_call(QmSession *session, uint8_t which)
{
    ItemIdArray ids{};
    switch (which % 8) {
    case 0:
        list_item_ids(session, &ids);
        break;
    case 1:
        search_item_ids(session, "alert_type=worm", &ids);
        break;
    case 2:
        count_items(session);
        break;
    case 3:
        load_item(session, 1);
        break;
    case 4:
        load_item_recipients(session, 1);
        break;
    case 5:
        load_item_alerts(session, 1);
        break;
    case 6: {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        int closed = 0;
        /* The pipe holds 64 KiB: the reader end is closed first so that a
         * large attachment fails its write instead of blocking. */
        close(fds[0]);
        fetch_file_to_descriptor_tracked(session, DATABASE_ID, "1", fds[1], &closed);
        if (!closed)
            close(fds[1]);
        break;
    }
    default:
        delete_item(session, QUEUE_ID, "1-a");
        break;
    }
    free(ids.ids);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QmSession *session = fuzz_session();
    if (session == nullptr || size == 0)
        return 0;
    memory_transport_set_reply(reinterpret_cast<const char *>(data + 1), size - 1);
    run_call(session, data[0]);
    session_reset_item(session);
    return 0;
}
