/* Places catalog containers behind their tag blocks, as one file image and
 * as a C++ source that holds the same bytes in the executable. */
#ifndef QZ_CATALOGS_TOOLS_EMBEDDING_H
#define QZ_CATALOGS_TOOLS_EMBEDDING_H

#include <cstdint>
#include <string>
#include <vector>

struct EmbeddedInput {
    std::string language; /* "en" */
    std::string name;     /* "resource_en.qzr" */
    std::vector<uint8_t> container;
};

/* The tag block ("QZR:" and the NUL-padded name) of every input followed by
 * its container, in the order given. false when a name does not fit. */
bool build_tagged_image(const std::vector<EmbeddedInput> &inputs, std::vector<uint8_t> &image,
                        std::string &error);

/* C++ source: the image as one read-only array kept by the linker, and the
 * table qz_embedded_catalogs pointing at each container in it. */
std::string embedded_catalogs_source(const std::vector<EmbeddedInput> &inputs,
                                     const std::vector<uint8_t> &image);

#endif
