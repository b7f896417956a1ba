/* Builds small message tables, catalog containers and files with tagged
 * catalogs for the tests, laid out as the loader and the formatter read them. */
#ifndef QZ_TESTS_MESSAGES_CATALOG_BUILDER_H
#define QZ_TESTS_MESSAGES_CATALOG_BUILDER_H

#include "messages/qzmres.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

using Bytes = std::vector<uint8_t>;

/* One message; "<n>" in the notation marks where argument n goes. */
struct TestMessage {
    uint32_t id;
    std::string notation;
};

/* The stored text of a notation and its insertion points (argument, position). */
struct ParsedMessage {
    std::string text;
    std::vector<std::pair<uint32_t, uint32_t>> points;
};
ParsedMessage parse_notation(const std::string &notation);

/* A message table with slots 0..highest_id and the messages' texts after them. */
Bytes build_table(uint32_t highest_id, const std::vector<TestMessage> &messages);

/* The 36-byte header and two zlib blobs (both of table). */
Bytes build_container(const Bytes &table, uint32_t highest_id);

/* The 32-byte tag block "QZR:" + name, NUL-padded; gap zero bytes may follow it. */
Bytes tag_block(const std::string &name);

/* The start of a 64-bit little-endian ELF file as the loader reads it: the
 * file header, the names of the sections and the section headers (a null
 * one, then a section of type PROGBITS named section_name whose contents
 * lie at section_at with section_size bytes, then the table of names). */
Bytes elf_start(const std::string &section_name, uint64_t section_at, uint64_t section_size);
/* Offsets in elf_start's bytes of what a test may damage. */
enum ElfField : size_t {
    ELF_CLASS = 4,
    ELF_SECTION_TABLE = 0x28,
    ELF_SECTION_HEADER_SIZE = 0x3a,
    ELF_SECTION_COUNT = 0x3c,
    ELF_NAMES_INDEX = 0x3e,
    ELF_FIRST_SECTION = 128,      /* the header of the catalogs' section */
    ELF_NAMES_SECTION = 128 + 64, /* the header of the table of names */
    SECTION_NAME = 0,             /* in a section header */
    SECTION_TYPE = 4,
    SECTION_OFFSET = 24,
    SECTION_SIZE = 32,
};

void append(Bytes &to, const Bytes &bytes);
void put_u32(Bytes &bytes, size_t at, uint32_t value);
uint32_t get_u32(const Bytes &bytes, size_t at);

/* A heap copy of a table of exactly its size, wrapped in a handle that the
 * formatter accepts; freed with the object. */
class TableHandle {
  public:
    TableHandle(const Bytes &table, uint32_t highest_id, const char *codeset = nullptr);
    ~TableHandle();
    TableHandle(const TableHandle &) = delete;
    TableHandle &operator=(const TableHandle &) = delete;
    QzmRes *get() { return &handle_; }

  private:
    QzmRes handle_;
};

/* A file in the temporary directory with the given contents, removed with the object. */
class TempFile {
  public:
    explicit TempFile(const Bytes &contents);
    /* A sparse file of size bytes that holds contents at offset at and zeros elsewhere. */
    TempFile(const Bytes &contents, uint64_t at, uint64_t size);
    /* The same with several pieces, each (offset, contents). */
    TempFile(const std::vector<std::pair<uint64_t, Bytes>> &pieces, uint64_t size);
    ~TempFile();
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;
    const char *path() const { return path_.c_str(); }

  private:
    std::string path_;
};

#endif
