/* The gSOAP runtime context of the session: the service's XML namespace
 * table, UTF-8 strings, tree-mode input, the banner that the daemon knows,
 * bounds on what a reply may make the client read or allocate, and the
 * session's connect and attachment callbacks. */
#include <cstdlib>
#include <cstring>

#include "protocol/session_internal.h"
#include "soapH.h"
/* The namespace table, which the runtime declares on every request envelope
 * and resolves replies against. Defined here, beside the one place that
 * installs it, so that every program that makes a context links it. */
#include "qzqmd.nsmap"

namespace {

/* The runtime's own header writer, which ours forwards to. */
int (*runtime_post_header)(struct soap *, const char *, const char *) = nullptr;

/* Writes every request header as the runtime does, with the daemon's banner. */
int post_header(struct soap *soap, const char *key, const char *value)
{
    if (key != nullptr && value != nullptr && strcmp(key, "User-Agent") == 0)
        value = "gSOAP/2.7";
    return runtime_post_header(soap, key, value);
}

} // namespace

uint64_t qm_reply_limit = QM_REPLY_LIMIT;

namespace {

/* The runtime's text buffer a context keeps between calls. */
constexpr size_t KEPT_TEXT_BUFFER = 64 * 1024;

} // namespace

struct soap *qm_context_new(void)
{
    struct soap *soap = soap_new2(SOAP_C_UTFSTRING | SOAP_XML_TREE, SOAP_C_UTFSTRING);
    if (soap == nullptr)
        return nullptr;
    soap_set_namespaces(soap, namespaces);
    runtime_post_header = soap->fposthdr;
    soap->fposthdr = post_header;
    qm_bound_stated_lengths(soap);
    soap->fconnect = qm_connect_callback;
    soap->fdimewriteopen = qm_dime_write_open;
    soap->fdimewrite = qm_dime_write;
    soap->fdimewriteclose = qm_dime_write_close;
    qm_install_timed_io(soap);
    soap->recv_timeout = 0;
    soap->send_timeout = 0;
    soap->maxoccurs = QM_MAX_ARRAY_MEMBERS;
    soap->user = nullptr;
    qm_context_begin_call(soap);
    return soap;
}

void qm_context_begin_call(struct soap *soap)
{
    soap->recv_maxlength = qm_reply_limit;
    qm_start_deadline(soap);
    if (auto *session = static_cast<QmSession *>(soap->user)) {
        session->connect_errno = 0;
        session->attachment = nullptr;
    }
}

void qm_context_end_call(struct soap *soap)
{
    /* What soap_end does but for clearing the runtime's per-message tables
     * (tens of kilobytes): the next call's start clears them before they
     * are used again, and the session's end clears them for good. */
    soap_destroy(soap);
    soap_dealloc(soap, nullptr);
    /* The buffer in which the runtime gathered a long text: a per-item
     * call whose reply the reply reader takes does not begin the context
     * (which would free it), so a large one is given back here. */
    if (soap->labbuf != nullptr && soap->lablen > KEPT_TEXT_BUFFER) {
        SOAP_FREE(soap, soap->labbuf);
        soap->labbuf = nullptr;
        soap->lablen = 0;
        soap->labidx = 0;
    }
    soap_closesock(soap);
    /* No connection outlives its call, whatever way the call ended. */
    if (soap_valid_socket(soap->socket))
        soap_force_closesock(soap);
    if (auto *session = static_cast<QmSession *>(soap->user))
        session->attachment = nullptr;
}
