/* The requests of the listing and the changing calls from a template: the
 * bytes the gSOAP runtime writes for them (HTTP header with the exact
 * Content-Length, the envelope with the service's namespaces, the
 * operation's element and its children), made in one pass. */
#ifndef QZ_PROTOCOL_REQUEST_TEMPLATE_H
#define QZ_PROTOCOL_REQUEST_TEMPLATE_H

#include <cstddef>
#include <cstdint>
#include <string>

/* One child of a request element: a text (escaped as XML text; null: the
 * child is left out, as the runtime leaves out a null string) or a number. */
struct RequestChild {
    enum class Kind { TEXT, SIGNED, UNSIGNED } kind;
    const char *name;
    const char *text;
    int64_t number;

    static RequestChild of_text(const char *name, const char *text) { return {Kind::TEXT, name, text, 0}; }
    static RequestChild of_signed(const char *name, int64_t n) { return {Kind::SIGNED, name, nullptr, n}; }
    static RequestChild of_unsigned(const char *name, uint32_t n)
    {
        return {Kind::UNSIGNED, name, nullptr, n};
    }
};

/* Replaces out with the whole request of operation (its wire name, e.g.
 * "get-mgt-item") with children in this order. */
void build_request(std::string &out, const char *operation, const RequestChild *children, size_t count);

/* Appends text as the runtime writes an xsd:string's content. */
void append_xml_text(std::string &out, const char *text);

#endif
