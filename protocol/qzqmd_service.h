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

/* The two arrays are read by our own bounded readers (wire_arrays.cpp):
 * members in document order whatever their names, and never an allocation
 * sized by what a reply merely announces. */
extern typedef struct WireTextArray ns__str_array;
extern typedef struct WireIdArray ns__int64_array;

/* The stored e-mail of get-file: an href to a DIME attachment. */
struct xsd__base64Binary {
    unsigned char *__ptr;
    int __size;
    char *id;
    char *type;
    char *options;
};

struct ns__contact_serverResponse { xsd__int *error_code; };
int ns__contact_server(xsd__string version_number, struct ns__contact_serverResponse *response);

struct ns__get_item_idsResponse { ns__int64_array *array; };
int ns__get_item_ids(struct ns__get_item_idsResponse *response);

struct ns__get_item_ids_byResponse { ns__int64_array *array; };
int ns__get_item_ids_by(xsd__string key, xsd__string value, struct ns__get_item_ids_byResponse *response);

struct ns__get_item_countResponse { xsd__long *count; };
int ns__get_item_count(struct ns__get_item_countResponse *response);

struct ns__get_mgt_itemResponse { ns__str_array *array; };
int ns__get_mgt_item(xsd__long id, struct ns__get_mgt_itemResponse *response);

struct ns__get_recipients_by_item_idResponse { ns__str_array *array; };
int ns__get_recipients_by_item_id(xsd__long id, struct ns__get_recipients_by_item_idResponse *response);

struct ns__get_alerts_by_item_idResponse { ns__str_array *array; };
int ns__get_alerts_by_item_id(xsd__long id, struct ns__get_alerts_by_item_idResponse *response);

struct ns__get_fileResponse { struct xsd__base64Binary *file; };
int ns__get_file(xsd__unsignedInt cond_type, xsd__string value, struct ns__get_fileResponse *response);

struct ns__get_original_file_nameResponse { xsd__string filename; };
int ns__get_original_file_name(xsd__long id, struct ns__get_original_file_nameResponse *response);

struct ns__delete_item_by_condResponse { xsd__int *error_code; };
int ns__delete_item_by_cond(xsd__unsignedInt cond_type, xsd__string value,
                            struct ns__delete_item_by_condResponse *response);

struct ns__delete_item_time_spanResponse { xsd__int *ec; };
int ns__delete_item_time_span(xsd__unsignedInt time_a, xsd__unsignedInt time_b,
                              struct ns__delete_item_time_spanResponse *response);

struct ns__delete_allResponse { xsd__int *ec; };
int ns__delete_all(struct ns__delete_allResponse *response);

struct ns__restore_fileResponse { xsd__int *ec; };
int ns__restore_file(xsd__unsignedInt cond_type, xsd__string value, struct ns__restore_fileResponse *response);

struct ns__deliver_mailResponse { xsd__int *ec; };
int ns__deliver_mail(xsd__unsignedInt cond_type, xsd__string value, struct ns__deliver_mailResponse *response);
