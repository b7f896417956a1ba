// The inspector on small e-mails, one for each thing it must get right: the
// part tree in IMAP's numbering, declared and decoded values, hashes (from
// Python's hashlib), the types libmagic finds and the mismatches they show,
// the text and the links, the problems of invalid MIME and of the limits,
// the writing of one part, and calls from several threads at once.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "client/content/file_digest.h"
#include "client/content/inspection.h"
#include "messages.h"

namespace {

/* An unlinked temporary file holding bytes, as the client makes it. */
class MessageFile {
  public:
    // O_TMPFILE makes a file without a name in the directory, so nothing has to be removed
    // afterwards. An empty TMPDIR counts as unset. The write leaves the file offset at the end, so
    // the code under test must not rely on finding it at the start.
    explicit MessageFile(const std::string &bytes)
    {
        const char *dir = std::getenv("TMPDIR");
        fd_ = open(dir != nullptr && *dir != '\0' ? dir : "/tmp", O_TMPFILE | O_RDWR, 0600);
        EXPECT_GE(fd_, 0);
        EXPECT_EQ(write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    ~MessageFile() { close(fd_); }
    // Lent, not handed over: the descriptor is closed with the object.
    int fd() const { return fd_; }

  private:
    int fd_;
};

struct ExpectedPart {
    const char *number;
    int depth;
    PartKind kind;
    const char *content_type;
    const char *charset;     /* null: none */
    const char *encoding;    /* null: none */
    const char *disposition; /* null: none */
    const char *filename;    /* null: none */
    // Signed, unlike the size in Part, so that -1 can stand for a part without a size.
    long long size;          /* -1: none */
    const char *sha256;      /* null: not checked; "" none */
    const char *detected;    /* null: not checked */
    bool mismatch;
};

// Null demands that the value is absent; any other text must be present and equal. The "(none)" in
// place of a missing value makes the comparison fail with a readable message.
void expect_optional(const std::optional<std::string> &value, const char *expected, const char *what)
{
    if (expected == nullptr)
        EXPECT_FALSE(value.has_value()) << what << ": " << value.value_or("");
    else
        EXPECT_EQ(value.value_or("(none)"), expected) << what;
}

// Compares the entries in order. The ASSERT on the count keeps the loop within both lists, but it
// leaves only this function: the calling test goes on after a failure.
void expect_parts(const Inspection &inspection, const std::vector<ExpectedPart> &expected)
{
    ASSERT_EQ(inspection.parts.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const Part &part = inspection.parts[i];
        const ExpectedPart &want = expected[i];
        SCOPED_TRACE(want.number);
        EXPECT_EQ(part.number, want.number);
        EXPECT_EQ(part.depth, want.depth);
        EXPECT_EQ(part.kind, want.kind);
        EXPECT_EQ(part.content_type, want.content_type);
        expect_optional(part.charset, want.charset, "charset");
        expect_optional(part.encoding, want.encoding, "encoding");
        expect_optional(part.disposition, want.disposition, "disposition");
        expect_optional(part.filename, want.filename, "filename");
        if (want.size < 0)
            EXPECT_FALSE(part.size.has_value());
        else
            EXPECT_EQ(part.size.value_or(~0ULL), static_cast<unsigned long long>(want.size));
        // Three cases in one field: null skips the check, "" becomes null for expect_optional and
        // so demands that there is no hash, and other text must match. The detected type below
        // works the same way.
        if (want.sha256 != nullptr)
            expect_optional(part.sha256, *want.sha256 != '\0' ? want.sha256 : nullptr, "sha256");
        if (want.detected != nullptr)
            expect_optional(part.detected_type, *want.detected != '\0' ? want.detected : nullptr,
                            "detected type");
        EXPECT_EQ(part.mismatch, want.mismatch);
    }
}

// Looks for one kind only, so other problems in the list do not matter to the caller.
bool has_problem(const Inspection &inspection, ProblemKind kind)
{
    for (const Problem &problem : inspection.problems)
        if (problem.kind == kind)
            return true;
    return false;
}

// The temporary file is closed on return, before the caller looks at the result.
Inspection inspect_bytes(const std::string &bytes, const InspectLimits &limits = {})
{
    MessageFile file(bytes);
    return inspect_message(file.fd(), limits);
}

constexpr PartKind kLeaf = PartKind::leaf;
constexpr PartKind kMultipart = PartKind::multipart;
constexpr PartKind kMessage = PartKind::message;

TEST(Inspection, MixedMessagePartsHashesTypesAndMismatch)
{
    const Inspection inspection = inspect_bytes(mixed_message());
    ASSERT_EQ(inspection.error_number, 0);
    // The top multipart is called TEXT and adds nothing to the numbers below it, so its children
    // are 1, 2 and 3. Multiparts have no size, hash or detected type. Part 3 is declared and named
    // as a PDF but found to be an executable, the one mismatch here; the zip agrees with its name.
    expect_parts(inspection, {
                                 {"TEXT", 0, kMultipart, "multipart/mixed", nullptr, nullptr, nullptr,
                                  nullptr, -1, "", "", false},
                                 {"1", 1, kMultipart, "multipart/alternative", nullptr, nullptr, nullptr,
                                  nullptr, -1, "", "", false},
                                 {"1.1", 2, kLeaf, "text/plain", "iso-8859-1", "quoted-printable", nullptr,
                                  nullptr, 70, kLatin1TextSha256, "text/plain", false},
                                 {"1.2", 2, kLeaf, "text/html", "utf-8", nullptr, nullptr, nullptr, 313,
                                  nullptr, "text/html", false},
                                 {"2", 1, kLeaf, "application/zip", nullptr, "base64", "attachment",
                                  "archive.zip", 133, kZipSha256, "application/zip", false},
                                 {"3", 1, kLeaf, "application/pdf", nullptr, "base64", "attachment",
                                  "invoice.pdf", 105, kDosExecutableSha256, "application/x-dosexec", true},
                             });
    EXPECT_EQ(inspection.headers.from.value_or(""), "Billing <billing@example.com>");
    EXPECT_EQ(inspection.headers.to.value_or(""), "Customer <customer@example.org>, other@example.org");
    EXPECT_EQ(inspection.headers.cc.value_or(""), "audit@example.org");
    EXPECT_EQ(inspection.headers.reply_to.value_or(""), "replies@example.net");
    EXPECT_EQ(inspection.headers.return_path.value_or(""), "<bounce@example.com>");
    EXPECT_EQ(inspection.headers.date.value_or(""), "Fri, 18 Dec 2026 09:00:00 +0100");
    EXPECT_EQ(inspection.headers.message_id.value_or(""), "<mixed-1@example.com>");
    // A header that the message lacks is absent, not an empty string.
    EXPECT_FALSE(inspection.headers.sender.has_value());
    // The message has a plain and an HTML text; the plain one is taken. Its part is declared
    // iso-8859-1, and the text compared below is UTF-8.
    EXPECT_EQ(inspection.text_source, TextSource::plain);
    EXPECT_EQ(inspection.text_part, "1.1");
    EXPECT_EQ(inspection.text, "Grüße aus Köln, siehe https://example.com/rechnung?id=7.\r\nZweite Zeile");
    EXPECT_FALSE(inspection.text_cut);
    /* The text's, then the HTML's in document order; the script's not. */
    EXPECT_EQ(inspection.urls,
              (std::vector<std::string>{"https://example.com/rechnung?id=7",
                                        "https://example.com/rechnung?id=7&x=1",
                                        "http://images.example/logo.png", "https://collect.example/post"}));
    EXPECT_TRUE(inspection.problems.empty());
    // The size is that of the whole message as stored, not the sum of the decoded parts.
    EXPECT_EQ(inspection.size, mixed_message().size());
}

TEST(Inspection, EncodedHeadersAndFileName)
{
    const Inspection inspection = inspect_bytes(encoded_names_message());
    EXPECT_EQ(inspection.headers.from.value_or(""), "Jörg Müller <joerg@example.de>");
    EXPECT_EQ(inspection.headers.sender.value_or(""), "Schön <sender@example.de>");
    EXPECT_EQ(inspection.headers.subject.value_or(""), "Rechnung für März – bitte prüfen");
    // An ASSERT, because the lines below index the third part.
    ASSERT_EQ(inspection.parts.size(), 3u);
    EXPECT_EQ(inspection.parts[2].filename.value_or(""), "Übersicht März.txt");
    /* Text that calls itself a .txt: no contradiction. */
    EXPECT_FALSE(inspection.parts[2].mismatch);
}

TEST(Inspection, ForwardedMessageIsNumberedBelowItsPart)
{
    // The multipart inside the forwarded message is 2.TEXT, yet its children are 2.1 and 2.2, not
    // 2.TEXT.1. Depth does count that level: 2 is at depth 1, 2.TEXT at 2 and 2.1 at 3. Sizes are
    // those of the decoded content: "See below." has 10 bytes.
    const Inspection inspection = inspect_bytes(forwarded_message());
    expect_parts(
        inspection,
        {
            {"TEXT", 0, kMultipart, "multipart/mixed", nullptr, nullptr, nullptr, nullptr, -1, "", "", false},
            {"1", 1, kLeaf, "text/plain", nullptr, nullptr, nullptr, nullptr, 10, nullptr, nullptr, false},
            {"2", 1, kMessage, "message/rfc822", nullptr, nullptr, nullptr, nullptr, -1, "", "", false},
            {"2.TEXT", 2, kMultipart, "multipart/mixed", nullptr, nullptr, nullptr, nullptr, -1, "", "",
             false},
            {"2.1", 3, kLeaf, "text/plain", nullptr, nullptr, nullptr, nullptr, 20, nullptr, nullptr, false},
            {"2.2", 3, kLeaf, "application/pdf", nullptr, "base64", nullptr, "offer.pdf", 31,
             kForwardedAttachmentSha256, "application/pdf", false},
        });
    EXPECT_EQ(inspection.text, "See below.");
}

TEST(Inspection, HtmlOnlyMessageGivesItsVisibleTextAndLinks)
{
    const Inspection inspection = inspect_bytes(phishing_message());
    ASSERT_EQ(inspection.parts.size(), 1u);
    // A message without any multipart has a single entry, and that is numbered 1, not TEXT.
    EXPECT_EQ(inspection.parts[0].number, "1");
    EXPECT_EQ(inspection.text_source, TextSource::html);
    EXPECT_EQ(inspection.text_part, "1");
    // The text shows the address at bank.example, while the steal address appears only among the
    // links below: hidden targets are listed along with the addresses a reader sees.
    EXPECT_EQ(inspection.text, "Dear customer,\nyour account is locked.\nhttps://bank.example/unlock\n"
                               "Visit https://evil.example/login again.\n");
    /* gumbo keeps the first of two href attributes, as browsers do. */
    EXPECT_EQ(inspection.urls,
              (std::vector<std::string>{"hxxp://ignored", "https://bank.example/unlock",
                                        "https://evil.example/steal", "https://evil.example/login"}));
}

TEST(Inspection, DeeplyNestedHtmlIsReadInBoundedTime)
{
    /* Read whole, gumbo would take hours over this nesting. */
    std::string html;
    // None of the 100000 elements is closed, so the link after them sits at the deepest level. It
    // must still be found, so cutting the HTML off at some depth would not pass.
    for (int i = 0; i < 100000; ++i)
        html += "<div>";
    const Inspection inspection =
        inspect_bytes("From: a@example.com\r\nContent-Type: text/html\r\n\r\n" + html +
                      "<a href=\"https://after.example/\">after the nesting</a>\r\n");
    EXPECT_EQ(inspection.urls, std::vector<std::string>{"https://after.example/"});
    EXPECT_EQ(inspection.text, "after the nesting\n");
}

struct ProblemCase {
    const char *name;
    std::string message;
    InspectLimits limits;
    ProblemKind problem;
    std::size_t parts; /* entries shown */
    int max_depth;     /* deepest entry shown */
};

// Sets the four limits that the cases below vary; the other fields keep their defaults. The
// default for the scan is 4 << 20, which is 4 MiB.
InspectLimits limits_with(std::size_t parts, std::size_t header_bytes, std::size_t urls = 10000,
                          std::size_t scan_bytes = 4 << 20)
{
    InspectLimits limits;
    limits.max_parts = parts;
    limits.max_header_bytes = header_bytes;
    limits.max_urls = urls;
    limits.max_scan_bytes = scan_bytes;
    return limits;
}

TEST(Inspection, InvalidMimeAndLimitsAreProblemsNotFailures)
{
    // With its name and line end this header has 5010 bytes, more than the 4096 that its case
    // allows.
    const std::string long_header = "X-Long: " + std::string(5000, 'x') + "\r\n";
    // The counts show where the inspector stops. Of 40 nested levels, depths 0 to 32 are kept,
    // which makes 33 entries. With 10 parts allowed, the top multipart is one of them, which
    // leaves nine children. A limit on links or on scanned text takes no parts away: the mixed
    // message keeps its six. Input that is no message gives no entries.
    const ProblemCase cases[] = {
        {"closing boundary missing", unclosed_message(), {}, ProblemKind::truncated_message, 3, 1},
        {"nested 40 deep", nested_message(40), {}, ProblemKind::depth_exceeded, 33, 32},
        {"more parts than allowed", many_parts_message(50), limits_with(10, 1 << 20),
         ProblemKind::parts_exceeded, 10, 1},
        /* GMime reads no further than the header: an empty body is left. */
        {"headers over the bound", long_header + plain_message(2), limits_with(100, 4096),
         ProblemKind::headers_exceeded, 1, 0},
        {"more links than kept", mixed_message(), limits_with(100, 1 << 20, 2), ProblemKind::urls_exceeded, 6,
         2},
        {"text beyond the scan", plain_message(100), limits_with(100, 1 << 20, 100, 64),
         ProblemKind::scan_exceeded, 1, 0},
        {"not a message", std::string("\0\x01\x02 garbage\r\n\r\n", 15), {}, ProblemKind::not_mime, 0, 0},
        {"empty", std::string(), {}, ProblemKind::not_mime, 0, 0},
    };
    for (const ProblemCase &c : cases) {
        SCOPED_TRACE(c.name);
        const Inspection inspection = inspect_bytes(c.message, c.limits);
        // error_number is for files that cannot be read; broken or oversized content is reported
        // in problems instead.
        EXPECT_EQ(inspection.error_number, 0);
        EXPECT_TRUE(has_problem(inspection, c.problem));
        EXPECT_EQ(inspection.parts.size(), c.parts);
        // Starts at 0, so an empty list of parts gives 0 as well, which is what the two not_mime
        // cases expect.
        int deepest = 0;
        for (const Part &part : inspection.parts)
            deepest = std::max(deepest, part.depth);
        EXPECT_EQ(deepest, c.max_depth);
        // The size covers the whole input even where a limit stopped the inspection early.
        EXPECT_EQ(inspection.size, c.message.size());
    }
}

TEST(Inspection, TextIsCutAtItsLines)
{
    // The cut falls before the newline of the last line kept, so two lines of a CRLF text end in a
    // lone \r. A text of exactly as many lines as allowed is not cut, and 0 means no limit.
    const struct {
        std::size_t lines;
        const char *text;
        bool cut;
    } cases[] = {
        {2, "line 1\r\nline 2\r", true},
        {3, "line 1\r\nline 2\r\nline 3\r\n", false},
        {0, "line 1\r\nline 2\r\nline 3\r\n", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.lines);
        InspectLimits limits;
        limits.text_lines = c.lines;
        const Inspection inspection = inspect_bytes(plain_message(3), limits);
        EXPECT_EQ(inspection.text, c.text);
        EXPECT_EQ(inspection.text_cut, c.cut);
    }
}

/* The decoded content through a pipe. */
std::string written_part(int file, const std::string &number, ExtractResult *result)
{
    int pipe_ends[2];
    EXPECT_EQ(pipe(pipe_ends), 0);
    std::string out;
    // A pipe holds only a limited number of bytes, so something has to read while write_part
    // writes; without the thread a large part would block it for ever.
    std::thread reader([&] {
        char block[4096];
        ssize_t got;
        while ((got = read(pipe_ends[0], block, sizeof block)) > 0)
            out.append(block, got);
    });
    *result = write_part(file, number, pipe_ends[1]);
    // The reader's loop ends only when the last write end is closed, so this has to come before
    // join. After join no other thread touches out, and it can be returned.
    close(pipe_ends[1]);
    reader.join();
    close(pipe_ends[0]);
    return out;
}

TEST(Inspection, WritesOnePartOrNamesThoseThatExist)
{
    MessageFile file(forwarded_message());
    // Leaf parts and the forwarded message can be written; the two multiparts, TEXT and 2.TEXT,
    // cannot.
    const std::vector<std::string> writable = {"1", "2", "2.1", "2.2"};
    EXPECT_EQ(writable_parts(file.fd()), writable);
    // TEXT exists but is no leaf, which is told apart from numbers that do not exist, such as 2.3
    // and the empty one. In these cases nothing is written and the result lists the numbers that
    // would work.
    const struct {
        const char *number;
        ExtractStatus status;
        const char *content; /* null: not checked */
    } cases[] = {
        {"2.2", ExtractStatus::ok, "%PDF-1.4 forwarded attachment\r\n"},
        {"1", ExtractStatus::ok, "See below."},
        {"2", ExtractStatus::ok, nullptr},
        {"TEXT", ExtractStatus::not_a_leaf, ""},
        {"2.3", ExtractStatus::no_such_part, ""},
        {"", ExtractStatus::no_such_part, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.number);
        ExtractResult result;
        const std::string out = written_part(file.fd(), c.number, &result);
        EXPECT_EQ(result.status, c.status);
        // The count must agree with what arrived at the other end of the pipe.
        EXPECT_EQ(result.written, out.size());
        if (c.content != nullptr) {
            EXPECT_EQ(out, c.content);
        }
        if (c.status == ExtractStatus::ok)
            EXPECT_TRUE(result.parts.empty());
        else
            EXPECT_EQ(result.parts, writable);
    }
    /* The forwarded message is written as it is stored, and is a message
     * with its attachment. */
    ExtractResult result;
    const std::string stored = forwarded_message();
    // The line break before a boundary belongs to the boundary in MIME, not to the content, so the
    // expected bytes stop before that \r\n.
    const std::size_t begin = stored.find("From: original"), end = stored.find("\r\n--fwd--");
    const std::string inner_bytes = written_part(file.fd(), "2", &result);
    EXPECT_EQ(inner_bytes, stored.substr(begin, end - begin));
    // Read on its own, the forwarded message starts again at the top, so its attachment, 2.2
    // before, is now the third entry and must have the same hash.
    MessageFile inner(inner_bytes);
    const Inspection inspection = inspect_message(inner.fd());
    EXPECT_EQ(inspection.headers.subject.value_or(""), "offer");
    ASSERT_EQ(inspection.parts.size(), 3u);
    EXPECT_EQ(inspection.parts[2].sha256.value_or(""), kForwardedAttachmentSha256);
}

TEST(Inspection, AFileThatCannotBeReadIsAFailure)
{
    // A pipe has no position to read from, which gives ESPIPE. It is empty and its writer stays
    // open, so an ordinary read would wait for ever instead of failing.
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    const Inspection inspection = inspect_message(pipe_ends[0]);
    EXPECT_EQ(inspection.error_number, ESPIPE);
    EXPECT_TRUE(inspection.parts.empty());
    // The failure to read the message must be reported as read_failed and not be taken for a
    // missing part.
    const ExtractResult result = write_part(pipe_ends[0], "1", pipe_ends[1]);
    EXPECT_EQ(result.status, ExtractStatus::read_failed);
    EXPECT_EQ(result.error_number, ESPIPE);
    close(pipe_ends[0]);
    close(pipe_ends[1]);
}

TEST(Inspection, WritingToAClosedPipeFails)
{
    MessageFile file(mixed_message());
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    // Without a reader, a write to the pipe raises SIGPIPE and, if the signal is ignored, fails
    // with EPIPE.
    close(pipe_ends[0]);
    // The default action of SIGPIPE would end the whole test program before write_part could
    // return. The former action is put back right after the call, so later tests are not affected.
    struct sigaction ignore = {}, before = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &before);
    const ExtractResult result = write_part(file.fd(), "2", pipe_ends[1]);
    sigaction(SIGPIPE, &before, nullptr);
    close(pipe_ends[1]);
    EXPECT_EQ(result.status, ExtractStatus::write_failed);
    EXPECT_EQ(result.error_number, EPIPE);
}

TEST(Inspection, ManyThreadsAtOnceGetWhatOneGets)
{
    const std::string messages[] = {mixed_message(), forwarded_message(), phishing_message(),
                                    nested_message(40)};
    // The results of one thread are made first and only read from then on, so the threads can
    // share them without a lock.
    std::vector<Inspection> alone;
    for (const std::string &message : messages)
        alone.push_back(inspect_bytes(message));
    std::vector<std::thread> threads;
    // One counter for each thread: no two threads write to the same element, and the counters are
    // read only after join.
    std::vector<int> differing(8, 0);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            // Eight threads with ten rounds over four messages make 320 inspections, with
            // different messages in work at the same time.
            for (int round = 0; round < 10; ++round)
                for (std::size_t m = 0; m < alone.size(); ++m) {
                    const Inspection again = inspect_bytes(messages[m]);
                    if (again.sha256 != alone[m].sha256 || again.text != alone[m].text ||
                        again.urls != alone[m].urls || again.parts.size() != alone[m].parts.size())
                        ++differing[t];
                    // A differing number of parts is counted above but does not stop the
                    // comparison, so the loop has to stay within both lists.
                    for (std::size_t p = 0; p < again.parts.size() && p < alone[m].parts.size(); ++p)
                        if (again.parts[p].sha256 != alone[m].parts[p].sha256 ||
                            again.parts[p].detected_type != alone[m].parts[p].detected_type)
                            ++differing[t];
                }
        });
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(differing, std::vector<int>(8, 0));
}

TEST(FileDigest, HashesAFileWhileItIsWritten)
{
    /* Written in pieces while the digest runs; the hash from hashlib. */
    const std::string bytes(3 << 20, 'z');
    // An empty file leaves the offset at 0, so the writes below fill it from the start.
    MessageFile file("");
    // Made after the file and so destroyed before it: the descriptor stays open as long as the
    // digest may use it.
    FileDigest digest(file.fd());
    // 3 << 20 is 3145728 bytes, so there are 31 pieces of 100000 and a last one of 45728, which
    // std::min gives.
    for (std::size_t at = 0; at < bytes.size(); at += 100000) {
        const std::size_t length = std::min<std::size_t>(100000, bytes.size() - at);
        ASSERT_EQ(write(file.fd(), bytes.data() + at, length), static_cast<ssize_t>(length));
        // Told only after the write has succeeded, so the digest does not count on bytes that are
        // not in the file yet.
        digest.add_written(length);
    }
    // The finished inspection must report the hash of the whole file, with the digest having been
    // fed piece by piece.
    const Inspection inspection = inspect_message(file.fd(), {}, &digest);
    EXPECT_EQ(inspection.size, bytes.size());
    EXPECT_EQ(inspection.sha256, "de4f5d36d5aa455b0de3864b878e647f3a2cd782224922f370236103d1664e88");
}

} // namespace
