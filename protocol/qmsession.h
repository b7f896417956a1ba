/* The session with the quarantine daemon: one gSOAP runtime context, one
 * connection to the daemon's UNIX socket per call, the version handshake,
 * the record of the item being shown, and the calls the commands make. It
 * prints nothing: its owner hears of failures through QmEvents and results. */
#ifndef QZ_PROTOCOL_QMSESSION_H
#define QZ_PROTOCOL_QMSESSION_H

#include <cstdint>

#include <sys/types.h>

#include "util/qzutil.h"

struct soap;
struct AttachmentTarget;
struct FromQuoter;
struct ReplyAhead;

/* How a user's ID text names an item: sent as cond-type. */
enum IdKind : uint32_t { DATABASE_ID = 1, QUEUE_ID = 2 };

/* Result codes shared with the daemon; faults carry them. */
enum QmResult {
    QM_OK = 0,
    QM_BAD_PARAMETER = 1,
    QM_IPC_ERROR = 2,
    QM_CONVERSION = 3,
    QM_NO_MORE_ALERTS = 4,
    QM_MISSING_NODE = 5,
    QM_MISSING_ALERT = 6,
    QM_REMOVE_FILE = 7,
    QM_NO_SUCH_ITEM = 8,
    QM_UNKNOWN = 9,
    QM_NO_MEMORY = 10,
    QM_DATABASE = 11,
    QM_FILE = 12,
    QM_ITEM_EXISTS = 13,
    QM_OPEN_QUARANTINE_FILE = 14,
    QM_PARSE_TIME = 15,
    QM_QUERY_CONDITION = 16,
    QM_DELETE_ITEM = 17,
    QM_PIPE = 18,
    QM_OS_ERROR = 19,
    QM_CHILD_FAILED = 20,
    QM_CHILD_SIGNAL = 21,
    QM_CHILD_WAIT = 22,
    QM_NO_VIEWER = 23,
    QM_RESTORE_ITEM = 24,
    QM_FILE_NAME = 25,
    QM_READ_QUARANTINE_FILE = 26,
    QM_ALERT_INFO = 27,
    QM_REMOVE_ENTRY = 28,
    QM_DELIVERY = 29,
    QM_NO_ITEMS = 30,
    QM_GENERIC = 31,
    QM_VERSION_MISMATCH = 32,
    QM_RECIPIENTS_MISSING = 33,
    QM_INVALID_SEARCH = 34,
    QM_UNKNOWN_SEARCH_KEY = 35,
    QM_UNEXPECTED_DB_RESULT = 37,
};

/* One alert of an item: shown as "first (second)" with its count. */
struct AlertRecord {
    char *first_text;
    char *second_text;
    int32_t count; /* a count of 0 received is stored as 1 */
};

/* The client's copy of the one item being shown. Lists hold their entries in
 * the reverse of the order the daemon sent them (pushed at the front).
 * A text the reply did not carry is null. The quarantine time and the
 * versions keep their values when the record is emptied; their has_ flags
 * tell whether the item now loaded carried them. */
struct ItemRecord {
    uint32_t timestamp; /* quarantine time, seconds since 1970 UTC */
    char *queue_id;
    char *sender;
    char *header_to;
    char *subject;
    char *header_date;
    char *header_from;
    char *message_id;
    char *quarantine_file_name;
    Version4 qze_version;
    Version4 vdf_version;
    int64_t recipient_count;
    PtrListNode *recipients; /* data: char* */
    int64_t alert_count;
    PtrListNode *alerts; /* data: AlertRecord* */
    bool has_timestamp;
    bool has_qze_version;
    bool has_vdf_version;
};

/* What the session tells its owner while it works, and the owner's terms;
 * any callback may be null. */
struct QmEvents {
    /* The daemon at socket_path could not be reached: a connection to its
     * socket could not be made (errnum is the system's error), or it did not
     * accept the connection, take the request or send its answer within the
     * time limit (errnum ETIMEDOUT). Called once per failed call or probe. */
    void (*connect_failed)(const char *socket_path, int errnum);
    /* The process answering on socket_path runs as peer_uid, neither root
     * nor expected_peer_uid; the connection was closed before anything was
     * sent. Called once per refused call or probe. */
    void (*peer_refused)(const char *socket_path, uid_t peer_uid, uid_t expected_peer_uid);
    /* When true, every connection is checked: the daemon must run as root
     * or as expected_peer_uid. When false, any peer is accepted. */
    bool check_peer;
    uid_t expected_peer_uid;
    /* The time limit in seconds of a call, from the connect to the last
     * byte of its answer: the daemon must accept the connection, take the
     * request and send all of its answer within it. A get-file call gives
     * each of these waits the whole limit instead (a large e-mail may take
     * longer). A call that runs out fails (result 9) as a broken connection
     * does. 0: no limit. */
    unsigned call_timeout;
};

/* Why session_create gave no session. */
enum class SessionFailure {
    NONE,               /* the session was created */
    NO_MEMORY,          /* no memory for the session or its runtime context */
    HANDSHAKE_FAILED,   /* contact-server failed (no connection, fault, no reply) */
    VERSION_MISMATCH,   /* the daemon answered that our version does not match */
    HANDSHAKE_REFUSED,  /* the daemon answered with another non-zero code */
    SYSTEM_UNSUPPORTED, /* the host is neither Linux nor SunOS with a numbered release */
};

struct QmSession {
    ItemRecord *item;
    struct soap *context; /* its user data is this session, for the runtime's callbacks */
    QmEvents events;
    int connect_errno; /* the system's error when the last call could not reach the daemon (ETIMEDOUT: its
                          time limit ran out), else 0 */
    struct AttachmentTarget *attachment; /* the descriptor of the get-file call in progress, else null */
    /* The call in progress: when its time limit runs out (CLOCK_MONOTONIC,
     * nanoseconds; 0: no limit), or whether each wait has the whole limit
     * of its own instead (get-file). */
    int64_t call_deadline_ns;
    bool limit_per_wait;
    /* The reply of a per-item call read ahead of the runtime (read_ahead.cpp); null until the first. */
    struct ReplyAhead *reply_ahead;
};

/* IDs copied out of a get-item-ids reply; ids is malloc'ed, null when count is 0. */
struct ItemIdArray {
    int64_t count;
    int64_t *ids;
};

/* Opens a session: the version handshake and the system check. events (may be
 * null) is kept by the session. Null when no session is made, and the reason
 * in *failure (when not null; SessionFailure::NONE on success). */
QmSession *session_create(const QmEvents *events, SessionFailure *failure);
void session_destroy(QmSession *session);
/* A session for another thread, beside session (which made the handshake):
 * a runtime context and an item record of its own, told of events through
 * events (may be null) instead of session's. Null when memory is short. */
QmSession *session_clone(const QmSession *session, const QmEvents *events);
void session_reset_item(QmSession *session);
/* An empty item record that a session can be handed in place of its own
 * (session->item), and its end with all it holds. */
ItemRecord *session_item_record_new(void);
void session_item_record_free(ItemRecord *item);
/* The system's error when the session's last call could not reach the
 * daemon: it could not connect, or (ETIMEDOUT) a wait for the daemon ran
 * out of its time limit; 0 when it was reached (or no call was made). */
int session_connect_errno(const QmSession *session);

/* 0 when the daemon's socket accepts a connection (from a peer that events
 * accepts), else -1 after telling events (may be null) through
 * connect_failed or peer_refused. */
int probe_daemon(const QmEvents *events);
/* A connected descriptor to the UNIX socket at path (cut to what the address
 * holds), or -1 with the system's error in *errnum: ETIMEDOUT when the
 * listener did not take the connection within timeout_seconds (0: no
 * limit). */
int connect_daemon_socket(const char *path, int *errnum, unsigned timeout_seconds = 0);
int result_from_fault(QmSession *session);

int list_item_ids(QmSession *session, ItemIdArray *out);
int search_item_ids(QmSession *session, const char *search_text, ItemIdArray *out);
int64_t count_items(QmSession *session);
int load_item(QmSession *session, int64_t id);
int load_item_recipients(QmSession *session, int64_t id);
int load_item_alerts(QmSession *session, int64_t id);
int delete_item(QmSession *session, IdKind kind, const char *id_text);
int delete_all_items(QmSession *session);
int reprocess_item(QmSession *session, IdKind kind, const char *id_text);
int deliver_item(QmSession *session, IdKind kind, const char *id_text);
/* delete-item-time-span with the two instants as sent on the wire. */
int delete_items_in_time_span(QmSession *session, uint32_t time_a, uint32_t time_b);
/* get-file: the attachment is streamed into fd (closed by the attachment
 * stream when it ends), and *fd_closed (when not null) tells whether
 * the attachment stream took fd and closed it (1), or fd is still open and
 * belongs to the caller (0: a reply without attachment, a stream that could
 * not be made, a call that failed before the attachment began). */
int fetch_file_to_descriptor_tracked(QmSession *session, IdKind kind, const char *id_text, int fd,
                                     int *fd_closed);

/* How a get-file transfer into a pipe ended (fetch_file_to_pipe). */
struct PipeFetch {
    int fd_closed;   /* the attachment stream took fd and closed it; else fd is the caller's */
    int reader_gone; /* the pipe's reader went away before the transfer was through */
    int stopped;     /* stop_fd became readable and the transfer was given up */
};
/* get-file into the write end fd of a pipe, as
 * fetch_file_to_descriptor_tracked, but the call ends at once, without
 * waiting for the daemon, when stop_fd (unless -1) becomes readable or when
 * the pipe's reader has gone and the daemon sends nothing. fd may be
 * non-blocking. *outcome (when not null) tells what happened. */
int fetch_file_to_pipe(QmSession *session, IdKind kind, const char *id_text, int fd, int stop_fd,
                       PipeFetch *outcome);

/* How a get-file transfer into a descriptor ended (fetch_file_to_output). */
struct OutputFetch {
    int fd_closed;   /* the attachment stream took fd and closed it; else fd is the caller's */
    int write_errno; /* the error of the first write into fd that failed; 0 when none did */
};
/* get-file into fd as fetch_file_to_descriptor_tracked, with the ">From "
 * quoting of a mailbox applied on the way when quoter is not null (its
 * state carries over; the caller finishes it). *outcome (when not null)
 * tells what became of fd and whether a write into it failed. */
int fetch_file_to_output(QmSession *session, IdKind kind, const char *id_text, int fd, FromQuoter *quoter,
                         OutputFetch *outcome);
/* get-file into fd as fetch_file_to_output without quoting, telling
 * written(context, bytes) of each piece as soon as it has gone into fd (a
 * reader of the file may follow the writer). */
int fetch_file_to_watched_output(QmSession *session, IdKind kind, const char *id_text, int fd,
                                 void (*written)(void *context, size_t bytes), void *context,
                                 OutputFetch *outcome);

#endif
