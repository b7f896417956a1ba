/* How the client recognises the children of a response element: by their
 * local name, whatever prefix or namespace the daemon gave them. */
#ifndef QZ_PROTOCOL_WIRE_CHILDREN_H
#define QZ_PROTOCOL_WIRE_CHILDREN_H

struct soap;

/* Looks at the start of the next element without taking it: true when its
 * local name is that of tag (any element when tag is null). Otherwise false
 * with soap->error set: SOAP_TAG_MISMATCH for another element, SOAP_NO_TAG
 * at the end of the enclosing element. A reader called with a null tag then
 * takes the element. */
bool wire_child_is_next(struct soap *soap, const char *tag);

#endif
