/* The catalog loader: opens the file that holds the catalogs (the
 * executable, usually) without blocking and only when it is a regular
 * file of at most MAX_CATALOG_FILE bytes, finds a container behind its
 * "QZR:<name>" tag: in an ELF executable in the catalogs' own section,
 * which the section headers name (six reads in all for English), in any other file
 * with a sliding window that stops at the file's end or at
 * TAG_SEARCH_REACH; checks the container's header against the file and
 * decodes its first blob (the UTF-8 message table) into the catalog handle
 * that the formatter reads. A file too large to be a catalog's fails like
 * one without the catalog, so a huge or sparse file costs no time.
 *
 * The file is not trusted: the stated sizes must fit the file, a ratio that
 * a zlib stream can reach and an absolute cap, and the table is decoded into
 * an anonymous mapping whose pages are only touched where the decoded data
 * is written. The table's long run of empty slots before the first message
 * id is never written (see sparse_inflate.h), so it costs neither time nor
 * resident memory. */
#include "messages/qzmres.h"

#include "messages/catalog_layout.h"
#include "messages/sparse_inflate.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

namespace {

using catalog_layout::CATALOG_SECTION;
using catalog_layout::CONTAINER_MAGIC;
using catalog_layout::HEADER_SIZE;
using catalog_layout::MAGIC_REACH;
using catalog_layout::MAX_CATALOG_FILE;
using catalog_layout::read_le32;
using catalog_layout::TAG_PREFIX;
using catalog_layout::TAG_SEARCH_REACH;

constexpr size_t WINDOW_SIZE = 4096;
constexpr size_t WINDOW_OVERLAP = 1024;
constexpr size_t WINDOW_SCAN = WINDOW_SIZE - WINDOW_OVERLAP; /* start positions per window */
/* No zlib stream inflates to more than about 1032 times its own size. */
constexpr uint64_t MAX_INFLATE_RATIO = 1032;
/* The real tables decode to about 6.4 MB; no table may claim more than ten times that. */
constexpr uint32_t MAX_TABLE_SIZE = 64u << 20;

/* A file descriptor, closed with the object. */
class Descriptor {
  public:
    Descriptor() = default;
    ~Descriptor() { reset(-1); }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return descriptor_; }
    void reset(int descriptor)
    {
        if (descriptor_ >= 0)
            close(descriptor_);
        descriptor_ = descriptor;
    }

  private:
    int descriptor_ = -1;
};

/* The open file, its size when it was opened and where in it the container starts. */
struct CatalogFile {
    int descriptor = -1;
    off_t size = 0;
    off_t base = 0;
};

struct FreeDeleter {
    void operator()(void *block) const { free(block); }
};
template <typename T> using Block = std::unique_ptr<T, FreeDeleter>;

/* An anonymous mapping that reads as zeros and holds no memory until written. */
struct Unmapper {
    size_t size;
    void operator()(uint8_t *base) const { munmap(base, size); }
};
using Mapping = std::unique_ptr<uint8_t, Unmapper>;

/* A table of a stated size of 0 still gets room for one byte, as zlib's uncompress gives it. */
size_t mapping_size(size_t table_size)
{
    return table_size > 0 ? table_size : 1;
}

Mapping zero_mapping(size_t size)
{
    void *at =
        mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return Mapping(at == MAP_FAILED ? nullptr : static_cast<uint8_t *>(at), Unmapper{size});
}

/* Reads up to count bytes at offset, no further than the file's size when it
 * was opened; the number of bytes read (fewer at its end or on an error). */
size_t read_at(const CatalogFile &file, off_t offset, uint8_t *into, size_t count)
{
    if (offset >= file.size)
        return 0;
    if (static_cast<uint64_t>(file.size - offset) < count)
        count = static_cast<size_t>(file.size - offset);
    size_t done = 0;
    while (done < count) {
        ssize_t got = pread(file.descriptor, into + done, count - done, offset + static_cast<off_t>(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += static_cast<size_t>(got);
    }
    return done;
}

/* Reads up to count bytes at offset and zero-fills the rest; the number of bytes read. */
size_t fill(const CatalogFile &file, off_t offset, uint8_t *into, size_t count)
{
    size_t got = read_at(file, offset, into, count);
    memset(into + got, 0, count - got);
    return got;
}

/* The position in data (of size bytes) of the container that a tag at
 * start leads to, or -1 when no tag of name stands there or no magic
 * follows it in reach. */
long container_after_tag(const uint8_t *data, size_t size, size_t start, const char *name, size_t name_size)
{
    if (start + sizeof TAG_PREFIX > size || memcmp(data + start, TAG_PREFIX, sizeof TAG_PREFIX) != 0)
        return -1;
    const size_t name_at = start + sizeof TAG_PREFIX;
    if (name_size > size - name_at || memcmp(data + name_at, name, name_size) != 0)
        return -1;
    const size_t reach_at = name_at + name_size;
    for (size_t at = reach_at; at < reach_at + MAGIC_REACH; ++at) {
        if (at + sizeof CONTAINER_MAGIC > size)
            break;
        if (memcmp(data + at, CONTAINER_MAGIC, sizeof CONTAINER_MAGIC) == 0)
            return static_cast<long>(at);
    }
    return -1;
}

/* The position in data of the container behind the first tag of name that
 * starts before scan_end, or -1. */
long first_container(const uint8_t *data, size_t size, size_t scan_end, const char *name, size_t name_size)
{
    /* Only a position holding the tag's first byte can start a tag. */
    for (size_t start = 0; start < scan_end; ++start) {
        const void *candidate = memchr(data + start, TAG_PREFIX[0], scan_end - start);
        if (candidate == nullptr)
            break;
        start = static_cast<size_t>(static_cast<const uint8_t *>(candidate) - data);
        const long at = container_after_tag(data, size, start, name, name_size);
        if (at >= 0)
            return at;
    }
    return -1;
}

/* Where a part of the file lies. */
struct FileSpan {
    uint64_t offset;
    uint64_t size;
};

/* The file offset of the container behind the first tag of name in the
 * span of the file, or 0 when none is found. Windows of 4096 bytes overlap
 * by 1024, so a tag near a window's end is scanned at the start of the next
 * one; the last window is the one that reaches the span's end or the
 * file's: a tag with its container wholly in the span is found. */
off_t search_container(const CatalogFile &file, const char *name, const FileSpan &span)
{
    CatalogFile searched = file;
    if (span.offset > static_cast<uint64_t>(searched.size))
        return 0;
    if (static_cast<uint64_t>(searched.size) - span.offset > span.size)
        searched.size = static_cast<off_t>(span.offset + span.size);
    uint8_t window[WINDOW_SIZE];
    const size_t name_size = strlen(name) + 1; /* the NUL after the name is compared too */
    auto window_offset = static_cast<off_t>(span.offset);
    size_t asked = WINDOW_SIZE;
    size_t got = fill(searched, window_offset, window, WINDOW_SIZE);
    for (;;) {
        /* A short read (an empty one included) makes this the last window:
         * no next window would scan its end, so every position that holds
         * data of the file is scanned here. */
        const bool last = got < asked;
        const size_t data_end = WINDOW_SIZE - (asked - got);
        const size_t scan_end = last ? data_end : WINDOW_SCAN;
        const long at = first_container(window, WINDOW_SIZE, scan_end, name, name_size);
        if (at >= 0)
            return window_offset + at;
        if (last)
            return 0;
        memmove(window, window + WINDOW_SCAN, WINDOW_OVERLAP);
        asked = WINDOW_SCAN;
        got = fill(searched, window_offset + static_cast<off_t>(WINDOW_SIZE), window + WINDOW_OVERLAP,
                   WINDOW_SCAN);
        window_offset += WINDOW_SCAN;
    }
}

/* The ELF file header and section headers as far as the search reads
 * them: 64-bit little-endian files only (any other file is searched). */
constexpr size_t ELF_HEADER_SIZE = 64;
constexpr uint8_t ELF_IDENT[] = {0x7f, 'E', 'L', 'F', 2 /* 64-bit */, 1 /* little-endian */};
constexpr size_t ELF_SECTION_TABLE_OFFSET = 0x28;
constexpr size_t ELF_SECTION_HEADER_SIZE_AT = 0x3a;
constexpr size_t ELF_SECTION_COUNT_AT = 0x3c;
constexpr size_t ELF_NAMES_INDEX_AT = 0x3e;
constexpr size_t SECTION_HEADER_SIZE = 64;
constexpr size_t SECTION_NAME_AT = 0;
constexpr size_t SECTION_TYPE_AT = 4;
constexpr size_t SECTION_OFFSET_AT = 24;
constexpr size_t SECTION_SIZE_AT = 32;
constexpr uint32_t SECTION_PROGBITS = 1;
constexpr uint32_t SECTION_STRTAB = 3;
/* More sections than any executable has, and a larger table of their names,
 * make a file that is searched instead. */
constexpr size_t MAX_SECTIONS = 4096;
constexpr uint64_t MAX_SECTION_NAMES = 64u << 10;

uint16_t read_le16(const uint8_t *bytes)
{
    return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

uint64_t read_le64(const uint8_t *bytes)
{
    return static_cast<uint64_t>(read_le32(bytes)) | static_cast<uint64_t>(read_le32(bytes + 4)) << 32;
}

/* The span of a section header, when it lies wholly in the file. */
std::optional<FileSpan> section_span(const CatalogFile &file, const uint8_t *header)
{
    const FileSpan span{read_le64(header + SECTION_OFFSET_AT), read_le64(header + SECTION_SIZE_AT)};
    const auto file_size = static_cast<uint64_t>(file.size);
    if (span.offset > file_size || span.size > file_size - span.offset)
        return std::nullopt;
    return span;
}

/* Reads the span of the file wholly into a new block; null when it cannot. */
std::unique_ptr<uint8_t[]> read_span(const CatalogFile &file, const FileSpan &span)
{
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[span.size > 0 ? span.size : 1]);
    if (block == nullptr || read_at(file, static_cast<off_t>(span.offset), block.get(),
                                    static_cast<size_t>(span.size)) != span.size)
        return nullptr;
    return block;
}

/* The span of the catalogs' section of an ELF file, found through its
 * section headers in three reads; empty when the file is no 64-bit
 * little-endian ELF file, its headers or that section do not fit it, or it
 * has no such section. */
std::optional<FileSpan> catalog_section(const CatalogFile &file)
{
    uint8_t elf[ELF_HEADER_SIZE];
    if (read_at(file, 0, elf, sizeof elf) != sizeof elf || memcmp(elf, ELF_IDENT, sizeof ELF_IDENT) != 0)
        return std::nullopt;
    const size_t count = read_le16(elf + ELF_SECTION_COUNT_AT);
    const size_t names_index = read_le16(elf + ELF_NAMES_INDEX_AT);
    if (read_le16(elf + ELF_SECTION_HEADER_SIZE_AT) != SECTION_HEADER_SIZE || count == 0 ||
        count > MAX_SECTIONS || names_index >= count)
        return std::nullopt;
    const FileSpan table_span{read_le64(elf + ELF_SECTION_TABLE_OFFSET), count * SECTION_HEADER_SIZE};
    const auto file_size = static_cast<uint64_t>(file.size);
    if (table_span.offset > file_size || table_span.size > file_size - table_span.offset)
        return std::nullopt;
    const std::unique_ptr<uint8_t[]> table = read_span(file, table_span);
    if (table == nullptr)
        return std::nullopt;

    const uint8_t *names_header = table.get() + names_index * SECTION_HEADER_SIZE;
    const std::optional<FileSpan> names_span = section_span(file, names_header);
    if (read_le32(names_header + SECTION_TYPE_AT) != SECTION_STRTAB || !names_span ||
        names_span->size > MAX_SECTION_NAMES)
        return std::nullopt;
    const std::unique_ptr<uint8_t[]> names = read_span(file, *names_span);
    if (names == nullptr)
        return std::nullopt;

    for (size_t index = 0; index < count; ++index) {
        const uint8_t *header = table.get() + index * SECTION_HEADER_SIZE;
        const uint32_t name_at = read_le32(header + SECTION_NAME_AT);
        /* The name with its NUL must lie in the table of names. */
        if (read_le32(header + SECTION_TYPE_AT) != SECTION_PROGBITS || name_at > names_span->size ||
            names_span->size - name_at < sizeof CATALOG_SECTION ||
            memcmp(names.get() + name_at, CATALOG_SECTION, sizeof CATALOG_SECTION) != 0)
            continue;
        const std::optional<FileSpan> span = section_span(file, header);
        return span;
    }
    return std::nullopt;
}

/* The file offset of the container behind the tag of name, or 0 when none
 * is found: in the catalogs' section when the file is an ELF file that has
 * one (the English catalog in one read after the headers, the German one
 * after the English in nine), else (or when the section holds no such tag)
 * in the first TAG_SEARCH_REACH bytes of the file. A section is searched
 * as far as TAG_SEARCH_REACH too. */
off_t find_container(const CatalogFile &file, const char *name)
{
    if (const std::optional<FileSpan> section = catalog_section(file)) {
        const FileSpan searched{section->offset, std::min<uint64_t>(section->size, TAG_SEARCH_REACH)};
        if (const off_t at = search_container(file, name, searched); at != 0)
            return at;
    }
    return search_container(file, name, {0, TAG_SEARCH_REACH});
}

/* The last path component of name. */
const char *base_name(const char *name)
{
    const char *slash = strrchr(name, '/');
    return slash != nullptr ? slash + 1 : name;
}

/* Blob 1 as the header describes it. */
struct BlobPlace {
    uint32_t highest_id;
    off_t at;
    uint32_t compressed_size;
    uint32_t table_size;
};

/* Reads and checks the header of the container at the file's base offset:
 * the magic, a blob that lies inside the file, and a table size that the
 * blob can decode to and that stays under the cap. */
bool read_blob_place(const CatalogFile &file, BlobPlace &place)
{
    uint8_t header[HEADER_SIZE];
    if (read_at(file, file.base, header, sizeof header) != sizeof header)
        return false;
    if (memcmp(header + catalog_layout::HEADER_MAGIC, CONTAINER_MAGIC, sizeof CONTAINER_MAGIC) != 0)
        return false;
    place.highest_id = read_le32(header + catalog_layout::HEADER_HIGHEST_ID);
    const uint32_t blob_offset = read_le32(header + catalog_layout::HEADER_BLOB1_OFFSET);
    place.compressed_size = read_le32(header + catalog_layout::HEADER_BLOB1_COMPRESSED);
    place.table_size = read_le32(header + catalog_layout::HEADER_BLOB1_SIZE);
    if (blob_offset == 0)
        return false;
    place.at = file.base + static_cast<off_t>(blob_offset);
    if (place.at > file.size || place.compressed_size > file.size - place.at)
        return false;
    if (place.table_size > static_cast<uint64_t>(place.compressed_size) * MAX_INFLATE_RATIO + 64)
        return false;
    return place.table_size <= MAX_TABLE_SIZE;
}

/* Reads blob 1 of the container at the file's base offset and decodes it
 * into a new mapping of the stated size. */
int load_table(const CatalogFile &file, Mapping &table, uint32_t &table_size, uint32_t &highest_id)
{
    BlobPlace place;
    if (!read_blob_place(file, place))
        return QZMRES_ERR_LOAD;
    Block<uint8_t> compressed(
        static_cast<uint8_t *>(malloc(place.compressed_size > 0 ? place.compressed_size : 1)));
    if (compressed == nullptr)
        return QZMRES_ERR_LOAD;
    if (read_at(file, place.at, compressed.get(), place.compressed_size) != place.compressed_size)
        return QZMRES_ERR_LOAD;
    Mapping output = zero_mapping(mapping_size(place.table_size));
    if (output == nullptr)
        return QZMRES_ERR_LOAD;
    size_t produced = 0;
    if (!sparse_inflate(compressed.get(), place.compressed_size, output.get(), output.get_deleter().size,
                        &produced))
        return QZMRES_ERR_LOAD;
    if (produced != place.table_size && place.table_size != 0)
        return QZMRES_ERR_LOAD;
    table = std::move(output);
    table_size = place.table_size;
    highest_id = place.highest_id;
    return QZMRES_OK;
}

/* Opens path for reading without blocking on a FIFO or a device and without
 * handing the descriptor to children; only a regular file of at most
 * MAX_CATALOG_FILE bytes is read. */
int open_catalog_file(const char *path, Descriptor &descriptor, CatalogFile &file)
{
    descriptor.reset(open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (descriptor.get() < 0)
        return QZMRES_ERR_OPEN;
    struct stat info;
    if (fstat(descriptor.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<uint64_t>(info.st_size) > MAX_CATALOG_FILE)
        return QZMRES_ERR_LOAD;
    file.descriptor = descriptor.get();
    file.size = info.st_size;
    return QZMRES_OK;
}

} // namespace

int qzmres_open_embedded(const char *name, const char *path, QzmRes **out, const char *codeset)
{
    if (out == nullptr)
        return QZMRES_ERR_GENERAL;
    if (path == nullptr)
        return QZMRES_ERR_OPEN;
    Descriptor descriptor;
    CatalogFile file;
    int result = open_catalog_file(path, descriptor, file);
    if (result != QZMRES_OK)
        return result;
    if (name != nullptr && name[0] != '\0')
        file.base = find_container(file, base_name(name));

    Mapping table;
    uint32_t table_size = 0;
    uint32_t highest_id = 0;
    result = load_table(file, table, table_size, highest_id);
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
    handle->highest_id = highest_id;
    handle->table_size = table_size;
    handle->table = table.release();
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
    munmap(catalog->table, mapping_size(catalog->table_size));
    free(catalog);
    return QZMRES_OK;
}
