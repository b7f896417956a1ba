/* Ownership of the GLib, GMime objects this room makes (RAII), and the one
 * initialisation of GMime for the whole run, safe from any thread. */
#ifndef QZ_CLIENT_CONTENT_GMIME_OBJECTS_H
#define QZ_CLIENT_CONTENT_GMIME_OBJECTS_H

#include <gmime/gmime.h>

#include <memory>

struct GObjectUnref {
    void operator()(void *object) const
    {
        if (object != nullptr)
            g_object_unref(object);
    }
};
template <class T> using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct ParserOptionsFree {
    void operator()(GMimeParserOptions *options) const { g_mime_parser_options_free(options); }
};
using ParserOptionsPtr = std::unique_ptr<GMimeParserOptions, ParserOptionsFree>;

struct GFreeText {
    void operator()(char *text) const { g_free(text); }
};
using GText = std::unique_ptr<char, GFreeText>;

struct ChecksumFree {
    void operator()(GChecksum *checksum) const { g_checksum_free(checksum); }
};
using ChecksumPtr = std::unique_ptr<GChecksum, ChecksumFree>;

/* g_mime_init, once per process, before any other GMime call. */
void ensure_gmime();

#endif
