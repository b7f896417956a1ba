// The types of contents: libmagic's answer against `file --mime-type` on the
// same bytes, and the table of what counts as a contradiction of the
// declared type or of the file name's extension.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>

#include "client/content/content_type.h"

namespace {

// A stream from popen has to be closed with pclose, which also waits for the command. unique_ptr
// does not call this for a null pointer, so a failed popen needs no check here.
struct PipeClose {
    void operator()(FILE *pipe) const { pclose(pipe); }
};

/* `file --mime-type -b` on bytes, from a temporary file. */
std::string file_tool_type(const std::string &bytes)
{
    // An array and not a pointer to a literal, because mkstemp writes the real name over the X's.
    char path[] = "/tmp/qz_content_type_XXXXXX";
    const int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
    // With -b the tool leaves out the file name, so its output is the type and a newline.
    std::unique_ptr<FILE, PipeClose> pipe(popen((std::string("file --mime-type -b ") + path).c_str(), "r"));
    std::string out;
    char block[256];
    while (pipe && fgets(block, sizeof block, pipe.get()) != nullptr)
        out += block;
    // Waits for the tool to finish before its input file is removed.
    pipe.reset();
    unlink(path);
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

TEST(ContentType, DetectsWhatTheFileToolFinds)
{
    // Contents with NUL bytes are given with their length, since a std::string made from a bare
    // literal would end at the first NUL.
    const std::string contents[] = {
        std::string("MZ\x90\0\x03\0\0\0\x04\0\0\0\xff\xff\0\0", 16) + std::string(100, '\0'),
        "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n<<>>\nendobj\n",
        std::string("PK\x05\x06", 4) + std::string(18, '\0'),
        "<html><body><p>hello</p></body></html>\n",
        "just some words\n",
        std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x02\0\0\0", 29),
    };
    for (const std::string &content : contents) {
        SCOPED_TRACE(content.substr(0, 8));
        // The limit of 64 KiB is far above the longest sample of 116 bytes, so both sides judge
        // the same bytes. "(none)" makes a missing type show up as a difference.
        EXPECT_EQ(detect_type(content.data(), content.size(), 64 * 1024).value_or("(none)"),
                  file_tool_type(content));
    }
}

TEST(ContentType, SeesOnlyItsLimit)
{
    /* A PDF's signature beyond the bytes it may see is not seen. */
    const std::string content = std::string(100, ' ') + "%PDF-1.4\n";
    // The signature starts at byte 100 and only 16 blanks may be seen. What is found for the
    // blanks is left open; it just must not be a PDF.
    EXPECT_NE(detect_type(content.data(), content.size(), 16).value_or(""), "application/pdf");
}

TEST(ContentType, MismatchTable)
{
    // Rows to compare: a declared application/octet-stream says nothing, so the extension decides,
    // and an executable contradicts invoice.pdf but not setup.exe or tool.EXE. Detected text/plain
    // or application/octet-stream is too vague to contradict a PDF or a zip. A zip found in a
    // .docx fits, as that format is a zip archive, while a zip named invoice.pdf does not.
    const struct {
        const char *declared, *detected, *filename;
        bool mismatch;
    } cases[] = {
        {"application/pdf", "application/x-dosexec", "invoice.pdf", true},
        {"application/octet-stream", "application/x-dosexec", "invoice.pdf", true},
        {"application/octet-stream", "application/x-dosexec", "setup.exe", false},
        {"application/octet-stream", "application/vnd.microsoft.portable-executable", "tool.EXE", false},
        {"application/pdf", "application/pdf", "invoice.pdf", false},
        {"text/plain", "application/x-dosexec", nullptr, true},
        {"text/plain", "text/html", "notes.txt", false},
        {"application/pdf", "text/html", "invoice.pdf", true},
        {"image/jpg", "image/jpeg", "photo.JPG", false},
        {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", "application/zip",
         "letter.docx", false},
        {"application/msword", "application/vnd.ms-office", "letter.doc", false},
        {"application/zip", "application/zip", "archive.zip", false},
        {"application/zip", "application/octet-stream", "archive.zip", false},
        {"application/pdf", "text/plain", "invoice.pdf", false},
        {"application/octet-stream", "application/zip", "invoice.pdf", true},
        {"application/octet-stream", "application/pdf", "file.unknownext", false},
        {"application/octet-stream", "application/pdf", "invoice.pdf.", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.declared) + " " + c.detected + " " + (c.filename ? c.filename : "-"));
        // nullopt means that the part has no file name, which is not the same as an empty one.
        const std::optional<std::string> filename =
            c.filename != nullptr ? std::optional<std::string>(c.filename) : std::nullopt;
        EXPECT_EQ(types_mismatch(c.declared, c.detected, filename), c.mismatch);
    }
}

} // namespace
