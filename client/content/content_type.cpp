/* libmagic on the first block of a content, and the comparison of its
 * answer with the declared type and the file name. Types are compared by
 * family, so that names of one format (image/jpg and image/jpeg, a .docx
 * that is a zip archive) do not count as contradictions. */
#include "client/content/content_type.h"

#include <magic.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include <glib.h>

namespace {

struct MagicClose {
    void operator()(magic_set *magic) const { magic_close(magic); }
};
using MagicPtr = std::unique_ptr<magic_set, MagicClose>;

MagicPtr open_magic()
{
    MagicPtr magic(magic_open(MAGIC_MIME_TYPE | MAGIC_NO_CHECK_COMPRESS | MAGIC_NO_CHECK_ELF | MAGIC_ERROR));
    if (!magic || magic_load(magic.get(), nullptr) != 0)
        return nullptr;
    /* Bounds of libmagic's own work on hostile bytes (below its defaults). */
    const struct {
        int parameter;
        std::size_t value;
    } limits[] = {{MAGIC_PARAM_INDIR_MAX, 15},      {MAGIC_PARAM_NAME_MAX, 30},
                  {MAGIC_PARAM_ELF_PHNUM_MAX, 128}, {MAGIC_PARAM_ELF_SHNUM_MAX, 1024},
                  {MAGIC_PARAM_ELF_NOTES_MAX, 64},  {MAGIC_PARAM_REGEX_MAX, 8192}};
    for (const auto &limit : limits)
        if (magic_setparam(magic.get(), limit.parameter, &limit.value) != 0)
            return nullptr;
    return magic;
}

/* libmagic's handles must not be used by two threads at once, and loading
 * the database takes milliseconds: a handle is taken from the pool for one
 * call and put back, so that threads that come and go (one per e-mail of a
 * parallel fetch) reuse them. */
class MagicPool {
  public:
    MagicPtr take()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!idle_.empty()) {
                MagicPtr magic = std::move(idle_.back());
                idle_.pop_back();
                return magic;
            }
        }
        return open_magic();
    }
    void put_back(MagicPtr magic)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (magic && idle_.size() < kKept)
            idle_.push_back(std::move(magic));
    }

  private:
    static constexpr std::size_t kKept = 64;
    std::mutex mutex_;
    std::vector<MagicPtr> idle_;
};

MagicPool &magic_pool()
{
    static MagicPool pool; /* never destroyed before the threads that use it end */
    return pool;
}

struct BorrowedMagic {
    MagicPtr magic = magic_pool().take();
    ~BorrowedMagic() { magic_pool().put_back(std::move(magic)); }
};

/* Types that say nothing about a format; a found text/plain says only
 * "some text" (a declared one does say it is text). */
bool says_nothing(const std::string &type, bool found)
{
    if (found && type == "text/plain")
        return true;
    static const char *const generic[] = {
        "application/octet-stream", "application/x-empty",        "inode/x-empty",      "application/unknown",
        "application/x-download",   "application/force-download", "binary/octet-stream"};
    for (const char *name : generic)
        if (type == name)
            return true;
    return type.empty();
}

struct Family {
    const char *name;
    const char *members[10];
};

/* Names of one format; a type not named here is a family of its own. */
const Family kFamilies[] = {
    {"zip",
     {"application/zip", "application/x-zip-compressed", "application/x-zip", "application/java-archive",
      "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
      "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
      "application/vnd.openxmlformats-officedocument.presentationml.presentation",
      "application/vnd.oasis.opendocument.text", "application/vnd.oasis.opendocument.spreadsheet",
      "application/epub+zip"}},
    {"executable",
     {"application/x-dosexec", "application/vnd.microsoft.portable-executable", "application/x-msdownload",
      "application/x-msdos-program", "application/x-ms-dos-executable", "application/exe",
      "application/x-executable", "application/x-sharedlib", "application/x-pie-executable",
      "application/x-elf"}},
    {"ole",
     {"application/msword", "application/vnd.ms-excel", "application/vnd.ms-powerpoint",
      "application/vnd.ms-office", "application/cdfv2", "application/x-ole-storage", "application/x-msi",
      "application/vnd.ms-outlook"}},
    {"pdf", {"application/pdf", "application/x-pdf"}},
    {"jpeg", {"image/jpeg", "image/jpg", "image/pjpeg"}},
    {"bmp", {"image/bmp", "image/x-ms-bmp", "image/x-bmp"}},
    {"rar", {"application/x-rar", "application/vnd.rar", "application/x-rar-compressed"}},
    {"gzip", {"application/gzip", "application/x-gzip"}},
    {"xml", {"text/xml", "application/xml", "image/svg+xml"}},
    {"javascript", {"text/javascript", "application/javascript", "application/x-javascript"}},
};

std::string family(const std::string &type)
{
    for (const Family &f : kFamilies)
        for (const char *member : f.members)
            if (member != nullptr && type == member)
                return f.name;
    if (type.compare(0, 5, "text/") == 0)
        return "text";
    return type;
}

/* Extensions and the family of the type they claim. */
const struct {
    const char *extension;
    const char *type;
} kExtensions[] = {
    {"pdf", "application/pdf"},
    {"zip", "application/zip"},
    {"docx", "application/zip"},
    {"xlsx", "application/zip"},
    {"pptx", "application/zip"},
    {"docm", "application/zip"},
    {"xlsm", "application/zip"},
    {"odt", "application/zip"},
    {"ods", "application/zip"},
    {"jar", "application/zip"},
    {"doc", "application/msword"},
    {"xls", "application/msword"},
    {"ppt", "application/msword"},
    {"msg", "application/msword"},
    {"msi", "application/msword"},
    {"exe", "application/x-dosexec"},
    {"dll", "application/x-dosexec"},
    {"scr", "application/x-dosexec"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"png", "image/png"},
    {"gif", "image/gif"},
    {"bmp", "image/bmp"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"webp", "image/webp"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"txt", "text/plain"},
    {"csv", "text/plain"},
    {"rar", "application/x-rar"},
    {"7z", "application/x-7z-compressed"},
    {"gz", "application/gzip"},
    {"tgz", "application/gzip"},
    {"xml", "text/xml"},
    {"svg", "text/xml"},
    {"rtf", "text/rtf"},
    {"mp3", "audio/mpeg"},
    {"mp4", "video/mp4"},
    {"iso", "application/x-iso9660-image"},
    {"eml", "message/rfc822"},
    {"ics", "text/calendar"},
};

/* The family the file name's extension claims, empty for none known. */
std::string claimed_family(const std::optional<std::string> &filename)
{
    if (!filename)
        return std::string();
    const std::size_t dot = filename->rfind('.');
    if (dot == std::string::npos)
        return std::string();
    std::string extension = filename->substr(dot + 1);
    while (!extension.empty() && (extension.back() == ' ' || extension.back() == '.'))
        extension.pop_back();
    for (char &c : extension)
        c = g_ascii_tolower(c);
    for (const auto &known : kExtensions)
        if (extension == known.extension)
            return family(known.type);
    return std::string();
}

/* Whether two families agree: every text is some text. */
bool agree(const std::string &claimed, const std::string &found)
{
    return claimed == found || (claimed == "text" && (found == "xml" || found == "javascript"));
}

} // namespace

std::optional<std::string> detect_type(const char *bytes, std::size_t length, std::size_t limit)
{
    BorrowedMagic borrowed;
    magic_set *magic = borrowed.magic.get();
    if (magic == nullptr)
        return std::nullopt;
    const std::size_t seen = length < limit ? length : limit;
    if (magic_setparam(magic, MAGIC_PARAM_BYTES_MAX, &seen) != 0)
        return std::nullopt;
    const char *type = magic_buffer(magic, bytes, seen);
    if (type == nullptr)
        return std::nullopt;
    std::string result(type);
    for (char &c : result)
        c = g_ascii_tolower(c);
    return result;
}

bool types_mismatch(const std::string &declared, const std::string &detected,
                    const std::optional<std::string> &filename)
{
    if (says_nothing(detected, true))
        return false;
    const std::string found = family(detected);
    if (!says_nothing(declared, false) && !agree(family(declared), found))
        return true;
    const std::string claimed = claimed_family(filename);
    return !claimed.empty() && !agree(claimed, found);
}
