/* The English catalog, loaded from the same file as the user's catalog
 * ($QZMRES_BINARY or the running executable) with UTF-8 output, only when
 * an English text is first needed. */
#include "client/english_catalog.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "client/commands.h"

namespace {

constexpr const char *ENGLISH_CATALOG = "resource_en.qzr";

struct CatalogClose {
    void operator()(QzmRes *catalog) const { qzmres_close(catalog); }
};
using Catalog = std::unique_ptr<QzmRes, CatalogClose>;

Catalog open_english_catalog()
{
    char self[PATH_MAX];
    const char *file = getenv("QZMRES_BINARY");
    if (!file) {
        const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
        if (length <= 0)
            return nullptr;
        self[length] = '\0';
        file = self;
    }
    QzmRes *catalog = nullptr;
    if (qzmres_open_embedded(ENGLISH_CATALOG, file, &catalog, "UTF-8") != QZMRES_OK)
        return nullptr;
    return Catalog(catalog);
}

} // namespace

EnglishText english_error_text(int code)
{
    static const Catalog catalog = open_english_catalog();
    if (!catalog)
        return nullptr;
    return EnglishText(error_text(catalog.get(), code));
}
