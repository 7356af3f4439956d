// SPDX-License-Identifier: MIT
// The JSON report: one document per test, built while the test runs and
// printed when it is over. Keys are added in the order a reader sees them;
// cJSON keeps insertion order.
#include "json_report.h"

#include <arpa/inet.h>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>

#include <cjson/cJSON.h>

#include "ctrl_state.h"
#include "errors.h"
#include "host_info.h"
#include "protocol.h"
#include "stats.h"
#include "stream.h"
#include "test.h"
#include "totals.h"

namespace {

// The reports' rates are bytes per second; JSON shows bits.
double bits(double bytes_per_second)
{
    return bytes_per_second * 8.0;
}

// The byte counters are unsigned, but a %d in json_object_from_format reads a signed int64_t. A
// count above INT64_MAX is held at that limit, so 2^63 comes out as 9223372036854775807 instead of
// turning negative.
int64_t as_int64(uint64_t v)
{
    return v > INT64_MAX ? INT64_MAX : static_cast<int64_t>(v);
}

// Numeric address text, without the "::ffff:" of a mapped IPv4 address.
std::string address_text(const sockaddr_storage &addr)
{
    // Sized for the longest IPv6 text, which also covers IPv4. It starts out empty, so a failed
    // inet_ntop gives "".
    char buf[INET6_ADDRSTRLEN] = "";
    // A family other than AF_INET is read as IPv6, so a zeroed sockaddr_storage comes out as "::".
    if (addr.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in &>(addr).sin_addr, buf, sizeof buf);
    else
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6 &>(addr).sin6_addr, buf, sizeof buf);
    constexpr char mapped[] = "::ffff:";
    const char *text = buf;
    // sizeof mapped counts the terminating zero, so the comparison and the skip both cover the 7
    // visible characters and leave the dotted IPv4 text.
    if (strncmp(text, mapped, sizeof mapped - 1) == 0)
        text += sizeof mapped - 1;
    return text;
}

// The port in host byte order. It is widened to int64_t so that callers can pass it straight to a
// %d of json_object_from_format.
int64_t address_port(const sockaddr_storage &addr)
{
    if (addr.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in &>(addr).sin_port);
    return ntohs(reinterpret_cast<const sockaddr_in6 &>(addr).sin6_port);
}

// One row of an interval's "streams" array; kind decides which members it has. The arguments must
// match the format in order and type: %d reads an int64_t, %f a double and %b an int, and the
// compiler does not check this. That is why narrower fields are cast. Null when the object cannot
// be built.
cJSON *interval_stream(interval_kind kind, const interval_figures &f)
{
    const int64_t socket = f.socket;
    const int64_t bytes = as_int64(f.bytes);
    const double bps = bits(f.bytes_per_second);
    switch (kind) {
    case interval_kind::tcp_retransmits:
        return json_object_from_format(
            "socket: %d  start: %f  end: %f  seconds: %f  bytes: %d  bits_per_second: %f  "
            "retransmits: %d  snd_cwnd: %d  rtt: %d  omitted: %b",
            socket, f.start, f.end, f.seconds, bytes, bps, f.retransmits,
            static_cast<int64_t>(f.snd_cwnd), static_cast<int64_t>(f.rtt), int{f.omitted});
    case interval_kind::tcp:
        return json_object_from_format(
            "socket: %d  start: %f  end: %f  seconds: %f  bytes: %d  bits_per_second: %f  omitted: %b",
            socket, f.start, f.end, f.seconds, bytes, bps, int{f.omitted});
    case interval_kind::udp_sender:
        return json_object_from_format(
            "socket: %d  start: %f  end: %f  seconds: %f  bytes: %d  bits_per_second: %f  "
            "packets: %d  omitted: %b",
            socket, f.start, f.end, f.seconds, bytes, bps, f.packets, int{f.omitted});
    // The receiver's form stands after the switch, so the function returns an object on every path
    // while the switch still lists the kinds without a default.
    case interval_kind::udp_receiver:
        break;
    }
    // Jitter is multiplied by 1000 for its millisecond key: 0.00025 is shown as 0.25.
    return json_object_from_format(
        "socket: %d  start: %f  end: %f  seconds: %f  bytes: %d  bits_per_second: %f  "
        "jitter_ms: %f  lost_packets: %d  packets: %d  lost_percent: %f  omitted: %b",
        socket, f.start, f.end, f.seconds, bytes, bps, f.jitter * 1000.0, f.lost, f.packets,
        f.lost_percent, int{f.omitted});
}

// The interval's "sum", with the same choice by kind as interval_stream. It has no socket, and the
// TCP form with retransmits also drops snd_cwnd and rtt, which describe a single connection and do
// not add up.
cJSON *interval_sum(interval_kind kind, const interval_figures &f)
{
    const int64_t bytes = as_int64(f.bytes);
    const double bps = bits(f.bytes_per_second);
    switch (kind) {
    case interval_kind::tcp_retransmits:
        return json_object_from_format(
            "start: %f  end: %f  seconds: %f  bytes: %d  bits_per_second: %f  retransmits: %d  omitted: %b",
            f.start, f.end, f.seconds, bytes, bps, f.retransmits, int{f.omitted});
    case interval_kind::tcp:
        return json_object_from_format(
            "start: %f  end: %f  seconds: %f  bytes: %d  bits_per_second: %f  omitted: %b",
            f.start, f.end, f.seconds, bytes, bps, int{f.omitted});
    case interval_kind::udp_sender:
        return json_object_from_format(
            "start: %f  end: %f  seconds: %f  bytes: %d  bits_per_second: %f  packets: %d  omitted: %b",
            f.start, f.end, f.seconds, bytes, bps, f.packets, int{f.omitted});
    case interval_kind::udp_receiver:
        break;
    }
    return json_object_from_format(
        "start: %f  end: %f  seconds: %f  bytes: %d  bits_per_second: %f  jitter_ms: %f  "
        "lost_packets: %d  packets: %d  lost_percent: %f  omitted: %b",
        f.start, f.end, f.seconds, bytes, bps, f.jitter * 1000.0, f.lost, f.packets,
        f.lost_percent, int{f.omitted});
}

// Null when the stream has no file, and also when the object cannot be built; end_stream leaves
// the "diskfile" member out in both cases.
cJSON *diskfile_object(const test *t, const file_figures &file)
{
    if (!file.present)
        return nullptr;
    return json_object_from_format("sent: %d  size: %d  percent: %d  filename: %s",
                                   as_int64(file.sent), file.size, file.percent,
                                   t->diskfile_name ? t->diskfile_name : "");
}

// One row of the end section's "streams" array. TCP gets separate "sender" and "receiver" objects,
// UDP a single "udp" object. The row spans the whole test: start is 0.0, and end and seconds both
// hold totals.seconds. A member that cannot be built is left out and the rest of the row stays.
cJSON *end_stream(const test *t, const end_totals &totals, const end_stream_totals &row)
{
    cJSON *obj = cJSON_CreateObject();
    if (!obj)
        return nullptr;
    const end_figures &f = row.figures;
    const int64_t socket = f.socket;
    const double end = totals.seconds;
    const int64_t sent = as_int64(f.sent);
    const double sent_bps = bits(f.sent_per_second);

    if (totals.tcp) {
        // Both forms share their first six members; the retransmit, window and round-trip figures
        // are added only when the totals say retransmits are available.
        cJSON *sender = totals.retransmits
            ? json_object_from_format(
                  "socket: %d  start: %f  end: %f  seconds: %f  bytes: %d  bits_per_second: %f  "
                  "retransmits: %d  max_snd_cwnd: %d  max_rtt: %d  min_rtt: %d  mean_rtt: %d",
                  socket, 0.0, end, end, sent, sent_bps, f.retransmits,
                  static_cast<int64_t>(f.max_snd_cwnd), f.max_rtt, f.min_rtt, f.mean_rtt)
            : json_object_from_format(
                  "socket: %d  start: %f  end: %f  seconds: %f  bytes: %d  bits_per_second: %f",
                  socket, 0.0, end, end, sent, sent_bps);
        json_add_item(obj, "sender", sender);
    } else {
        // For UDP the byte count and rate are the sent figures, and the loss and jitter figures
        // share the object with them.
        json_add_item(obj, "udp", json_object_from_format(
                "socket: %d  start: %f  end: %f  seconds: %f  bytes: %d  bits_per_second: %f  "
                "jitter_ms: %f  lost_packets: %d  packets: %d  lost_percent: %f  out_of_order: %d",
                socket, 0.0, end, end, sent, sent_bps, f.jitter * 1000.0, f.lost, f.packets,
                f.lost_percent, f.out_of_order));
    }
    // Added between "sender" and "receiver" because insertion order is the printed order.
    if (cJSON *file = diskfile_object(t, row.file))
        json_add_item(obj, "diskfile", file);
    // The receiver covers the same time span as the sender but has its own byte count and rate.
    if (totals.tcp)
        json_add_item(obj, "receiver", json_object_from_format(
                "socket: %d  start: %f  end: %f  seconds: %f  bytes: %d  bits_per_second: %f",
                socket, 0.0, end, end, as_int64(f.received), bits(f.received_per_second)));
    return obj;
}

// Empties the end object, so that a summary taken twice (an interrupt
// after the results were shown) still leaves one set of keys.
void clear_object(cJSON *object)
{
    // Detaching unlinks the first child from its siblings. Without that, cJSON_Delete would follow
    // the next pointers and free the whole list. The object itself survives, so t->json_end stays
    // valid.
    while (object->child)
        cJSON_Delete(cJSON_DetachItemViaPointer(object, object->child));
}

} // namespace

// Builds an object from a format of "key: %x" pairs. Spaces and colons are skipped, other
// characters gather into the key, and a conversion takes the next argument as that key's value:
// "socket: %d  start: %f" with 5 and 1.5 gives socket 5 and start 1.5. A key therefore cannot
// contain a space, a colon or a percent sign. The result is all or nothing: null if one member
// fails. The caller owns the object.
cJSON *json_object_from_format(const char *format, ...)
{
    cJSON *obj = cJSON_CreateObject();
    if (!obj)
        return nullptr;
    va_list ap;
    va_start(ap, format);
    std::string key;
    bool ok = true;
    for (const char *p = format; *p && ok; ++p) {
        if (*p == ' ' || *p == ':')
            continue;
        if (*p != '%') {
            key += *p;
            continue;
        }
        cJSON *value = nullptr;
        // Steps onto the conversion letter. An unknown letter leaves value null, which
        // json_add_item reports as a failure, so the whole object is dropped.
        switch (*++p) {
        case 'd': value = json_create_int64(va_arg(ap, int64_t)); break;
        case 'f': value = json_create_double(va_arg(ap, double)); break;
        case 's': value = cJSON_CreateString(va_arg(ap, const char *)); break;
        // Read as an int because a bool is promoted to int when passed through the variable
        // arguments.
        case 'b': value = cJSON_CreateBool(va_arg(ap, int)); break;
        default: break;
        }
        ok = json_add_item(obj, key.c_str(), value);
        key.clear();
        // A format that ends in a bare % leaves p on the terminating zero. Leaving here keeps the
        // loop's ++p from stepping past the end of the string.
        if (!*p)
            break;
    }
    va_end(ap);
    // A failure ends the loop instead of returning from it, so va_end has run by now and the
    // members added so far are freed with obj.
    if (!ok) {
        cJSON_Delete(obj);
        return nullptr;
    }
    return obj;
}

// Starts a new document with its empty sections, dropping an earlier one. json_top owns the tree;
// the other json_ section pointers point into it and must not be deleted on their own. The other
// report routines take a null section pointer to mean that no report is open.
int json_report_begin(test *t)
{
    cJSON_Delete(t->json_top);
    t->json_top = cJSON_CreateObject();
    if (!t->json_top)
        return -1;
    t->json_start = cJSON_AddObjectToObject(t->json_top, "start");
    t->json_connected = t->json_start ? cJSON_AddArrayToObject(t->json_start, "connected") : nullptr;
    t->json_intervals = cJSON_AddArrayToObject(t->json_top, "intervals");
    t->json_end = cJSON_AddObjectToObject(t->json_top, "end");
    // Deleting the top also frees the sections that were created, so all the pointers are cleared
    // together with it.
    if (!t->json_start || !t->json_connected || !t->json_intervals || !t->json_end) {
        cJSON_Delete(t->json_top);
        t->json_top = t->json_start = t->json_connected = nullptr;
        t->json_intervals = t->json_end = nullptr;
        return -1;
    }
    return 0;
}

// Adds the closing members, prints the document and releases it. Returns -1 when there is no
// document or its text cannot be made. The tree is gone in either printing outcome, so a second
// call returns -1 and prints nothing.
int json_report_finish(test *t)
{
    if (!t->json_top)
        return -1;
    if (t->title)
        cJSON_AddStringToObject(t->json_top, "title", t->title->c_str());
    if (t->server_output_json) {
        // The document owns the peer's tree from here on.
        if (!cJSON_AddItemToObject(t->json_top, "server_output_json", t->server_output_json))
            cJSON_Delete(t->server_output_json);
        // Cleared whether the tree was attached or deleted just above, so that it is freed once.
        t->server_output_json = nullptr;
    }
    if (t->server_output_text)
        cJSON_AddStringToObject(t->json_top, "server_output_text", t->server_output_text->c_str());

    int result = -1;
    // json_text keeps its own copy, because the printed buffer is released before the text is
    // written out. cJSON allocated that buffer, so it goes back through cJSON_free.
    if (char *text = cJSON_Print(t->json_top)) {
        t->json_text = text;
        cJSON_free(text);
        fprintf(t->output, "%s\n", t->json_text->c_str());
        fflush(t->output);
        result = 0;
    }
    // The section pointers go stale with the tree. Clearing them makes later report calls return
    // early instead of writing into freed memory.
    cJSON_Delete(t->json_top);
    t->json_top = t->json_start = t->json_connected = nullptr;
    t->json_intervals = t->json_end = nullptr;
    return result;
}

// Fills "start" with the time, the peer, the cookie and, for TCP, the segment size. The control
// connection must be up and the cookie set, since both are read here.
void json_report_on_connect(test *t)
{
    if (!t->json_start)
        return;
    char now_text[100];
    const time_t now = time(nullptr);
    struct tm tm;
    // UTC, as the literal GMT in the format below requires.
    gmtime_r(&now, &tm);
    strftime(now_text, sizeof now_text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    json_add_item(t->json_start, "timestamp", json_object_from_format("time: %s  timesecs: %d",
                                                            now_text, static_cast<int64_t>(now)));

    // The client shows the host and port it was told to use; the server asks the control socket
    // who connected.
    if (t->role == 'c') {
        const char *host = text_or_null(t->server_host);
        json_add_item(t->json_start, "connecting_to",
            json_object_from_format("host: %s  port: %d", host ? host : "",
                                    static_cast<int64_t>(t->server_port)));
    } else {
        // Zeroed, so that a failed getpeername gives host "::" and port 0 rather than stack
        // contents.
        sockaddr_storage peer{};
        socklen_t len = sizeof peer;
        getpeername(t->control_socket, reinterpret_cast<sockaddr *>(&peer), &len);
        json_add_item(t->json_start, "accepted_connection",
            json_object_from_format("host: %s  port: %d", address_text(peer).c_str(),
                                    address_port(peer)));
    }
    cJSON_AddStringToObject(t->json_start, "cookie", t->cookie);
    if (!is_tcp(t))
        return;
    // A zero mss means none was requested. The value in use is then read from the control socket
    // and goes under a different key, so a reader can tell the two apart. It stays 0 if the socket
    // does not report one.
    if (t->settings->mss) {
        json_add_item(t->json_start, "tcp_mss", json_create_int64(t->settings->mss));
    } else {
        int mss = 0;
        socklen_t len = sizeof mss;
        getsockopt(t->control_socket, IPPROTO_TCP, TCP_MAXSEG, &mss, &len);
        json_add_item(t->json_start, "tcp_mss_default", json_create_int64(mss));
    }
}

void json_report_new_stream(stream *sp)
{
    const test *t = sp->test;
    if (!t->json_connected)
        return;
    // The strings from address_text are temporaries. They live until the end of this full
    // expression, so their c_str() pointers remain valid while the call copies them.
    cJSON *obj = json_object_from_format(
        "socket: %d  local_host: %s  local_port: %d  remote_host: %s  remote_port: %d",
        static_cast<int64_t>(sp->socket), address_text(sp->local_addr).c_str(),
        address_port(sp->local_addr), address_text(sp->remote_addr).c_str(),
        address_port(sp->remote_addr));
    if (obj)
        cJSON_AddItemToArray(t->json_connected, obj);
}

void json_report_test_start(test *t)
{
    if (!t->json_start)
        return;
    const settings &s = *t->settings;
    cJSON *obj = json_object_from_format(
        "protocol: %s  num_streams: %d  blksize: %d  omit: %d  duration: %d",
        t->protocol ? t->protocol->name : "", static_cast<int64_t>(t->num_streams),
        static_cast<int64_t>(s.blksize), static_cast<int64_t>(t->omit),
        static_cast<int64_t>(t->duration));
    if (!obj)
        return;
    // The limits are unsigned 64-bit and go out as such.
    json_add_item(obj, "bytes", json_create_uint64(s.bytes));
    json_add_item(obj, "blocks", json_create_uint64(s.blocks));
    // Written as the number 0 or 1, not as a JSON boolean.
    json_add_item(obj, "reverse", json_create_int64(t->reverse ? 1 : 0));
    json_add_item(t->json_start, "test_start", obj);
}

// Appends one entry to "intervals", with a row for each stream that has figures and their sum.
void json_report_intermediate(test *t)
{
    if (!t->json_intervals)
        return;
    cJSON *interval = cJSON_CreateObject();
    if (!interval)
        return;
    // Attached before it is filled, so the document owns it from here and the early returns below
    // leak nothing. An interval cut short stays in the report with what it has.
    cJSON_AddItemToArray(t->json_intervals, interval);
    cJSON *streams = cJSON_AddArrayToObject(interval, "streams");
    if (!streams)
        return;

    const interval_totals totals = interval_totals_of(t);
    for (const interval_figures &row : totals.streams)
        if (cJSON *obj = interval_stream(totals.kind, row))
            cJSON_AddItemToArray(streams, obj);
    // Some stream had no interval results. The rows already added stay, but no sum is written, as
    // it would not cover all the streams.
    if (!totals.complete) {
        report_error(t, "%s", "print_interval_results error: interval_results is NULL");
        report_error(t, "%s", "tarvo_print_intermediate error: interval_results is NULL");
        return;
    }
    if (!totals.streams.empty())
        json_add_item(interval, "sum", interval_sum(totals.kind, totals.sum));
}

// Rebuilds the "end" section from the current totals: the stream rows, the sums and the processor
// use. It may run more than once, since each run first empties the section.
void json_report_summary(test *t)
{
    if (!t->json_end)
        return;
    clear_object(t->json_end);
    cJSON *streams = cJSON_AddArrayToObject(t->json_end, "streams");
    if (!streams)
        return;

    const end_totals totals = end_totals_of(t);
    for (const end_stream_totals &row : totals.streams)
        if (cJSON *obj = end_stream(t, totals, row))
            cJSON_AddItemToArray(streams, obj);

    const end_figures &sum = totals.sum;
    const double end = totals.seconds;
    const double sent_bps = bits(sum.sent_per_second);
    // TCP counts both directions, so it has a sum for each; UDP has one sum, based on the sent
    // bytes.
    if (totals.tcp) {
        json_add_item(t->json_end, "sum_sent", totals.retransmits
            ? json_object_from_format(
                  "start: %f  end: %f  seconds: %f  bytes: %d  bits_per_second: %f  retransmits: %d",
                  0.0, end, end, as_int64(sum.sent), sent_bps, sum.retransmits)
            : json_object_from_format(
                  "start: %f  end: %f  seconds: %f  bytes: %d  bits_per_second: %f",
                  0.0, end, end, as_int64(sum.sent), sent_bps));
        json_add_item(t->json_end, "sum_received", json_object_from_format(
                "start: %f  end: %f  seconds: %f  bytes: %d  bits_per_second: %f",
                0.0, end, end, as_int64(sum.received), bits(sum.received_per_second)));
    } else {
        json_add_item(t->json_end, "sum", json_object_from_format(
                "start: %f  end: %f  seconds: %f  bytes: %d  bits_per_second: %f  jitter_ms: %f  "
                "lost_packets: %d  packets: %d  lost_percent: %f",
                0.0, end, end, as_int64(sum.sent), sent_bps, sum.jitter * 1000.0, sum.lost,
                sum.packets, sum.lost_percent));
    }
    // Both arrays are indexed in the order of the CPU_UTIL_ constants. This process's own figures
    // are shares of one processor, so several busy threads can take them above 100.
    json_add_item(t->json_end, "cpu_utilization_percent", json_object_from_format(
            "host_total: %f  host_user: %f  host_system: %f  "
            "remote_total: %f  remote_user: %f  remote_system: %f",
            totals.cpu[CPU_UTIL_TOTAL], totals.cpu[CPU_UTIL_USER], totals.cpu[CPU_UTIL_SYSTEM],
            totals.remote_cpu[CPU_UTIL_TOTAL], totals.remote_cpu[CPU_UTIL_USER],
            totals.remote_cpu[CPU_UTIL_SYSTEM]));
}

// Chooses what to add from the test's state: an interval while it runs, and a last interval
// followed by the summary once it is over. In other states the document is left alone. Printing is
// left to json_report_finish.
void json_reporter_callback(test *t)
{
    switch (t->state) {
    case CTRL_TEST_RUNNING:
    case 6:  // never sent, but treated as running
        json_report_intermediate(t);
        break;
    case CTRL_TEST_FINISHED:
    case CTRL_SHOW_RESULTS:
        json_report_intermediate(t);
        json_report_summary(t);
        break;
    default:
        break;
    }
}
