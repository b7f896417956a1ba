/* libFuzzer target: the catalog loader on arbitrary files, searched for a
 * tag and read as a bare container; every catalog that loads has messages
 * formatted from it. The input is also decoded as a zlib stream by the
 * loader's decoder and by zlib's uncompress, which must agree on it. */
#include "messages/qzmres.h"
#include "messages/sparse_inflate.h"

#include <zlib.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

/* One temporary file per process, rewritten for every input. */
const std::string &input_path()
{
    static const std::string path = [] {
        const char *dir = getenv("TMPDIR");
        std::string pattern =
            std::string(dir != nullptr && dir[0] != '\0' ? dir : "/tmp") + "/qzmres-fuzz-XXXXXX";
        int fd = mkstemp(pattern.data());
        if (fd < 0)
            abort();
        close(fd);
        atexit([] { unlink(input_path().c_str()); });
        return pattern;
    }();
    return path;
}

void write_input(const uint8_t *data, size_t size)
{
    FILE *file = fopen(input_path().c_str(), "wb");
    if (file == nullptr)
        abort();
    if (size > 0 && fwrite(data, 1, size, file) != size)
        abort();
    fclose(file);
}

/* Formats the first few messages that have a slot, and the ids at the ends. */
void exercise(QzmRes *catalog)
{
    ArgList *list = arglist_new();
    arglist_add_string(list, "argument");
    arglist_add_int(list, -5);
    const size_t slots = catalog->table_size / 16;
    const size_t last = slots < catalog->highest_id + static_cast<size_t>(1)
                            ? slots
                            : catalog->highest_id + static_cast<size_t>(1);
    int formatted = 0;
    for (size_t id = 0; id < last && formatted < 16; ++id) {
        char *text = nullptr;
        int result = qzmres_format(catalog, static_cast<unsigned>(id), &text, 0, list);
        if (result != QZMRES_ERR_NO_MESSAGE)
            ++formatted;
        qzmres_free(text);
    }
    for (unsigned id : {0u, catalog->highest_id, catalog->highest_id + 1}) {
        char *text = nullptr;
        qzmres_format(catalog, id, &text, 0, list);
        qzmres_free(text);
    }
    arglist_destroy(list);
}

/* The loader's decoder and zlib give the same verdict and the same bytes. */
void compare_decoders(const uint8_t *data, size_t size)
{
    constexpr size_t CAPACITY = 1u << 18;
    static std::vector<uint8_t> by_zlib(CAPACITY);
    static std::vector<uint8_t> by_loader(CAPACITY);
    uLongf zlib_size = CAPACITY;
    const bool zlib_accepts = uncompress(by_zlib.data(), &zlib_size, data, size) == Z_OK;
    memset(by_loader.data(), 0, CAPACITY);
    size_t loader_size = 0;
    const bool loader_accepts = sparse_inflate(data, size, by_loader.data(), CAPACITY, &loader_size);
    if (zlib_accepts != loader_accepts)
        abort();
    if (zlib_accepts &&
        (zlib_size != loader_size || memcmp(by_zlib.data(), by_loader.data(), loader_size) != 0))
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    compare_decoders(data, size);
    write_input(data, size);
    for (const char *name : {"resource_en.qzr", "resource_de.qzr", ""}) {
        QzmRes *catalog = nullptr;
        int result = qzmres_open_embedded(name, input_path().c_str(), &catalog, "ISO-8859-1");
        if (result == QZMRES_OK) {
            exercise(catalog);
            if (qzmres_close(catalog) != QZMRES_OK)
                abort();
        } else if (catalog != nullptr || (result != QZMRES_ERR_LOAD && result != QZMRES_ERR_GENERAL)) {
            abort(); /* the file exists: only a load or memory failure is possible */
        }
    }
    return 0;
}
