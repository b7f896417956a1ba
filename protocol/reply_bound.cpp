/* The reply bound where the runtime would allocate what a reply states
 * instead of what it sends: the HTTP Content-Length, whose whole body the
 * runtime takes into one buffer on a status it does not read as SOAP, and
 * the length of a DIME record that it keeps in memory. Both are refused
 * before anything is allocated; only the attachment that get-file streams
 * into a descriptor may be longer than the bound. */
#include "protocol/session_internal.h"
#include "soapH.h"

namespace {

/* The only status whose body may carry the streamed attachment. */
constexpr int HTTP_OK = 200;

/* The runtime's own header parser, which ours forwards to. */
int (*runtime_parse_header)(struct soap *, const char *, const char *) = nullptr;

/* True while a get-file call has a descriptor registered for its attachment. */
bool streams_attachment(const struct soap *soap)
{
    const auto *session = static_cast<const QmSession *>(soap->user);
    return session != nullptr && session->attachment != nullptr;
}

/* Reads every header as the runtime does, then holds the length it took to
 * the bound, whatever the header's spelling (the runtime's name matching
 * has wildcards). The runtime has read the status line before the headers. */
int parse_header(struct soap *soap, const char *key, const char *value)
{
    int error = runtime_parse_header(soap, key, value);
    if (error != SOAP_OK)
        return error;
    if (soap->length <= qm_reply_limit)
        return SOAP_OK;
    if (soap->status == HTTP_OK && streams_attachment(soap))
        return SOAP_OK;
    /* The runtime still reads the body of a reply it fails, as the text of
     * its error, at the length in force: leave it a single byte to take. */
    soap->length = 1;
    return SOAP_LENGTH;
}

} // namespace

void qm_bound_stated_lengths(struct soap *soap)
{
    runtime_parse_header = soap->fparsehdr;
    soap->fparsehdr = parse_header;
}

bool qm_dime_record_fits(const struct soap *soap)
{
    return soap->dime.size <= qm_reply_limit;
}
