/* The parsed message and its parts in IMAP's numbering: GMime reads the
 * message from its file with a persistent stream (part contents stay in the
 * file), within the limits of depth, parts and header bytes, and collects
 * what it finds wrong. The same tree for the description and for writing
 * one part. */
#ifndef QZ_CLIENT_CONTENT_MESSAGE_TREE_H
#define QZ_CLIENT_CONTENT_MESSAGE_TREE_H

#include <vector>

#include "client/content/description.h"
#include "client/content/gmime_objects.h"

struct TreeEntry {
    Part part;           /* number, depth, kind and declared values; no content yet */
    GMimeObject *object; /* owned by the message */
};

/* What GMime reports while it reads, at a place that does not move. */
struct ParseFindings {
    std::vector<Problem> problems;
    GMimeStream *stream = nullptr; /* the message's stream, to end it early */
    const InspectLimits *limits = nullptr;
    std::size_t content_types = 0; /* Content-Type headers seen: about one per part */
    std::size_t header_bytes = 0;  /* of all headers seen */
    bool ended = false;            /* the stream was ended at a limit */
};

struct MessageTree {
    int error_number = 0; /* the file could not be read at all */
    /* Declared in the order they must outlive each other. */
    std::unique_ptr<ParseFindings> findings;
    ParserOptionsPtr options;
    GObjectPtr<GMimeStream> stream;
    GObjectPtr<GMimeMessage> message; /* null when GMime read no message */
    std::vector<TreeEntry> entries;
};

MessageTree read_message_tree(int file, const InspectLimits &limits);

#endif
