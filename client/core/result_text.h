/* The English catalog beside the one of the user's language: the texts that
 * machine-readable output carries are English whatever the locale. */
#ifndef QZ_CLIENT_ENGLISH_CATALOG_H
#define QZ_CLIENT_ENGLISH_CATALOG_H

#include <memory>

#include "messages/qzmres.h"

struct CatalogTextFree {
    void operator()(char *text) const { qzmres_free(text); }
};
using EnglishText = std::unique_ptr<char, CatalogTextFree>;

/* The English text (UTF-8) of a result code from the result-code table; the
 * English catalog is loaded on first use and kept for the run. Null when it
 * cannot be loaded or formatted. */
EnglishText english_error_text(int code);

#endif
