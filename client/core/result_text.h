/* The texts of result codes, in the user's language and in English: the
 * texts that machine-readable output and the audit record carry are English
 * whatever the locale. */
#ifndef QZ_CLIENT_CORE_RESULT_TEXT_H
#define QZ_CLIENT_CORE_RESULT_TEXT_H

#include <memory>

#include "messages/qzmres.h"

struct CatalogTextFree {
    void operator()(char *text) const { qzmres_free(text); }
};
using EnglishText = std::unique_ptr<char, CatalogTextFree>;

/* The catalog text of a result code (400060 for a code without its own
 * text); free with qzmres_free. May be null. */
char *error_text(const QzmRes *catalog, int code);

/* The English text (UTF-8) of a result code from the result-code table; the
 * English catalog is loaded on first use and kept for the run. Null when it
 * cannot be loaded or formatted. */
EnglishText english_error_text(int code);

#endif
