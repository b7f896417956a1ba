/* The calls' own requests and the reply reader against the gSOAP runtime:
 * every request made from the template is byte for byte the one the runtime
 * writes, for every operation and a table of hostile values; the reader
 * takes the usual replies and gives exactly the members the runtime gives,
 * and every reply it refuses is read by the runtime as before. */
#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "protocol/memory_transport.h"
#include "protocol/reply_reader.h"
#include "protocol/runtime_reference.h"
#include "protocol/session_internal.h"
#include "soapH.h"

namespace {

// A complete reply without a body, for the tests that compare only what was sent.
const std::string EMPTY_REPLY = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";

// The bytes 0x01 to 0x1F and 0x7F. Zero is left out because the texts are passed on as C strings,
// which it would cut short.
std::string every_control_character()
{
    std::string text;
    for (int c = 1; c < 0x20; ++c)
        text += static_cast<char>(c);
    return text + "\x7f";
}

// Repeats a piece of 18 bytes that mixes markup, quotes, line ends and UTF-8 of two and three
// bytes. The loop stops at the first length of 70000 or more: 3889 pieces, 70002 bytes, so the
// text ends with a whole piece and never inside a character.
std::string long_value()
{
    std::string text;
    while (text.size() < 70000)
        text += "a<b>&c\"d'\r\n\t\xc3\xa4\xe2\x82\xac ";
    return text;
}

/* Texts as a hostile user or caller may give them. */
const std::vector<std::string> HOSTILE_TEXTS = {
    "",
    "16358-mHMeQX",
    "\"double\" and 'single' quotes",
    "<tag attr=\"x\">&amp;&lt;&#x41;</tag>",
    "]]>",
    every_control_character(),
    "\xc3\xa4\xc3\xb6\xc3\xbc \xe2\x82\xac \xf0\x9f\x98\x80",
    "\x80\xfe\xff\xc0\xaf not UTF-8",
    long_value(),
};

// Holds two sessions: one is driven through the client's own calls, the other only through the
// runtime, so that neither works on a context the other has used. The memory transport's reply and
// request are set and fetched without naming a session, so one exchange must be over before the
// next begins. The test framework builds a new fixture for each test, so nothing carries over
// between tests.
class RuntimeTwin : public ::testing::Test {
  protected:
    void SetUp() override
    {
        session = session_new_unchecked();
        runtime = session_new_unchecked();
        // A fatal failure here also skips the test body, which uses both sessions without checking
        // them.
        ASSERT_NE(session, nullptr);
        ASSERT_NE(runtime, nullptr);
        memory_transport_attach(session->context);
        memory_transport_attach(runtime->context);
    }
    void TearDown() override
    {
        session_destroy(session);
        session_destroy(runtime);
    }

    /* The request that the session's call sent. */
    template <typename Call> std::string session_request(Call call)
    {
        // The reply has to be in place before the call, which sends and reads in one go. What the
        // call returns is ignored.
        memory_transport_set_reply(EMPTY_REPLY.data(), EMPTY_REPLY.size());
        call(session);
        return memory_transport_request();
    }
    /* The request that the runtime's own send of the operation writes. */
    template <typename Send> std::string runtime_request(Send send)
    {
        struct soap *soap = runtime->context;
        qm_context_begin_call(soap);
        // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to
        // give back a string. After a failed send the context is still closed below, and the
        // comparison in the test shows what was written.
        EXPECT_EQ(send(soap), SOAP_OK);
        // Copied while the call is still open, so the result does not depend on what ending the
        // call does to the context.
        std::string request = memory_transport_request();
        qm_context_end_call(soap);
        return request;
    }

    QmSession *session = nullptr;
    QmSession *runtime = nullptr;
};

TEST_F(RuntimeTwin, TextRequestsAreTheRuntimesBytes)
{
    for (const std::string &text : HOSTILE_TEXTS) {
        // Cut to 40 bytes so that a failure does not print the whole 70002 bytes of the long text.
        SCOPED_TRACE(text.substr(0, 40));
        // The runtime's generated functions take a plain char *, hence the cast. The pointer stays
        // good for the whole round, since the text belongs to the constant vector.
        char *value = const_cast<char *>(text.c_str());
        for (IdKind kind : {DATABASE_ID, QUEUE_ID}) {
            // The language leaves open which of the two arguments is evaluated first. Either order
            // works, because each helper completes its exchange and returns a string of its own.
            EXPECT_EQ(session_request([&](QmSession *s) { delete_item(s, kind, value); }),
                      runtime_request([&](struct soap *soap) {
                          return soap_send_ns__delete_item_by_cond(soap, nullptr, "", kind, value);
                      }));
            EXPECT_EQ(session_request([&](QmSession *s) { reprocess_item(s, kind, value); }),
                      runtime_request([&](struct soap *soap) {
                          return soap_send_ns__restore_file(soap, nullptr, "", kind, value);
                      }));
            EXPECT_EQ(session_request([&](QmSession *s) { deliver_item(s, kind, value); }),
                      runtime_request([&](struct soap *soap) {
                          return soap_send_ns__deliver_mail(soap, nullptr, "", kind, value);
                      }));
        }
        /* A search's key is the text before its first '='. */
        if (text.find('=') == std::string::npos) {
            // The text serves as key and as value: "]]>" becomes "]]>=]]>", which splits at the
            // first '=' into the two equal texts handed to the runtime. A text with its own '='
            // would split too early, so the <tag attr="x"> one is passed over. For the empty text
            // the search is just "=".
            const std::string search = text + "=" + text;
            ItemIdArray ids{};
            EXPECT_EQ(session_request([&](QmSession *s) { search_item_ids(s, search.c_str(), &ids); }),
                      runtime_request([&](struct soap *soap) {
                          return soap_send_ns__get_item_ids_by(soap, nullptr, "", value, value);
                      }));
        }
    }
    /* A null text is left out, as the runtime leaves it out. */
    EXPECT_EQ(session_request([&](QmSession *s) { delete_item(s, QUEUE_ID, nullptr); }),
              runtime_request([&](struct soap *soap) {
                  return soap_send_ns__delete_item_by_cond(soap, nullptr, "", QUEUE_ID, nullptr);
              }));
}

TEST_F(RuntimeTwin, NumberAndPlainRequestsAreTheRuntimesBytes)
{
    // The two ends of the range give the longest decimal texts, 19 digits, with a sign for the
    // minimum; a number formatter that negates its argument would overflow on INT64_MIN.
    for (int64_t id : {int64_t{0}, int64_t{1}, int64_t{-1}, INT64_MIN, INT64_MAX}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(session_request([&](QmSession *s) { load_item(s, id); }),
                  runtime_request(
                      [&](struct soap *soap) { return soap_send_ns__get_mgt_item(soap, nullptr, "", id); }));
        EXPECT_EQ(session_request([&](QmSession *s) { load_item_recipients(s, id); }),
                  runtime_request([&](struct soap *soap) {
                      return soap_send_ns__get_recipients_by_item_id(soap, nullptr, "", id);
                  }));
        EXPECT_EQ(session_request([&](QmSession *s) { load_item_alerts(s, id); }),
                  runtime_request([&](struct soap *soap) {
                      return soap_send_ns__get_alerts_by_item_id(soap, nullptr, "", id);
                  }));
    }
    // The second number is the complement of the first, giving the pairs 0 and 4294967295,
    // 1272672000 and 3022295295, 4294967295 and 0. The two always differ, so swapped arguments
    // would show, and values above INT32_MAX would show a signed conversion.
    for (uint32_t a : {0u, 1272672000u, UINT32_MAX}) {
        EXPECT_EQ(session_request([&](QmSession *s) { delete_items_in_time_span(s, a, UINT32_MAX - a); }),
                  runtime_request([&](struct soap *soap) {
                      return soap_send_ns__delete_item_time_span(soap, nullptr, "", a, UINT32_MAX - a);
                  }));
    }
    ItemIdArray ids{};
    EXPECT_EQ(
        session_request([&](QmSession *s) { list_item_ids(s, &ids); }),
        runtime_request([](struct soap *soap) { return soap_send_ns__get_item_ids(soap, nullptr, ""); }));
    EXPECT_EQ(session_request([&](QmSession *s) { count_items(s); }), runtime_request([](struct soap *soap) {
                  return soap_send_ns__get_item_count(soap, nullptr, "");
              }));
    EXPECT_EQ(session_request([&](QmSession *s) { delete_all_items(s); }),
              runtime_request([](struct soap *soap) { return soap_send_ns__delete_all(soap, nullptr, ""); }));
}

/* ---- The reply reader ---- */

const char ENVELOPE_START[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:ns=\"urn:qzqmd\">";

// Adds the Content-Length that fits the body, so callers state only the other header lines. A head
// passed in must end with a line break and without the blank line, because the length line is
// appended straight to it.
std::string http(const std::string &body,
                 const std::string &head = "HTTP/1.1 200 OK\r\nServer: qzqmd\r\n"
                                           "Content-Type: text/xml; charset=utf-8\r\n")
{
    return head + "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// Gives the name of the element that wraps the reply's array, without its prefix. The replies are
// built with it and the reader is told to expect it, so both follow from the same call. The switch
// has no default, which lets a compiler warn about an enumerator that is not handled; the empty
// string is reached only by a value outside the enumeration.
const char *response_of(PerItemCall call)
{
    switch (call) {
    case PerItemCall::FIELDS:
        return "get-mgt-itemResponse";
    case PerItemCall::RECIPIENTS:
        return "get-recipients-by-item-idResponse";
    case PerItemCall::ALERTS:
        return "get-alerts-by-item-idResponse";
    }
    return "";
}

// Wraps the members in the one envelope form the reader is expected to take. They go in as raw XML
// without escaping, so a case can place any markup there, and must escape what is meant as text.
std::string usual(PerItemCall call, const std::string &members)
{
    const std::string response = response_of(call);
    return http(std::string(ENVELOPE_START) + "<SOAP-ENV:Body><ns:" + response + "><array>" + members +
                "</array></ns:" + response + "></SOAP-ENV:Body></SOAP-ENV:Envelope>");
}

// The array carries all names first and then the values in the same order. With these six names,
// member i is a name and member i + 6 its value: subject is member 3 and its text member 9.
const std::string FIELD_KEYS = "<item>timestamp</item><item>queue_id</item><item>sender</item>"
                               "<item>subject</item><item>qze_version</item><item>vdf_version</item>";

// Only the subject varies, and it is inserted as raw XML: "&lt;a&gt;" stands for the text <a>,
// while a bare '<' would open an element.
std::string fields(const std::string &subject)
{
    return usual(PerItemCall::FIELDS, FIELD_KEYS +
                                          "<item>1272701700</item><item>16358-mHMeQX</item>"
                                          "<item>a@example.com</item><item>" +
                                          subject + "</item><item>8.3.64.2</item><item>8.18.10.116</item>");
}

// Skips the four bytes of the blank line that ends the header. The reply must contain one: without
// it find gives npos, and npos + 4 wraps round to 3.
std::string body_of(const std::string &reply)
{
    return reply.substr(reply.find("\r\n\r\n") + 4);
}

/* The reply with a Content-Length of more (or less) than its body. */
std::string stated_length(const std::string &reply, long more)
{
    const std::string body = body_of(reply);
    // Computed as a signed number because more may be negative; it must not take away more than
    // the body holds. With 10 the reply ends ten bytes before the stated length, with -10 ten
    // bytes of the envelope lie beyond it. The other header lines of the given reply are not kept.
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(static_cast<long>(body.size()) + more) +
           "\r\n\r\n" + body;
}

// One reply and the call it answers. The expected members are not listed, since the runtime's own
// reading of the same bytes supplies them.
struct ReaderCase {
    const char *name;
    PerItemCall call;
    std::string reply;
    bool taken; /* by the reader; else the runtime reads it */
};

// Found by the test framework through the argument's namespace. Without it a failing case would be
// printed as the raw bytes of the struct.
void PrintTo(const ReaderCase &c, std::ostream *os)
{
    *os << c.name;
}

// The first group holds the replies the reader must take, the second those it must leave alone. In
// the first, taken speaks of the form of the XML and not of the values: a timestamp of "x", an odd
// number of members or an alert count of "many" is still taken, and the session then has to treat
// it just as the runtime does. A new case needs a unique name, as it becomes part of the test's
// name.
std::vector<ReaderCase> reader_cases()
{
    // Alerts come as groups of three members, so these are two alerts. The case a_bad_alert_count
    // adds a third group whose last member is not a number.
    const std::string alerts = "<item>Eicar-Test-Signature</item><item>virus</item><item>1</item>"
                               "<item>Worm/Netsky.P</item><item>worm</item><item>0</item>";
    // The members alone come to 148890 bytes, so the round that hands out seven bytes at a time
    // needs more than 21000 pieces for this reply.
    std::string many;
    for (int i = 0; i < 5000; ++i)
        many += "<item>r" + std::to_string(i) + "@example.org</item>";
    return {
        {"usual_fields", PerItemCall::FIELDS, fields("Invoice 2010-0815"), true},
        {"predefined_entities", PerItemCall::FIELDS, fields("&lt;a&gt; &amp; &quot;b&quot; &apos;c&apos;"),
         true},
        {"numeric_references", PerItemCall::FIELDS,
         fields("&#65;&#x42;&#xe4;&#8364;&#xFFFD;&#x1b;[31m&#xD;&#9;"), true},
        {"utf8_text", PerItemCall::FIELDS, fields("\xc3\xa4 \xe2\x82\xac \xf0\x9f\x98\x80 \xef\xbf\xbd"),
         true},
        {"tab_and_line_feed", PerItemCall::FIELDS, fields(" a\tb\nc "), true},
        {"a_bad_timestamp", PerItemCall::FIELDS,
         usual(PerItemCall::FIELDS, "<item>timestamp</item><item>x</item>"), true},
        {"odd_member_count", PerItemCall::FIELDS,
         usual(PerItemCall::FIELDS, "<item>subject</item><item>s</item><item>x</item>"), true},
        {"no_members", PerItemCall::FIELDS, usual(PerItemCall::FIELDS, ""), true},
        {"recipients", PerItemCall::RECIPIENTS,
         usual(PerItemCall::RECIPIENTS, "<item>b@example.org</item><item/>"
                                        "<item></item><item>c@x</item>"),
         true},
        {"many_recipients", PerItemCall::RECIPIENTS, usual(PerItemCall::RECIPIENTS, many), true},
        {"blanks_between_elements", PerItemCall::RECIPIENTS,
         http(std::string(ENVELOPE_START) +
              "\n <SOAP-ENV:Body>\n<ns:get-recipients-by-item-idResponse>\r\n<array>\n"
              " <item>a</item>\n</array></ns:get-recipients-by-item-idResponse>"
              "</SOAP-ENV:Body></SOAP-ENV:Envelope>\r\n"),
         true},
        {"alerts", PerItemCall::ALERTS, usual(PerItemCall::ALERTS, alerts), true},
        {"a_bad_alert_count", PerItemCall::ALERTS,
         usual(PerItemCall::ALERTS, alerts + "<item>x</item><item>y</item><item>many</item>"), true},
        /* Everything else is the runtime's to read. */
        {"latin1_text", PerItemCall::FIELDS, fields("caf\xe9"), false},
        {"overlong_utf8", PerItemCall::FIELDS, fields("\xc0\x80x"), false},
        {"surrogate_bytes", PerItemCall::FIELDS, fields("\xed\xa0\x80"), false},
        {"html_entity", PerItemCall::FIELDS, fields("a&nbsp;b"), false},
        {"reference_beyond_ffff", PerItemCall::FIELDS, fields("&#x10000;"), false},
        {"reference_with_leading_zeros", PerItemCall::FIELDS, fields("&#00065;"), false},
        {"reference_to_nul", PerItemCall::FIELDS, fields("a&#0;b"), false},
        {"cdata", PerItemCall::FIELDS, fields("a<![CDATA[<b>]]>c"), false},
        {"comment", PerItemCall::FIELDS, fields("a<!-- x -->b"), false},
        {"carriage_return", PerItemCall::FIELDS, fields("a\r\nb"), false},
        {"control_character", PerItemCall::FIELDS, fields("a\x1b[31mb"), false},
        {"nil_member", PerItemCall::RECIPIENTS, usual(PerItemCall::RECIPIENTS, "<item xsi:nil=\"true\"/>"),
         false},
        {"typed_member", PerItemCall::RECIPIENTS,
         usual(PerItemCall::RECIPIENTS, "<item xsi:type=\"xsd:string\">a</item>"), false},
        {"other_member_name", PerItemCall::RECIPIENTS,
         usual(PerItemCall::RECIPIENTS, "<x>a</x><item>b</item>"), false},
        {"array_type", PerItemCall::RECIPIENTS,
         http(std::string(ENVELOPE_START) +
              "<SOAP-ENV:Body><ns:get-recipients-by-item-idResponse>"
              "<array SOAP-ENC:arrayType=\"xsd:string[1]\"><item>a</item><item>b</item>"
              "</array></ns:get-recipients-by-item-idResponse></SOAP-ENV:Body>"
              "</SOAP-ENV:Envelope>"),
         false},
        {"fault", PerItemCall::FIELDS,
         http(std::string(ENVELOPE_START) +
                  "<SOAP-ENV:Body><SOAP-ENV:Fault><faultcode>8</faultcode>"
                  "<faultstring>No such item</faultstring></SOAP-ENV:Fault></SOAP-ENV:Body>"
                  "</SOAP-ENV:Envelope>",
              "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/xml; charset=utf-8\r\n"),
         false},
        {"header_element", PerItemCall::RECIPIENTS,
         http(std::string(ENVELOPE_START) +
              "<SOAP-ENV:Header/><SOAP-ENV:Body><ns:get-recipients-by-item-idResponse>"
              "<array><item>a</item></array></ns:get-recipients-by-item-idResponse>"
              "</SOAP-ENV:Body></SOAP-ENV:Envelope>"),
         false},
        {"other_prefix", PerItemCall::RECIPIENTS,
         http(std::string(ENVELOPE_START) +
              "<SOAP-ENV:Body><q:get-recipients-by-item-idResponse xmlns:q=\"urn:qzqmd\">"
              "<array><item>a</item></array></q:get-recipients-by-item-idResponse>"
              "</SOAP-ENV:Body></SOAP-ENV:Envelope>"),
         false},
        {"another_operations_response", PerItemCall::FIELDS, usual(PerItemCall::RECIPIENTS, "<item>a</item>"),
         false},
        {"chunked", PerItemCall::RECIPIENTS,
         "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\nTransfer-Encoding: chunked\r\n\r\n" +
             [] {
                 const std::string reply = usual(PerItemCall::RECIPIENTS, "<item>a</item>");
                 const std::string body = reply.substr(reply.find("\r\n\r\n") + 4);
                 char size[16];
                 // Chunk sizes are written in hexadecimal, hence %zx. The buffer has room for 13
                 // digits beside the line break and the terminating zero, far more than this short
                 // body needs.
                 snprintf(size, sizeof size, "%zx\r\n", body.size());
                 // One chunk with the whole body, the line break that closes it, and the chunk of
                 // size 0 that ends the message. The XML is of the usual form, so only the
                 // transfer encoding can be the reason for refusal.
                 return size + body + "\r\n0\r\n\r\n";
             }(),
         false},
        {"other_charset", PerItemCall::FIELDS,
         http(body_of(fields("caf&#xe9;")),
              "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=iso-8859-1\r\n"),
         false},
        {"short_of_its_length", PerItemCall::RECIPIENTS,
         stated_length(usual(PerItemCall::RECIPIENTS, "<item>a</item>"), 10), false},
        {"beyond_its_length", PerItemCall::RECIPIENTS,
         stated_length(usual(PerItemCall::RECIPIENTS, "<item>a</item>"), -10), false},
        {"text_after_the_envelope", PerItemCall::RECIPIENTS,
         http(body_of(usual(PerItemCall::RECIPIENTS, "<item>a</item>")) + "<x/>"), false},
        {"no_declaration_soap12", PerItemCall::RECIPIENTS,
         http("<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\" "
              "xmlns:ns=\"urn:qzqmd\">"
              "<SOAP-ENV:Body><ns:get-recipients-by-item-idResponse><array><item>a</item></array>"
              "</ns:get-recipients-by-item-idResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>"),
         false},
    };
}

// RuntimeTwin already derives from the framework's Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class ReplyReader : public RuntimeTwin, public ::testing::WithParamInterface<ReaderCase> {};

// Asks the reader alone first whether it takes the reply, then sends the same reply through both
// sessions. The second part runs for refused replies as well, and so covers the session's way back
// to the runtime.
TEST_P(ReplyReader, GivesWhatTheRuntimeGives)
{
    const ReaderCase &c = GetParam();
    ReplyMembers members;
    // The whole reply is handed over at once here; the rounds below cover replies that arrive in
    // parts.
    EXPECT_EQ(read_array_reply(c.reply.data(), c.reply.size(), response_of(c.call), members), c.taken);
    /* In one piece and a few bytes at a time, as a socket may hand them out. */
    for (size_t piece : {size_t{0}, size_t{7}}) {
        SCOPED_TRACE(piece);
        memory_transport_set_reply(c.reply.data(), c.reply.size(), piece);
        const int expected = runtime_per_item_call(runtime, c.call, 1);
        // Set again so that the session also starts at the first byte and gets the same pieces as
        // the runtime did.
        memory_transport_set_reply(c.reply.data(), c.reply.size(), piece);
        // The results are compared with each other and not with a fixed value: where the runtime
        // fails on a reply, the session has to fail with the same result.
        EXPECT_EQ(session_per_item_call(session, c.call, 1), expected);
        EXPECT_EQ(describe_item(session->item), describe_item(runtime->item));
        // Without these resets the item of the first round could stand in for one that the second
        // round failed to fill.
        session_reset_item(session);
        session_reset_item(runtime);
    }
}

// The framework accepts only letters, digits and underscores in these names and needs each to be
// unique, which is why the cases are named like identifiers.
INSTANTIATE_TEST_SUITE_P(Replies, ReplyReader, ::testing::ValuesIn(reader_cases()),
                         [](const ::testing::TestParamInfo<ReaderCase> &info) {
                             return std::string(info.param.name);
                         });

TEST(ReplyHeadScan, TellsTheUsualHeaderAndItsLength)
{
    const std::string reply = usual(PerItemCall::RECIPIENTS, "<item>a</item>");
    // The offset just past the blank line, which is the smallest size at which the header is
    // complete.
    const size_t head = reply.find("\r\n\r\n") + 4;
    size_t total = 0;
    // Tries every shorter prefix, from no bytes at all to one byte short of the header. None may
    // be judged early, not even where the text so far already looks usual.
    for (size_t size = 0; size < head; ++size)
        EXPECT_EQ(scan_reply_head(reply.data(), size, &total), ReplyHead::INCOMPLETE) << size;
    // Only the header's bytes are passed, so the total has to come from the header's own size plus
    // its Content-Length, without a look at the body.
    EXPECT_EQ(scan_reply_head(reply.data(), head, &total), ReplyHead::USUAL);
    EXPECT_EQ(total, reply.size());
    // Only the first head is usual; the others depart from it in a status, a length, a header line
    // or a line end. OTHER does not mean malformed: a lower-case content-length, or no blank after
    // the colon, is valid HTTP and still not the usual form. So a scanner made more lenient fails
    // here even if it reads the length correctly.
    const struct {
        const char *head;
        ReplyHead verdict;
    } heads[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", ReplyHead::USUAL},
        {"HTTP/1.1 500 Internal Server Error\r\nContent-Length: 5\r\n\r\n", ReplyHead::OTHER},
        {"HTTP/1.1 200 OK\r\n\r\n", ReplyHead::OTHER},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\n", ReplyHead::OTHER},
        {"HTTP/1.1 200 OK\r\nContent-Length: 05\r\n\r\n", ReplyHead::OTHER},
        {"HTTP/1.1 200 OK\r\nContent-Length: 1234567890\r\n\r\n", ReplyHead::OTHER},
        {"HTTP/1.1 200 OK\r\nContent_Length: 5\r\n\r\n", ReplyHead::OTHER},
        {"HTTP/1.1 200 OK\r\ncontent-length: 5\r\n\r\n", ReplyHead::OTHER},
        {"HTTP/1.1 200 OK\r\nContent-Length:5\r\n\r\n", ReplyHead::OTHER},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5 \r\n\r\n", ReplyHead::OTHER},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Encoding: gzip\r\n\r\n", ReplyHead::OTHER},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Type: application/dime\r\n\r\n", ReplyHead::OTHER},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: keep-alive\r\n\r\n", ReplyHead::OTHER},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\n\r\n", ReplyHead::OTHER},
        {"HTTP/1.1 200 OK\r\nServer: a\r\n b\r\nContent-Length: 5\r\n\r\n", ReplyHead::OTHER},
        {"HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\n", ReplyHead::OTHER},
    };
    // The size passed ends with the blank line, so each verdict rests on the header alone although
    // five bytes of body are announced. The total is not checked in this loop.
    for (const auto &h : heads)
        EXPECT_EQ(scan_reply_head(h.head, strlen(h.head), &total), h.verdict) << h.head;
}

} // namespace
