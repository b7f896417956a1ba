// inspect's layouts of a hand-made Inspection: links defanged so that no
// terminal makes them links, texts converted into the locale's codeset and
// escaped in the block, -m's quoting and empty values, -j's fixed fields
// with null for what is missing.
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "client/listing/inspect_layouts.h"
#include "messages/qzmres.h"
#include "protocol/qmsession.h"

namespace {

// The rows fix three rules. The scheme's t becomes x with its case kept (HTTPS gives HXXPS, ftp
// gives fxp), while mailto stays as it is. Dots and @ are bracketed only in the part that names
// the host, so a port, path, query or fragment keeps its dots. Without a scheme, the host is what
// stands before the first slash.
TEST(InspectLayouts, LinksAreDefanged)
{
    const struct {
        const char *url;
        const char *shown;
    } cases[] = {
        {"https://evil.example/login", "hxxps://evil[.]example/login"},
        {"http://203.0.113.7/steal.php?a=b.c", "hxxp://203[.]0[.]113[.]7/steal.php?a=b.c"},
        {"HTTPS://Evil.Example", "HXXPS://Evil[.]Example"},
        {"ftp://user@files.example.org:21/x", "fxp://user[@]files[.]example[.]org:21/x"},
        {"mailto:grace@bank.example", "mailto:grace[@]bank[.]example"},
        {"https://a.example#frag.ment", "hxxps://a[.]example#frag.ment"},
        {"no-scheme.example/path", "no-scheme[.]example/path"},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(defanged_url(c.url), c.shown) << c.url;
}

/* A message of one multipart with a text and an attachment. */
Inspection sample_inspection()
{
    // The block, CSV and JSON tests compare their output with literals derived from this one
    // object, so a field changed here has to be changed in each of them.
    Inspection inspection;
    inspection.size = 1234;
    inspection.sha256 = std::string(64, 'a');
    // The literal is split because e is a hex digit: written in one piece, \x9f would take it into
    // the escape. The tail is a terminal control sequence with ESC and BEL, which each layout must
    // show without emitting it.
    inspection.headers.subject = "Gr\xc3\xbc\xc3\x9f"
                                 "e\x1b]0;x\x07";
    inspection.headers.from = "A \"B\" <a@b.example>";
    // The root gets no size, hash or detected type, so it covers missing values: no line in the
    // block, an empty field in CSV, null in JSON.
    Part root;
    root.number = "TEXT";
    root.kind = PartKind::multipart;
    root.content_type = "multipart/mixed";
    Part text;
    text.number = "1";
    // Depth sets the indentation of the block: depth 0 starts after two spaces, depth 1 after
    // four.
    text.depth = 1;
    text.content_type = "text/plain";
    text.charset = "utf-8";
    text.size = 5;
    text.sha256 = std::string(64, 'b');
    text.detected_type = "text/plain";
    Part file;
    file.number = "2";
    file.depth = 1;
    file.content_type = "application/pdf";
    file.encoding = "base64";
    file.disposition = "attachment";
    // The quote tells the layouts apart: the block prints it as it is, CSV doubles it.
    file.filename = "in\"voice.pdf";
    file.size = 3;
    file.sha256 = std::string(64, 'c');
    file.detected_type = "application/x-dosexec";
    file.mismatch = true;
    // The layouts keep this order, and the CSV test reaches the attachment as parts[2].
    inspection.parts = {root, text, file};
    inspection.text_source = TextSource::plain;
    inspection.text_part = "1";
    // The block splits this into lines and drops the carriage return, while JSON keeps \r\n as
    // escapes.
    inspection.text = "one\r\ntwo\x1b[2J\n";
    inspection.text_cut = true;
    inspection.urls = {"https://evil.example/login"};
    inspection.problems = {{ProblemKind::malformed_multipart, "TEXT", 99}};
    return inspection;
}

TEST(InspectLayouts, BlockEscapesAndDefangs)
{
    // The locale belongs to the whole process and decides the conversion: under "C" the umlauts
    // expected below would come out as question marks.
    ASSERT_NE(setlocale(LC_ALL, "C.UTF-8"), nullptr);
    const std::string block = inspect_block_body(sample_inspection(), true);
    // Headers that were not set have no line, the final newline of the text adds no empty line,
    // and text_cut shows as [...] after the last one.
    EXPECT_EQ(block,
              " Size: 1234 bytes\n"
              " SHA-256: " +
                  std::string(64, 'a') +
                  "\n"
                  " Headers:\n"
                  "  From: A \"B\" <a@b.example>\n"
                  "  Subject: Gr\xc3\xbc\xc3\x9f"
                  "e\\x1b]0;x\\x07\n"
                  " Parts:\n"
                  "  TEXT multipart/mixed\n"
                  "    1 text/plain; charset=utf-8; 5 bytes\n"
                  "      SHA-256: " +
                  std::string(64, 'b') +
                  "\n"
                  "      Detected: text/plain\n"
                  "    2 application/pdf; base64; attachment; name \"in\"voice.pdf\"; 3 bytes\n"
                  "      SHA-256: " +
                  std::string(64, 'c') +
                  "\n"
                  "      Detected: application/x-dosexec  (!) not what it claims to be\n"
                  " Text (part 1, plain):\n"
                  "  one\n"
                  "  two\\x1b[2J\n"
                  "  [...]\n"
                  " Links:\n"
                  "  hxxps://evil[.]example/login\n"
                  " Problems:\n"
                  "  part TEXT: malformed multipart (its closing boundary may be missing) (at byte 99)\n");
}

TEST(InspectLayouts, CsvRowPerPart)
{
    // The columns are item ID, part number, declared type, detected type, file name, disposition,
    // encoding, size, SHA-256 and mismatch. The root's unknown size is an empty field, not 0.
    EXPECT_EQ(
        inspect_csv(7, sample_inspection(), false, true),
        "\"7\",\"TEXT\",\"multipart/mixed\",\"\",\"\",\"\",\"\",\"\",\"\",\"false\"\n"
        "\"7\",\"1\",\"text/plain\",\"text/plain\",\"\",\"\",\"\",\"5\",\"" +
            std::string(64, 'b') +
            "\",\"false\"\n"
            "\"7\",\"2\",\"application/pdf\",\"application/x-dosexec\",\"in\"\"voice.pdf\",\"attachment\","
            "\"base64\",\"3\",\"" +
            std::string(64, 'c') + "\",\"true\"\n");
    Inspection hostile = sample_inspection();
    hostile.parts[2].filename = "a\x1b[2Jb";
    // The third argument switches the escaping of control characters: with true ESC becomes the
    // text \x1b, with false the byte goes through unchanged.
    EXPECT_NE(inspect_csv(7, hostile, true, true).find("\"a\\x1b[2Jb\""), std::string::npos);
    EXPECT_NE(inspect_csv(7, hostile, false, true).find("\"a\x1b[2Jb\""), std::string::npos);
}

TEST(InspectLayouts, JsonFieldsAndNulls)
{
    ItemRecord *item = session_item_record_new();
    ASSERT_NE(item, nullptr);
    // Only the ID is filled in, so the lists that were not fetched are expected as null, not as
    // empty arrays.
    ItemFetch fetch;
    fetch.id = 7;
    std::string line;
    ASSERT_EQ(inspect_json(line, item, fetch, sample_inspection()), 0);
    // 127 is the length of the expected prefix, which ends just before the value of sha256.
    EXPECT_EQ(line.substr(0, 127),
              "{\"item_id\": 7, \"queue_id\": null, \"envelope_sender\": null, "
              "\"envelope_recipients\": null, \"alerts\": null, \"size\": 1234, \"sha256\": ");
    EXPECT_NE(
        line.find(
            "\"headers\": {\"from\": \"A \\\"B\\\" <a@b.example>\", \"sender\": null, \"reply_to\": null, "
            "\"to\": null, \"cc\": null, \"subject\": \"Gr\xc3\xbc\xc3\x9f"
            "e\\u001b]0;x\\u0007\", \"date\": null, \"message_id\": null, \"return_path\": null}"),
        std::string::npos)
        << line;
    // A part without values keeps all its keys. Only mismatch is a plain false, since it has no
    // missing state.
    EXPECT_NE(
        line.find(
            "{\"part\": \"TEXT\", \"content_type\": \"multipart/mixed\", \"charset\": null, \"encoding\": "
            "null, \"disposition\": null, \"filename\": null, \"size\": null, \"sha256\": null, "
            "\"detected_type\": null, \"mismatch\": false}"),
        std::string::npos)
        << line;
    // JSON carries the link as it was found, without defanging. The closing bracket, brace and
    // newline in the pattern show that urls is the last field.
    EXPECT_NE(
        line.find("\"text\": \"one\\r\\ntwo\\u001b[2J\\n\", \"urls\": [\"https://evil.example/login\"]}\n"),
        std::string::npos)
        << line;
    session_item_record_free(item);
}

TEST(InspectLayouts, TextsInTheLocalesCodeset)
{
    ASSERT_NE(setlocale(LC_ALL, "C.UTF-8"), nullptr);
    EXPECT_EQ(in_locale_codeset("Gr\xc3\xbc\xc3\x9f"
                                "e \xe2\x82\xac"),
              "Gr\xc3\xbc\xc3\x9f"
              "e \xe2\x82\xac");
    /* A character the codeset lacks is a '?', and so is a broken sequence. */
    ASSERT_NE(setlocale(LC_ALL, "C"), nullptr);
    // Replacement goes by character, not by byte: the two bytes of the u umlaut give one ?, and so
    // do the three of the euro sign. The lone \xff gives one too, and the ! after it survives.
    EXPECT_EQ(in_locale_codeset("Gr\xc3\xbc\xc3\x9f"
                                "e \xe2\x82\xac \xff!"),
              "Gr??e ? ?!");
}

} // namespace
