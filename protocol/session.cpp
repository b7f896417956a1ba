/* The session's life: creation with the version handshake and the system
 * check, the item record's reset, the end, and the result code of a failed
 * call. */
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <strings.h>
#include <sys/utsname.h>

#include "protocol/session_internal.h"
#include "qz_config.h"
#include "soapH.h"

namespace {

// Builds and ends sessions, and turns the fault of a failed call into a result code.
// session_create links a new context to the session, shakes hands with the daemon, checks the host
// system and only then makes the item record; a step that fails releases what exists and leaves
// its reason in failure. session_new_unchecked makes the same pair of context and record without
// those two checks, and session_clone builds on it. session_destroy also receives half-built
// sessions, whose unmade members calloc left null.
enum class Handshake { Accepted, Mismatch, Refused, Failed };

Handshake contact_server(struct soap *soap)
{
    qm_context_begin_call(soap);
    ns__contact_serverResponse response{};
    char version[] = QZQMC_VERSION;
    Handshake outcome;
    // A reply without an error code counts as accepted, just like code 0. The code is read before
    // the call ends, because it lies in memory that the end releases.
    if (soap_call_ns__contact_server(soap, nullptr, "", version, &response) != SOAP_OK)
        outcome = Handshake::Failed;
    else if (response.error_code == nullptr || *response.error_code == 0)
        outcome = Handshake::Accepted;
    else if (*response.error_code == QM_VERSION_MISMATCH)
        outcome = Handshake::Mismatch;
    else
        outcome = Handshake::Refused;
    qm_context_end_call(soap);
    return outcome;
}

bool host_system_supported()
{
    struct utsname names;
    if (uname(&names) != 0)
        return false;
    return system_is_supported(names.sysname, names.release);
}

} // namespace

bool system_is_supported(const char *sysname, const char *release)
{
    if (sysname == nullptr || release == nullptr)
        return false;
    // Case is ignored but the whole name must match: LINUX passes, Linux2 does not.
    if (strcasecmp(sysname, "Linux") != 0 && strcasecmp(sysname, "SunOS") != 0)
        return false;
    /* The release must begin with a number (as "%u" reads it); one beyond 32 bits is none. */
    uint32_t major = 0;
    return scan_uint32(release, &major) != nullptr;
}

// Takes a positive number behind two double quotes and a colon and ignores what follows the
// digits: "":12abc gives 12, while "":0, "":-3 and a text without that prefix give QM_UNKNOWN.
int result_from_fault_code(const char *faultcode)
{
    static const char prefix[] = "\"\":";
    if (faultcode == nullptr)
        return QM_UNKNOWN;
    // A text shorter than the prefix differs at its terminating null, so the loop stops there and
    // does not read past the end.
    for (size_t i = 0; i < sizeof prefix - 1; ++i)
        if (faultcode[i] != prefix[i])
            return QM_UNKNOWN;
    /* One decimal int, as a scan with %d reads it, but out of range is no code. */
    const char *number = faultcode + sizeof prefix - 1;
    const char *p = number;
    while (isspace(static_cast<unsigned char>(*p)))
        ++p;
    if (*p == '+' || *p == '-')
        ++p;
    if (!isdigit(static_cast<unsigned char>(*p)))
        return QM_UNKNOWN;
    // strtol sets errno only on failure, so an ERANGE left from earlier would reject a good code.
    // Where long has 64 bits, 2147483648 converts without error, and the int32 bounds refuse it.
    errno = 0;
    long code = strtol(number, nullptr, 10);
    if (errno == ERANGE || code < INT32_MIN || code > INT32_MAX)
        return QM_UNKNOWN;
    /* A fault is never a success: a code of 0 or below names no failure. */
    if (code <= 0)
        return QM_UNKNOWN;
    return static_cast<int>(code);
}

// To be called before qm_context_end_call, which releases what the call received.
int result_from_fault(QmSession *session)
{
    if (session == nullptr || session->context == nullptr)
        return QM_UNKNOWN;
    const struct SOAP_ENV__Fault *fault = session->context->fault;
    if (fault == nullptr)
        return QM_UNKNOWN;
    return result_from_fault_code(fault->faultcode);
}

QmSession *session_new_unchecked(void)
{
    auto *session = static_cast<QmSession *>(calloc(1, sizeof(QmSession)));
    if (session == nullptr)
        return nullptr;
    session->context = qm_context_new();
    session->item = item_record_new();
    // Both allocations are tried before the test; session_destroy then frees whichever succeeded.
    if (session->context == nullptr || session->item == nullptr) {
        session_destroy(session);
        return nullptr;
    }
    session->context->user = session;
    return session;
}

QmSession *session_create(const QmEvents *events, SessionFailure *failure)
{
    // Lets the code below write through failure even when the caller passed null. The reason
    // starts as NO_MEMORY, so the allocation failures return without setting it.
    SessionFailure ignored;
    if (failure == nullptr)
        failure = &ignored;
    *failure = SessionFailure::NO_MEMORY;
    auto *session = static_cast<QmSession *>(calloc(1, sizeof(QmSession)));
    if (session == nullptr)
        return nullptr;
    // Copied ahead of the handshake, which is already a call made on behalf of this session.
    if (events != nullptr)
        session->events = *events;
    // Holds for the whole process: writing to a connection or pipe whose other end has gone then
    // fails with EPIPE instead of ending the program.
    signal(SIGPIPE, SIG_IGN);
    session->context = qm_context_new();
    if (session->context == nullptr) {
        free(session);
        return nullptr;
    }
    session->context->user = session;
    switch (contact_server(session->context)) {
    case Handshake::Accepted:
        break;
    case Handshake::Failed:
        *failure = SessionFailure::HANDSHAKE_FAILED;
        session_destroy(session);
        return nullptr;
    case Handshake::Mismatch:
        *failure = SessionFailure::VERSION_MISMATCH;
        session_destroy(session);
        return nullptr;
    case Handshake::Refused:
        *failure = SessionFailure::HANDSHAKE_REFUSED;
        session_destroy(session);
        return nullptr;
    }
    // Comes after the handshake, so when both would fail the caller learns of the handshake.
    if (!host_system_supported()) {
        *failure = SessionFailure::SYSTEM_UNSUPPORTED;
        session_destroy(session);
        return nullptr;
    }
    session->item = item_record_new();
    if (session->item == nullptr) {
        session_destroy(session);
        return nullptr;
    }
    *failure = SessionFailure::NONE;
    return session;
}

// Takes nothing over from session, which only has to be non-null. The clone has its own context
// and record, and with null events its events stay zeroed.
QmSession *session_clone(const QmSession *session, const QmEvents *events)
{
    if (session == nullptr)
        return nullptr;
    QmSession *clone = session_new_unchecked();
    if (clone != nullptr && events != nullptr)
        clone->events = *events;
    return clone;
}

void session_destroy(QmSession *session)
{
    if (session == nullptr)
        return;
    if (session->context != nullptr) {
        // The runtime wants this order: its C++ objects, then its other data, then the context
        // itself.
        soap_destroy(session->context);
        soap_end(session->context);
        soap_free(session->context);
    }
    item_record_free(session->item);
    qm_reply_ahead_free(session);
    free(session);
}

void session_reset_item(QmSession *session)
{
    if (session == nullptr)
        return;
    item_record_clear(session->item);
}

ItemRecord *session_item_record_new(void)
{
    return item_record_new();
}

void session_item_record_free(ItemRecord *item)
{
    item_record_free(item);
}

// qm_context_begin_call resets the value, so it speaks of the latest call only.
int session_connect_errno(const QmSession *session)
{
    return session != nullptr ? session->connect_errno : 0;
}
