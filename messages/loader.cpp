/* The catalog loader: finds a catalog container behind its "QZR:<name>" tag
 * in a file (the executable, usually) with a sliding window, reads the
 * container's header, decompresses its first blob (the UTF-8 message table)
 * and makes the catalog handle that the formatter reads. */
#include "messages/qzmres.h"

#include "messages/catalog_layout.h"

#include <zlib.h>

#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

constexpr size_t WINDOW_SIZE = 4096;
constexpr size_t WINDOW_OVERLAP = 1024;
constexpr size_t WINDOW_SCAN = WINDOW_SIZE - WINDOW_OVERLAP; /* start positions per window */
using catalog_layout::CONTAINER_MAGIC;
using catalog_layout::HEADER_SIZE;
using catalog_layout::MAGIC_REACH;
using catalog_layout::read_le32;
using catalog_layout::TAG_PREFIX;
/* No zlib stream inflates to more than about 1032 times its own size. */
constexpr uint64_t MAX_INFLATE_RATIO = 1032;

struct FileCloser {
    void operator()(FILE *file) const { fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

struct FreeDeleter {
    void operator()(void *block) const { free(block); }
};
template <typename T> using Block = std::unique_ptr<T, FreeDeleter>;

/* The file being read and where in it the container starts. */
struct OpenCatalogFile {
    File file;
    off_t base = 0;
};

/* Reads up to count bytes and zero-fills the rest; the number of bytes read. */
size_t fill(FILE *file, unsigned char *into, size_t count)
{
    size_t got = fread(into, 1, count, file);
    memset(into + got, 0, count - got);
    return got;
}

/* The position in window of the container that a tag at start leads to,
 * or -1 when no tag of name stands there or no magic follows it in reach. */
long container_after_tag(const unsigned char *window, size_t start, const char *name, size_t name_size)
{
    if (start + sizeof TAG_PREFIX > WINDOW_SIZE || memcmp(window + start, TAG_PREFIX, sizeof TAG_PREFIX) != 0)
        return -1;
    const size_t name_at = start + sizeof TAG_PREFIX;
    if (name_size > WINDOW_SIZE - name_at || memcmp(window + name_at, name, name_size) != 0)
        return -1;
    const size_t reach_at = name_at + name_size;
    for (size_t at = reach_at; at < reach_at + MAGIC_REACH; ++at) {
        if (at + sizeof CONTAINER_MAGIC > WINDOW_SIZE)
            break;
        if (memcmp(window + at, CONTAINER_MAGIC, sizeof CONTAINER_MAGIC) == 0)
            return static_cast<long>(at);
    }
    return -1;
}

/* The file offset of the container behind the tag of name, or 0 when none is found.
 * Windows of 4096 bytes overlap by 1024, so a tag near a window's end is
 * scanned at the start of the next one. */
off_t find_container(FILE *file, const char *name)
{
    Block<unsigned char> window(static_cast<unsigned char *>(malloc(WINDOW_SIZE)));
    if (window == nullptr)
        return 0;
    const size_t name_size = strlen(name) + 1; /* the NUL after the name is compared too */
    off_t window_offset = 0;
    size_t asked = WINDOW_SIZE;
    size_t got = fill(file, window.get(), WINDOW_SIZE);
    for (;;) {
        /* A short read (an empty one included) makes this the last window:
         * no next window would scan its end, so every position that holds
         * data of the file is scanned here. */
        const bool last = got < asked;
        const size_t data_end = WINDOW_SIZE - (asked - got);
        const size_t scan_end = last ? data_end : WINDOW_SCAN;
        /* Only a position holding the tag's first byte can start a tag. */
        const unsigned char *bytes = window.get();
        for (size_t start = 0; start < scan_end; ++start) {
            const void *candidate = memchr(bytes + start, TAG_PREFIX[0], scan_end - start);
            if (candidate == nullptr)
                break;
            start = static_cast<size_t>(static_cast<const unsigned char *>(candidate) - bytes);
            long at = container_after_tag(bytes, start, name, name_size);
            if (at >= 0)
                return window_offset + at;
        }
        if (last)
            return 0;
        memmove(window.get(), window.get() + WINDOW_SCAN, WINDOW_OVERLAP);
        asked = WINDOW_SCAN;
        got = fill(file, window.get() + WINDOW_OVERLAP, WINDOW_SCAN);
        window_offset += WINDOW_SCAN;
    }
}

/* The last path component of name. */
const char *base_name(const char *name)
{
    const char *slash = strrchr(name, '/');
    return slash != nullptr ? slash + 1 : name;
}

bool read_at(FILE *file, off_t offset, unsigned char *into, size_t count)
{
    return fseeko(file, offset, SEEK_SET) == 0 && fread(into, 1, count, file) == count;
}

off_t file_size(FILE *file)
{
    struct stat info;
    if (fstat(fileno(file), &info) != 0)
        return -1;
    return info.st_size;
}

/* Asks the system to map the pages of a large new block in one go rather
 * than one fault at a time as inflating reaches them. Only a hint. */
void map_in_advance(uint8_t *block, size_t size)
{
#if defined(MADV_POPULATE_WRITE)
    constexpr size_t WORTH_IT = 1u << 20;
    if (size < WORTH_IT)
        return;
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t first = (reinterpret_cast<uintptr_t>(block) + page - 1) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + size) & ~(page - 1);
    if (end > first)
        madvise(reinterpret_cast<void *>(first), end - first, MADV_POPULATE_WRITE);
#else
    (void)block;
    (void)size;
#endif
}

/* Reads and inflates blob 1 of the container at the file's base offset. */
int load_table(const OpenCatalogFile &catalog_file, Block<uint8_t> &table, size_t &table_size, uint32_t &highest_id)
{
    FILE *file = catalog_file.file.get();
    unsigned char header[HEADER_SIZE];
    if (!read_at(file, catalog_file.base, header, sizeof header))
        return QZMRES_ERR_LOAD;
    if (memcmp(header + catalog_layout::HEADER_MAGIC, CONTAINER_MAGIC, sizeof CONTAINER_MAGIC) != 0)
        return QZMRES_ERR_LOAD;
    highest_id = read_le32(header + catalog_layout::HEADER_HIGHEST_ID);
    const uint32_t blob_offset = read_le32(header + catalog_layout::HEADER_BLOB1_OFFSET);
    const uint32_t compressed_size = read_le32(header + catalog_layout::HEADER_BLOB1_COMPRESSED);
    const uint32_t inflated_size = read_le32(header + catalog_layout::HEADER_BLOB1_SIZE);
    if (blob_offset == 0)
        return QZMRES_ERR_LOAD;

    /* Sizes that the file cannot hold, or that no zlib stream of that size
     * can inflate to, would fail below anyway; they fail before memory is
     * taken for them. */
    const off_t blob_at = catalog_file.base + static_cast<off_t>(blob_offset);
    const off_t size_of_file = file_size(file);
    if (size_of_file >= 0 && (blob_at > size_of_file || compressed_size > size_of_file - blob_at))
        return QZMRES_ERR_LOAD;
    if (inflated_size > static_cast<uint64_t>(compressed_size) * MAX_INFLATE_RATIO + 64)
        return QZMRES_ERR_LOAD;

    Block<uint8_t> output(static_cast<uint8_t *>(malloc(inflated_size > 0 ? inflated_size : 1)));
    if (output == nullptr)
        return QZMRES_ERR_LOAD;
    Block<unsigned char> compressed(static_cast<unsigned char *>(malloc(compressed_size > 0 ? compressed_size : 1)));
    if (compressed == nullptr)
        return QZMRES_ERR_LOAD;
    if (!read_at(file, blob_at, compressed.get(), compressed_size))
        return QZMRES_ERR_LOAD;
    map_in_advance(output.get(), inflated_size);
    uLongf produced = inflated_size;
    if (uncompress(output.get(), &produced, compressed.get(), compressed_size) != Z_OK || produced != inflated_size)
        return QZMRES_ERR_LOAD;
    table = std::move(output);
    table_size = inflated_size;
    return QZMRES_OK;
}

} // namespace

int qzmres_open_embedded(const char *name, const char *path, QzmRes **out, const char *codeset)
{
    if (out == nullptr)
        return QZMRES_ERR_GENERAL;
    if (path == nullptr)
        return QZMRES_ERR_OPEN;
    OpenCatalogFile catalog_file;
    catalog_file.file.reset(fopen(path, "rb"));
    if (catalog_file.file == nullptr)
        return QZMRES_ERR_OPEN;
    if (name != nullptr && name[0] != '\0')
        catalog_file.base = find_container(catalog_file.file.get(), base_name(name));

    Block<uint8_t> table;
    size_t table_size = 0;
    uint32_t highest_id = 0;
    int result = load_table(catalog_file, table, table_size, highest_id);
    if (result != QZMRES_OK)
        return result;

    Block<QzmRes> handle(static_cast<QzmRes *>(calloc(1, sizeof(QzmRes))));
    if (handle == nullptr)
        return QZMRES_ERR_GENERAL;
    if (codeset != nullptr) {
        handle->codeset = strdup(codeset);
        if (handle->codeset == nullptr)
            return QZMRES_ERR_GENERAL;
    }
    handle->kind = QZMRES_KIND_TABLE;
    handle->table = table.release();
    handle->highest_id = highest_id;
    handle->table_size = table_size;
    *out = handle.release();
    return QZMRES_OK;
}

int qzmres_open_file(const char *path, QzmRes **out)
{
    return qzmres_open_embedded("", path, out, "UTF-8");
}

int qzmres_close(QzmRes *catalog)
{
    if (catalog == nullptr || catalog->kind != QZMRES_KIND_TABLE || catalog->table == nullptr)
        return QZMRES_ERR_HANDLE;
    free(catalog->codeset);
    free(catalog->table);
    free(catalog);
    return QZMRES_OK;
}
