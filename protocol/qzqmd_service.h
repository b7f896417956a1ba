/* The quarantine service of qzqmd in gSOAP's header notation: soapcpp2 turns
 * it into the client stubs in the build tree. A single underscore in a name
 * becomes a hyphen on the wire (ns__get_item_ids_by is ns:get-item-ids-by).
 * Requests are literal XML with unqualified children; every response child
 * is optional, so each is a pointer that stays null when it is absent. */

//gsoap ns service name: qzqmd
//gsoap ns service style: document
//gsoap ns service encoding: literal
//gsoap ns service location: http://localhost/qzqmd
//gsoap ns schema namespace: urn:qzqmd
//gsoap ns schema form: unqualified

#include "protocol/wire_arrays.h"

typedef char *xsd__string;
typedef int xsd__int;
typedef unsigned int xsd__unsignedInt;
typedef LONG64 xsd__long;

/* Every response child is read by our own readers (wire_children.cpp and
 * wire_arrays.cpp), which recognise a child by its local name whatever its
 * prefix or namespace, and keep the usual rules for xsi:type. Each child is a
 * pointer that stays null when the reply does not carry it. The two arrays
 * are read with bounds: members in document order whatever their names, and
 * never an allocation sized by what a reply merely announces. */
extern typedef struct WireTextArray *ns__str_array;
extern typedef struct WireIdArray *ns__int64_array;
extern typedef int *ns__int_child;
extern typedef LONG64 *ns__long_child;
extern typedef char *ns__text_child;

/* The stored e-mail of get-file: an href to a DIME attachment. */
struct xsd__base64Binary {
    unsigned char *__ptr;
    int __size;
    char *id;
    char *type;
    char *options;
};
extern typedef struct xsd__base64Binary *ns__file_child;

struct ns__contact_serverResponse { ns__int_child error_code; };
int ns__contact_server(xsd__string version_number, struct ns__contact_serverResponse *response);

struct ns__get_item_idsResponse { ns__int64_array array; };
int ns__get_item_ids(struct ns__get_item_idsResponse *response);

struct ns__get_item_ids_byResponse { ns__int64_array array; };
int ns__get_item_ids_by(xsd__string key, xsd__string value, struct ns__get_item_ids_byResponse *response);

struct ns__get_item_countResponse { ns__long_child count; };
int ns__get_item_count(struct ns__get_item_countResponse *response);

struct ns__get_mgt_itemResponse { ns__str_array array; };
int ns__get_mgt_item(xsd__long id, struct ns__get_mgt_itemResponse *response);

struct ns__get_recipients_by_item_idResponse { ns__str_array array; };
int ns__get_recipients_by_item_id(xsd__long id, struct ns__get_recipients_by_item_idResponse *response);

struct ns__get_alerts_by_item_idResponse { ns__str_array array; };
int ns__get_alerts_by_item_id(xsd__long id, struct ns__get_alerts_by_item_idResponse *response);

struct ns__get_fileResponse { ns__file_child file; };
int ns__get_file(xsd__unsignedInt cond_type, xsd__string value, struct ns__get_fileResponse *response);

struct ns__get_original_file_nameResponse { ns__text_child filename; };
int ns__get_original_file_name(xsd__long id, struct ns__get_original_file_nameResponse *response);

struct ns__delete_item_by_condResponse { ns__int_child error_code; };
int ns__delete_item_by_cond(xsd__unsignedInt cond_type, xsd__string value,
                            struct ns__delete_item_by_condResponse *response);

struct ns__delete_item_time_spanResponse { ns__int_child ec; };
int ns__delete_item_time_span(xsd__unsignedInt time_a, xsd__unsignedInt time_b,
                              struct ns__delete_item_time_spanResponse *response);

struct ns__delete_allResponse { ns__int_child ec; };
int ns__delete_all(struct ns__delete_allResponse *response);

struct ns__restore_fileResponse { ns__int_child ec; };
int ns__restore_file(xsd__unsignedInt cond_type, xsd__string value, struct ns__restore_fileResponse *response);

struct ns__deliver_mailResponse { ns__int_child ec; };
int ns__deliver_mail(xsd__unsignedInt cond_type, xsd__string value, struct ns__deliver_mailResponse *response);
