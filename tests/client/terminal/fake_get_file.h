/* A stand-in for the session's get-file call: writes a chosen attachment
 * into the descriptor it is given, the way the attachment stream does, and
 * records what it was asked. */
#ifndef QZ_TESTS_FAKE_GET_FILE_H
#define QZ_TESTS_FAKE_GET_FILE_H

#include <cstddef>
#include <string>

#include "protocol/qmsession.h"

struct FakeGetFile {
    /* What the reply does. */
    bool has_attachment = true; /* the stream takes the descriptor and closes it */
    std::string content;        /* written in chunks of chunk_size */
    size_t chunk_size = 8192;
    int result = 0; /* result code of the call when nothing else fails */

    /* What the call saw. */
    int calls = 0;
    IdKind kind = DATABASE_ID;
    std::string id_text;
    int fd = -1;
    bool write_failed = false;
    int write_errno = 0; /* the error of the failed write */
    int stop_fd = -1;    /* the stop request the pager passed */
    /* After closing, the stream puts a marker descriptor on the same number,
     * so a second close by the caller shows. -1 when there is none. */
    int marker_fd = -1;
};

extern FakeGetFile fake_get_file;

#endif
