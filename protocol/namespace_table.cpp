/* The XML namespace table of the quarantine service, which the runtime
 * declares on every request envelope and resolves replies against. */
#include "soapH.h"
#include "qzqmd.nsmap"
