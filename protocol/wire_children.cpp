/* Readers and writers of the single-valued response children (error-code and
 * ec, count, filename, file) for the gSOAP runtime. A child is recognised by
 * its local name, so <count>, <ns:count> and <x:count> in any namespace are
 * the same child; its value is then read by the runtime's reader for its
 * type, which also enforces a compatible xsi:type. A nil child is absent. */
#include "protocol/wire_children.h"

#include <cstring>

#include "soapH.h"

namespace {

const char *local_name(const char *tag)
{
    const char *colon = strrchr(tag, ':');
    return colon != nullptr ? colon + 1 : tag;
}

/* A child held as a pointer that stays null when the child is nil.
 * read_value reads the element afresh with a null tag and gives the value
 * in the call's memory, or null with soap->error set. */
template <typename T, typename ReadValue>
T **read_child(struct soap *soap, const char *tag, T **slot, ReadValue read_value)
{
    if (!wire_child_is_next(soap, tag) || soap_element_begin_in(soap, nullptr, 1, nullptr) != SOAP_OK)
        return nullptr;
    if (slot == nullptr && (slot = static_cast<T **>(soap_malloc(soap, sizeof *slot))) == nullptr)
        return nullptr;
    *slot = nullptr;
    if (soap->null || *soap->href == '#') {
        if (soap->body && soap_element_end_in(soap, nullptr) != SOAP_OK)
            return nullptr;
        return slot;
    }
    soap_revert(soap);
    *slot = read_value();
    return *slot != nullptr ? slot : nullptr;
}

/* Writes a present child; an absent one is left out. */
template <typename T, typename WriteValue> int write_child(T *const *slot, WriteValue write_value)
{
    if (slot == nullptr || *slot == nullptr)
        return SOAP_OK;
    return write_value(*slot);
}

} // namespace

bool wire_child_is_next(struct soap *soap, const char *tag)
{
    int peeked = soap_peek_element(soap);
    if (peeked != SOAP_OK) {
        soap->error = peeked;
        return false;
    }
    if (tag != nullptr && strcmp(local_name(soap->tag), local_name(tag)) != 0) {
        soap->error = SOAP_TAG_MISMATCH;
        return false;
    }
    return true;
}

void soap_serialize_ns__int_child(struct soap *, int *const *) {}

int soap_out_ns__int_child(struct soap *soap, const char *tag, int id, int *const *a, const char *)
{
    return write_child(a, [&](int *value) { return soap_out_int(soap, tag, id, value, ""); });
}

int **soap_in_ns__int_child(struct soap *soap, const char *tag, int **a, const char *)
{
    return read_child(soap, tag, a, [soap] { return soap_in_int(soap, nullptr, nullptr, "xsd:int"); });
}

void soap_serialize_ns__long_child(struct soap *, LONG64 *const *) {}

int soap_out_ns__long_child(struct soap *soap, const char *tag, int id, LONG64 *const *a, const char *)
{
    return write_child(a, [&](LONG64 *value) { return soap_out_LONG64(soap, tag, id, value, ""); });
}

LONG64 **soap_in_ns__long_child(struct soap *soap, const char *tag, LONG64 **a, const char *)
{
    return read_child(soap, tag, a, [soap] { return soap_in_LONG64(soap, nullptr, nullptr, "xsd:long"); });
}

void soap_serialize_ns__file_child(struct soap *, struct xsd__base64Binary *const *) {}

int soap_out_ns__file_child(struct soap *soap, const char *tag, int id, struct xsd__base64Binary *const *a,
                            const char *)
{
    return write_child(a, [&](struct xsd__base64Binary *value) {
        return soap_out_xsd__base64Binary(soap, tag, id, value, "");
    });
}

struct xsd__base64Binary **soap_in_ns__file_child(struct soap *soap, const char *tag,
                                                  struct xsd__base64Binary **a, const char *)
{
    return read_child(soap, tag, a, [soap] {
        return soap_in_xsd__base64Binary(soap, nullptr, nullptr, "xsd:base64Binary");
    });
}

void soap_default_ns__text_child(struct soap *, char **a)
{
    *a = nullptr;
}

void soap_serialize_ns__text_child(struct soap *, char *const *) {}

int soap_out_ns__text_child(struct soap *soap, const char *tag, int id, char *const *a, const char *)
{
    return soap_out_string(soap, tag, id, a, "");
}

char **soap_in_ns__text_child(struct soap *soap, const char *tag, char **a, const char *)
{
    /* The runtime's string reader already leaves a nil text null. */
    if (!wire_child_is_next(soap, tag))
        return nullptr;
    return soap_in_string(soap, nullptr, a, "xsd:string");
}
