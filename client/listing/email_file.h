/* A quarantined e-mail in a file of its own: get-file streams it into an
 * unlinked temporary file (O_TMPFILE, mode 0600, in TMPDIR or /tmp), so
 * that it is read from there without being held in memory, and is gone
 * with its last descriptor whatever happens, since it never has a name. */
#ifndef QZ_CLIENT_EMAIL_FILE_H
#define QZ_CLIENT_EMAIL_FILE_H

#include <memory>

#include "client/content/file_digest.h"
#include "protocol/qmsession.h"

/* The folder of the temporary files: TMPDIR when it names one (absolute),
 * else /tmp. */
const char *email_file_folder();

/* A new unlinked temporary file open for reading and writing (close on
 * exec), or -1 with errno set. */
int open_email_file();

/* How fetch_email_file ended besides its result. */
struct EmailFile {
    int fd = -1;        /* the file holding the e-mail, at offset 0; -1 when there is none */
    int errnum = 0;     /* the system's error when the file could not be made or written */
    long long size = 0; /* the bytes of the e-mail */
    /* With a digest asked for: the file's size and hash, taken while it was
     * written (for inspect_message). */
    std::unique_ptr<FileDigest> digest;
};

/* Fetches the e-mail that the ID names with get-file into a new temporary
 * file: QM_OK and out->fd (the caller's to close), else a result code:
 * the call's, or QM_FILE with out->errnum when the file could not be made
 * or written. with_digest: the file is hashed as it comes in (out->digest). */
int fetch_email_file(QmSession *session, IdKind kind, const char *id_text, EmailFile *out,
                     bool with_digest = false);

#endif
