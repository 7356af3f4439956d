// SPDX-License-Identifier: MIT
// The JSON report: the format builder, and whole documents built from
// hand-made records, read back with cJSON and checked key by key.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <string>
#include <vector>

#include <cjson/cJSON.h>

#include "bare_stream.h"
#include "captured_output.h"
#include "ctrl_channel.h"
#include "ctrl_state.h"
#include "errors.h"
#include "json_numbers.h"
#include "json_report.h"
#include "protocol.h"
#include "report.h"
#include "stats.h"
#include "stream.h"
#include "test.h"

namespace {

using keys = std::vector<std::string>;

// Frees a whole cJSON tree through its root, so json_ptr may own roots only. Items reached with
// at() or cJSON_GetArrayItem are borrowed from that root and die with it.
struct json_deleter {
    void operator()(cJSON *j) const { cJSON_Delete(j); }
};
using json_ptr = std::unique_ptr<cJSON, json_deleter>;

// Prints without whitespace so that a tree can be compared with one literal. cJSON allocates the
// text, which is copied and then released with cJSON_free. A failed print gives an empty string,
// which matches none of the expected texts and so shows up as a mismatch, not a crash.
std::string printed(const cJSON *j)
{
    char *s = cJSON_PrintUnformatted(j);
    std::string out = s ? s : "";
    cJSON_free(s);
    return out;
}

// Walks the child list by hand, because lookup by name would hide both the order and any repeated
// key; the test with two "error" entries relies on seeing both. A null object gives an empty list,
// and array elements, which have no name, give empty strings.
keys keys_of(const cJSON *object)
{
    keys k;
    for (const cJSON *c = object ? object->child : nullptr; c; c = c->next)
        k.emplace_back(c->string ? c->string : "");
    return k;
}

// Returns the first match when a key is repeated, and null when the key or the object itself is
// missing. Calls can therefore be nested without checks, but reading a field such as valuedouble
// from the result needs the key to be there.
const cJSON *at(const cJSON *object, const char *key)
{
    return cJSON_GetObjectItemCaseSensitive(object, key);
}

// ---- Builder -------------------------------------------------------------

TEST(json_object_from_format, keys_in_order_with_each_conversion)
{
    // The arguments travel through varargs, where nothing converts them to the expected width. %d
    // takes a 64-bit integer, hence int64_t{5}, while %b takes a plain int and becomes true or
    // false. The wide gaps between pairs must not leak into the keys.
    json_ptr o(json_object_from_format("socket: %d  start: %f  host: %s  omitted: %b  sent: %b",
                                       int64_t{5}, 0.5, "10.0.0.1", 1, 0));
    ASSERT_TRUE(o);
    EXPECT_EQ(printed(o.get()),
              R"({"socket":5,"start":0.5,"host":"10.0.0.1","omitted":true,"sent":false})");
}

TEST(json_object_from_format, empty_format_and_bad_conversions)
{
    json_ptr empty(json_object_from_format(""));
    ASSERT_TRUE(empty);
    EXPECT_EQ(printed(empty.get()), "{}");
    // A bad conversion spoils the whole result: the valid pair "a" before it is not handed back as
    // a partial object. The next check ends the format right after the percent sign, where there
    // is no conversion letter to read.
    EXPECT_EQ(json_object_from_format("a: %d  b: %x", int64_t{1}, 2), nullptr);
    EXPECT_EQ(json_object_from_format("a: %"), nullptr);
}

TEST(json_object_from_format, integers_beyond_a_double_stay_exact)
{
    // 9007199254740993 is 2^53 + 1, the first positive integer a double cannot hold; through a
    // double it would print as 9007199254740992. The f column shows whole doubles written out as
    // digits, so 1e16 becomes 10000000000000000 instead of an exponent form. 2147483647 sits at
    // the edge of int, where both conversions must agree.
    const struct {
        int64_t d;
        double f;
        const char *text;
    } cases[] = {
        {9007199254740993, 8e18, R"({"d":9007199254740993,"f":8000000000000000000})"},
        {INT64_MAX, 1e16, R"({"d":9223372036854775807,"f":10000000000000000})"},
        {-5000000000, 0.25, R"({"d":-5000000000,"f":0.25})"},
        {2147483647, 2147483647.0, R"({"d":2147483647,"f":2147483647})"},
    };
    for (const auto &c : cases) {
        json_ptr o(json_object_from_format("d: %d f: %f", c.d, c.f));
        ASSERT_TRUE(o);
        EXPECT_EQ(printed(o.get()), c.text);
    }
}

// ---- Exact integers ----------------------------------------------------------

json_ptr parse_exact(const std::string &text, size_t budget = 256u << 20)
{
    // Hands over an explicit length, so the terminator is not part of the input. The default
    // budget is 256u << 20, or 268435456 bytes, far more than these small texts need. A refused
    // document comes back as an empty json_ptr.
    return json_ptr(json_parse_exact(text.data(), text.size(), budget));
}

// A parsed document prints as it was sent, however deep its integers sit
// and whatever strings come before them; doubles print as cJSON prints them.
TEST(json_exact, parsed_documents_print_as_sent)
{
    // A null second field means the output must equal the input. The strings full of digits,
    // escaped quotes and escaped backslashes check that numbers are told apart from string
    // contents: in "1234567890123456\\" the backslash is itself escaped, so the string ends there
    // and 1234567890123457 is a real number. In the last row only the plain integer keeps its
    // digits; literals with a fraction or exponent are printed as doubles with 15 significant
    // digits.
    const struct {
        const char *text;
        const char *printed;
    } cases[] = {
        {R"({"n":9007199254740993})", nullptr},
        {R"({"n":18446744073709551615})", nullptr},
        {R"({"n":-9223372036854775808})", nullptr},
        {R"({"n":[0.5,-1.25,3000000000,123456789012345,1e+300]})", nullptr},
        {R"({"a":{"s":"\"9007199254740993","b":[[18446744073709551615],{"c":-9223372036854775808}]},"d":1})",
         nullptr},
        {R"(["1234567890123456\\",1234567890123457,"\\\"",-1234567890123458])", nullptr},
        {R"([1e16, 10000000000000000, 1.0e16, 9007199254740993.0])",
         "[1e+16,10000000000000000,1e+16,9.00719925474099e+15]"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        json_ptr doc = parse_exact(c.text);
        ASSERT_TRUE(doc);
        EXPECT_EQ(printed(doc.get()), c.printed ? c.printed : c.text);
    }
}

TEST(json_exact, parsed_numbers_read_exactly)
{
    // Each row gives the literal, whether it reads as uint64_t and as int64_t with the value
    // expected, and its double. 18446744073709551615 fits only unsigned and -9223372036854775808
    // only signed. One less than that fits neither, yet is still a number whose double rounds to
    // -2^63. Fractions are cut towards zero, so 12.75 reads as 12, and -0.5 reads as signed 0 but
    // is refused as unsigned.
    const struct {
        const char *text;
        bool u_ok;
        uint64_t u;
        bool s_ok;
        int64_t s;
        double d;
    } cases[] = {
        {"9007199254740993", true, 9007199254740993u, true, 9007199254740993, 9007199254740992.0},
        {"18446744073709551615", true, UINT64_MAX, false, 0, 18446744073709551615.0},
        {"-9223372036854775808", false, 0, true, INT64_MIN, -9223372036854775808.0},
        {"-9223372036854775809", false, 0, false, 0, -9223372036854775808.0},
        {"1e16", true, 10000000000000000u, true, 10000000000000000, 1e16},
        {"12.75", true, 12, true, 12, 12.75},
        {"-0.5", false, 0, true, 0, -0.5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // Puts the number inside an array behind a string that looks like a number, so a reader
        // that matched numbers to the wrong place in the text would be caught.
        json_ptr doc = parse_exact(std::string(R"({"s":"-1","x":[)") + c.text + "]}");
        ASSERT_TRUE(doc);
        const cJSON *n = cJSON_GetArrayItem(at(doc.get(), "x"), 0);
        EXPECT_TRUE(json_is_number(n));
        EXPECT_DOUBLE_EQ(json_number_value(n), c.d);
        uint64_t u = 0;
        int64_t v = 0;
        EXPECT_EQ(json_get_uint64(n, &u), c.u_ok);
        EXPECT_EQ(json_get_int64(n, &v), c.s_ok);
        // The output value is compared only after a successful read; what a refused read leaves in
        // it is not part of the check.
        if (c.u_ok) {
            EXPECT_EQ(u, c.u);
        }
        if (c.s_ok) {
            EXPECT_EQ(v, c.s);
        }
    }
    // Seventeen digits in quotes stay a string. Neither it nor a boolean counts as a number, and
    // the double read falls back to 0.0 for both.
    json_ptr doc = parse_exact(R"(["12345678901234567",true])");
    for (const cJSON *item : {cJSON_GetArrayItem(doc.get(), 0), cJSON_GetArrayItem(doc.get(), 1)}) {
        uint64_t u = 0;
        EXPECT_FALSE(json_is_number(item));
        EXPECT_FALSE(json_get_uint64(item, &u));
        EXPECT_EQ(json_number_value(item), 0.0);
    }
}

// What is built reads back exactly, before and after a trip through text.
TEST(json_exact, built_integers_round_trip)
{
    // Steps across the ends of int, because cJSON's own valueint is an int, then past 2^53, where
    // doubles lose integers, and out to both ends of int64_t.
    const int64_t signed_values[] = {INT64_MIN, int64_t{INT_MIN} - 1, INT_MIN, -1, 0,
                                     INT_MAX, int64_t{INT_MAX} + 1, 9007199254740993, INT64_MAX};
    for (int64_t v : signed_values) {
        SCOPED_TRACE(v);
        json_ptr doc(cJSON_CreateArray());
        // The array takes ownership of the new item, so freeing doc frees it too.
        cJSON_AddItemToArray(doc.get(), json_create_int64(v));
        EXPECT_EQ(printed(doc.get()), "[" + std::to_string(v) + "]");
        json_ptr back = parse_exact(printed(doc.get()));
        // The same getter must read both the item as it was built and the item parsed back from
        // its text, so a difference between the two forms cannot go unnoticed.
        for (const cJSON *parent : {doc.get(), back.get()}) {
            int64_t got = 0;
            EXPECT_TRUE(json_get_int64(cJSON_GetArrayItem(parent, 0), &got));
            EXPECT_EQ(got, v);
        }
    }
    // UINT64_MAX - 1 and UINT64_MAX both round to 2^64 as doubles, so they can be told apart only
    // if the value does not pass through one.
    const uint64_t unsigned_values[] = {0, INT_MAX, uint64_t{INT_MAX} + 1, 9007199254740993u,
                                        UINT64_MAX - 1, UINT64_MAX};
    for (uint64_t v : unsigned_values) {
        SCOPED_TRACE(v);
        json_ptr doc(cJSON_CreateObject());
        ASSERT_TRUE(json_add_uint64(doc.get(), "n", v));
        EXPECT_EQ(printed(doc.get()), "{\"n\":" + std::to_string(v) + "}");
        json_ptr back = parse_exact(printed(doc.get()));
        for (const cJSON *parent : {doc.get(), back.get()}) {
            uint64_t got = 0;
            EXPECT_TRUE(json_get_uint64(at(parent, "n"), &got));
            EXPECT_EQ(got, v);
        }
    }
    // Whole doubles such as 8e18 and -3e9 are printed as digits, while 2e19, which lies above the
    // uint64_t limit of about 1.8e19, keeps its exponent. The value read back must still be the
    // double that went in.
    const struct {
        double v;
        const char *text;
    } doubles[] = {{0.25, "[0.25]"}, {-1.5e300, "[-1.5e+300]"}, {8e18, "[8000000000000000000]"},
                   {-3e9, "[-3000000000]"}, {2e19, "[2e+19]"}};
    for (const auto &c : doubles) {
        SCOPED_TRACE(c.text);
        json_ptr doc(cJSON_CreateArray());
        cJSON_AddItemToArray(doc.get(), json_create_double(c.v));
        EXPECT_EQ(printed(doc.get()), c.text);
        EXPECT_DOUBLE_EQ(json_number_value(cJSON_GetArrayItem(doc.get(), 0)), c.v);
    }
}

// The text an exact integer keeps is part of the tree the budget bounds.
TEST(json_exact, exact_text_counts_against_the_budget)
{
    // Tries budgets upwards from zero and returns the first one that lets the text parse. Zero
    // also stands for "not found below 8192", which is why the caller asserts that the plain
    // result is greater than zero before comparing.
    auto least_budget = [](const std::string &text) {
        for (size_t budget = 0; budget < 8192; ++budget)
            if (parse_exact(text, budget))
                return budget;
        return size_t{0};
    };
    // The two numbers have 15 and 16 digits. A double prints 15 digits faithfully, so the first
    // needs no text of its own; the second does, and must cost more.
    const size_t plain = least_budget("[100000000000000]");
    const size_t exact = least_budget("[1000000000000000]");
    ASSERT_GT(plain, 0u);
    EXPECT_GT(exact, plain);
    // One byte below the least budget has to fail, which shows that the budget is a hard limit.
    EXPECT_FALSE(parse_exact("[1000000000000000]", exact - 1));
}

// ---- Documents -------------------------------------------------------------

// A defaulted record writing into a temporary file, with hand-made streams
// whose data phase started at second 1000.
class json_doc : public ::testing::Test {
protected:
    // Sets the defaults first and then overrides what the tests depend on: a client with JSON
    // output and a fixed host, port and cookie. The control socket starts at -1 because no
    // connection exists, and output goes to a temporary file so that it can be read back. The
    // cookie takes 37 bytes with its terminator.
    json_doc()
    {
        t = test_create();
        test_set_defaults(t);
        t->role = 'c';
        t->json_output = 1;
        t->server_host = "example.net";
        t->server_port = 5201;
        t->control_socket = -1;
        t->output = tmpfile();
        strcpy(t->cookie, "cookiecookiecookiecookiecookiecookie");
    }
    ~json_doc() override
    {
        FILE *out = t->output;
        // Detaches the temporary file before the record is destroyed. The file belongs to the
        // fixture, which closes it last through the saved pointer.
        t->output = stdout;
        test_destroy(t);
        fclose(out);
    }

    // Gives a stream fixed addresses and announces it through on_new_stream, as a live connection
    // would. The fd is just a label that appears as "socket" in the output. When JSON is on, the
    // tests call json_report_begin first, because the announcement adds an entry to the tree's
    // "connected" list.
    stream *add_stream(int fd)
    {
        stream *sp = append_bare_stream(t, fd);
        // With the data phase starting at second 1000, this makes the end figures span 2 seconds.
        sp->result->end_time = {1002, 0};
        auto &a = reinterpret_cast<sockaddr_in &>(sp->local_addr);
        a.sin_family = AF_INET;
        a.sin_port = htons(40000);
        a.sin_addr.s_addr = htonl(0x0a000001);
        auto &b = reinterpret_cast<sockaddr_in6 &>(sp->remote_addr);
        b.sin6_family = AF_INET6;
        b.sin6_port = htons(5201);
        // An IPv4 address in IPv6 form: the report is expected to show it as plain 10.0.0.2. The
        // local side is true IPv4, so both families are covered.
        inet_pton(AF_INET6, "::ffff:10.0.0.2", &b.sin6_addr);
        ++t->num_streams;
        t->on_new_stream(sp);
        return sp;
    }

    // Turns offsets into times after second 1000. The casts drop fractions, so callers pass whole
    // seconds; otherwise the times and the duration would disagree. Packet, loss and jitter
    // figures are fixed at 10, 1 and 2 ms, so sums over streams are easy to predict.
    void add_interval(stream *sp, double from, double to, uint64_t bytes, int omitted = 0)
    {
        interval_results ir{};
        ir.bytes = bytes;
        ir.start = {1000 + static_cast<long>(from), 0};
        ir.end = {1000 + static_cast<long>(to), 0};
        ir.duration = static_cast<float>(to - from);
        ir.omitted = omitted;
        ir.interval_packet_count = 10;
        ir.interval_lost = 1;
        ir.jitter = 0.002;
        append_interval_results(sp, &ir);
    }

    // Goes through the callback stored in the record, so the same helper serves the JSON tests and
    // the one with text output. The state picks the kind of report: CTRL_TEST_RUNNING for an
    // interval, CTRL_SHOW_RESULTS or CTRL_TEST_FINISHED for the summary.
    void report(int8_t state)
    {
        t->state = state;
        t->reporter_callback(t);
    }

    // Builds a two-interval test on the given streams and prints it.
    json_ptr run(int streams)
    {
        // The count is cleared because add_stream raises it by one per stream; leaving the default
        // of 1 would make "num_streams" one too high in the start section.
        t->num_streams = 0;
        EXPECT_EQ(json_report_begin(t), 0);
        // The tree exists only after json_report_begin, so the version can be added no earlier. It
        // lands second in "start", since "connected" is already there waiting for the streams.
        cJSON_AddStringToObject(t->json_start, "version", "tarvo 3.1");
        t->on_connect(t);
        std::vector<stream *> list;
        for (int i = 0; i < streams; ++i)
            list.push_back(add_stream(4 + i));
        t->on_test_start(t);
        // The first interval is an omitted one. Its 1000 bytes come back below as
        // bytes_sent_omitted, so the totals can be checked with that part taken off.
        for (stream *sp : list)
            add_interval(sp, 0, 1, 1000, 1);
        // The record's flag covers the test as a whole, apart from the flag kept in each stream's
        // interval, so it is raised just for this report and lowered before the second.
        t->omitting = 1;
        report(CTRL_TEST_RUNNING);
        t->omitting = 0;
        for (stream *sp : list) {
            add_interval(sp, 1, 2, 3000);
            // Totals for the full run, not for this interval. The end section should show 4000 -
            // 1000 = 3000 sent bytes, which over 2 seconds is 12000 bits per second.
            sp->result->bytes_sent = 4000;
            sp->result->bytes_sent_omitted = 1000;
            sp->result->bytes_received = 2500;
            sp->packet_count = 12;
            sp->lost_count = 3;
            sp->out_of_order_count = 1;
            sp->jitter = 0.004;
        }
        report(CTRL_SHOW_RESULTS);
        EXPECT_EQ(json_report_finish(t), 0);
        // Finishing gives up the tree and leaves its text in json_text. Tests that want to look at
        // json_start or json_end directly must do so before this point.
        EXPECT_EQ(t->json_top, nullptr);
        const std::string text = output();
        EXPECT_EQ(text, *t->json_text + "\n");
        // Parses the printed text afresh, so the callers check what a reader of the output would
        // get and not the tree in memory.
        return json_ptr(cJSON_Parse(text.c_str()));
    }

    std::string output() { return captured_output(t->output); }

    test *t;
};

// The order matters, since these lists are compared with keys_of(). The three extra fields between
// the rate and "omitted" are expected only from a TCP sender that has retransmit figures.
const keys interval_tcp_retrans = {"socket", "start", "end", "seconds", "bytes", "bits_per_second",
                                   "retransmits", "snd_cwnd", "rtt", "omitted"};
const keys interval_tcp = {"socket", "start", "end", "seconds", "bytes", "bits_per_second", "omitted"};
// A UDP sender knows how many packets it sent but not how many arrived, so jitter and loss appear
// only in the receiver's list below.
const keys interval_udp_sender = {"socket", "start", "end", "seconds", "bytes", "bits_per_second",
                                  "packets", "omitted"};
const keys interval_udp_receiver = {"socket", "start", "end", "seconds", "bytes", "bits_per_second",
                                    "jitter_ms", "lost_packets", "packets", "lost_percent", "omitted"};
const keys end_udp = {"socket", "start", "end", "seconds", "bytes", "bits_per_second", "jitter_ms",
                      "lost_packets", "packets", "lost_percent", "out_of_order"};
const keys plain_end = {"socket", "start", "end", "seconds", "bytes", "bits_per_second"};
const keys plain_sum = {"start", "end", "seconds", "bytes", "bits_per_second"};

// One combination of protocol, direction and stream count together with the key lists it must
// produce. The first fields are copied into the record before run(); the lists are compared with
// the parsed document.
struct doc_case {
    const char *name;
    int protocol;
    int sender;
    int retransmits;
    int streams;
    // Expected in the first stream entry of both intervals, the omitted one included.
    keys interval_stream;
    keys interval_sum;
    keys end_stream;    // keys of end.streams[0]
    keys end;           // keys of end
};

// Shown by name: the default printer dumps the record's bytes.
void PrintTo(const doc_case &c, std::ostream *os)
{
    *os << c.name;
}

// Joins the record fixture with the parameter, so each case starts from a new record and a new
// output file.
class json_doc_cases : public json_doc, public ::testing::WithParamInterface<doc_case> {};

TEST_P(json_doc_cases, tree_has_every_key_in_order)
{
    const doc_case &c = GetParam();
    // The settings must be in place before run(), which builds the start section at once; the
    // protocol decides, for example, whether "tcp_mss_default" appears.
    select_protocol(t, c.protocol);
    t->sender = c.sender;
    t->sender_has_retransmits = c.retransmits;
    t->title = "lab";
    json_ptr doc = run(c.streams);
    ASSERT_TRUE(doc);

    EXPECT_EQ(keys_of(doc.get()), (keys{"start", "intervals", "end", "title"}));
    const cJSON *start = at(doc.get(), "start");
    keys start_keys = {"connected", "version", "timestamp", "connecting_to", "cookie"};
    // The segment size belongs to TCP alone and sits between the cookie and "test_start", so it is
    // inserted here to keep the expected order.
    if (c.protocol == PROTO_TCP)
        start_keys.push_back("tcp_mss_default");
    start_keys.push_back("test_start");
    EXPECT_EQ(keys_of(start), start_keys);
    EXPECT_EQ(keys_of(at(start, "timestamp")), (keys{"time", "timesecs"}));
    EXPECT_EQ(printed(at(start, "connecting_to")), R"({"host":"example.net","port":5201})");
    // The first stream was made with fd 4, hence "socket":4. The remote host is listed without its
    // ::ffff: prefix.
    EXPECT_EQ(printed(cJSON_GetArrayItem(at(start, "connected"), 0)),
              R"({"socket":4,"local_host":"10.0.0.1","local_port":40000,"remote_host":"10.0.0.2","remote_port":5201})");
    EXPECT_EQ(cJSON_GetArraySize(at(start, "connected")), c.streams);
    const cJSON *ts = at(start, "test_start");
    EXPECT_EQ(keys_of(ts), (keys{"protocol", "num_streams", "blksize", "omit", "duration", "bytes",
                                 "blocks", "reverse"}));
    // "reverse" is a 0 or 1 number, unlike "omitted", which is a real boolean. Readers of the
    // document depend on that difference.
    EXPECT_TRUE(cJSON_IsNumber(at(ts, "reverse")));

    const cJSON *intervals = at(doc.get(), "intervals");
    ASSERT_EQ(cJSON_GetArraySize(intervals), 2);
    for (int i = 0; i < 2; ++i) {
        const cJSON *iv = cJSON_GetArrayItem(intervals, i);
        EXPECT_EQ(keys_of(iv), (keys{"streams", "sum"}));
        EXPECT_EQ(cJSON_GetArraySize(at(iv, "streams")), c.streams);
        const cJSON *one = cJSON_GetArrayItem(at(iv, "streams"), 0);
        EXPECT_EQ(keys_of(one), c.interval_stream);
        EXPECT_EQ(keys_of(at(iv, "sum")), c.interval_sum);
        EXPECT_TRUE(cJSON_IsBool(at(one, "omitted")));
        // run() marks the first interval as omitted and the second as counted, so the flag must be
        // true exactly at index 0.
        EXPECT_EQ(cJSON_IsTrue(at(one, "omitted")), i == 0);
        EXPECT_TRUE(cJSON_IsBool(at(at(iv, "sum"), "omitted")));
    }
    const cJSON *second = cJSON_GetArrayItem(at(cJSON_GetArrayItem(intervals, 1), "streams"), 0);
    // Times are relative to the start of the data phase: 1001 - 1000 = 1.0. The rate is 3000 bytes
    // * 8 over 1 second = 24000.
    EXPECT_DOUBLE_EQ(at(second, "start")->valuedouble, 1.0);
    EXPECT_DOUBLE_EQ(at(second, "bits_per_second")->valuedouble, 24000.0);

    const cJSON *end = at(doc.get(), "end");
    EXPECT_EQ(keys_of(end), c.end);
    EXPECT_EQ(cJSON_GetArraySize(at(end, "streams")), c.streams);
    EXPECT_EQ(keys_of(cJSON_GetArrayItem(at(end, "streams"), 0)), c.end_stream);
    EXPECT_EQ(keys_of(at(end, "cpu_utilization_percent")),
              (keys{"host_total", "host_user", "host_system", "remote_total", "remote_user",
                    "remote_system"}));
}

const keys sender_retrans = {"socket", "start", "end", "seconds", "bytes", "bits_per_second",
                             "retransmits", "max_snd_cwnd", "max_rtt", "min_rtt", "mean_rtt"};

// TCP cases expect a sender and a receiver entry per stream and two sums; UDP cases expect a
// single "udp" entry and one sum. Both protocols are run as sender and as receiver, the receivers
// with two streams. The case name becomes part of the test name, so it must be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    cases, json_doc_cases,
    ::testing::Values(
        doc_case{"tcp_sender_retransmits", PROTO_TCP, 1, 1, 1, interval_tcp_retrans,
                 {"start", "end", "seconds", "bytes", "bits_per_second", "retransmits", "omitted"},
                 {"sender", "receiver"}, {"streams", "sum_sent", "sum_received", "cpu_utilization_percent"}},
        doc_case{"tcp_receiver_two_streams", PROTO_TCP, 0, 0, 2, interval_tcp,
                 {"start", "end", "seconds", "bytes", "bits_per_second", "omitted"},
                 {"sender", "receiver"}, {"streams", "sum_sent", "sum_received", "cpu_utilization_percent"}},
        doc_case{"udp_sender", PROTO_UDP, 1, 0, 1, interval_udp_sender,
                 {"start", "end", "seconds", "bytes", "bits_per_second", "packets", "omitted"},
                 {"udp"}, {"streams", "sum", "cpu_utilization_percent"}},
        doc_case{"udp_receiver_two_streams", PROTO_UDP, 0, 0, 2, interval_udp_receiver,
                 {"start", "end", "seconds", "bytes", "bits_per_second", "jitter_ms", "lost_packets",
                  "packets", "lost_percent", "omitted"},
                 {"udp"}, {"streams", "sum", "cpu_utilization_percent"}}),
    [](const testing::TestParamInfo<doc_case> &info) { return std::string(info.param.name); });

TEST_F(json_doc, udp_end_figures_less_their_omitted_copies)
{
    select_protocol(t, PROTO_UDP);
    t->sender = 1;
    json_ptr doc = run(2);
    ASSERT_TRUE(doc);
    const cJSON *end = at(doc.get(), "end");
    // The second stream has fd 5. Its bytes are 4000 - 1000 = 3000, the rate is 3000 * 8 / 2 =
    // 12000, jitter 0.004 s turns into 4 ms, and 3 lost of 12 packets is 25 percent.
    EXPECT_EQ(printed(at(cJSON_GetArrayItem(at(end, "streams"), 1), "udp")),
              R"({"socket":5,"start":0,"end":2,"seconds":2,"bytes":3000,"bits_per_second":12000,)"
              R"("jitter_ms":4,"lost_packets":3,"packets":12,"lost_percent":25,"out_of_order":1})");
    // Bytes, lost packets and packets are added up over both streams, but jitter stays at 4 ms
    // where adding would give 8. The loss share is worked out from the totals, 6 of 24.
    EXPECT_EQ(printed(at(end, "sum")),
              R"({"start":0,"end":2,"seconds":2,"bytes":6000,"bits_per_second":24000,)"
              R"("jitter_ms":4,"lost_packets":6,"packets":24,"lost_percent":25})");
    const cJSON *sum = at(cJSON_GetArrayItem(at(doc.get(), "intervals"), 1), "sum");
    // Interval sums use the interval's own counts: two streams with 10 packets each.
    EXPECT_EQ(at(sum, "packets")->valueint, 20);
}

// Skips run() and looks at the tree itself, before finishing discards it. One interval of 4000
// bytes over 2 seconds gives 16000 bits per second.
TEST_F(json_doc, tcp_sender_end_with_rtt_figures)
{
    t->sender = 1;
    t->sender_has_retransmits = 1;
    EXPECT_EQ(json_report_begin(t), 0);
    stream *sp = add_stream(4);
    add_interval(sp, 0, 2, 4000);
    sp->result->bytes_sent = 4000;
    sp->result->retrans = 2;
    sp->result->max_snd_cwnd = 64000;
    sp->result->max_rtt = 900;
    sp->result->min_rtt = 100;
    // The mean is the sum divided by the count in whole numbers: 1000 / 3 = 333.
    sp->result->sum_rtt = 1000;
    sp->result->rtt_count = 3;
    report(CTRL_TEST_FINISHED);
    const cJSON *end = t->json_end;
    EXPECT_EQ(printed(at(cJSON_GetArrayItem(at(end, "streams"), 0), "sender")),
              R"({"socket":4,"start":0,"end":2,"seconds":2,"bytes":4000,"bits_per_second":16000,)"
              R"("retransmits":2,"max_snd_cwnd":64000,"max_rtt":900,"min_rtt":100,"mean_rtt":333})");
    EXPECT_EQ(printed(at(end, "sum_sent")),
              R"({"start":0,"end":2,"seconds":2,"bytes":4000,"bits_per_second":16000,"retransmits":2})");
    // A second summary (an interrupt after the results) replaces the first.
    report(CTRL_SHOW_RESULTS);
    // Read from the record again, because the pointer taken above belongs to the summary that has
    // just been replaced. A summary that was appended instead would show its keys twice.
    EXPECT_EQ(keys_of(t->json_end),
              (keys{"streams", "sum_sent", "sum_received", "cpu_utilization_percent"}));
}

TEST_F(json_doc, sixty_four_bit_limits_print_exactly)
{
    // As a double this would round up to 2^64 and print a different number. The other figures in
    // the expected text are the defaults for TCP with one stream.
    t->settings->bytes = UINT64_MAX;
    EXPECT_EQ(json_report_begin(t), 0);
    t->on_test_start(t);
    EXPECT_EQ(printed(at(t->json_start, "test_start")),
              R"({"protocol":"TCP","num_streams":1,"blksize":131072,"omit":0,"duration":10,)"
              R"("bytes":18446744073709551615,"blocks":0,"reverse":0})");
}

TEST_F(json_doc, errors_title_and_the_servers_document)
{
    EXPECT_EQ(json_report_begin(t), 0);
    // With JSON on, errors are collected for the document. Two of them give two "error" keys,
    // which keys_of() counts and at() resolves to the first.
    report_error(t, "%s", "first");
    report_error(t, "%s", "second");
    t->title = "lab";
    const char server[] = R"({"start":{"test_start":{"bytes":9007199254740993}},"end":{"x":1.5}})";
    // The size of the array includes the terminator, which is not JSON, so it is left out of the
    // length.
    t->server_output_json = json_parse_exact(server, sizeof server - 1);
    ASSERT_TRUE(t->server_output_json);
    t->server_output_text = "line\n";
    EXPECT_EQ(json_report_finish(t), 0);
    // Finishing takes the server's tree over into the report and clears the pointer, so the record
    // cannot free it a second time.
    EXPECT_EQ(t->server_output_json, nullptr);
    const std::string text = output();
    // Checked in the raw text, because the plain cJSON_Parse below would round the number to a
    // double. The tab after the colon comes from cJSON's formatted printing.
    EXPECT_NE(text.find("\"bytes\":\t9007199254740993"), std::string::npos) << text;
    json_ptr doc(cJSON_Parse(text.c_str()));
    ASSERT_TRUE(doc);
    EXPECT_EQ(keys_of(doc.get()), (keys{"start", "intervals", "end", "error", "error", "title",
                                        "server_output_json", "server_output_text"}));
    EXPECT_STREQ(at(doc.get(), "error")->valuestring, "first");
    EXPECT_DOUBLE_EQ(at(at(at(doc.get(), "server_output_json"), "end"), "x")->valuedouble, 1.5);
    EXPECT_STREQ(at(doc.get(), "server_output_text")->valuestring, "line\n");
}

TEST_F(json_doc, server_start_names_the_peer_without_the_mapped_prefix)
{
    t->role = 's';
    // A loopback TCP connection stands in for the control connection.
    const int l = socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 sin{};
    sin.sin6_family = AF_INET6;
    sin.sin6_addr = in6addr_any;
    socklen_t len = sizeof sin;
    ASSERT_EQ(bind(l, reinterpret_cast<sockaddr *>(&sin), sizeof sin), 0);
    ASSERT_EQ(listen(l, 1), 0);
    // The bind used port 0, so the kernel chose a free port, and this call finds out which. That
    // port is already in network order and is copied into the client's address unchanged.
    getsockname(l, reinterpret_cast<sockaddr *>(&sin), &len);
    const int c = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = sin.sin6_port;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The listen backlog lets the connection complete before accept is called, so one thread can
    // play both ends without blocking.
    ASSERT_EQ(connect(c, reinterpret_cast<sockaddr *>(&to), sizeof to), 0);
    t->control_socket = accept(l, nullptr, nullptr);

    EXPECT_EQ(json_report_begin(t), 0);
    t->on_connect(t);
    const cJSON *acc = at(t->json_start, "accepted_connection");
    EXPECT_STREQ(at(acc, "host")->valuestring, "127.0.0.1");
    EXPECT_TRUE(cJSON_IsNumber(at(acc, "port")));
    EXPECT_TRUE(cJSON_IsNumber(at(t->json_start, "tcp_mss_default")));
    close(t->control_socket);
    // The test closes the socket itself, so the record must not keep the old number into teardown.
    t->control_socket = -1;
    close(c);
    close(l);
}

TEST_F(json_doc, diskfile_entry_between_sender_and_receiver)
{
    t->sender = 1;
    t->diskfile_name = "payload.bin";
    EXPECT_EQ(json_report_begin(t), 0);
    stream *sp = add_stream(4);
    add_interval(sp, 0, 2, 1000);
    FILE *file = tmpfile();
    ASSERT_TRUE(file);
    fwrite(std::string(4000, 'x').data(), 1, 4000, file);
    fflush(file);
    // The duplicate keeps the file open after fclose, and the temporary file has no name left to
    // open it by. The report compares its size of 4000 bytes with the 1000 sent, which gives 25
    // percent.
    sp->diskfile_fd = dup(fileno(file));
    fclose(file);
    sp->result->bytes_sent = 1000;
    report(CTRL_SHOW_RESULTS);
    const cJSON *one = cJSON_GetArrayItem(at(t->json_end, "streams"), 0);
    EXPECT_EQ(keys_of(one), (keys{"sender", "diskfile", "receiver"}));
    EXPECT_EQ(printed(at(one, "diskfile")),
              R"({"sent":1000,"size":4000,"percent":25,"filename":"payload.bin"})");
    close(sp->diskfile_fd);
    // Closed here by the test, so it is marked as gone before the stream is torn down.
    sp->diskfile_fd = -1;
}

TEST_F(json_doc, text_client_prints_the_servers_document_exactly)
{
    // With JSON off there is no tree and json_report_begin is not called. The summary is plain
    // text, followed by the server's document under its own heading.
    t->json_output = 0;
    t->get_server_output = 1;
    select_protocol(t, PROTO_UDP);
    t->sender = 1;
    stream *sp = add_stream(4);
    add_interval(sp, 0, 2, 1000);
    const char server[] = R"({"end":{"sum":{"bytes":9007199254740993,"jitter_ms":0.5}}})";
    t->server_output_json = json_parse_exact(server, sizeof server - 1);
    ASSERT_TRUE(t->server_output_json);
    report(CTRL_SHOW_RESULTS);
    const std::string text = output();
    EXPECT_NE(text.find("\nServer JSON output:\n{"), std::string::npos) << text;
    // The comma in the search text pins the end of the number, so extra digits or a fraction would
    // not match.
    EXPECT_NE(text.find("\"bytes\":\t9007199254740993,"), std::string::npos) << text;
    EXPECT_NE(text.find("\"jitter_ms\":\t0.5"), std::string::npos) << text;
}

// A peer's results whose numbers a double cannot hold are still numbers.
TEST_F(json_doc, results_with_integers_beyond_a_double_are_read)
{
    // A socket pair plays the control connection. The message is small enough to sit in the socket
    // buffer, so it can be written in full before the same thread reads it.
    int fd[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0);
    const std::string doc = R"({"cpu_util_total":12345678901234567,"cpu_util_user":1,)"
                            R"("cpu_util_system":0,"sender_has_retransmits":18446744073709551615,)"
                            R"("streams":[]})";
    // A message is a 4-byte length in network order followed by that many bytes of JSON.
    const uint32_t length = htonl(static_cast<uint32_t>(doc.size()));
    ASSERT_EQ(write(fd[1], &length, 4), 4);
    ASSERT_EQ(write(fd[1], doc.data(), doc.size()), static_cast<ssize_t>(doc.size()));
    t->control_socket = fd[0];
    t->sender = 0;
    EXPECT_EQ(receive_results(t), 0);
    EXPECT_DOUBLE_EQ(t->remote_cpu_util[CPU_UTIL_TOTAL], 12345678901234567.0);
    EXPECT_EQ(t->sender_has_retransmits, 0);  // beyond int64: not a count
    // Cleared before the test closes both ends, so that the record holds no closed descriptor at
    // teardown.
    t->control_socket = -1;
    close(fd[0]);
    close(fd[1]);
}

} // namespace
