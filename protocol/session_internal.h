/* Pieces of the session shared between its modules, the fuzz target and the
 * benchmarks: the configured runtime context, the attachment callbacks, the
 * item record and the pure helpers behind result_from_fault and the
 * operating-system check. Not part of the client's interface. */
#ifndef QZ_PROTOCOL_SESSION_INTERNAL_H
#define QZ_PROTOCOL_SESSION_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "protocol/qmsession.h"
#include "util/from_quoter.h"

struct soap;

/* Bound on the bytes of one reply other than the attachment of get-file:
 * a million IDs take some 40 MB even with a type on every member. */
constexpr uint64_t QM_REPLY_LIMIT = 256ull * 1024 * 1024;
/* The bound in force; tests lower it to reach it quickly. */
extern uint64_t qm_reply_limit;
/* Most members taken from one array of a reply. */
constexpr size_t QM_MAX_ARRAY_MEMBERS = 16u * 1024 * 1024;

/* Refuses, with the runtime's length error, a reply whose Content-Length
 * exceeds qm_reply_limit, unless it is the 200 reply of a call that streams
 * its attachment into a descriptor. */
void qm_bound_stated_lengths(struct soap *soap);
/* True when the DIME record being received states at most qm_reply_limit bytes. */
bool qm_dime_record_fits(const struct soap *soap);

/* A runtime context with the session's modes, limits and callbacks, or null. */
struct soap *qm_context_new(void);
/* Before each call: the reply bound and no registered descriptor. */
void qm_context_begin_call(struct soap *soap);
/* After each call: releases everything the call received. */
void qm_context_end_call(struct soap *soap);

int qm_connect_callback(struct soap *soap, const char *endpoint, const char *host, int port);

/* Begins the time limit of a call (QmEvents' call_timeout) as a deadline
 * from now; qm_limit_each_wait gives each wait of the call in progress the
 * whole limit instead (get-file). */
void qm_start_deadline(struct soap *soap);
void qm_limit_each_wait(struct soap *soap);
/* What is left of the call's time limit in milliseconds for poll(2): the
 * whole limit when each wait has it, 0 once the deadline has passed, -1 for
 * no limit. */
int qm_wait_limit_ms(const struct soap *soap);
/* A wait for the daemon ran out: the call fails, the session's connect
 * errno becomes ETIMEDOUT and its owner is told once per call. */
void qm_note_timeout(struct soap *soap);
/* Sends length bytes on the call's connection without waiting when the
 * socket takes them, polling within the limit only when it would block:
 * SOAP_OK, or SOAP_EOF with soap->errnum set (ETIMEDOUT: the limit ran out,
 * noted). The runtime's send hook of a new context. */
int qm_send_request(struct soap *soap, const char *bytes, size_t length);
/* Installs the receive with a time limit, the send above and a connection
 * end without shutdown(2) in a new context. */
void qm_install_timed_io(struct soap *soap);

/* The descriptor registered for one get-file call (the session's attachment). */
struct AttachmentTarget {
    int fd;
    int closed;         /* the attachment stream has closed fd */
    int write_errno;    /* the first write error, 0 when none */
    void *open_stream;  /* the stream not yet closed by the runtime, if any */
    FromQuoter *quoter; /* applied to the bytes on their way to fd; null: none */
    /* A watched transfer into a pipe (qm_watched_recv installed): */
    int stop_fd;      /* readable when the transfer is to stop; -1 for none */
    int watch_reader; /* stop when fd's reader has gone and the daemon is silent */
    int reader_gone;  /* fd's reader went away (EPIPE, or seen while waiting) */
    int stopped;      /* the transfer stopped because stop_fd became readable */
    size_t (*runtime_recv)(struct soap *, char *, size_t); /* the receive it wraps */
    /* Told of each piece written into fd, as it has gone in; null: nobody. */
    void (*written)(void *context, size_t bytes);
    void *written_context;
};
void *qm_dime_write_open(struct soap *soap, const char *id, const char *type, const char *options);
int qm_dime_write(struct soap *soap, void *stream, const char *bytes, size_t length);
void qm_dime_write_close(struct soap *soap, void *stream);
/* The runtime's receive hook for a watched transfer: waits for the daemon's
 * bytes, but gives the end of input at once when stop_fd becomes readable,
 * or when fd's reader has gone while the daemon sends nothing. */
size_t qm_watched_recv(struct soap *soap, char *buffer, size_t length);

/* The calls whose request comes from a template (read_ahead.cpp). */
struct RequestChild;
struct ReplyMembers;
/* Connects the call and sends the request of operation with children:
 * true, or false when no connection was made or the request not taken. */
bool qm_send_templated(QmSession *session, const char *operation, const RequestChild *children, size_t count);
/* Reads the reply of the call sent ahead of the runtime: its members when it
 * is an array reply of the usual shape with the response element
 * ns:<response>, else null (hand it over). */
const ReplyMembers *qm_read_ahead(QmSession *session, const char *response);
/* Sets the context up for the runtime's receive of a reply to a request
 * sent from a template, as the runtime's own send would have left it. */
void qm_prepare_receive(struct soap *soap);
/* While handing is true, the runtime's receive takes the bytes read ahead
 * first, then the connection's; false puts its receive back. */
void qm_hand_over_read_ahead(QmSession *session, bool handing);
/* After a per-item call: gives back a buffer grown for a large reply. */
void qm_end_read_ahead(QmSession *session);
void qm_reply_ahead_free(QmSession *session);

ItemRecord *item_record_new(void);
void item_record_clear(ItemRecord *item);
void item_record_free(ItemRecord *item);

/* Decoding of the three str-array replies into the record: QM_OK or QM_CONVERSION.
 * A nil member is a null text. */
int decode_item_fields(ItemRecord *item, char *const *members, int64_t count);
int decode_item_recipients(ItemRecord *item, char *const *members, int64_t count);
int decode_item_alerts(ItemRecord *item, char *const *members, int64_t count);

/* The result code in a resolved fault code text ("":8 gives 8), or QM_UNKNOWN,
 * also for a code of 0 or below: a fault is never a success. */
int result_from_fault_code(const char *faultcode);
/* True for a system name Linux or SunOS (any case) whose release starts with a number. */
bool system_is_supported(const char *sysname, const char *release);

/* A session without handshake and system check, for harnesses that supply
 * the runtime's transport themselves. */
QmSession *session_new_unchecked(void);

#endif
