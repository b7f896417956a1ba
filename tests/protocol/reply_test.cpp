/* The session on replies fed from memory: decoding of the item record,
 * large and hostile arrays, nil members, replies that are no replies, faults
 * that name no failure, stated lengths beyond the reply bound and
 * attachments that cannot be written, and response children recognised by
 * their local names. */
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <string>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

#include "allocation_watch.h"

#include "protocol/memory_transport.h"
#include "protocol/session_internal.h"
#include "soapH.h"

namespace {

// Builds a complete HTTP 200 reply whose SOAP body holds the given XML verbatim, without escaping.
// The envelope declares the prefixes q, xsi, xsd and SOAP-ENC, so callers may use those freely;
// another prefix has to be declared inside the element itself, as ENC and OTHER do.
std::string reply_with(const std::string &element)
{
    // The body is assembled before the headers because Content-Length states its size in bytes.
    std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                       "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\" "
                       "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                       "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:q=\"urn:qzqmd\">"
                       "<SOAP-ENV:Body>" +
                       element + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
    return "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// A null pointer becomes a nil member and an empty string becomes an item with no text. The tests
// rely on the two being different: an empty timestamp value fails the item with 3, while a pair
// holding a nil is skipped. Texts are not escaped, so they must already be valid XML content.
std::string items(std::initializer_list<const char *> members)
{
    std::string xml;
    for (const char *m : members)
        xml += m == nullptr ? std::string("<item xsi:nil=\"true\"/>") : "<item>" + std::string(m) + "</item>";
    return xml;
}

// The attributes are pasted directly behind the tag name, so a non-empty value has to begin with a
// space. The operation is the wire name with hyphens, such as get-item-ids, and "Response" is
// appended to it for both the opening and the closing tag.
std::string array_reply(const char *operation, const std::string &members, const std::string &attributes = "")
{
    return reply_with(std::string("<q:") + operation + "Response><array" + attributes + ">" + members +
                      "</array></q:" + operation + "Response>");
}

// Gives a test its own session whose gSOAP context reads from memory instead of a socket. A test
// calls feed with the whole reply and then makes one session call; another call needs another
// feed.
class MemoryReplies : public ::testing::Test {
  protected:
    void SetUp() override
    {
        session = session_new_unchecked();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use
        // session without checking it.
        ASSERT_NE(session, nullptr);
        memory_transport_attach(session->context);
    }
    void TearDown() override { session_destroy(session); }
    // Keeps a copy of the bytes in the fixture, so the pointer given to the transport stays valid
    // after a temporary argument has gone, until the next feed. The size is passed along because
    // DIME replies contain zero bytes, which would end a C string early.
    void feed(const std::string &bytes)
    {
        reply = bytes;
        memory_transport_set_reply(reply.data(), reply.size());
    }
    std::string reply;
    QmSession *session = nullptr;
};

// One row of the item table. The expected timestamp is 7 where the reply must leave the field
// alone, because the test stores 7 beforehand; a null subject means that no subject may have been
// stored.
struct ItemCase {
    const char *name;
    std::string members;
    int result;
    uint32_t timestamp;
    const char *subject;
    uint32_t qze_first;
};

class ItemDecoding : public MemoryReplies, public ::testing::WithParamInterface<ItemCase> {};

TEST_P(ItemDecoding, FillsTheRecord)
{
    // A marker that no row sends, so that a timestamp left untouched can be told from one that was
    // decoded.
    session->item->timestamp = 7;
    feed(array_reply("get-mgt-item", GetParam().members));
    EXPECT_EQ(load_item(session, 1), GetParam().result);
    EXPECT_EQ(session->item->timestamp, GetParam().timestamp);
    if (GetParam().subject == nullptr)
        EXPECT_EQ(session->item->subject, nullptr);
    else
        EXPECT_STREQ(session->item->subject, GetParam().subject);
    // Checking the first part is enough to show whether a version was stored, since the one
    // accepted version in the table starts with 1 and a fresh record holds 0.
    EXPECT_EQ(session->item->qze_version.part[0], GetParam().qze_first);
}

// The first half of the members are keys and the second half their values: with n members, key i
// belongs to value n/2 + i. Five members give two pairs, subject with "A" and timestamp with "5",
// and "x" is left over; a single member gives no pair and still succeeds. Pairs are applied in
// order, so "S" is already stored when the bad timestamp ends the decoding with 3. 4294967296 is
// 2^32, one more than a uint32_t can hold.
INSTANTIATE_TEST_SUITE_P(
    Table, ItemDecoding,
    ::testing::Values(
        ItemCase{"keys_then_values", items({"timestamp", "subject", "86400", "Hello"}), 0, 86400, "Hello", 0},
        ItemCase{"keys_in_capitals", items({"TIMESTAMP", "Subject", "86400", "Hello"}), 0, 86400, "Hello", 0},
        ItemCase{"five_members_last_unused", items({"subject", "timestamp", "A", "5", "x"}), 0, 5, "A", 0},
        ItemCase{"single_member", items({"subject"}), 0, 7, nullptr, 0},
        ItemCase{"empty_array", "", 3, 7, nullptr, 0},
        ItemCase{"timestamp_with_letters", items({"timestamp", "12x"}), 3, 7, nullptr, 0},
        ItemCase{"timestamp_empty", items({"timestamp", ""}), 3, 7, nullptr, 0},
        ItemCase{"timestamp_over_32_bits", items({"timestamp", "4294967296"}), 3, 7, nullptr, 0},
        ItemCase{"version_three_numbers", items({"qze_version", "1.2.3"}), 3, 7, nullptr, 0},
        ItemCase{"version_with_suffix", items({"qze_version", "1.2.3.4-beta"}), 0, 7, nullptr, 1},
        ItemCase{"stops_at_first_failure", items({"subject", "timestamp", "S", "bad"}), 3, 7, "S", 0},
        ItemCase{"later_key_replaces", items({"subject", "subject", "a", "b"}), 0, 7, "b", 0},
        ItemCase{"unknown_and_nil_pairs_skipped", items({"colour", nullptr, "subject", "red", "x", "S"}), 0,
                 7, "S", 0}),
    [](const ::testing::TestParamInfo<ItemCase> &info) { return std::string(info.param.name); });

TEST_F(MemoryReplies, AbsentArrayIsAConversionFailureForTheItem)
{
    // The response element is well formed but has no array child. That gives 3, the same as an
    // array without members, and not the 9 that an unreadable reply gives.
    feed(reply_with("<q:get-mgt-itemResponse></q:get-mgt-itemResponse>"));
    EXPECT_EQ(load_item(session, 1), 3);
}

/* The quarantine time and the versions keep their values from the item
 * loaded before; only the presence flags tell whether this item has them. */
struct PresenceCase {
    const char *name;
    std::string members;
    bool timestamp;
    bool qze;
    bool vdf;
};

// Loads two items in a row in one session, because the point is what the second load leaves behind
// from the first.
class PresenceFlags : public MemoryReplies, public ::testing::WithParamInterface<PresenceCase> {};

TEST_P(PresenceFlags, TellWhatTheItemNowLoadedCarried)
{
    feed(array_reply("get-mgt-item",
                     items({"timestamp", "qze_version", "vdf_version", "86400", "1.2.3.4", "5.6.7.8"})));
    ASSERT_EQ(load_item(session, 1), 0);
    // The reset has to clear the presence flags; otherwise a second item without a timestamp would
    // still report the one from the first.
    session_reset_item(session);
    feed(array_reply("get-mgt-item", GetParam().members));
    // The result is not checked here, since the rows include a version that cannot be read; the
    // flags must be right after a failed load as well.
    load_item(session, 2);
    EXPECT_EQ(session->item->has_timestamp, GetParam().timestamp);
    EXPECT_EQ(session->item->has_qze_version, GetParam().qze);
    EXPECT_EQ(session->item->has_vdf_version, GetParam().vdf);
    // The one row that carries a timestamp sends 0, so a set flag means 0 and a clear flag means
    // the 86400 of the first item. A new row with another timestamp would need an expected value
    // of its own.
    EXPECT_EQ(session->item->timestamp, GetParam().timestamp ? 0u : 86400u);
}

// The zero rows show that a flag records that a value arrived and not that it differs from zero. A
// nil value or a version of two numbers leaves its flag clear.
INSTANTIATE_TEST_SUITE_P(
    Table, PresenceFlags,
    ::testing::Values(
        PresenceCase{"none_carried", items({"subject", "S"}), false, false, false},
        PresenceCase{"zero_time_carried", items({"timestamp", "0"}), true, false, false},
        PresenceCase{"zero_versions_carried", items({"qze_version", "vdf_version", "0.0.0.0", "0.0.0.0"}),
                     false, true, true},
        PresenceCase{"nil_values_not_carried", items({"timestamp", "vdf_version", nullptr, nullptr}), false,
                     false, false},
        PresenceCase{"bad_version_not_carried", items({"qze_version", "1.2"}), false, false, false}),
    [](const ::testing::TestParamInfo<PresenceCase> &info) { return std::string(info.param.name); });

/* The texts of a list, first node first. */
std::vector<std::string> texts(const PtrListNode *node)
{
    std::vector<std::string> out;
    // Constructing a string from a null pointer is undefined, so this walk depends on the decoder
    // storing nil members as empty texts. A null list gives an empty vector.
    for (; node != nullptr; node = node->next)
        out.emplace_back(static_cast<const char *>(node->data));
    return out;
}

TEST_F(MemoryReplies, RecipientsComeOutReversedAndNilAsEmpty)
{
    // The four members a, b, nil, c must come out as c, "", b, a: the last one received is the
    // first node. The nil member still takes a node and counts towards recipient_count.
    feed(array_reply("get-recipients-by-item-id", items({"a", "b", nullptr, "c"})));
    EXPECT_EQ(load_item_recipients(session, 1), 0);
    EXPECT_EQ(session->item->recipient_count, 4);
    EXPECT_EQ(texts(session->item->recipients), (std::vector<std::string>{"c", "", "b", "a"}));
    // The reset must bring the count and the list back together; a count left at 4 beside a null
    // list would mislead whoever reads the item next.
    session_reset_item(session);
    EXPECT_EQ(session->item->recipient_count, 0);
    EXPECT_EQ(session->item->recipients, nullptr);
}

/* The decoder never stores a null text, so that nothing that shows an item
 * needs to pass over one. */
TEST_F(MemoryReplies, NilAlertTextsAreStoredAsEmptyTexts)
{
    // Three members make one alert: first text, second text, count. Here both texts are nil and
    // the count is valid, so exactly one record is expected.
    feed(array_reply("get-alerts-by-item-id", items({nullptr, nullptr, "2"})));
    ASSERT_EQ(load_item_alerts(session, 1), 0);
    ASSERT_NE(session->item->alerts, nullptr);
    const auto *alert = static_cast<const AlertRecord *>(session->item->alerts->data);
    ASSERT_NE(alert, nullptr);
    // Checked apart from the comparison with "", so that a null pointer is reported as such, and
    // fatally, before the text is looked at.
    ASSERT_NE(alert->first_text, nullptr);
    ASSERT_NE(alert->second_text, nullptr);
    EXPECT_STREQ(alert->first_text, "");
    EXPECT_STREQ(alert->second_text, "");
}

// One row of the alert table. The members are a flat sequence of triples, while the expected texts
// and counts stand in list order, the reverse of the order on the wire.
struct AlertCase {
    const char *name;
    std::string members;
    int result;
    // The number of whole triples received, which can be higher than the number of nodes when
    // decoding fails: for a bad second count the result is 3, alert_count is 2 and the list holds
    // one alert.
    int64_t count;
    std::vector<std::string> first_texts; /* list order */
    std::vector<int32_t> counts;
};

class AlertDecoding : public MemoryReplies, public ::testing::WithParamInterface<AlertCase> {};

TEST_P(AlertDecoding, FillsTheAlertList)
{
    feed(array_reply("get-alerts-by-item-id", GetParam().members));
    // The count and the list are checked after a failure too, because the alerts decoded before
    // the bad one stay in the item.
    EXPECT_EQ(load_item_alerts(session, 1), GetParam().result);
    EXPECT_EQ(session->item->alert_count, GetParam().count);
    std::vector<std::string> firsts;
    std::vector<int32_t> counts;
    // Both fields are collected in one walk, so that index i of the two vectors describes the same
    // alert.
    for (PtrListNode *n = session->item->alerts; n != nullptr; n = n->next) {
        firsts.emplace_back(static_cast<AlertRecord *>(n->data)->first_text);
        counts.push_back(static_cast<AlertRecord *>(n->data)->count);
    }
    EXPECT_EQ(firsts, GetParam().first_texts);
    EXPECT_EQ(counts, GetParam().counts);
}

// Seven members give 7 / 3 = 2 alerts and the seventh is ignored. A count of 0 is stored as 1. A
// count that is nil or no number fails with 3 and its alert is not added, whereas a nil text only
// becomes empty.
INSTANTIATE_TEST_SUITE_P(
    Table, AlertDecoding,
    ::testing::Values(
        AlertCase{"seven_members", items({"a", "A", "2", "b", "B", "3", "c"}), 0, 2, {"b", "a"}, {3, 2}},
        AlertCase{"count_zero_is_one", items({"a", "A", "0"}), 0, 1, {"a"}, {1}},
        AlertCase{"count_in_words", items({"a", "A", "1", "b", "B", "two"}), 3, 2, {"a"}, {1}},
        AlertCase{"nil_count", items({"a", "A", nullptr}), 3, 1, {}, {}},
        AlertCase{"nil_text_is_empty", items({nullptr, "A", "4"}), 0, 1, {""}, {4}},
        AlertCase{"empty", "", 0, 0, {}, {}}),
    [](const ::testing::TestParamInfo<AlertCase> &info) { return std::string(info.param.name); });

/* Plain empty members share one empty text; members that only look empty
 * (typed, nil, with an id or a reference) are read as before: a reference
 * to another member reads as an empty text, as the runtime gives it. */
TEST_F(MemoryReplies, EmptyMembersOfEveryKindDecode)
{
    // Nine members, of which two have text. Reversed, they read: last, the empty item, the
    // reference, x@y, then the five empty forms from the start. The reference to r1 does not yield
    // x@y, although it points at that member.
    feed(array_reply("get-recipients-by-item-id",
                     "<item/><i/><item xsi:type=\"xsd:string\"/><item xsi:nil=\"true\"/><item></item>"
                     "<item id=\"r1\">x@y</item><item href=\"#r1\"/><item/><item>last</item>"));
    ASSERT_EQ(load_item_recipients(session, 1), 0);
    EXPECT_EQ(session->item->recipient_count, 9);
    EXPECT_EQ(texts(session->item->recipients),
              (std::vector<std::string>{"last", "", "", "x@y", "", "", "", "", ""}));
}

// Reserving the exact size up front avoids repeated regrowth for the large replies built below.
std::string repeated(const std::string &member, size_t count)
{
    std::string out;
    out.reserve(member.size() * count);
    for (size_t i = 0; i < count; ++i)
        out += member;
    return out;
}

/* What decoding a list holds at its peak against the reply's size: a member
 * costs its node and its text and no allocation of its own. Four-byte empty
 * members are the worst case; addresses and alerts come close to the cost of
 * reading the reply at all. */
TEST_F(MemoryReplies, DecodedListsStayWithinAFewTimesTheReplysSize)
{
    // Without the allocation hooks the peak could not be measured, so the test is skipped instead
    // of passing on meaningless numbers.
    if (!allocation_watch_active())
        GTEST_SKIP() << "the sanitizers own the allocator";
    struct Case {
        const char *what;
        const char *operation;
        std::string member;
        size_t count;
        // For the empty recipients 4 bytes times 10 allows about 40 bytes a member; an address of
        // 29 bytes times 4 allows about 116, and an alert of 45 bytes times 5 about 225.
        size_t bound; /* times the reply's size */
        // The loader is also what tells, further down, whether the alert count or the recipient
        // count is compared.
        int (*load)(QmSession *, int64_t);
        // Counts records and not XML members: the alert row repeats a group of three members
        // 100000 times and so expects 100000 alerts.
        int64_t decoded;
    };
    const Case cases[] = {
        {"empty recipients", "get-recipients-by-item-id", "<i/>", 400000, 10, load_item_recipients, 400000},
        {"addresses", "get-recipients-by-item-id", "<item>user@example.com</item>", 100000, 4,
         load_item_recipients, 100000},
        {"alerts", "get-alerts-by-item-id", "<i>Worm/Netsky.Q</i><i>W32/Netsky</i><i>1</i>", 100000, 5,
         load_item_alerts, 100000},
    };
    for (const Case &c : cases) {
        // The reply is built and copied before the watch is reset, so its own memory is not part
        // of the measured growth.
        feed(array_reply(c.operation, repeated(c.member, c.count)));
        // Drops the lists of the previous case before the measurement starts; clearing them
        // afterwards could hide growth behind the memory released.
        session_reset_item(session);
        allocation_watch_reset();
        ASSERT_EQ(c.load(session, 1), 0) << c.what;
        // Read straight after the load, before the assertions below can allocate anything for
        // their messages.
        const size_t peak = allocation_watch_peak_growth();
        // A small peak proves nothing if members were dropped, so the number of decoded records is
        // checked along with it.
        EXPECT_EQ(c.load == load_item_alerts ? session->item->alert_count : session->item->recipient_count,
                  c.decoded)
            << c.what;
        // The bound is relative to the whole reply including headers and envelope, which are
        // negligible beside 1.6 MB or more of members.
        EXPECT_LE(peak, c.bound * reply.size())
            << c.what << ": " << double(peak) / double(reply.size()) << " times the reply's size";
    }
}

// Checks that a long list arrives complete and in the order received, unlike the recipients and
// alerts, whose lists are reversed. Members of 23 bytes make a reply of about 23 MB.
TEST_F(MemoryReplies, MillionIdsDecode)
{
    std::string members;
    for (int i = 0; i < 1000000; ++i)
        members += "<item>" + std::to_string(1000000000LL + i) + "</item>";
    feed(array_reply("get-item-ids", members));
    ItemIdArray ids{};
    ASSERT_EQ(list_item_ids(session, &ids), 0);
    // Fatal on a mismatch, because the lines below index up to 999999 and would read past a
    // shorter array.
    ASSERT_EQ(ids.count, 1000000);
    EXPECT_EQ(ids.ids[0], 1000000000LL);
    EXPECT_EQ(ids.ids[999999], 1000999999LL);
    // The array belongs to the caller after the call and is released with free, independently of
    // the session.
    free(ids.ids);
}

// This row holds a whole HTTP reply and not just members, so that it can also describe an empty,
// truncated or non-XML answer.
struct IdCase {
    const char *name;
    std::string reply;
    int result;
    std::vector<int64_t> ids;
};

class IdDecoding : public MemoryReplies, public ::testing::WithParamInterface<IdCase> {};

TEST_P(IdDecoding, GivesTheReceivedIds)
{
    feed(GetParam().reply);
    // Starts as a null pointer with count 0, so the range below and the free are valid even when
    // the call stores nothing.
    ItemIdArray out{};
    EXPECT_EQ(list_item_ids(session, &out), GetParam().result);
    // Rows with result 9 expect an empty list: when the second ID is unreadable, the first one is
    // not handed out either.
    EXPECT_EQ(std::vector<int64_t>(out.ids, out.ids + out.count), GetParam().ids);
    free(out.ids);
}

// Begins with a space because array_reply pastes it behind the tag name. It declares e for the
// SOAP encoding namespace, which the rows need for e:arrayType and e:Array.
const std::string ENC = " xmlns:e=\"http://schemas.xmlsoap.org/soap/encoding/\"";

// An announced size can shorten the list, as [2] does with three members, but it cannot lengthen
// it: a size in the billions with one member gives that one ID. The not_xml row is complete as
// HTTP, its 5 bytes matching the stated length, and fails only as XML. The cut_off row ends inside
// the Envelope start tag. The response element itself must be in the right namespace, which is
// stricter than the rule for its children.
INSTANTIATE_TEST_SUITE_P(
    Table, IdDecoding,
    ::testing::Values(
        IdCase{"any_member_names", array_reply("get-item-ids", "<a>1</a><b>2</b>"), 0, {1, 2}},
        IdCase{"announced_count_caps",
               array_reply("get-item-ids", items({"1", "2", "3"}), ENC + " e:arrayType=\"xsd:long[2]\""),
               0,
               {1, 2}},
        /* An announcement is not an allocation: only what arrives is held. */
        IdCase{"announced_billions",
               array_reply("get-item-ids", items({"5"}), ENC + " e:arrayType=\"xsd:long[2147483648]\""),
               0,
               {5}},
        IdCase{"announced_huge_number",
               array_reply("get-item-ids", items({"5"}),
                           ENC + " e:arrayType=\"xsd:long[99999999999999999999999]\""),
               0,
               {5}},
        IdCase{"nil_wrapper",
               reply_with("<q:get-item-idsResponse><array xsi:nil=\"true\"/></q:get-item-idsResponse>"),
               0,
               {}},
        /* An ID that cannot be read fails the call: no invented ID is shown. */
        IdCase{"nil_member", array_reply("get-item-ids", items({"1", nullptr})), 9, {}},
        IdCase{"empty_member", array_reply("get-item-ids", items({"1", ""})), 9, {}},
        IdCase{"incompatible_member_type",
               array_reply("get-item-ids", "<item xsi:type=\"xsd:string\">1</item>"),
               9,
               {}},
        IdCase{"encoded_array_type",
               array_reply("get-item-ids", items({"4"}),
                           ENC + " xsi:type=\"e:Array\" e:arrayType=\"xsd:long[1]\""),
               0,
               {4}},
        IdCase{"incompatible_encoded_array",
               array_reply("get-item-ids", items({"4"}),
                           ENC + " xsi:type=\"e:Array\" e:arrayType=\"xsd:string[1]\""),
               9,
               {}},
        IdCase{"incompatible_array_type",
               array_reply("get-item-ids", items({"1"}), " xsi:type=\"xsd:string\""),
               9,
               {}},
        IdCase{"not_xml", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", 9, {}},
        IdCase{"nothing", "", 9, {}},
        IdCase{"cut_off", array_reply("get-item-ids", items({"1", "2"})).substr(0, 300), 9, {}},
        IdCase{"wrong_namespace", reply_with("<x:get-item-idsResponse xmlns:x=\"urn:other\"/>"), 9, {}}),
    [](const ::testing::TestParamInfo<IdCase> &info) { return std::string(info.param.name); });

/* What one operation's reply gave the client for its child, as text:
 * the value, "absent", or "failed" when the call failed. */
using Receive = std::string (*)(struct soap *soap);

// The pointer is null when the child was missing or nil, so the text keeps "absent" apart from a
// received 0. The overloads for int and LONG64 let the renderers below use one name for both field
// types.
std::string number_or_absent(const int *value)
{
    return value ? std::to_string(*value) : "absent";
}
std::string number_or_absent(const LONG64 *value)
{
    return value ? std::to_string(*value) : "absent";
}

// An array that was not received reads "absent", while one received without members reads as an
// empty text.
std::string joined(const WireIdArray *array)
{
    if (array == nullptr)
        return "absent";
    std::string out;
    for (int64_t i = 0; i < array->count; ++i) {
        // The separator is put before every member except the first, so 4 and 5 give "4,5" with no
        // comma at the end.
        out += i ? "," : "";
        out += std::to_string(array->ids[i]);
    }
    return out;
}

// Shows the texts as the stub delivered them, before the session turns them into pairs, recipients
// or alerts.
std::string joined(const WireTextArray *array)
{
    if (array == nullptr)
        return "absent";
    std::string out;
    for (int64_t i = 0; i < array->count; ++i) {
        out += i ? "," : "";
        // At this level a nil member may still be a null pointer, which must not be appended to a
        // string.
        out += array->texts[i] ? array->texts[i] : "(nil)";
    }
    return out;
}

/* Runs one operation's stub and renders its response child. */
template <typename Response, typename Call, typename Render>
std::string receive(struct soap *soap, Call call, Render render)
{
    // Value-initialised, so that a child the reply does not contain is left as a null pointer for
    // the renderer.
    Response response{};
    qm_context_begin_call(soap);
    // The rendering must happen between the begin and the end of the call, since the response
    // points into memory that belongs to the call. The result is a std::string of its own and
    // outlives it. After a failed call the response is not looked at.
    std::string out = call(soap, &response) == SOAP_OK ? render(response) : "failed";
    qm_context_end_call(soap);
    return out;
}

// A writable array, because a string literal does not convert to char * in C++. The value has no
// influence on the tests: the reply is fixed before the call is made.
char ID_TEXT[] = "1";

// The pattern of all the receivers below: the first lambda calls the stub, the second renders the
// one child. In gSOAP stubs the null argument is the endpoint and the empty one the SOAP action.
// The outer lambda captures nothing, which is what lets it convert to the plain function pointer
// Receive.
const Receive CONTACT_SERVER = [](struct soap *soap) {
    return receive<ns__contact_serverResponse>(
        soap,
        [](struct soap *s, auto *r) { return soap_call_ns__contact_server(s, nullptr, "", ID_TEXT, r); },
        [](const auto &r) { return number_or_absent(r.error_code); });
};
const Receive GET_ITEM_IDS = [](struct soap *soap) {
    return receive<ns__get_item_idsResponse>(
        soap, [](struct soap *s, auto *r) { return soap_call_ns__get_item_ids(s, nullptr, "", r); },
        [](const auto &r) { return joined(r.array); });
};
const Receive GET_ITEM_IDS_BY = [](struct soap *soap) {
    return receive<ns__get_item_ids_byResponse>(
        soap,
        [](struct soap *s, auto *r) {
            return soap_call_ns__get_item_ids_by(s, nullptr, "", ID_TEXT, ID_TEXT, r);
        },
        [](const auto &r) { return joined(r.array); });
};
// The overload of number_or_absent is chosen by the type of the field, so a change of that type in
// the generated code needs no change here.
const Receive GET_ITEM_COUNT = [](struct soap *soap) {
    return receive<ns__get_item_countResponse>(
        soap, [](struct soap *s, auto *r) { return soap_call_ns__get_item_count(s, nullptr, "", r); },
        [](const auto &r) { return number_or_absent(r.count); });
};
// Keys and values come out as one flat sequence, for instance "subject,S", because the pairing is
// done by load_item and not by the stub.
const Receive GET_MGT_ITEM = [](struct soap *soap) {
    return receive<ns__get_mgt_itemResponse>(
        soap, [](struct soap *s, auto *r) { return soap_call_ns__get_mgt_item(s, nullptr, "", 1, r); },
        [](const auto &r) { return joined(r.array); });
};
const Receive GET_RECIPIENTS = [](struct soap *soap) {
    return receive<ns__get_recipients_by_item_idResponse>(
        soap,
        [](struct soap *s, auto *r) { return soap_call_ns__get_recipients_by_item_id(s, nullptr, "", 1, r); },
        [](const auto &r) { return joined(r.array); });
};
// The three members of an alert stay separate here, for instance "n,t,1"; grouping them is the
// work of load_item_alerts.
const Receive GET_ALERTS = [](struct soap *soap) {
    return receive<ns__get_alerts_by_item_idResponse>(
        soap,
        [](struct soap *s, auto *r) { return soap_call_ns__get_alerts_by_item_id(s, nullptr, "", 1, r); },
        [](const auto &r) { return joined(r.array); });
};
/* Inline content is decoded into the call's memory: its bytes show that the child was read. */
const Receive GET_FILE = [](struct soap *soap) {
    return receive<ns__get_fileResponse>(
        soap, [](struct soap *s, auto *r) { return soap_call_ns__get_file(s, nullptr, "", 1, ID_TEXT, r); },
        [](const auto &r) {
            // The length comes from __size because decoded content may contain zero bytes and
            // carries no terminator. The base64 text aGVsbG8= becomes the five bytes of "hello".
            return r.file ? std::string(reinterpret_cast<const char *>(r.file->__ptr), r.file->__size)
                          : std::string("absent");
        });
};
const Receive GET_ORIGINAL_FILE_NAME = [](struct soap *soap) {
    return receive<ns__get_original_file_nameResponse>(
        soap,
        [](struct soap *s, auto *r) { return soap_call_ns__get_original_file_name(s, nullptr, "", 1, r); },
        [](const auto &r) { return r.filename ? std::string(r.filename) : std::string("absent"); });
};
const Receive DELETE_ITEM_BY_COND = [](struct soap *soap) {
    return receive<ns__delete_item_by_condResponse>(
        soap,
        [](struct soap *s, auto *r) {
            return soap_call_ns__delete_item_by_cond(s, nullptr, "", 1, ID_TEXT, r);
        },
        [](const auto &r) { return number_or_absent(r.error_code); });
};
// This response names its number ec, while delete-item-by-cond and contact-server use error-code.
// The name differs by operation and must match the one on the wire.
const Receive DELETE_ITEM_TIME_SPAN = [](struct soap *soap) {
    return receive<ns__delete_item_time_spanResponse>(
        soap,
        [](struct soap *s, auto *r) { return soap_call_ns__delete_item_time_span(s, nullptr, "", 0, 1, r); },
        [](const auto &r) { return number_or_absent(r.ec); });
};
const Receive DELETE_ALL = [](struct soap *soap) {
    return receive<ns__delete_allResponse>(
        soap, [](struct soap *s, auto *r) { return soap_call_ns__delete_all(s, nullptr, "", r); },
        [](const auto &r) { return number_or_absent(r.ec); });
};
const Receive RESTORE_FILE = [](struct soap *soap) {
    return receive<ns__restore_fileResponse>(
        soap,
        [](struct soap *s, auto *r) { return soap_call_ns__restore_file(s, nullptr, "", 1, ID_TEXT, r); },
        [](const auto &r) { return number_or_absent(r.ec); });
};
const Receive DELIVER_MAIL = [](struct soap *soap) {
    return receive<ns__deliver_mailResponse>(
        soap,
        [](struct soap *s, auto *r) { return soap_call_ns__deliver_mail(s, nullptr, "", 1, ID_TEXT, r); },
        [](const auto &r) { return number_or_absent(r.ec); });
};

// One row: the reply's operation, the receiver that fits it, the raw XML of the children and the
// text expected from the receiver. Operation and receiver must belong together, or the stub would
// be given another operation's response element.
struct ChildCase {
    const char *name;
    const char *operation;
    Receive receive;
    std::string children; /* inside <q:operationResponse>, q being urn:qzqmd */
    // The rendered value, or "absent" when the call succeeded without the child, or "failed" when
    // the call itself failed.
    std::string received;
};

// GoogleTest finds this through the namespace of ChildCase and prints the row's name in messages;
// without it, the object would be shown as raw bytes.
void PrintTo(const ChildCase &c, std::ostream *os)
{
    *os << c.name;
}

class ChildRecognition : public MemoryReplies, public ::testing::WithParamInterface<ChildCase> {};

TEST_P(ChildRecognition, ByLocalName)
{
    const ChildCase &c = GetParam();
    // The wrapper keeps the q prefix in all rows, so that a differing result can only come from
    // the children.
    feed(reply_with(std::string("<q:") + c.operation + "Response>" + c.children + "</q:" + c.operation +
                    "Response>"));
    // Goes straight to the context and skips the session's own decoding, which shows what the
    // generated stub recognised.
    EXPECT_EQ(c.receive(session->context), c.received);
}

// The leading space lets it be added directly behind a tag name. The namespace is one that the
// service does not use.
const std::string OTHER = " xmlns:x=\"urn:other\"";

// A child is matched by the part after the colon, whole: counts and coun are not count, and x-ec
// is not ec. Matching looks at direct children only, so the 1 nested in q:other is passed over and
// 8 is received. When a name occurs twice, the first one wins. A nil or missing child is "absent"
// and the call succeeds; a number that cannot be read, or a wrong type on a number or an array,
// makes the call "failed".
INSTANTIATE_TEST_SUITE_P(
    Table, ChildRecognition,
    ::testing::Values(
        /* Every child of every operation, with the service's own prefix. */
        ChildCase{"error_code_of_contact_server", "contact-server", CONTACT_SERVER,
                  "<q:error-code>32</q:error-code>", "32"},
        ChildCase{"array_of_get_item_ids", "get-item-ids", GET_ITEM_IDS,
                  "<q:array><q:item>4</q:item><item>5</item></q:array>", "4,5"},
        ChildCase{"array_of_get_item_ids_by", "get-item-ids-by", GET_ITEM_IDS_BY,
                  "<q:array><item>6</item></q:array>", "6"},
        ChildCase{"count_of_get_item_count", "get-item-count", GET_ITEM_COUNT, "<q:count>7</q:count>", "7"},
        ChildCase{"array_of_get_mgt_item", "get-mgt-item", GET_MGT_ITEM,
                  "<q:array><item>subject</item><item>S</item></q:array>", "subject,S"},
        ChildCase{"array_of_get_recipients", "get-recipients-by-item-id", GET_RECIPIENTS,
                  "<q:array><item>a@b</item></q:array>", "a@b"},
        ChildCase{"array_of_get_alerts", "get-alerts-by-item-id", GET_ALERTS,
                  "<q:array><item>n</item><item>t</item><item>1</item></q:array>", "n,t,1"},
        ChildCase{"file_of_get_file", "get-file", GET_FILE, "<q:file>aGVsbG8=</q:file>", "hello"},
        ChildCase{"filename_of_get_original_file_name", "get-original-file-name", GET_ORIGINAL_FILE_NAME,
                  "<q:filename>/q/1.qua</q:filename>", "/q/1.qua"},
        ChildCase{"error_code_of_delete_item_by_cond", "delete-item-by-cond", DELETE_ITEM_BY_COND,
                  "<q:error-code>8</q:error-code>", "8"},
        ChildCase{"ec_of_delete_item_time_span", "delete-item-time-span", DELETE_ITEM_TIME_SPAN,
                  "<q:ec>1</q:ec>", "1"},
        ChildCase{"ec_of_delete_all", "delete-all", DELETE_ALL, "<q:ec>2</q:ec>", "2"},
        ChildCase{"ec_of_restore_file", "restore-file", RESTORE_FILE, "<q:ec>3</q:ec>", "3"},
        ChildCase{"ec_of_deliver_mail", "deliver-mail", DELIVER_MAIL, "<q:ec>4</q:ec>", "4"},
        /* Unqualified, as the daemon sends them. */
        ChildCase{"unqualified_count", "get-item-count", GET_ITEM_COUNT, "<count>7</count>", "7"},
        ChildCase{"unqualified_ec", "delete-all", DELETE_ALL, "<ec>5</ec>", "5"},
        /* A foreign namespace under the same local name, by prefix or by default. */
        ChildCase{"foreign_prefix_count", "get-item-count", GET_ITEM_COUNT,
                  "<x:count" + OTHER + ">7</x:count>", "7"},
        ChildCase{"foreign_prefix_array", "get-item-ids", GET_ITEM_IDS,
                  "<x:array" + OTHER + "><x:item>9</x:item></x:array>", "9"},
        ChildCase{"foreign_prefix_filename", "get-original-file-name", GET_ORIGINAL_FILE_NAME,
                  "<x:filename" + OTHER + ">f</x:filename>", "f"},
        ChildCase{"foreign_prefix_error_code", "contact-server", CONTACT_SERVER,
                  "<x:error-code" + OTHER + ">32</x:error-code>", "32"},
        ChildCase{"foreign_default_namespace_count", "get-item-count", GET_ITEM_COUNT,
                  "<count xmlns=\"urn:other\">7</count>", "7"},
        ChildCase{"foreign_default_namespace_texts", "get-recipients-by-item-id", GET_RECIPIENTS,
                  "<array xmlns=\"urn:other\"><item>r</item></array>", "r"},
        /* Only the local name counts: a longer or shorter one is another child. */
        ChildCase{"similar_name_is_another_child", "get-item-count", GET_ITEM_COUNT,
                  "<q:counts>7</q:counts><q:coun>8</q:coun>", "absent"},
        ChildCase{"prefixed_name_is_not_a_local_name", "delete-all", DELETE_ALL, "<q:x-ec>7</q:x-ec>",
                  "absent"},
        /* Unexpected children are skipped, prefixed or not, before and after. */
        ChildCase{"unexpected_prefixed_children_skipped", "get-item-count", GET_ITEM_COUNT,
                  "<q:other><q:count>1</q:count></q:other><q:count>8</q:count><x:more" + OTHER + "/>", "8"},
        ChildCase{"second_child_of_a_name_skipped", "delete-all", DELETE_ALL, "<q:ec>1</q:ec><ec>2</ec>",
                  "1"},
        /* xsi:type: a compatible type is read, an incompatible one fails the call. */
        ChildCase{"prefixed_compatible_type", "get-item-count", GET_ITEM_COUNT,
                  "<q:count xsi:type=\"xsd:long\">7</q:count>", "7"},
        ChildCase{"prefixed_incompatible_type_long", "get-item-count", GET_ITEM_COUNT,
                  "<q:count xsi:type=\"xsd:string\">7</q:count>", "failed"},
        ChildCase{"prefixed_incompatible_type_int", "delete-all", DELETE_ALL,
                  "<q:ec xsi:type=\"xsd:string\">0</q:ec>", "failed"},
        ChildCase{"prefixed_incompatible_type_array", "get-item-ids", GET_ITEM_IDS,
                  "<q:array xsi:type=\"xsd:string\"><item>1</item></q:array>", "failed"},
        /* Texts are read whatever type they name, with a prefix as without. */
        ChildCase{"prefixed_text_of_any_type", "get-original-file-name", GET_ORIGINAL_FILE_NAME,
                  "<q:filename xsi:type=\"xsd:int\">f</q:filename>", "f"},
        /* A nil or unreadable child, prefixed. */
        ChildCase{"prefixed_nil_number", "get-item-count", GET_ITEM_COUNT, "<q:count xsi:nil=\"true\"/>",
                  "absent"},
        ChildCase{"prefixed_nil_text", "get-original-file-name", GET_ORIGINAL_FILE_NAME,
                  "<q:filename xsi:nil=\"true\"/>", "absent"},
        ChildCase{"prefixed_nil_array", "get-mgt-item", GET_MGT_ITEM, "<q:array xsi:nil=\"true\"/>",
                  "absent"},
        ChildCase{"prefixed_number_in_words", "get-item-count", GET_ITEM_COUNT, "<q:count>seven</q:count>",
                  "failed"},
        /* A child's prefix is never looked up, so not even an undeclared one fails the call. */
        ChildCase{"undeclared_prefix", "get-item-count", GET_ITEM_COUNT, "<u:count>7</u:count>", "7"},
        ChildCase{"no_children", "delete-all", DELETE_ALL, "", "absent"}),
    [](const ::testing::TestParamInfo<ChildCase> &info) { return std::string(info.param.name); });

/* The session calls on prefixed children, as a daemon with a prefix of its own would answer. */
TEST_F(MemoryReplies, SessionCallsReadPrefixedChildren)
{
    // The prefix ns is declared on the response element itself and not on the envelope, so it is
    // the namespace that has to match and not the q used elsewhere.
    feed(reply_with("<ns:get-item-countResponse xmlns:ns=\"urn:qzqmd\"><ns:count>7</ns:count>"
                    "</ns:get-item-countResponse>"));
    EXPECT_EQ(count_items(session), 7);
    // Here the wrapper array is prefixed and its items are not. Two members make one pair,
    // timestamp with 86400.
    feed(reply_with("<q:get-mgt-itemResponse><q:array>" + items({"timestamp", "86400"}) +
                    "</q:array></q:get-mgt-itemResponse>"));
    EXPECT_EQ(load_item(session, 1), 0);
    EXPECT_EQ(session->item->timestamp, 86400u);
}

TEST_F(MemoryReplies, HugeElementIsRefusedAtTheReplyBound)
{
    // No Content-Length is sent, so the excess cannot be noticed from the headers; it has to be
    // caught while the body is being read.
    std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n\r\n"
        "<?xml version=\"1.0\"?><SOAP-ENV:Envelope "
        "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
        "<SOAP-ENV:Body><q:get-recipients-by-item-idResponse xmlns:q=\"urn:qzqmd\"><array><item>";
    // The limit is a global shared by all tests in the process, so it must be put back at the end.
    // The checks in between are non-fatal for that reason: an ASSERT that failed would leave the
    // test before the limit is restored.
    qm_reply_limit = 1024 * 1024;
    // One text of 2 MiB against a limit of 1 MiB. The envelope is left unclosed, since reading
    // should stop long before its end.
    std::string bytes = head + std::string(2 * qm_reply_limit, 'a') + "</item></array>";
    feed(bytes);
    EXPECT_EQ(load_item_recipients(session, 1), 9);
    // The oversized text must not leave a partly decoded recipient behind.
    EXPECT_EQ(session->item->recipient_count, 0);
    qm_reply_limit = QM_REPLY_LIMIT;
}

// ---- Replies that must fail: faults naming no failure, stated lengths
// beyond the reply bound, attachments that cannot be written ----

/* A whole HTTP reply; stated_length replaces the body's own length. */
std::string http_reply(const std::string &status, const std::string &content_type, const std::string &body,
                       const std::string &stated_length = "")
{
    // The stated length is taken as text, so it can be a number of any size. The body is sent in
    // full whatever is stated; an empty text means its true length.
    return "HTTP/1.1 " + status + "\r\nContent-Type: " + content_type +
           "\r\nContent-Length: " + (stated_length.empty() ? std::to_string(body.size()) : stated_length) +
           "\r\n\r\n" + body;
}

/* The body of a SOAP reply holding element. */
std::string soap_body(const std::string &element)
{
    // Reuses the envelope of reply_with and drops its headers: they end at the first empty line,
    // and the 4 skips the two line ends that form it.
    std::string reply = reply_with(element);
    return reply.substr(reply.find("\r\n\r\n") + 4);
}

std::string fault_body(const char *code)
{
    // The code stands in faultcode without a prefix, which is the form whose number is taken as
    // the result; the Fault element itself uses the envelope's prefix.
    return soap_body(std::string("<SOAP-ENV:Fault><faultcode>") + code +
                     "</faultcode><faultstring>refused</faultstring></SOAP-ENV:Fault>");
}

// A success with error code 0. If a row using it gives 9, the cause is therefore the reply's size
// and not an answer of the daemon.
const std::string DELETE_RESPONSE = "<q:delete-item-by-condResponse><error-code>0</error-code>"
                                    "</q:delete-item-by-condResponse>";

/* One DIME record; stated replaces the data's own length in its header. */
std::string dime_record(unsigned flags, unsigned type_format, const std::string &id, const std::string &type,
                        const std::string &data, int64_t stated = -1)
{
    // A negative value means that nothing was stated. The parameter is 64 bits wide so that every
    // 32-bit length, such as 0xfffffff0, can be given beside that marker.
    uint32_t length = stated < 0 ? uint32_t(data.size()) : uint32_t(stated);
    // The 12 header bytes: flags, type format, two bytes of options length, then the lengths of id
    // and type in two bytes and of the data in four, highest byte first. An id of 7 bytes gives 00
    // 07, and a stated 0xfffffff0 gives ff ff ff f0. The value 0x08 leaves the three low bits free
    // for the flags. The braces make a string of exactly these bytes, zeros included.
    std::string record = {char(0x08 | flags),
                          char(type_format),
                          0,
                          0,
                          char(id.size() >> 8),
                          char(id.size()),
                          char(type.size() >> 8),
                          char(type.size()),
                          char(length >> 24),
                          char(length >> 16),
                          char(length >> 8),
                          char(length)};
    // DIME pads id, type and data separately to a multiple of 4, and the padding is not counted in
    // the lengths. Seven bytes get 1 zero and fourteen get 2; the outer remainder makes it 0
    // rather than 4 when the size already fits. The padding follows the real size of the data, so
    // a false stated length affects the header alone.
    for (const std::string *field : {&id, &type, &data})
        record += *field + std::string((4 - field->size() % 4) % 4, '\0');
    return record;
}

// Bits that are combined in a record's first byte: first record of the message, last record of the
// message, and more chunks of this record to follow.
constexpr unsigned DIME_BEGIN = 0x04, DIME_END = 0x02, DIME_CHUNK = 0x01;
// How the type field is to be read. The continuation chunks use the unchanged format with an empty
// id and type, because those were given by the first chunk.
constexpr unsigned DIME_URI = 0x20, DIME_MEDIA = 0x10, DIME_UNCHANGED = 0x00;

/* The first record of a DIME reply: the envelope of operation naming cid:id1. */
std::string dime_envelope(const char *operation)
{
    // Marked as the beginning but not as the end, so the caller has to append at least one more
    // record. The href matches the id cid:id1 that the attachment records carry.
    return dime_record(DIME_BEGIN, DIME_URI, "", "http://schemas.xmlsoap.org/soap/envelope/",
                       soap_body(std::string("<q:") + operation +
                                 "Response><file href=\"cid:id1\"/></q:" + operation + "Response>"));
}

/* A get-file reply whose attachment is content in chunks of at most chunk bytes. */
std::string attachment_reply(const std::string &content, size_t chunk, const std::string &more_records = "",
                             const std::string &stated_length = "")
{
    // The content must not be empty and the chunk size must not be 0: empty content would produce
    // no attachment record, and a step of 0 would not end the loop.
    std::string body = dime_envelope("get-file");
    for (size_t at = 0; at < content.size(); at += chunk) {
        bool last = at + chunk >= content.size();
        // All pieces but the last announce a further chunk. The last one ends the message unless
        // more_records follow, and then those must carry the end flag themselves. For 10000 bytes
        // in chunks of 1000 this gives ten records, nine with the chunk flag and the tenth with
        // the end flag.
        unsigned flags = (last ? 0 : DIME_CHUNK) | (last && more_records.empty() ? DIME_END : 0);
        body += at == 0
                    ? dime_record(flags, DIME_MEDIA, "cid:id1", "message/rfc822", content.substr(at, chunk))
                    : dime_record(flags, DIME_UNCHANGED, "", "", content.substr(at, chunk));
    }
    return http_reply("200 OK", "application/dime", body + more_records, stated_length);
}

// Far above both the reply bound and 32 bits, so a length cut down to a narrower type would also
// show.
const std::string HUGE_LENGTH = "354555555555555";
/* Above the runtime's own read buffer, which a reply fills before the
 * attachment's stream lifts the bound. */
constexpr uint64_t SMALL_BOUND = 1024 * 1024;

struct BoundCase {
    const char *name;
    std::string reply;
    bool streamed; /* get-file into a file; otherwise a delete, nothing registered */
    int result;
    size_t content_received; /* bytes that reached the file */
};

/* With the reply bound lowered: the result, and that no single allocation
 * went beyond the bound. */
class BoundedReplies : public MemoryReplies, public ::testing::WithParamInterface<BoundCase> {
  protected:
    // The base class comes first because it creates the session; the lowered bound is then in
    // force for the call that the test makes.
    void SetUp() override
    {
        MemoryReplies::SetUp();
        qm_reply_limit = SMALL_BOUND;
    }
    // TearDown runs even after a fatal assertion, so the global bound is restored for the tests
    // that follow whatever happens in the body.
    void TearDown() override
    {
        qm_reply_limit = QM_REPLY_LIMIT;
        MemoryReplies::TearDown();
    }
};

// Each row checks the result and the largest single allocation. For streamed rows it also checks
// how much of the attachment reached the file, including what was written before a failure.
TEST_P(BoundedReplies, RefuseWhatWouldBeAllocatedBeyondTheBound)
{
    const BoundCase &c = GetParam();
    feed(c.reply);
    // Comes after feed, because copying a reply of 3 MiB into the fixture is itself an allocation
    // beyond the bound.
    allocation_watch_reset();
    if (!c.streamed) {
        EXPECT_EQ(delete_item(session, DATABASE_ID, "5"), c.result);
    } else {
        FILE *file = tmpfile();
        ASSERT_NE(file, nullptr);
        int closed = 0;
        // The call closes the descriptor it is given, so it gets a duplicate. Both refer to the
        // same open file, which leaves file usable afterwards for measuring what was written.
        EXPECT_EQ(fetch_file_to_descriptor_tracked(session, DATABASE_ID, "5", dup(fileno(file)), &closed),
                  c.result);
        // The descriptor has to be closed on success and on failure alike, so this is expected in
        // every streamed row.
        EXPECT_EQ(closed, 1);
        struct stat status {};
        ASSERT_EQ(fstat(fileno(file), &status), 0);
        // The size tells how many bytes were passed on: 4 for the row whose second attachment is
        // refused after "mail" had been written, although the call as a whole gives 9.
        EXPECT_EQ(size_t(status.st_size), c.content_received);
        fclose(file);
    }
    EXPECT_LE(allocation_watch_largest(), SMALL_BOUND);
}

// The bound is inclusive: a stated 1048576 passes and 1048577 is refused. What counts is whether
// the data would be held in memory. A streamed attachment of 3 MiB succeeds, as one record or as
// 48 chunks of 65536 bytes, while an unstreamed record one byte over the bound fails. With
// attachment_stated_huge the end flag finishes the message after 5 bytes, so the huge stated
// length does no harm.
INSTANTIATE_TEST_SUITE_P(
    Table, BoundedReplies,
    ::testing::Values(
        BoundCase{"huge_length_status_300", http_reply("300 OK", "text/xml", "<a/>", HUGE_LENGTH), false, 9,
                  0},
        BoundCase{"huge_length_status_404", http_reply("404 Not Found", "text/html", "gone", HUGE_LENGTH),
                  false, 9, 0},
        /* The runtime takes the length from any header whose name matches
         * Content-Length with its wildcard '-'. */
        BoundCase{"huge_length_name_misspelt",
                  "HTTP/1.1 300 OK\r\nContent\xe5Length: " + HUGE_LENGTH + "\r\n\r\n<a/>", false, 9, 0},
        BoundCase{"huge_length_status_200",
                  http_reply("200 OK", "text/xml", soap_body(DELETE_RESPONSE), HUGE_LENGTH), false, 9, 0},
        BoundCase{"huge_length_fault",
                  http_reply("500 Internal Server Error", "text/xml", fault_body("8"), HUGE_LENGTH), false, 9,
                  0},
        BoundCase{"stated_at_bound",
                  http_reply("200 OK", "text/xml", soap_body(DELETE_RESPONSE), std::to_string(SMALL_BOUND)),
                  false, 0, 0},
        BoundCase{
            "stated_past_bound",
            http_reply("200 OK", "text/xml", soap_body(DELETE_RESPONSE), std::to_string(SMALL_BOUND + 1)),
            false, 9, 0},
        /* A record that nothing streams is kept in memory at its stated length. */
        BoundCase{
            "dime_record_huge",
            http_reply("200 OK", "application/dime",
                       dime_envelope("delete-item-by-cond") +
                           dime_record(DIME_END, DIME_MEDIA, "cid:id1", "message/rfc822", "x", 0xfffffff0)),
            false, 9, 0},
        BoundCase{"dime_record_past_bound",
                  http_reply("200 OK", "application/dime",
                             dime_envelope("delete-item-by-cond") + dime_record(DIME_END, DIME_MEDIA,
                                                                                "cid:id1", "message/rfc822",
                                                                                "x", SMALL_BOUND + 1)),
                  false, 9, 0},
        BoundCase{"dime_record_within_bound",
                  http_reply("200 OK", "application/dime",
                             dime_envelope("delete-item-by-cond") +
                                 dime_record(DIME_END, DIME_MEDIA, "cid:id1", "message/rfc822",
                                             std::string(SMALL_BOUND / 2, 'x'))),
                  false, 0, 0},
        /* The attachment of get-file goes to the descriptor: any length. */
        BoundCase{"attachment_past_bound",
                  attachment_reply(std::string(3 * SMALL_BOUND, 'm'), 4 * SMALL_BOUND), true, 0,
                  3 * SMALL_BOUND},
        BoundCase{"attachment_in_chunks_past_bound",
                  attachment_reply(std::string(3 * SMALL_BOUND, 'm'), 65536), true, 0, 3 * SMALL_BOUND},
        BoundCase{"attachment_stated_huge", attachment_reply("short", 65536, "", HUGE_LENGTH), true, 0, 5},
        BoundCase{"second_attachment_past_bound",
                  attachment_reply("mail", 65536,
                                   dime_record(DIME_END, DIME_MEDIA, "cid:id2", "text/plain", "x",
                                               SMALL_BOUND + 1)),
                  true, 9, 4}),
    [](const ::testing::TestParamInfo<BoundCase> &info) { return std::string(info.param.name); });

// One row: the text sent as faultcode and the result that the delete must return for it.
struct FaultCodeCase {
    const char *name;
    const char *code;
    int result;
};

class FaultCodes : public MemoryReplies, public ::testing::WithParamInterface<FaultCodeCase> {};

/* "Deleted quarantine object 5" must never follow a refusal. */
TEST_P(FaultCodes, AFaultIsNeverASuccess)
{
    // The fault is well formed and its length is correct, so the result depends on the code alone.
    feed(http_reply("500 Internal Server Error", "text/xml", fault_body(GetParam().code)));
    EXPECT_EQ(delete_item(session, DATABASE_ID, "5"), GetParam().result);
}

// Positive codes are passed through, such as 1 and 8. Zero, a signed zero and negative numbers
// become 9, because a caller takes 0 as success.
INSTANTIATE_TEST_SUITE_P(
    Table, FaultCodes,
    ::testing::Values(FaultCodeCase{"zero", "0", 9}, FaultCodeCase{"plus_zero", "+0", 9},
                      FaultCodeCase{"negative", "-2", 9}, FaultCodeCase{"lowest_int", "-2147483648", 9},
                      FaultCodeCase{"one", "1", 1}, FaultCodeCase{"no_such_item", "8", 8}),
    [](const ::testing::TestParamInfo<FaultCodeCase> &info) { return std::string(info.param.name); });

/* A descriptor whose writes fail, and the error they give. */
struct WriteFailureCase {
    const char *name;
    // A function and not an open descriptor, because the call closes what it gets and every
    // combination therefore needs a fresh one.
    int (*open_descriptor)();
    // The errno value that a write to this descriptor sets, expected later in the context's
    // errnum.
    int error;
};

int full_device()
{
    // On Linux this device can be opened for writing, but each write fails with ENOSPC, which
    // stands in for a full disk.
    return open("/dev/full", O_WRONLY | O_CLOEXEC);
}
int read_only_file()
{
    // Opening succeeds, so the failure appears at the first write: a descriptor opened for reading
    // gives EBADF.
    return open("/dev/null", O_RDONLY | O_CLOEXEC);
}
// With the reading end closed, a write gives EPIPE. It would also raise SIGPIPE and end the
// process, which is why the suite ignores that signal. A failed pipe call returns -1 and is caught
// by the test's check of the descriptor.
int pipe_without_reader()
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    close(fds[0]);
    return fds[1];
}

// The way the same mail is divided into records, since the runtime takes a different path after a
// failed write depending on what follows.
struct AttachmentForm {
    const char *name;
    std::string reply;
};

class AttachmentWriteFailure
    : public MemoryReplies,
      public ::testing::WithParamInterface<std::tuple<WriteFailureCase, AttachmentForm>> {
  protected:
    /* As the session does: a reader that has gone is the error EPIPE. */
    static void SetUpTestSuite() { signal(SIGPIPE, SIG_IGN); }
};

/* However the runtime goes on after the failed write (it reports it, reports
 * another error when the chunks fall out of step, or reads on), the call
 * fails and the write's error is kept for the caller. */
TEST_P(AttachmentWriteFailure, FailsTheCall)
{
    const auto &[failure, form] = GetParam();
    feed(form.reply);
    int fd = failure.open_descriptor();
    // Makes a setup problem, such as a missing device, visible as such instead of as a wrong
    // result of the call.
    ASSERT_GE(fd, 0);
    int closed = 0;
    EXPECT_EQ(fetch_file_to_descriptor_tracked(session, DATABASE_ID, "5", fd, &closed), 9);
    // A failed write must not leak the descriptor, nor leave it to the caller to close.
    EXPECT_EQ(closed, 1);
    // The result 9 does not tell a full disk from a reader that has gone; errnum does, so later
    // errors in the same call must not overwrite it.
    EXPECT_EQ(session->context->errnum, failure.error);
}

// Fits into one record at a chunk size of 65536 and needs ten at 1000, so both forms of the
// attachment arise from the same content.
const std::string MAIL(10000, 'e');

// Three descriptors times three forms give nine tests. In the last form the mail's record does not
// end the message, so the runtime still has a record to read after the write has failed.
INSTANTIATE_TEST_SUITE_P(
    Table, AttachmentWriteFailure,
    ::testing::Combine(::testing::Values(WriteFailureCase{"no_space", full_device, ENOSPC},
                                         WriteFailureCase{"not_writable", read_only_file, EBADF},
                                         WriteFailureCase{"reader_gone", pipe_without_reader, EPIPE}),
                       ::testing::Values(AttachmentForm{"one_record", attachment_reply(MAIL, 65536)},
                                         AttachmentForm{"chunks", attachment_reply(MAIL, 1000)},
                                         AttachmentForm{
                                             "another_attachment_after",
                                             attachment_reply(MAIL, 65536,
                                                              dime_record(DIME_END, DIME_MEDIA, "cid:id2",
                                                                          "text/plain", "more"))})),
    [](const auto &info) {
        // Joins both names, for instance "no_space_chunks", since the name must be unique across
        // all combinations.
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

// The input has the form namespace in quotes, colon, local part. Only an empty namespace followed
// by a positive number that fits an int counts; the rest becomes 9.
TEST(ResultFromFaultCode, ReadsOnlyTheResolvedUnprefixedNumber)
{
    EXPECT_EQ(result_from_fault_code("\"\":8"), 8);
    /* A fault is never a success: no code of 0 or below. */
    EXPECT_EQ(result_from_fault_code("\"\":-2"), 9);
    EXPECT_EQ(result_from_fault_code("\"\":0"), 9);
    EXPECT_EQ(result_from_fault_code("\"\":+0"), 9);
    EXPECT_EQ(result_from_fault_code("\"\":1"), 1);
    // Digits are read up to the first other character, so a suffix does not spoil the number.
    EXPECT_EQ(result_from_fault_code("\"\":35trailing"), 35);
    // A digit before the colon is not the empty quoted namespace, so the 8 behind it is not used.
    EXPECT_EQ(result_from_fault_code("8:8"), 9);
    EXPECT_EQ(result_from_fault_code("\"urn:x\":8"), 9);
    EXPECT_EQ(result_from_fault_code("SOAP-ENV:Server"), 9);
    EXPECT_EQ(result_from_fault_code("\"\":"), 9);
    // 2147483648 is 2^31, one more than the largest 32-bit int; it must not wrap round to a
    // negative or some other code.
    EXPECT_EQ(result_from_fault_code("\"\":2147483648"), 9);
    EXPECT_EQ(result_from_fault_code(nullptr), 9);
    // A missing fault is also a failure, just as a missing code is in the line above.
    EXPECT_EQ(result_from_fault(nullptr), 9);
}

// The name is compared without regard to case, and the release has to start with a number; what
// follows the number, such as ".1.0-13-amd64", is not examined.
TEST(SystemCheck, AcceptsLinuxAndSunOsWithANumberedRelease)
{
    EXPECT_TRUE(system_is_supported("Linux", "6.1.0-13-amd64"));
    EXPECT_TRUE(system_is_supported("LINUX", "5.10"));
    EXPECT_TRUE(system_is_supported("sunos", "5"));
    EXPECT_FALSE(system_is_supported("FreeBSD", "13.2"));
    // The digit in "rc1" does not help, because the number must stand at the very beginning.
    EXPECT_FALSE(system_is_supported("Linux", "rc1"));
    EXPECT_FALSE(system_is_supported("Linux", ""));
    /* Read with a range check: the largest number passes, one more is no number. */
    EXPECT_TRUE(system_is_supported("Linux", "4294967295.0"));
    // 4294967296 is 2^32 and would become 0 if it were cut to 32 bits.
    EXPECT_FALSE(system_is_supported("Linux", "4294967296.0"));
    // Too large even for 64 bits, so this covers overflow in the conversion itself and not just
    // the comparison with the 32-bit limit.
    EXPECT_FALSE(system_is_supported("Linux", "99999999999999999999999"));
}

} // namespace
