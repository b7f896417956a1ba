/* Date arguments of `delete date:`, read in a zone with daylight saving
 * (Europe/Berlin). Expected instants were worked out independently of the
 * code under test, as seconds since 1970 UTC. */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <ostream>
#include <string>

#include "client/commands/dates.h"
#include "protocol/qmsession.h"
#include "recording_time_span_call.h"

namespace {

class BerlinTime : public ::testing::Test {
  protected:
    void SetUp() override
    {
        const char *old = std::getenv("TZ");
        had_tz_ = old != nullptr;
        if (had_tz_)
            old_tz_ = old;
        setenv("TZ", "Europe/Berlin", 1);
        tzset();
    }
    void TearDown() override
    {
        if (had_tz_)
            setenv("TZ", old_tz_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

  private:
    bool had_tz_ = false;
    std::string old_tz_;
};

constexpr int64_t may_1_2010 = 1272664800; /* 2010-05-01 00:00 CEST */
constexpr int64_t may_2_2010 = 1272751200;
constexpr int64_t int32_highest = 2147483647LL;  /* 2038-01-19 04:14:07 CET */
constexpr int64_t uint32_highest = 4294967295LL; /* 2106-02-07 07:28:15 CET */

struct PointCase {
    const char *text;
    int kind; /* -1 failure, 0 date only, 1 date and time */
    int64_t value;
};

void PrintTo(const PointCase &c, std::ostream *os)
{
    *os << '"' << c.text << '"';
}

class TimePoint : public BerlinTime, public ::testing::WithParamInterface<PointCase> {};

TEST_P(TimePoint, ParsesKindAndInstant)
{
    const PointCase &c = GetParam();
    time_t value = 12345;
    EXPECT_EQ(parse_time_point(c.text, &value), c.kind) << c.text;
    if (c.kind >= 0)
        EXPECT_EQ(static_cast<int64_t>(value), c.value) << c.text;
    else
        EXPECT_EQ(value, 12345) << "a failed point must not store: " << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Points, TimePoint,
    ::testing::Values(
        PointCase{"2010-05-01", 0, may_1_2010}, PointCase{"2010-5-1", 0, may_1_2010},
        PointCase{"0002010-005-01", 0, may_1_2010}, PointCase{"2010-05-01T14:30:00", 1, 1272717000},
        PointCase{"2010-5-1T14:30:0", 1, 1272717000},
        /* The text is read whole: a date, or a date with T and a time, and nothing else. */
        PointCase{"2010-05-01xyz", -1, 0}, PointCase{"2010-05-01T14:30:00Z", -1, 0},
        PointCase{"2010-05-01T14:30:00 ", -1, 0}, PointCase{"2010-05-01 14:30:00", -1, 0},
        PointCase{"2010-05-01t14:30:00", -1, 0}, PointCase{"2010-05-01;T23:59:59", -1, 0},
        PointCase{"2010-05-01T", -1, 0}, PointCase{"2010-05-01/2010-05-02", -1, 0},
        PointCase{"  +2010-+05-01", -1, 0}, PointCase{" 2010-05-01", -1, 0}, PointCase{"2010-05-01\n", -1, 0},
        PointCase{"2010-05-01T+9:00:00", -1, 0}, PointCase{"2010-05-01T14:30:00T15:00:00", -1, 0},
        PointCase{"2010-05-01T23:59:60", 1, may_2_2010}, PointCase{"2010-05-01T14:30", -1, 0},
        PointCase{"2010-05-01Tnoon", -1, 0}, PointCase{"2010-05-01T-1:00:00", -1, 0},
        PointCase{"2010-05-01T-0:00:00", -1, 0}, PointCase{"2010-05-01T24:00:00", -1, 0},
        PointCase{"2010-05-01T10:60:00", -1, 0}, PointCase{"2010-05-01T10:00:61", -1, 0},
        PointCase{"2010-05", -1, 0}, PointCase{"2010 -05-01", -1, 0}, PointCase{"", -1, 0},
        PointCase{"2012-02-29", 0, 1330470000}, PointCase{"2000-02-29", 0, 951778800},
        PointCase{"2010-02-29", -1, 0}, PointCase{"1900-02-29", -1, 0}, PointCase{"1900-03-01", -1, 0},
        PointCase{"2010-04-31", -1, 0}, PointCase{"2010-13-01", -1, 0}, PointCase{"2010-00-10", -1, 0},
        PointCase{"2010-05-00", -1, 0}, PointCase{"2010-05--1", -1, 0},
        /* The daemon receives seconds from 1970 as an unsigned 32-bit number. */
        PointCase{"1969-07-20T22:17:40", -1, 0}, PointCase{"1970-01-01T00:59:59", -1, 0},
        PointCase{"1970-01-01T01:00:00", 1, 0}, PointCase{"1970-01-01", -1, 0},
        PointCase{"1901-12-13T21:45:52", -1, 0}, PointCase{"2038-01-19T04:14:08", 1, int32_highest + 1},
        PointCase{"2106-02-07T07:28:15", 1, uint32_highest}, PointCase{"2106-02-07T07:28:16", -1, 0},
        PointCase{"2106-02-07T07:27:60", 1, uint32_highest - 15}, PointCase{"9999-12-31", -1, 0},
        /* The clocks skip 02:00 to 02:59:59 on 2010-03-28: those times do not
         * exist, and the conversion would move them an hour on. */
        PointCase{"2010-03-28T01:59:59", 1, 1269737999}, PointCase{"2010-03-28T02:00:00", -1, 0},
        PointCase{"2010-03-28T02:30:00", -1, 0}, PointCase{"2010-03-28T02:59:59", -1, 0},
        PointCase{"2010-03-28T03:00:00", 1, 1269738000}, PointCase{"2010-03-28T01:59:60", 1, 1269738000},
        /* They pass 02:00 to 02:59:59 twice on 2010-10-31: the first pass
         * (summer time), whatever was converted before. */
        PointCase{"2010-10-31T02:30:00", 1, 1288485000}, PointCase{"2010-10-31T03:00:00", 1, 1288490400},
        /* A year that only wraps into range when cut to an int. */
        PointCase{"4294969306-05-01", -1, 0}));

struct SpanCase {
    const char *date_text;
    int result;
    int64_t start;
    int64_t end;
};

void PrintTo(const SpanCase &c, std::ostream *os)
{
    *os << '"' << c.date_text << '"';
}

class TimeSpan : public BerlinTime, public ::testing::WithParamInterface<SpanCase> {};

TEST_P(TimeSpan, GivesStartAndEnd)
{
    const SpanCase &c = GetParam();
    time_t start = 777, end = 888;
    EXPECT_EQ(parse_time_span(c.date_text, &start, &end), c.result) << c.date_text;
    if (c.result == 0) {
        EXPECT_EQ(static_cast<int64_t>(start), c.start) << c.date_text;
        EXPECT_EQ(static_cast<int64_t>(end), c.end) << c.date_text;
    } else {
        EXPECT_EQ(start, 777) << c.date_text;
        EXPECT_EQ(end, 888) << c.date_text;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Spans, TimeSpan,
    ::testing::Values(
        SpanCase{"2010-05-01", 0, may_1_2010, may_2_2010},
        SpanCase{"2010-05-01T14:30:00", 0, 1272717000, 1272717000}, SpanCase{"2010-05-01 14:30:00", -1, 0, 0},
        SpanCase{"2010-05-01t14:30:00", -1, 0, 0}, SpanCase{"2010-05-01xyz", -1, 0, 0},
        SpanCase{"2010-05-01;T23:59:59", -1, 0, 0},
        /* A day runs to the next local midnight: 23 hours when the clocks go
         * forward, 25 when they go back. */
        SpanCase{"2010-03-28", 0, 1269730800, 1269730800 + 82800},
        SpanCase{"2010-10-31", 0, 1288476000, 1288476000 + 90000},
        /* The next midnight carries into the next month and year. */
        SpanCase{"2010-12-31", 0, 1293750000, 1293836400}, SpanCase{"2012-02-29", 0, 1330470000, 1330556400},
        SpanCase{"2010-05-01/2010-05-03", 0, may_1_2010, 1272837600},
        SpanCase{"2010-05-01T08:00:00/2010-05-01T17:00:00", 0, 1272693600, 1272726000},
        /* A period must not end before it starts; it may be a single instant. */
        SpanCase{"2010-05-01/2010-04-01", -1, 0, 0},
        SpanCase{"2010-05-01T10:00:00/2010-05-01T09:59:59", -1, 0, 0},
        SpanCase{"2010-05-01T10:00:00/2010-05-01T10:00:00", 0, 1272700800, 1272700800},
        SpanCase{"2010-05-02/2010-05-01T23:59:59", -1, 0, 0},
        /* The hour passed twice is its first pass at both ends, however the
         * other end was converted. */
        SpanCase{"2010-10-31T01:30:00/2010-10-31T02:30:00", 0, 1288481400, 1288485000},
        SpanCase{"2010-10-31T02:30:00/2010-10-31T03:30:00", 0, 1288485000, 1288492200},
        SpanCase{"2010-11-01T00:00:00/2010-10-31T02:30:00", -1, 0, 0},
        SpanCase{"2010-03-28T01:00:00/2010-03-28T02:30:00", -1, 0, 0},
        SpanCase{"2010-05-01/2010-05-02/x", -1, 0, 0}, SpanCase{"2010-05-01xyz/2010-05-02", -1, 0, 0},
        SpanCase{"2010-05-01/2010-05-02xyz", -1, 0, 0}, SpanCase{"2010-05-01 /2010-05-02", -1, 0, 0},
        SpanCase{"/2010-05-02", -1, 0, 0},
        /* The T of the end point does not make the start a date and time. */
        SpanCase{"2010-05-01/2010-05-02T00:00:00", 0, may_1_2010, may_2_2010},
        /* A period is not widened at either end, even across a change of the clocks. */
        SpanCase{"2010-03-28/2010-03-29", 0, 1269730800, 1269730800 + 82800},
        SpanCase{"2010-05-01/garbage", -1, 0, 0}, SpanCase{"garbage/2010-05-01", -1, 0, 0},
        SpanCase{"2010-05-01/", -1, 0, 0}, SpanCase{"2010-05-01Tnoon", -1, 0, 0}, SpanCase{"", -1, 0, 0},
        SpanCase{"2038-01-19", 0, 2147468400, 2147554800}, SpanCase{"2106-02-06", 0, 4294854000, 4294940400},
        /* The whole day would end after the last instant the daemon can take. */
        SpanCase{"2106-02-07", -1, 0, 0}, SpanCase{"1970-01-02", 0, 82800, 82800 + 86400},
        SpanCase{"1970-01-01T01:00:00/2106-02-07T07:28:15", 0, 0, uint32_highest},
        SpanCase{"1969-12-31/2010-05-01", -1, 0, 0}, SpanCase{"1960-01-01/2010-05-02", -1, 0, 0},
        SpanCase{"2010-05-01/2106-02-07T07:28:16", -1, 0, 0}));

/* The ends of the range in the zone of the daemon's numbers, UTC. */
TEST(UtcTime, RangeStartsWithTheFirstSecondOf1970)
{
    const char *old = std::getenv("TZ");
    const std::string saved = old != nullptr ? old : "";
    setenv("TZ", "UTC", 1);
    tzset();
    const PointCase cases[] = {
        {"1969-12-31T23:59:59", -1, 0}, {"1970-01-01T00:00:00", 1, 0},
        {"1970-01-01", 0, 0},           {"2106-02-07T06:28:15", 1, uint32_highest},
        {"2106-02-07T06:28:16", -1, 0},
    };
    for (const PointCase &c : cases) {
        time_t value = 12345;
        EXPECT_EQ(parse_time_point(c.text, &value), c.kind) << c.text;
        EXPECT_EQ(static_cast<int64_t>(value), c.kind >= 0 ? c.value : 12345) << c.text;
    }
    time_t start = 1, end = 1;
    EXPECT_EQ(parse_time_span("1970-01-01", &start, &end), 0);
    EXPECT_EQ(static_cast<int64_t>(start), 0);
    EXPECT_EQ(static_cast<int64_t>(end), 86400);
    if (old != nullptr)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST_F(BerlinTime, SpanLeavesTheCallersTextAlone)
{
    char text[] = "2010-05-01/2010-05-02";
    time_t start = 0, end = 0;
    ASSERT_EQ(parse_time_span(text, &start, &end), 0);
    EXPECT_STREQ(text, "2010-05-01/2010-05-02");
}

TEST_F(BerlinTime, NullArgumentsFail)
{
    time_t start = 0, end = 0;
    EXPECT_EQ(parse_time_point(nullptr, &start), -1);
    EXPECT_EQ(parse_time_point("2010-05-01", nullptr), -1);
    EXPECT_EQ(parse_time_span(nullptr, &start, &end), -1);
    EXPECT_EQ(parse_time_span("2010-05-01", nullptr, &end), -1);
    EXPECT_EQ(parse_time_span("2010-05-01", &start, nullptr), -1);
}

struct WireCase {
    const char *date_text;
    int answer; /* what the session call returns */
    int result;
    int calls;
    uint32_t time_a;
    uint32_t time_b;
};

void PrintTo(const WireCase &c, std::ostream *os)
{
    *os << '"' << c.date_text << "\" answered " << c.answer;
}

class DeleteByTimeSpan : public BerlinTime, public ::testing::WithParamInterface<WireCase> {
  protected:
    void SetUp() override
    {
        BerlinTime::SetUp();
        recorded_time_span_call = RecordedTimeSpanCall{};
    }
};

TEST_P(DeleteByTimeSpan, SendsTheWireFormAndPassesTheResultOn)
{
    const WireCase &c = GetParam();
    recorded_time_span_call.answer = c.answer;
    QmSession session{};
    EXPECT_EQ(delete_by_time_span(&session, c.date_text), c.result) << c.date_text;
    EXPECT_EQ(recorded_time_span_call.calls, c.calls) << c.date_text;
    if (c.calls > 0) {
        EXPECT_EQ(recorded_time_span_call.time_a, c.time_a) << c.date_text;
        EXPECT_EQ(recorded_time_span_call.time_b, c.time_b) << c.date_text;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Wire, DeleteByTimeSpan,
    ::testing::Values(WireCase{"2010-05-01", 0, 0, 1, 1272664800u, 1272751200u},
                      /* Before 1970, after 2106 or reversed: never sent. */
                      WireCase{"1969-07-20T22:17:40", 0, QM_PARSE_TIME, 0, 0, 0},
                      WireCase{"1960-01-01/2010-05-02", 0, QM_PARSE_TIME, 0, 0, 0},
                      WireCase{"2010-05-02/2010-05-01", 0, QM_PARSE_TIME, 0, 0, 0},
                      WireCase{"2010-03-28T02:30:00", 0, QM_PARSE_TIME, 0, 0, 0},
                      WireCase{"1970-01-01T01:00:00/2106-02-07T07:28:15", 0, 0, 1, 0u, 0xffffffffu},
                      WireCase{"2038-01-19T04:14:08", 0, 0, 1, 0x80000000u, 0x80000000u},
                      WireCase{"2010-05-01", QM_DATABASE, QM_DATABASE, 1, 1272664800u, 1272751200u},
                      WireCase{"2010-05-01", 400, 400, 1, 1272664800u, 1272751200u},
                      WireCase{"2010-02-29", 0, QM_PARSE_TIME, 0, 0, 0},
                      WireCase{"2106-02-07", 0, QM_PARSE_TIME, 0, 0, 0},
                      WireCase{"2010-05-01 14:30:00", 0, QM_PARSE_TIME, 0, 0, 0},
                      WireCase{"2010-10-31", 0, 0, 1, 1288476000u, 1288566000u}));

} // namespace
