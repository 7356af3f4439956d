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
#include <sys/stat.h>

#include <cjson/cJSON.h>

#include "ctrl_state.h"
#include "errors.h"
#include "host_info.h"
#include "protocol.h"
#include "stats.h"
#include "stream.h"
#include "test.h"

namespace {

bool add(cJSON *object, const char *key, cJSON *item)
{
    if (!item)
        return false;
    if (!cJSON_AddItemToObject(object, key, item)) {
        cJSON_Delete(item);
        return false;
    }
    return true;
}

bool is_tcp(const test *t)
{
    return t->protocol && t->protocol->id == PROTO_TCP;
}

bool reports_retransmits(const test *t)
{
    return t->sender && t->sender_has_retransmits;
}

// bits per second of bytes over seconds; 0 for a period without length.
double bits_per_second(double bytes, double seconds)
{
    return seconds > 0.0 ? bytes / seconds * 8.0 : 0.0;
}

double loss_percent(int64_t lost, int64_t packets)
{
    return packets > 0 ? 100.0 * static_cast<double>(lost) / static_cast<double>(packets) : 0.0;
}

int64_t as_int64(int32_t v)
{
    return v;
}

int64_t as_int64(uint64_t v)
{
    return v > INT64_MAX ? INT64_MAX : static_cast<int64_t>(v);
}

// Numeric address text, without the "::ffff:" of a mapped IPv4 address.
std::string address_text(const sockaddr_storage &addr)
{
    char buf[INET6_ADDRSTRLEN] = "";
    if (addr.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in &>(addr).sin_addr, buf, sizeof buf);
    else
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6 &>(addr).sin6_addr, buf, sizeof buf);
    constexpr char mapped[] = "::ffff:";
    const char *text = buf;
    if (strncmp(text, mapped, sizeof mapped - 1) == 0)
        text += sizeof mapped - 1;
    return text;
}

int64_t address_port(const sockaddr_storage &addr)
{
    if (addr.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in &>(addr).sin_port);
    return ntohs(reinterpret_cast<const sockaddr_in6 &>(addr).sin6_port);
}

cJSON *interval_stream(const test *t, const stream *sp, const interval_results *ir)
{
    const stream_result &rp = *sp->result;
    const double start = timeval_diff(&rp.start_time, &ir->start);
    const double end = timeval_diff(&rp.start_time, &ir->end);
    const double seconds = ir->duration;
    const int64_t bytes = as_int64(ir->bytes);
    const double bps = bits_per_second(static_cast<double>(ir->bytes), seconds);
    const int64_t socket = sp->socket;

    if (is_tcp(t) && reports_retransmits(t))
        return json_object_from_format(
            "socket: %d  start: %f  end: %f  seconds: %f  bytes: %d  bits_per_second: %f  "
            "retransmits: %d  snd_cwnd: %d  rtt: %d  omitted: %b",
            socket, start, end, seconds, bytes, bps, as_int64(ir->interval_retrans),
            static_cast<int64_t>(static_cast<uint32_t>(ir->snd_cwnd)),
            static_cast<int64_t>(static_cast<uint32_t>(ir->rtt)), ir->omitted);
    if (is_tcp(t))
        return json_object_from_format(
            "socket: %d  start: %f  end: %f  seconds: %f  bytes: %d  bits_per_second: %f  omitted: %b",
            socket, start, end, seconds, bytes, bps, ir->omitted);
    if (t->sender)
        return json_object_from_format(
            "socket: %d  start: %f  end: %f  seconds: %f  bytes: %d  bits_per_second: %f  "
            "packets: %d  omitted: %b",
            socket, start, end, seconds, bytes, bps, as_int64(ir->interval_packet_count), ir->omitted);
    return json_object_from_format(
        "socket: %d  start: %f  end: %f  seconds: %f  bytes: %d  bits_per_second: %f  "
        "jitter_ms: %f  lost_packets: %d  packets: %d  lost_percent: %f  omitted: %b",
        socket, start, end, seconds, bytes, bps, ir->jitter * 1000.0, as_int64(ir->interval_lost),
        as_int64(ir->interval_packet_count),
        loss_percent(ir->interval_lost, ir->interval_packet_count), ir->omitted);
}

struct interval_sums {
    uint64_t bytes = 0;
    int64_t retrans = 0;
    int64_t packets = 0;
    int64_t lost = 0;
    double jitter = 0.0;
};

cJSON *interval_sum(const test *t, const interval_results *first, const interval_sums &s)
{
    const stream_result &rp = *t->streams->result;
    const double start = timeval_diff(&rp.start_time, &first->start);
    const double end = timeval_diff(&rp.start_time, &first->end);
    const double seconds = first->duration;
    const int64_t bytes = as_int64(s.bytes);
    const double bps = bits_per_second(static_cast<double>(s.bytes), seconds);

    if (is_tcp(t) && reports_retransmits(t))
        return json_object_from_format(
            "start: %f  end: %f  seconds: %f  bytes: %d  bits_per_second: %f  retransmits: %d  omitted: %b",
            start, end, seconds, bytes, bps, s.retrans, first->omitted);
    if (is_tcp(t))
        return json_object_from_format(
            "start: %f  end: %f  seconds: %f  bytes: %d  bits_per_second: %f  omitted: %b",
            start, end, seconds, bytes, bps, t->omitting);
    if (t->sender)
        return json_object_from_format(
            "start: %f  end: %f  seconds: %f  bytes: %d  bits_per_second: %f  packets: %d  omitted: %b",
            start, end, seconds, bytes, bps, s.packets, t->omitting);
    return json_object_from_format(
        "start: %f  end: %f  seconds: %f  bytes: %d  bits_per_second: %f  jitter_ms: %f  "
        "lost_packets: %d  packets: %d  lost_percent: %f  omitted: %b",
        start, end, seconds, bytes, bps, s.jitter / t->num_streams * 1000.0, s.lost, s.packets,
        loss_percent(s.lost, s.packets), t->omitting);
}

cJSON *diskfile_object(const test *t, const stream *sp, uint64_t sent)
{
    struct stat st;
    if (sp->diskfile_fd < 0 || fstat(sp->diskfile_fd, &st) != 0)
        return nullptr;
    const double size = static_cast<double>(st.st_size);
    // An empty file has nothing to send: 0 %, not a division by zero.
    const int64_t percent = size > 0 ? static_cast<int64_t>(static_cast<double>(sent) / size * 100) : 0;
    return json_object_from_format("sent: %d  size: %d  percent: %d  filename: %s",
                                   as_int64(sent), static_cast<int64_t>(st.st_size), percent,
                                   t->diskfile_name ? t->diskfile_name : "");
}

cJSON *end_stream(const test *t, const stream *sp, double end)
{
    cJSON *obj = cJSON_CreateObject();
    if (!obj)
        return nullptr;
    const stream_result &rp = *sp->result;
    const uint64_t sent = rp.bytes_sent - rp.bytes_sent_omitted;
    const int64_t socket = sp->socket;
    const double sent_bps = bits_per_second(static_cast<double>(sent), end);

    if (is_tcp(t)) {
        cJSON *sender = t->sender_has_retransmits
            ? json_object_from_format(
                  "socket: %d  start: %f  end: %f  seconds: %f  bytes: %d  bits_per_second: %f  "
                  "retransmits: %d  max_snd_cwnd: %d  max_rtt: %d  min_rtt: %d  mean_rtt: %d",
                  socket, 0.0, end, end, as_int64(sent), sent_bps, as_int64(rp.retrans),
                  static_cast<int64_t>(static_cast<uint32_t>(rp.max_snd_cwnd)), as_int64(rp.max_rtt),
                  as_int64(rp.min_rtt), rp.rtt_count ? as_int64(rp.sum_rtt / rp.rtt_count) : int64_t{0})
            : json_object_from_format(
                  "socket: %d  start: %f  end: %f  seconds: %f  bytes: %d  bits_per_second: %f",
                  socket, 0.0, end, end, as_int64(sent), sent_bps);
        add(obj, "sender", sender);
    } else {
        const int64_t packets = as_int64(sp->packet_count - sp->omitted_packet_count);
        const int64_t lost = as_int64(sp->lost_count - sp->omitted_lost_count);
        const int64_t reordered = as_int64(sp->out_of_order_count - sp->omitted_out_of_order_count);
        add(obj, "udp", json_object_from_format(
                "socket: %d  start: %f  end: %f  seconds: %f  bytes: %d  bits_per_second: %f  "
                "jitter_ms: %f  lost_packets: %d  packets: %d  lost_percent: %f  out_of_order: %d",
                socket, 0.0, end, end, as_int64(sent), sent_bps, sp->jitter * 1000.0, lost, packets,
                loss_percent(lost, packets), reordered));
    }
    if (cJSON *file = diskfile_object(t, sp, file_bytes_sent(sp, sent)))
        add(obj, "diskfile", file);
    if (is_tcp(t))
        add(obj, "receiver", json_object_from_format(
                "socket: %d  start: %f  end: %f  seconds: %f  bytes: %d  bits_per_second: %f",
                socket, 0.0, end, end, as_int64(rp.bytes_received),
                bits_per_second(static_cast<double>(rp.bytes_received), end)));
    return obj;
}

// Empties the end object, so that a summary taken twice (an interrupt
// after the results were shown) still leaves one set of keys.
void clear_object(cJSON *object)
{
    while (object->child)
        cJSON_Delete(cJSON_DetachItemViaPointer(object, object->child));
}

} // namespace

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
        switch (*++p) {
        case 'd': value = json_create_int64(va_arg(ap, int64_t)); break;
        case 'f': value = json_create_double(va_arg(ap, double)); break;
        case 's': value = cJSON_CreateString(va_arg(ap, const char *)); break;
        case 'b': value = cJSON_CreateBool(va_arg(ap, int)); break;
        default: break;
        }
        ok = add(obj, key.c_str(), value);
        key.clear();
        if (!*p)
            break;
    }
    va_end(ap);
    if (!ok) {
        cJSON_Delete(obj);
        return nullptr;
    }
    return obj;
}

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
    if (!t->json_start || !t->json_connected || !t->json_intervals || !t->json_end) {
        cJSON_Delete(t->json_top);
        t->json_top = t->json_start = t->json_connected = nullptr;
        t->json_intervals = t->json_end = nullptr;
        return -1;
    }
    return 0;
}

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
        t->server_output_json = nullptr;
    }
    if (t->server_output_text)
        cJSON_AddStringToObject(t->json_top, "server_output_text", t->server_output_text->c_str());

    int result = -1;
    if (char *text = cJSON_Print(t->json_top)) {
        t->json_text = text;
        cJSON_free(text);
        fprintf(t->output, "%s\n", t->json_text->c_str());
        fflush(t->output);
        result = 0;
    }
    cJSON_Delete(t->json_top);
    t->json_top = t->json_start = t->json_connected = nullptr;
    t->json_intervals = t->json_end = nullptr;
    return result;
}

void json_report_on_connect(test *t)
{
    if (!t->json_start)
        return;
    char now_text[100];
    const time_t now = time(nullptr);
    struct tm tm;
    gmtime_r(&now, &tm);
    strftime(now_text, sizeof now_text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    add(t->json_start, "timestamp", json_object_from_format("time: %s  timesecs: %d",
                                                            now_text, static_cast<int64_t>(now)));

    if (t->role == 'c') {
        const char *host = text_or_null(t->server_host);
        add(t->json_start, "connecting_to",
            json_object_from_format("host: %s  port: %d", host ? host : "",
                                    static_cast<int64_t>(t->server_port)));
    } else {
        sockaddr_storage peer{};
        socklen_t len = sizeof peer;
        getpeername(t->control_socket, reinterpret_cast<sockaddr *>(&peer), &len);
        add(t->json_start, "accepted_connection",
            json_object_from_format("host: %s  port: %d", address_text(peer).c_str(),
                                    address_port(peer)));
    }
    cJSON_AddStringToObject(t->json_start, "cookie", t->cookie);
    if (!is_tcp(t))
        return;
    if (t->settings->mss) {
        add(t->json_start, "tcp_mss", json_create_int64(t->settings->mss));
    } else {
        int mss = 0;
        socklen_t len = sizeof mss;
        getsockopt(t->control_socket, IPPROTO_TCP, TCP_MAXSEG, &mss, &len);
        add(t->json_start, "tcp_mss_default", json_create_int64(mss));
    }
}

void json_report_new_stream(stream *sp)
{
    const test *t = sp->test;
    if (!t->json_connected)
        return;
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
    add(obj, "bytes", json_create_uint64(s.bytes));
    add(obj, "blocks", json_create_uint64(s.blocks));
    add(obj, "reverse", json_create_int64(t->reverse ? 1 : 0));
    add(t->json_start, "test_start", obj);
}

void json_report_intermediate(test *t)
{
    if (!t->json_intervals)
        return;
    cJSON *interval = cJSON_CreateObject();
    if (!interval)
        return;
    cJSON_AddItemToArray(t->json_intervals, interval);
    cJSON *streams = cJSON_AddArrayToObject(interval, "streams");
    if (!streams)
        return;

    interval_sums sums;
    for (const stream *sp = t->streams; sp; sp = sp->next) {
        const interval_results *ir = sp->result->intervals_tail;
        if (!ir) {
            report_error(t, "%s", "print_interval_results error: interval_results is NULL");
            report_error(t, "%s", "tarvo_print_intermediate error: interval_results is NULL");
            return;
        }
        if (cJSON *obj = interval_stream(t, sp, ir))
            cJSON_AddItemToArray(streams, obj);
        sums.bytes += ir->bytes;
        if (is_tcp(t)) {
            if (reports_retransmits(t))
                sums.retrans += ir->interval_retrans;
        } else {
            sums.packets += ir->interval_packet_count;
            sums.lost += ir->interval_lost;
            sums.jitter += ir->jitter;
        }
    }
    if (t->streams)
        add(interval, "sum", interval_sum(t, t->streams->result->intervals_tail, sums));
}

void json_report_summary(test *t)
{
    if (!t->json_end)
        return;
    clear_object(t->json_end);
    cJSON *streams = cJSON_AddArrayToObject(t->json_end, "streams");
    if (!streams)
        return;

    const double end = t->streams
        ? timeval_diff(&t->streams->result->start_time, &t->streams->result->end_time)
        : 0.0;
    uint64_t sent_sum = 0, received_sum = 0;
    int64_t retrans_sum = 0, packet_sum = 0, lost_sum = 0;
    double jitter_sum = 0.0;
    for (const stream *sp = t->streams; sp; sp = sp->next) {
        const stream_result &rp = *sp->result;
        sent_sum += rp.bytes_sent - rp.bytes_sent_omitted;
        received_sum += rp.bytes_received;
        retrans_sum += rp.retrans;
        packet_sum += sp->packet_count - sp->omitted_packet_count;
        lost_sum += sp->lost_count - sp->omitted_lost_count;
        jitter_sum += sp->jitter;
        if (cJSON *obj = end_stream(t, sp, end))
            cJSON_AddItemToArray(streams, obj);
    }

    const double sent_bps = bits_per_second(static_cast<double>(sent_sum), end);
    if (is_tcp(t)) {
        add(t->json_end, "sum_sent", t->sender_has_retransmits
            ? json_object_from_format(
                  "start: %f  end: %f  seconds: %f  bytes: %d  bits_per_second: %f  retransmits: %d",
                  0.0, end, end, as_int64(sent_sum), sent_bps, retrans_sum)
            : json_object_from_format(
                  "start: %f  end: %f  seconds: %f  bytes: %d  bits_per_second: %f",
                  0.0, end, end, as_int64(sent_sum), sent_bps));
        add(t->json_end, "sum_received", json_object_from_format(
                "start: %f  end: %f  seconds: %f  bytes: %d  bits_per_second: %f",
                0.0, end, end, as_int64(received_sum),
                bits_per_second(static_cast<double>(received_sum), end)));
    } else {
        const double jitter = t->num_streams > 0 ? jitter_sum / t->num_streams : 0.0;
        add(t->json_end, "sum", json_object_from_format(
                "start: %f  end: %f  seconds: %f  bytes: %d  bits_per_second: %f  jitter_ms: %f  "
                "lost_packets: %d  packets: %d  lost_percent: %f",
                0.0, end, end, as_int64(sent_sum), sent_bps, jitter * 1000.0, lost_sum, packet_sum,
                loss_percent(lost_sum, packet_sum)));
    }
    add(t->json_end, "cpu_utilization_percent", json_object_from_format(
            "host_total: %f  host_user: %f  host_system: %f  "
            "remote_total: %f  remote_user: %f  remote_system: %f",
            t->cpu_util[CPU_UTIL_TOTAL], t->cpu_util[CPU_UTIL_USER], t->cpu_util[CPU_UTIL_SYSTEM],
            t->remote_cpu_util[CPU_UTIL_TOTAL], t->remote_cpu_util[CPU_UTIL_USER],
            t->remote_cpu_util[CPU_UTIL_SYSTEM]));
}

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
