/* The command dispatcher's pieces that other modules and tests use:
 * recognising an ID and the text of a result code. */
#ifndef QZ_CLIENT_COMMANDS_H
#define QZ_CLIENT_COMMANDS_H

#include "messages/qzmres.h"

/* QUEUE_ID for a text with '-', DATABASE_ID for a signed 64-bit decimal
 * number, 0 for anything else (never sent to the daemon). */
int classify_id(const char *text);

/* The catalog text of a result code (400060 for a code without its own
 * text); free with qzmres_free. May be null. */
char *error_text(const QzmRes *catalog, int code);

#endif
