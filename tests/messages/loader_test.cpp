/* The catalog loader: finding a catalog's tag in a file through the sliding
 * window, reading and inflating the container, result codes for missing and
 * damaged files, files that are not catalogs at all (a FIFO, a device, a
 * directory, a small file claiming a huge table, a table above the cap,
 * huge sparse files), the catalogs' section of an ELF file found through
 * its section headers and damaged ones, a table whose stream was flushed on the way, lookups
 * at the edges of a table's occupied part, and the release of a handle. */
#include "catalog_builder.h"
#include "messages/catalog_layout.h"
#include "messages/qzmres.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ostream>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>

namespace {

struct CatalogCloser {
    void operator()(QzmRes *catalog) const { qzmres_close(catalog); }
};
using Catalog = std::unique_ptr<QzmRes, CatalogCloser>;

const uint32_t HIGHEST = 9;
const uint32_t ID = 4;
const std::string EN = "resource_en.qzr";
const std::string DE = "resource_de.qzr";

Bytes container_with(const char *text)
{
    return build_container(build_table(HIGHEST, {{ID, text}}), HIGHEST);
}

Bytes english()
{
    return container_with("english <1>");
}
Bytes german()
{
    return container_with("deutsch <1>");
}

/* The text of message ID in a loaded catalog. */
std::string text_of(QzmRes *catalog)
{
    char *text = nullptr;
    int result = qzmres_format_v(catalog, ID, 1, &text, 0, ARG_INT, 7);
    std::string out =
        result == QZMRES_OK && text != nullptr ? text : "<result " + std::to_string(result) + ">";
    qzmres_free(text);
    return out;
}

struct Opened {
    int result;
    Catalog catalog;
};

Opened open_embedded(const char *name, const Bytes &contents, const char *codeset = "UTF-8")
{
    TempFile file(contents);
    QzmRes *catalog = nullptr;
    int result = qzmres_open_embedded(name, file.path(), &catalog, codeset);
    if (result != QZMRES_OK) {
        EXPECT_EQ(catalog, nullptr);
    }
    return {result, Catalog(catalog)};
}

/* Both tagged catalogs after `padding` bytes of other data. */
Bytes tagged_file(size_t padding, uint8_t fill = 0x5A)
{
    Bytes file(padding, fill);
    append(file, tag_block(EN));
    append(file, english());
    append(file, tag_block(DE));
    append(file, german());
    return file;
}

TEST(Loader, BareContainerLoadsWithUtf8)
{
    TempFile file(english());
    QzmRes *raw = nullptr;
    ASSERT_EQ(qzmres_open_file(file.path(), &raw), QZMRES_OK);
    Catalog catalog(raw);
    EXPECT_EQ(catalog->kind, static_cast<uint32_t>(QZMRES_KIND_TABLE));
    EXPECT_EQ(catalog->highest_id, HIGHEST);
    EXPECT_EQ(catalog->table_size, build_table(HIGHEST, {{ID, "english <1>"}}).size());
    EXPECT_STREQ(catalog->codeset, "UTF-8");
    EXPECT_EQ(text_of(catalog.get()), "english 7");
}

TEST(Loader, FindsEachCatalogByItsTagAndCopiesTheCodeset)
{
    Bytes file = tagged_file(100);
    Opened en = open_embedded("resource_en.qzr", file, "ISO-8859-1");
    ASSERT_EQ(en.result, QZMRES_OK);
    EXPECT_EQ(text_of(en.catalog.get()), "english 7");
    EXPECT_STREQ(en.catalog->codeset, "ISO-8859-1");

    /* Only the last path component of the name is searched for. */
    Opened de = open_embedded("/usr/share/somewhere/resource_de.qzr", file, nullptr);
    ASSERT_EQ(de.result, QZMRES_OK);
    EXPECT_EQ(text_of(de.catalog.get()), "deutsch 7");
    EXPECT_EQ(de.catalog->codeset, nullptr);
}

/* Where the tag starts in the file decides which window finds it. */
class TagPosition : public ::testing::TestWithParam<size_t> {};

TEST_P(TagPosition, IsFoundInWhicheverWindowHoldsIt)
{
    Opened de = open_embedded(DE.c_str(), tagged_file(GetParam()));
    ASSERT_EQ(de.result, QZMRES_OK) << "padding " << GetParam();
    EXPECT_EQ(text_of(de.catalog.get()), "deutsch 7");
}

/* Window starts are 0, 3072, 6144, ...; each scans 3072 start positions. */
INSTANTIATE_TEST_SUITE_P(Offsets, TagPosition,
                         ::testing::Values(0, 1, 3000, 3071, 3072, 3073, 4000, 4095, 4096, 6143, 6144, 6145,
                                           100000, 1 << 20),
                         [](const ::testing::TestParamInfo<size_t> &info) {
                             return "Padding" + std::to_string(info.param);
                         });

TEST(Loader, TagInTheLastBytesOfAFileEndingOnAWindowBoundary)
{
    /* The file ends exactly where the second window's read ends, so the
     * read after it returns nothing, and the catalog lies in the part that
     * only such a further window scans. */
    Bytes block = tag_block(EN);
    append(block, english());
    ASSERT_LT(block.size(), 1024u);
    const size_t file_size = 4096 + 3072;
    Bytes file(file_size - block.size(), 0x11);
    append(file, block);
    ASSERT_EQ(file.size(), file_size);
    Opened en = open_embedded(EN.c_str(), file);
    ASSERT_EQ(en.result, QZMRES_OK);
    EXPECT_EQ(text_of(en.catalog.get()), "english 7");
}

TEST(Loader, ContainerMayStandUpToSixtyFourBytesAfterTheName)
{
    for (size_t gap : {0u, 12u, 63u - 12u}) { /* tag_block already pads the name with 12 zero bytes */
        Bytes file = tag_block(EN);
        file.resize(file.size() + gap, 0);
        append(file, english());
        Opened en = open_embedded(EN.c_str(), file);
        EXPECT_EQ(en.result, QZMRES_OK) << "gap " << gap;
    }
    Bytes far = tag_block(EN);
    far.resize(far.size() + 64 - 12 + 1, 0);
    append(far, english());
    EXPECT_EQ(open_embedded(EN.c_str(), far).result, QZMRES_ERR_LOAD);
}

TEST(Loader, TagsThatDoNotMatchArePassedOver)
{
    /* A longer name, and a tag with no container in reach, come first. */
    Bytes file = tag_block("resource_en.qzr.old");
    append(file, container_with("old <1>"));
    Bytes lonely = tag_block(EN);
    lonely.resize(lonely.size() + 200, 0x20);
    append(file, lonely);
    Bytes other_language = tag_block(DE);
    append(other_language, german());
    append(file, other_language);
    EXPECT_EQ(open_embedded(EN.c_str(), file).result, QZMRES_ERR_LOAD);

    append(file, tag_block(EN));
    append(file, english());
    Opened en = open_embedded(EN.c_str(), file);
    ASSERT_EQ(en.result, QZMRES_OK);
    EXPECT_EQ(text_of(en.catalog.get()), "english 7");
}

TEST(Loader, OnlyTheOtherLanguageIsPresent)
{
    Bytes file = tag_block(EN);
    append(file, english());
    EXPECT_EQ(open_embedded(DE.c_str(), file).result, QZMRES_ERR_LOAD);
}

TEST(Loader, EmptyNameReadsTheContainerAtOffsetZero)
{
    EXPECT_EQ(open_embedded("", english()).result, QZMRES_OK);
    EXPECT_EQ(open_embedded(nullptr, english()).result, QZMRES_OK);
    EXPECT_EQ(open_embedded("", tagged_file(0)).result, QZMRES_ERR_LOAD);
}

TEST(Loader, FilesThatCannotBeOpened)
{
    QzmRes *catalog = nullptr;
    EXPECT_EQ(qzmres_open_embedded(EN.c_str(), nullptr, &catalog, "UTF-8"), QZMRES_ERR_OPEN);
    EXPECT_EQ(qzmres_open_embedded(EN.c_str(), "/nonexistent/dir/file", &catalog, "UTF-8"), QZMRES_ERR_OPEN);
    EXPECT_EQ(qzmres_open_file("/nonexistent/dir/file", &catalog), QZMRES_ERR_OPEN);
    EXPECT_EQ(qzmres_open_file(nullptr, &catalog), QZMRES_ERR_OPEN);
    EXPECT_EQ(catalog, nullptr);
}

/* Damage done to a bare container. */
struct DamageCase {
    const char *name;
    void (*damage)(Bytes &container);
};
void PrintTo(const DamageCase &c, std::ostream *os)
{
    *os << c.name;
}

class DamagedContainer : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedContainer, FailsToLoad)
{
    Bytes container = english();
    GetParam().damage(container);
    EXPECT_EQ(open_embedded("", container).result, QZMRES_ERR_LOAD);
}

INSTANTIATE_TEST_SUITE_P(
    Damage, DamagedContainer,
    ::testing::Values(DamageCase{"EmptyFile", [](Bytes &c) { c.clear(); }},
                      DamageCase{"ShortHeader", [](Bytes &c) { c.resize(35); }},
                      DamageCase{"WrongMagic", [](Bytes &c) { c[0] = 'X'; }},
                      DamageCase{"BlobOffsetZero", [](Bytes &c) { put_u32(c, 12, 0); }},
                      DamageCase{"BlobOffsetPastTheEnd", [](Bytes &c) { put_u32(c, 12, 0xFFFFFF00u); }},
                      DamageCase{"CompressedSizePastTheEnd",
                                 [](Bytes &c) { put_u32(c, 16, get_u32(c, 16) * 3); }},
                      DamageCase{"CompressedSizeHuge", [](Bytes &c) { put_u32(c, 16, 0xFFFFFFFFu); }},
                      DamageCase{"TruncatedBlob", [](Bytes &c) { c.resize(36 + get_u32(c, 16) / 2); }},
                      DamageCase{"InflatedSizeOneMore", [](Bytes &c) { put_u32(c, 20, get_u32(c, 20) + 1); }},
                      DamageCase{"InflatedSizeOneLess", [](Bytes &c) { put_u32(c, 20, get_u32(c, 20) - 1); }},
                      DamageCase{"InflatedSizeHuge", [](Bytes &c) { put_u32(c, 20, 0xFFFFFFFFu); }},
                      DamageCase{"CorruptStream", [](Bytes &c) { c[36 + 10] ^= 0xFF; }},
                      DamageCase{"CorruptChecksum", [](Bytes &c) { c[36 + get_u32(c, 16) - 1] ^= 0x01; }}),
    [](const ::testing::TestParamInfo<DamageCase> &info) { return info.param.name; });

TEST(Loader, CompressedSizeShorterThanTheStreamFails)
{
    Bytes container = english();
    put_u32(container, 16, get_u32(container, 16) - 4);
    EXPECT_EQ(open_embedded("", container).result, QZMRES_ERR_LOAD);
}

TEST(Loader, OnlyBlobOneIsRead)
{
    /* Blob 2's fields may say anything. */
    Bytes container = english();
    put_u32(container, 24, 0);
    put_u32(container, 28, 0xFFFFFFFFu);
    put_u32(container, 32, 1);
    container.resize(36 + get_u32(container, 16));
    EXPECT_EQ(open_embedded("", container).result, QZMRES_OK);
}

TEST(Close, RefusesWhatIsNotALoadedCatalog)
{
    EXPECT_EQ(qzmres_close(nullptr), QZMRES_ERR_HANDLE);
    QzmRes wrong_kind{2, reinterpret_cast<uint8_t *>(1), 0, nullptr, 0};
    EXPECT_EQ(qzmres_close(&wrong_kind), QZMRES_ERR_HANDLE);
    QzmRes no_table{QZMRES_KIND_TABLE, nullptr, 0, nullptr, 0};
    EXPECT_EQ(qzmres_close(&no_table), QZMRES_ERR_HANDLE);

    TempFile file(english());
    QzmRes *catalog = nullptr;
    ASSERT_EQ(qzmres_open_file(file.path(), &catalog), QZMRES_OK);
    EXPECT_EQ(qzmres_close(catalog), QZMRES_OK); /* the sanitizer build reports anything left */
}

/* What a load did in a child process: whether it ended in time, its result
 * and how far its peak resident memory rose above the memory before it. */
struct IsolatedLoad {
    bool finished = false;
    int result = 0;
    long peak_growth_kib = 0;
};

long status_kib(const char *field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t length = strlen(field);
    while (std::getline(status, line)) {
        if (line.compare(0, length, field) == 0)
            return std::stol(line.substr(length));
    }
    return -1;
}

/* Loads name from path in a child that an alarm ends after ten seconds. The
 * child resets its peak memory mark first (clear_refs 5), so the peak that
 * it reports afterwards is the load's own. */
IsolatedLoad load_in_child(const char *name, const std::string &path)
{
    int channel[2];
    if (pipe(channel) != 0)
        return {};
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        alarm(10);
        std::ofstream("/proc/self/clear_refs") << "5";
        const long before = status_kib("VmRSS:");
        QzmRes *catalog = nullptr;
        long report[2] = {qzmres_open_embedded(name, path.c_str(), &catalog, "UTF-8"), 0};
        report[1] = status_kib("VmHWM:") - before;
        if (write(channel[1], report, sizeof report) != static_cast<ssize_t>(sizeof report))
            _exit(1);
        _exit(0);
    }
    close(channel[1]);
    long report[2] = {0, 0};
    const bool reported = read(channel[0], report, sizeof report) == static_cast<ssize_t>(sizeof report);
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    IsolatedLoad load;
    load.finished = reported && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    load.result = static_cast<int>(report[0]);
    load.peak_growth_kib = report[1];
    return load;
}

/* A folder of its own in the temporary directory, removed with the object. */
class TempDir {
  public:
    TempDir()
    {
        const char *dir = getenv("TMPDIR");
        std::string pattern =
            std::string(dir != nullptr && dir[0] != '\0' ? dir : "/tmp") + "/qzmres-dir-XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr)
            path_ = pattern;
    }
    ~TempDir()
    {
        unlink((path_ + "/fifo").c_str());
        rmdir(path_.c_str());
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }

  private:
    std::string path_;
};

/* A header in front of any blob, stating the given table size. */
Bytes container_claiming(const Bytes &blob, uint32_t table_size)
{
    Bytes container = build_container({0}, 0);
    container.resize(36);
    put_u32(container, 16, static_cast<uint32_t>(blob.size()));
    put_u32(container, 20, table_size);
    append(container, blob);
    return container;
}

/* A zlib stream of count zero bytes followed by a marker, its last 64
 * bytes (marker and checksum included) overwritten, as a damaged catalog
 * whose stream holds up until its end. */
Bytes zeros_then_damage(size_t count)
{
    Bytes data(count, 0);
    for (char c : std::string("marker"))
        data.push_back(static_cast<uint8_t>(c));
    uLongf size = compressBound(data.size());
    Bytes blob(size);
    EXPECT_EQ(compress2(blob.data(), &size, data.data(), data.size(), 9), Z_OK);
    blob.resize(size);
    for (size_t i = blob.size() - 8; i < blob.size(); ++i)
        blob[i] ^= 0x5A;
    return blob;
}

/* Files that are no catalog at all fail at once, like a file without the
 * catalog, and with little memory: the load neither blocks on a FIFO, nor
 * reads a device without end, nor takes memory for a table that a small
 * file only claims. */
TEST(Loader, FilesThatAreNoCatalogFailAtOnceWithLittleMemory)
{
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string fifo = dir.path() + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    std::mt19937 random(7);
    Bytes noise(100 * 1024);
    for (uint8_t &b : noise)
        b = static_cast<uint8_t>(random());
    TempFile claims_100mb(container_claiming(noise, 100u << 20));
    TempFile claims_4gb(container_claiming(noise, 0xFFFFFFF0u));
    Bytes zeros_blob = zeros_then_damage(48u << 20);
    TempFile zeros_then_broken(container_claiming(zeros_blob, (48u << 20) + 6));
    /* A sound stream of a table one slot larger than any table may be. */
    const Bytes above_cap_table((64u << 20) + 16, 0);
    uLongf above_cap_size = compressBound(above_cap_table.size());
    Bytes above_cap_blob(above_cap_size);
    ASSERT_EQ(
        compress2(above_cap_blob.data(), &above_cap_size, above_cap_table.data(), above_cap_table.size(), 9),
        Z_OK);
    above_cap_blob.resize(above_cap_size);
    TempFile above_cap(container_claiming(above_cap_blob, static_cast<uint32_t>(above_cap_table.size())));

    struct Case {
        const char *what;
        std::string path;
        const char *name;
    };
    const Case cases[] = {
        {"a FIFO without a writer", fifo, EN.c_str()},
        {"a FIFO read as a bare container", fifo, ""},
        {"/dev/zero", "/dev/zero", EN.c_str()},
        {"a directory", dir.path(), EN.c_str()},
        {"100 KB claiming a 100 MB table", claims_100mb.path(), ""},
        {"100 KB claiming a 4 GB table", claims_4gb.path(), ""},
        {"48 MB of zeros, then a damaged end", zeros_then_broken.path(), ""},
        {"a sound stream of a table above the cap", above_cap.path(), ""},
    };
    constexpr long LITTLE_KIB = 2048;
    for (const Case &c : cases) {
        const IsolatedLoad load = load_in_child(c.name, c.path);
        ASSERT_TRUE(load.finished) << c.what << ": did not end within ten seconds";
        EXPECT_EQ(load.result, QZMRES_ERR_LOAD) << c.what;
        EXPECT_LT(load.peak_growth_kib, LITTLE_KIB) << c.what;
    }
}

/* Where a file's size or a catalog's place in it puts the catalog out of the
 * loader's reach: a file above the size cap is not read at all, whatever it
 * holds, and a tag is only searched for in the first TAG_SEARCH_REACH bytes.
 * The files are sparse, so that a 200 GiB one costs no disk; a load that
 * scanned it would run for minutes and the child's alarm would end it. */
TEST(Loader, HugeAndSparseFilesEndAtTheirBounds)
{
    using catalog_layout::MAX_CATALOG_FILE;
    using catalog_layout::TAG_SEARCH_REACH;
    Bytes tagged = tag_block(EN);
    append(tagged, english());
    const uint64_t GIB_200 = uint64_t{200} << 30;
    const uint64_t LAST_TAG_IN_REACH =
        TAG_SEARCH_REACH - tag_block(EN).size() - 4; /* magic ends at the reach */
    struct Case {
        const char *what;
        const char *name;
        Bytes contents;
        uint64_t at;
        uint64_t size;
        int result;
    };
    const Case cases[] = {
        {"200 GiB without a catalog", EN.c_str(), {}, 0, GIB_200, QZMRES_ERR_LOAD},
        {"200 GiB with the catalog first", EN.c_str(), tagged, 0, GIB_200, QZMRES_ERR_LOAD},
        {"200 GiB starting with a bare container", "", english(), 0, GIB_200, QZMRES_ERR_LOAD},
        {"the catalog first in a file of the largest size", EN.c_str(), tagged, 0, MAX_CATALOG_FILE,
         QZMRES_OK},
        {"the catalog first in a file one byte larger", EN.c_str(), tagged, 0, MAX_CATALOG_FILE + 1,
         QZMRES_ERR_LOAD},
        {"the last tag within the reach", EN.c_str(), tagged, LAST_TAG_IN_REACH, MAX_CATALOG_FILE, QZMRES_OK},
        {"a tag one byte later", EN.c_str(), tagged, LAST_TAG_IN_REACH + 1, MAX_CATALOG_FILE,
         QZMRES_ERR_LOAD},
        {"a tag past the reach", EN.c_str(), tagged, TAG_SEARCH_REACH + 4096, MAX_CATALOG_FILE,
         QZMRES_ERR_LOAD},
    };
    for (const Case &c : cases) {
        TempFile file(c.contents, c.at, c.size);
        const IsolatedLoad load = load_in_child(c.name, file.path());
        ASSERT_TRUE(load.finished) << c.what << ": did not end within ten seconds";
        EXPECT_EQ(load.result, c.result) << c.what;
    }
}

/* An ELF executable names the catalogs' section in its section headers:
 * the loader finds a catalog there even where the search of the file's
 * start cannot reach, and headers that do not fit the file, or name no such
 * section, leave only that search (which then finds nothing). */
TEST(Loader, CatalogsSectionOfAnElfFileIsFoundThroughItsHeaders)
{
    using catalog_layout::TAG_SEARCH_REACH;
    Bytes section = tag_block(EN);
    append(section, english());
    append(section, tag_block(DE));
    append(section, german());
    const uint64_t far = TAG_SEARCH_REACH + 4096; /* past the search */
    const uint64_t file_size = far + section.size() + 100;
    const Bytes elf = elf_start(".qz_catalogs", far, section.size());
    auto damaged = [&](size_t at, std::vector<uint8_t> bytes) {
        Bytes copy = elf;
        std::copy(bytes.begin(), bytes.end(), copy.begin() + static_cast<long>(at));
        return copy;
    };
    auto u64 = [](uint64_t value) {
        std::vector<uint8_t> bytes(8);
        for (size_t i = 0; i < 8; ++i)
            bytes[i] = static_cast<uint8_t>(value >> (8 * i));
        return bytes;
    };
    struct Case {
        const char *what;
        std::string name;
        Bytes start;
        int result;
    };
    const Case cases[] = {
        {"the English catalog", EN, elf, QZMRES_OK},
        {"the German catalog after it", DE, elf, QZMRES_OK},
        {"32-bit class", EN, damaged(ELF_CLASS, {1}), QZMRES_ERR_LOAD},
        {"section headers of another size", EN, damaged(ELF_SECTION_HEADER_SIZE, {56, 0}), QZMRES_ERR_LOAD},
        {"no section", EN, damaged(ELF_SECTION_COUNT, {0, 0}), QZMRES_ERR_LOAD},
        {"more sections than any executable has", EN, damaged(ELF_SECTION_COUNT, {0xff, 0xff}),
         QZMRES_ERR_LOAD},
        {"the table of names past the sections", EN, damaged(ELF_NAMES_INDEX, {3, 0}), QZMRES_ERR_LOAD},
        {"the section headers past the file's end", EN, damaged(ELF_SECTION_TABLE, u64(file_size - 100)),
         QZMRES_ERR_LOAD},
        {"the section headers at an offset that wraps", EN,
         damaged(ELF_SECTION_TABLE, u64(~uint64_t{0} - 63)), QZMRES_ERR_LOAD},
        {"a table of names of another type", EN, damaged(ELF_NAMES_SECTION + SECTION_TYPE, {1}),
         QZMRES_ERR_LOAD},
        {"a table of names past the file's end", EN,
         damaged(ELF_NAMES_SECTION + SECTION_SIZE, u64(file_size)), QZMRES_ERR_LOAD},
        {"a name that runs past its table", EN, damaged(ELF_FIRST_SECTION + SECTION_NAME, {20}),
         QZMRES_ERR_LOAD},
        {"a name far past its table", EN, damaged(ELF_FIRST_SECTION + SECTION_NAME, {0xff, 0xff, 0xff, 0xff}),
         QZMRES_ERR_LOAD},
        {"a section without contents", EN, damaged(ELF_FIRST_SECTION + SECTION_TYPE, {8}), QZMRES_ERR_LOAD},
        {"another section name", EN, elf_start(".qz_catalogz", far, section.size()), QZMRES_ERR_LOAD},
        {"a longer section name", EN, elf_start(".qz_catalogs.old", far, section.size()), QZMRES_ERR_LOAD},
        {"a section that ends past the file", EN, elf_start(".qz_catalogs", far, file_size - far + 1),
         QZMRES_ERR_LOAD},
        {"a section whose end wraps", EN, elf_start(".qz_catalogs", far, ~uint64_t{0} - far + 2),
         QZMRES_ERR_LOAD},
        {"a section cut inside the tag", EN, elf_start(".qz_catalogs", far, 20), QZMRES_ERR_LOAD},
    };
    for (const Case &c : cases) {
        TempFile file({{0, c.start}, {far, section}}, file_size);
        const IsolatedLoad load = load_in_child(c.name.c_str(), file.path());
        ASSERT_TRUE(load.finished) << c.what << ": did not end within ten seconds";
        EXPECT_EQ(load.result, c.result) << c.what;
    }

    /* The texts come from the section; one without the tag that is asked
     * for leaves the search, which finds a catalog at the file's start. */
    Bytes early = elf_start(".qz_catalogs", 4096, section.size());
    early.resize(4096, 0);
    append(early, section);
    const Opened german_catalog = open_embedded(DE.c_str(), early);
    ASSERT_EQ(german_catalog.result, QZMRES_OK);
    EXPECT_EQ(text_of(german_catalog.catalog.get()), "deutsch 7");
    Bytes only_german = tag_block(DE);
    append(only_german, german());
    Bytes searched = elf_start(".qz_catalogs", 4096 + section.size(), only_german.size());
    searched.resize(512, 0);
    append(searched, tag_block(EN));
    append(searched, english());
    searched.resize(4096 + section.size(), 0);
    append(searched, only_german);
    const Opened english_catalog = open_embedded(EN.c_str(), searched);
    ASSERT_EQ(english_catalog.result, QZMRES_OK);
    EXPECT_EQ(text_of(english_catalog.catalog.get()), "english 7");
}

/* A table with empty ids before, between and after its messages, as the
 * real catalogs have, and the same table decoded by zlib in full. */
const uint32_t EDGE_HIGHEST = 400190;
const std::vector<TestMessage> EDGE_MESSAGES = {
    {400000, "first <1>"}, {400001, "second"}, {400100, "middle <1> and <2>"}, {400181, "last"}};

Bytes full_decode(const Bytes &container)
{
    Bytes table(get_u32(container, 20));
    uLongf size = table.size();
    EXPECT_EQ(uncompress(table.data(), &size, container.data() + 36, get_u32(container, 16)), Z_OK);
    EXPECT_EQ(size, table.size());
    return table;
}

/* Result and text of one id. */
std::string lookup(QzmRes *catalog, unsigned id)
{
    char *text = nullptr;
    const int result = qzmres_format_v(catalog, id, 1, &text, 0, ARG_INT, 7);
    std::string out = std::to_string(result) + ":" + (text != nullptr ? text : "");
    qzmres_free(text);
    return out;
}

TEST(Loader, LookupsAtTheEdgesOfTheOccupiedPartMatchAFullDecode)
{
    const Bytes container = build_container(build_table(EDGE_HIGHEST, EDGE_MESSAGES), EDGE_HIGHEST);
    Opened loaded = open_embedded("", container);
    ASSERT_EQ(loaded.result, QZMRES_OK);
    const Bytes full = full_decode(container);
    TableHandle reference(full, EDGE_HIGHEST, "UTF-8");

    ASSERT_EQ(loaded.catalog->table_size, full.size());
    EXPECT_EQ(memcmp(loaded.catalog->table, full.data(), full.size()), 0);
    const std::string none = std::to_string(QZMRES_ERR_NO_MESSAGE) + ":";
    const std::string ok = std::to_string(QZMRES_OK) + ":";
    const std::string warn = std::to_string(QZMRES_WARN_ARG_COUNT) + ":";
    const struct {
        unsigned id;
        std::string expected;
    } cases[] = {
        {0, none},
        {1, none},
        {399999, none},
        {400000, ok + "first 7"},
        {400001, warn + "second"},
        {400002, none},
        {400099, none},
        {400100, warn + "middle 7 and "},
        {400101, none},
        {400180, none},
        {400181, warn + "last"},
        {400182, none},
        {EDGE_HIGHEST, none},
        {EDGE_HIGHEST + 1, none},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(lookup(loaded.catalog.get(), c.id), c.expected) << c.id;
        EXPECT_EQ(lookup(loaded.catalog.get(), c.id), lookup(reference.get(), c.id)) << c.id;
    }
}

/* Damage inside the part of the stream that codes the long run of empty
 * slots, which the loader does not write out: refused where zlib refuses
 * it. Some damage there is harmless (a copy of zeros from another distance
 * still gives zeros); zlib then loads the same table, and so must the loader. */
TEST(Loader, DamageInTheMiddleOfTheEmptyRunGetsZlibsVerdict)
{
    const Bytes intact = build_container(build_table(EDGE_HIGHEST, EDGE_MESSAGES), EDGE_HIGHEST);
    const size_t blob_size = get_u32(intact, 16);
    int refused = 0;
    for (size_t tenth = 2; tenth <= 6; ++tenth) {
        for (uint8_t flip : {0x01, 0x02, 0x10, 0x80, 0xFF}) {
            Bytes damaged = intact;
            damaged[36 + blob_size * tenth / 10] ^= flip;
            Bytes table(get_u32(damaged, 20));
            uLongf size = table.size();
            const bool zlib_accepts =
                uncompress(table.data(), &size, damaged.data() + 36, blob_size) == Z_OK &&
                size == table.size();
            Opened opened = open_embedded("", damaged);
            EXPECT_EQ(opened.result, zlib_accepts ? QZMRES_OK : QZMRES_ERR_LOAD)
                << "tenth " << tenth << " flip " << int{flip};
            if (zlib_accepts && opened.result == QZMRES_OK) {
                EXPECT_EQ(memcmp(opened.catalog->table, table.data(), table.size()), 0)
                    << "tenth " << tenth << " flip " << int{flip};
            }
            refused += zlib_accepts ? 0 : 1;
        }
    }
    EXPECT_GE(refused, 15) << "too few of the damages break the stream to show the refusal";
}

/* A stated size of 0 gets room for one byte, as with zlib's uncompress:
 * a stream of one byte still loads, one of two does not. */
TEST(Loader, StatedSizeZeroTakesAStreamOfAtMostOneByte)
{
    for (const auto &[data, loads] : {std::pair<Bytes, bool>{{}, true}, {{'x'}, true}, {{'x', 'y'}, false}}) {
        Bytes container = build_container(data, 0);
        put_u32(container, 20, 0);
        Opened opened = open_embedded("", container);
        EXPECT_EQ(opened.result, loads ? QZMRES_OK : QZMRES_ERR_LOAD) << data.size();
        if (loads) {
            EXPECT_EQ(opened.catalog->table_size, 0u);
        }
    }
}

TEST(Loader, MissingOutSlotIsRefused)
{
    TempFile file(english());
    EXPECT_EQ(qzmres_open_embedded("", file.path(), nullptr, "UTF-8"), QZMRES_ERR_GENERAL);
}

/* A table deflated with sync and full flushes between its parts (empty
 * stored blocks in the stream, as a generator that writes its table in
 * pieces makes them) loads like the same table deflated at once. */
TEST(Loader, TableFlushedOnTheWayLoads)
{
    const Bytes table = build_table(EDGE_HIGHEST, EDGE_MESSAGES);
    for (int flush : {Z_SYNC_FLUSH, Z_FULL_FLUSH}) {
        z_stream stream{};
        ASSERT_EQ(deflateInit(&stream, 9), Z_OK);
        Bytes blob(compressBound(table.size()) + 1024);
        stream.next_out = blob.data();
        stream.avail_out = static_cast<uInt>(blob.size());
        /* flushed after the empty slots and after the first text */
        const size_t cuts[] = {400000 * 16, 400000 * 16 + 20, table.size()};
        size_t from = 0;
        for (size_t cut : cuts) {
            stream.next_in = const_cast<Bytef *>(table.data() + from);
            stream.avail_in = static_cast<uInt>(cut - from);
            ASSERT_EQ(deflate(&stream, cut == table.size() ? Z_FINISH : flush),
                      cut == table.size() ? Z_STREAM_END : Z_OK);
            from = cut;
        }
        blob.resize(stream.total_out);
        deflateEnd(&stream);
        Bytes container = container_claiming(blob, static_cast<uint32_t>(table.size()));
        put_u32(container, 8, EDGE_HIGHEST);
        Opened opened = open_embedded("", container);
        ASSERT_EQ(opened.result, QZMRES_OK) << "flush " << flush;
        ASSERT_EQ(opened.catalog->table_size, table.size());
        EXPECT_EQ(memcmp(opened.catalog->table, table.data(), table.size()), 0) << "flush " << flush;
        EXPECT_EQ(lookup(opened.catalog.get(), 400000), std::to_string(QZMRES_OK) + ":first 7");
    }
}

} // namespace
