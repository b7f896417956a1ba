/* The texts of result codes, in the user's language and in English: the
 * texts that machine-readable output and the audit record carry are English
 * whatever the locale. */
#ifndef QZ_CLIENT_CORE_RESULT_TEXT_H
#define QZ_CLIENT_CORE_RESULT_TEXT_H

#include <memory>
#include <optional>
#include <string>

#include "messages/arglist.h"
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

/* The English text (UTF-8) of catalog message id with args; empty when the
 * English catalog cannot be loaded or the message formatted. */
std::string english_message_text(unsigned id, const ArgList *args);

/* A reason of its own for the failure of the call just made, where the
 * result code would not tell it (a temporary file that could not be
 * written, a part the e-mail lacks): the next report of the call's result
 * shows it instead of the result's text. The main thread's only. */
void set_call_reason(std::string reason);
/* The reason set since the last take, and none after it. */
std::optional<std::string> take_call_reason();

#endif
