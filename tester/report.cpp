// SPDX-License-Identifier: MIT
// Text reports: connection and stream lines, interval blocks and the
// summary. Every line goes through test_printf, which adds the client's
// title and keeps the server's copy for --get-server-output.
#include "report.h"

#include <arpa/inet.h>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <cjson/cJSON.h>

#include "ctrl_state.h"
#include "errors.h"
#include "host_info.h"
#include "json_report.h"
#include "protocol.h"
#include "stats.h"
#include "stream.h"
#include "test.h"
#include "units/units.h"

namespace {

constexpr int server_line_size = 1024;
constexpr int unit_text_size = 32;

constexpr const char *separator = "- - - - - - - - - - - - - - - - - - - - - - - - -\n";

// Numeric address text of addr, without the "::ffff:" of a mapped IPv4
// address.
void address_text(const sockaddr_storage &addr, char *buf, socklen_t len)
{
    buf[0] = '\0';
    if (addr.ss_family == AF_INET) {
        const auto &in = reinterpret_cast<const sockaddr_in &>(addr);
        inet_ntop(AF_INET, &in.sin_addr, buf, len);
    } else {
        const auto &in6 = reinterpret_cast<const sockaddr_in6 &>(addr);
        inet_ntop(AF_INET6, &in6.sin6_addr, buf, len);
    }
    constexpr char mapped[] = "::ffff:";
    constexpr size_t mapped_len = sizeof mapped - 1;
    if (strncmp(buf, mapped, mapped_len) == 0)
        memmove(buf, buf + mapped_len, strlen(buf + mapped_len) + 1);
}

int address_port(const sockaddr_storage &addr)
{
    if (addr.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in &>(addr).sin_port);
    return ntohs(reinterpret_cast<const sockaddr_in6 &>(addr).sin6_port);
}

bool is_tcp(const test *t)
{
    return t->protocol && t->protocol->id == PROTO_TCP;
}

bool reports_retransmits(const test *t)
{
    return t->sender && t->sender_has_retransmits;
}

struct unit_text {
    char s[unit_text_size];
};

unit_text transfer(double bytes)
{
    unit_text u;
    unit_format(u.s, sizeof u.s, bytes, 'A');
    return u;
}

unit_text rate(const test *t, double bytes_per_sec)
{
    unit_text u;
    unit_format(u.s, sizeof u.s, bytes_per_sec, t->settings->format);
    return u;
}

// Bytes per second over seconds; 0 for a period that has no length.
double per_second(double bytes, double seconds)
{
    return seconds > 0.0 ? bytes / seconds : 0.0;
}

double loss_percent(int32_t lost, int32_t packets)
{
    return packets > 0 ? 100.0 * lost / packets : 0.0;
}

// Two significant digits as a plain number: "%.2g" alone turns 100 into
// "1e+02" and very small shares into exponents too.
struct percent_text {
    char s[unit_text_size];
};

percent_text percent(double value)
{
    percent_text p;
    if (value >= 10.0 || value <= 0.0) {
        snprintf(p.s, sizeof p.s, "%.0f", value);
    } else if (value >= 1e-4) {
        snprintf(p.s, sizeof p.s, "%.2g", value);
    } else {
        const int digits = 1 - static_cast<int>(std::floor(std::log10(value)));
        const int n = snprintf(p.s, sizeof p.s, "%.*f", digits, value);
        for (int i = n - 1; i > 0 && p.s[i] == '0'; --i)
            p.s[i] = '\0';  // as "%.2g" would: no trailing zeros
    }
    return p;
}

const char *omit_mark(int omitted)
{
    return omitted ? "(omitted)" : "";
}

void print_interval_header(test *t)
{
    if (is_tcp(t))
        test_printf(t, "%s", reports_retransmits(t)
            ? "[ ID] Interval           Transfer     Bandwidth       Retr  Cwnd\n"
            : "[ ID] Interval           Transfer     Bandwidth\n");
    else
        test_printf(t, "%s", t->sender
            ? "[ ID] Interval           Transfer     Bandwidth       Total Datagrams\n"
            : "[ ID] Interval           Transfer     Bandwidth       Jitter    Lost/Total Datagrams\n");
}

void print_interval_line(test *t, const stream *sp, const interval_results *ir)
{
    const stream_result &rp = *sp->result;
    const unit_text amount = transfer(static_cast<double>(ir->bytes));
    const unit_text speed = rate(t, per_second(static_cast<double>(ir->bytes), ir->duration));
    const double start = timeval_diff(&rp.start_time, &ir->start);
    const double end = timeval_diff(&rp.start_time, &ir->end);

    if (is_tcp(t) && reports_retransmits(t)) {
        const unit_text cwnd = transfer(static_cast<uint32_t>(ir->snd_cwnd));
        test_printf(t, "[%3d] %6.2f-%-6.2f sec  %ss  %ss/sec  %3u   %ss       %s\n",
                    sp->socket, start, end, amount.s, speed.s,
                    static_cast<unsigned>(ir->interval_retrans), cwnd.s,
                    omit_mark(ir->omitted));
    } else if (is_tcp(t)) {
        test_printf(t, "[%3d] %6.2f-%-6.2f sec  %ss  %ss/sec                  %s\n",
                    sp->socket, start, end, amount.s, speed.s, omit_mark(ir->omitted));
    } else if (t->sender) {
        test_printf(t, "[%3d] %6.2f-%-6.2f sec  %ss  %ss/sec  %d  %s\n",
                    sp->socket, start, end, amount.s, speed.s,
                    ir->interval_packet_count, omit_mark(ir->omitted));
    } else {
        test_printf(t, "[%3d] %6.2f-%-6.2f sec  %ss  %ss/sec  %5.3f ms  %d/%d (%s%%)  %s\n",
                    sp->socket, start, end, amount.s, speed.s, ir->jitter * 1000.0,
                    ir->interval_lost, ir->interval_packet_count,
                    percent(loss_percent(ir->interval_lost, ir->interval_packet_count)).s,
                    omit_mark(ir->omitted));
    }
    if (t->logfile || t->forceflush)
        fflush(t->output);
}

void print_interval_sum(test *t, const interval_results *first, uint64_t bytes,
                        int retrans, int packets, int lost, double jitter)
{
    const double start = timeval_diff(&t->streams->result->start_time, &first->start);
    const double end = timeval_diff(&t->streams->result->start_time, &first->end);
    const unit_text amount = transfer(static_cast<double>(bytes));
    const unit_text speed = rate(t, per_second(static_cast<double>(bytes), first->duration));

    if (is_tcp(t) && reports_retransmits(t))
        test_printf(t, "[SUM] %6.2f-%-6.2f sec  %ss  %ss/sec  %3d             %s\n",
                    start, end, amount.s, speed.s, retrans, omit_mark(first->omitted));
    else if (is_tcp(t))
        test_printf(t, "[SUM] %6.2f-%-6.2f sec  %ss  %ss/sec                  %s\n",
                    start, end, amount.s, speed.s, omit_mark(t->omitting));
    else if (t->sender)
        test_printf(t, "[SUM] %6.2f-%-6.2f sec  %ss  %ss/sec  %d  %s\n",
                    start, end, amount.s, speed.s, packets, omit_mark(t->omitting));
    else
        test_printf(t, "[SUM] %6.2f-%-6.2f sec  %ss  %ss/sec  %5.3f ms  %d/%d (%s%%)  %s\n",
                    start, end, amount.s, speed.s,
                    jitter / t->num_streams * 1000.0, lost, packets,
                    percent(loss_percent(lost, packets)).s, omit_mark(t->omitting));
}

void tarvo_print_intermediate(test *t)
{
    uint64_t bytes = 0;
    int retrans = 0, packets = 0, lost = 0;
    double jitter = 0.0;

    for (stream *sp = t->streams; sp; sp = sp->next) {
        const interval_results *ir = sp->result->intervals_tail;
        if (!ir) {
            report_error(t, "%s", "print_interval_results error: interval_results is NULL");
            report_error(t, "%s", "tarvo_print_intermediate error: interval_results is NULL");
            return;
        }
        if (sp == t->streams) {
            if (timeval_equal(&ir->start, &sp->result->start_time))
                print_interval_header(t);
            else if (t->num_streams > 1)
                test_printf(t, "%s", separator);
        }
        print_interval_line(t, sp, ir);

        bytes += ir->bytes;
        if (is_tcp(t)) {
            if (reports_retransmits(t))
                retrans += ir->interval_retrans;
        } else {
            packets += ir->interval_packet_count;
            lost += ir->interval_lost;
            jitter += ir->jitter;
        }
    }
    if (t->num_streams > 1 && t->streams)
        print_interval_sum(t, t->streams->result->intervals_tail, bytes, retrans,
                           packets, lost, jitter);
}

void print_file_line(test *t, const stream *sp, uint64_t sent)
{
    struct stat st;
    if (sp->diskfile_fd < 0 || fstat(sp->diskfile_fd, &st) != 0)
        return;
    const double size = static_cast<double>(st.st_size);
    // An empty file has nothing to send: 0 %, not a division by zero.
    const int percent = size > 0 ? static_cast<int>(static_cast<double>(sent) / size * 100) : 0;
    const unit_text amount = transfer(static_cast<double>(sent));
    const unit_text total = transfer(size);
    test_printf(t, "        Sent %s / %s (%d%%) of %s\n", amount.s, total.s, percent,
                t->diskfile_name ? t->diskfile_name : "");
}

void print_cpu_line(test *t)
{
    const char *local = t->sender ? "sender" : "receiver";
    const char *remote = t->sender ? "receiver" : "sender";
    test_printf(t, "CPU Utilization: %s/%s %.1f%% (%.1f%%u/%.1f%%s), %s/%s %.1f%% (%.1f%%u/%.1f%%s)\n",
                "local", local, t->cpu_util[CPU_UTIL_TOTAL], t->cpu_util[CPU_UTIL_USER],
                t->cpu_util[CPU_UTIL_SYSTEM], "remote", remote,
                t->remote_cpu_util[CPU_UTIL_TOTAL], t->remote_cpu_util[CPU_UTIL_USER],
                t->remote_cpu_util[CPU_UTIL_SYSTEM]);
}

void print_server_output(test *t)
{
    if (t->server_output_json) {
        if (char *text = cJSON_Print(t->server_output_json)) {
            test_printf(t, "\nServer JSON output:\n%s\n", text);
            cJSON_free(text);
        }
        cJSON_Delete(t->server_output_json);
        t->server_output_json = nullptr;
    }
    if (t->server_output_text) {
        test_printf(t, "\nServer output:\n%s\n", t->server_output_text->c_str());
        t->server_output_text.reset();
    }
}

void print_summary(test *t)
{
    const bool tcp = is_tcp(t);
    const bool retransmits = t->sender_has_retransmits != 0;

    test_printf(t, "%s", separator);
    if (t->verbose)
        test_printf(t, "Test Complete. Summary Results:\n");
    if (tcp)
        test_printf(t, "%s", retransmits
            ? "[ ID] Interval           Transfer     Bandwidth       Retr\n"
            : "[ ID] Interval           Transfer     Bandwidth\n");
    else
        test_printf(t, "%s", "[ ID] Interval           Transfer     Bandwidth       Jitter    Lost/Total Datagrams\n");

    const double end = t->streams
        ? timeval_diff(&t->streams->result->start_time, &t->streams->result->end_time)
        : 0.0;
    uint64_t sent_sum = 0, received_sum = 0;
    int retrans_sum = 0, packet_sum = 0, lost_sum = 0;
    double jitter_sum = 0.0;

    for (stream *sp = t->streams; sp; sp = sp->next) {
        const stream_result &rp = *sp->result;
        const uint64_t sent = rp.bytes_sent - rp.bytes_sent_omitted;
        const uint64_t received = rp.bytes_received;
        sent_sum += sent;
        received_sum += received;
        const unit_text sent_amount = transfer(static_cast<double>(sent));
        const unit_text sent_rate = rate(t, per_second(static_cast<double>(sent), end));

        if (tcp) {
            if (retransmits) {
                retrans_sum += rp.retrans;
                test_printf(t, "[%3d] %6.2f-%-6.2f sec  %ss  %ss/sec  %3u             %s\n",
                            sp->socket, 0.0, end, sent_amount.s, sent_rate.s,
                            static_cast<unsigned>(rp.retrans), "sender");
            } else {
                test_printf(t, "[%3d] %6.2f-%-6.2f sec  %ss  %ss/sec                  %s\n",
                            sp->socket, 0.0, end, sent_amount.s, sent_rate.s, "sender");
            }
        } else {
            const int32_t packets = sp->packet_count - sp->omitted_packet_count;
            const int32_t lost = sp->lost_count - sp->omitted_lost_count;
            packet_sum += packets;
            lost_sum += lost;
            jitter_sum += sp->jitter;
            test_printf(t, "[%3d] %6.2f-%-6.2f sec  %ss  %ss/sec  %5.3f ms  %d/%d (%s%%)  %s\n",
                        sp->socket, 0.0, end, sent_amount.s, sent_rate.s, sp->jitter * 1000.0,
                        lost, packets, percent(loss_percent(lost, packets)).s, "");
            if (t->role == 'c')
                test_printf(t, "[%3d] Sent %d datagrams\n", sp->socket, packets);
            const int32_t reordered = sp->out_of_order_count - sp->omitted_out_of_order_count;
            if (reordered > 0)
                test_printf(t, "[SUM] %4.1f-%4.1f sec  %d datagrams received out-of-order\n",
                            0.0, end, reordered);
        }
        print_file_line(t, sp, file_bytes_sent(sp, sent));
        if (tcp) {
            const unit_text amount = transfer(static_cast<double>(received));
            const unit_text speed = rate(t, per_second(static_cast<double>(received), end));
            test_printf(t, "[%3d] %6.2f-%-6.2f sec  %ss  %ss/sec                  %s\n",
                        sp->socket, 0.0, end, amount.s, speed.s, "receiver");
        }
    }

    if (t->num_streams > 1) {
        const unit_text sent_amount = transfer(static_cast<double>(sent_sum));
        const unit_text sent_rate = rate(t, per_second(static_cast<double>(sent_sum), end));
        if (tcp) {
            if (retransmits)
                test_printf(t, "[SUM] %6.2f-%-6.2f sec  %ss  %ss/sec  %3d             %s\n",
                            0.0, end, sent_amount.s, sent_rate.s, retrans_sum, "sender");
            else
                test_printf(t, "[SUM] %6.2f-%-6.2f sec  %ss  %ss/sec                  %s\n",
                            0.0, end, sent_amount.s, sent_rate.s, "sender");
            const unit_text amount = transfer(static_cast<double>(received_sum));
            const unit_text speed = rate(t, per_second(static_cast<double>(received_sum), end));
            test_printf(t, "[SUM] %6.2f-%-6.2f sec  %ss  %ss/sec                  %s\n",
                        0.0, end, amount.s, speed.s, "receiver");
        } else {
            test_printf(t, "[SUM] %6.2f-%-6.2f sec  %ss  %ss/sec  %5.3f ms  %d/%d (%s%%)  %s\n",
                        0.0, end, sent_amount.s, sent_rate.s,
                        jitter_sum / t->num_streams * 1000.0, lost_sum, packet_sum,
                        percent(loss_percent(lost_sum, packet_sum)).s, "");
        }
    }

    if (t->verbose)
        print_cpu_line(t);
    if (t->role == 'c' && t->get_server_output)
        print_server_output(t);
}

} // namespace

int test_printf(test *t, const char *format, ...)
{
    va_list ap;
    int n = -1;
    va_start(ap, format);
    if (t->role == 'c') {
        if (t->title)
            fprintf(t->output, "%s:  ", t->title->c_str());
        n = vfprintf(t->output, format, ap);
    } else if (t->role == 's') {
        char line[server_line_size];
        n = vsnprintf(line, sizeof line, format, ap);
        fputs(line, t->output);
        if (t->get_server_output)
            t->server_output_lines.emplace_back(line);
    }
    va_end(ap);
    return n;
}

void report_on_connect(test *t)
{
    if (t->json_output) {
        json_report_on_connect(t);
        return;
    }
    if (t->verbose) {
        char now_text[100];
        const time_t now = time(nullptr);
        struct tm tm;
        gmtime_r(&now, &tm);
        strftime(now_text, sizeof now_text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
        test_printf(t, "Time: %s\n", now_text);
    }

    if (t->role == 'c') {
        const char *host = text_or_null(t->server_host);
        test_printf(t, "Connecting to host %s, port %d\n", host ? host : "", t->server_port);
        if (t->reverse)
            test_printf(t, "Reverse mode, remote host %s is sending\n", host ? host : "");
    } else {
        sockaddr_storage peer{};
        socklen_t len = sizeof peer;
        char text[INET6_ADDRSTRLEN];
        getpeername(t->control_socket, reinterpret_cast<sockaddr *>(&peer), &len);
        address_text(peer, text, sizeof text);
        test_printf(t, "Accepted connection from %s, port %d\n", text, address_port(peer));
    }

    if (t->verbose) {
        test_printf(t, "      Cookie: %s\n", t->cookie);
        if (is_tcp(t)) {
            if (t->settings->mss) {
                test_printf(t, "      TCP MSS: %d\n", t->settings->mss);
            } else {
                int mss = 0;
                socklen_t len = sizeof mss;
                getsockopt(t->control_socket, IPPROTO_TCP, TCP_MAXSEG, &mss, &len);
                test_printf(t, "      TCP MSS: %d (default)\n", mss);
            }
        }
    }
}

void report_new_stream(stream *sp)
{
    if (sp->test->json_output) {
        json_report_new_stream(sp);
        return;
    }
    char local[INET6_ADDRSTRLEN], remote[INET6_ADDRSTRLEN];
    address_text(sp->local_addr, local, sizeof local);
    address_text(sp->remote_addr, remote, sizeof remote);
    test_printf(sp->test, "[%3d] local %s port %d connected to %s port %d\n", sp->socket,
                local, address_port(sp->local_addr), remote, address_port(sp->remote_addr));
}

void report_test_start(test *t)
{
    if (t->json_output) {
        json_report_test_start(t);
        return;
    }
    if (!t->verbose)
        return;
    const settings &s = *t->settings;
    const char *name = t->protocol ? t->protocol->name : "";
    if (s.bytes)
        test_printf(t, "Starting Test: protocol: %s, %d streams, %d byte blocks, omitting %d seconds, %llu bytes to send\n",
                    name, t->num_streams, s.blksize, t->omit,
                    static_cast<unsigned long long>(s.bytes));
    else if (s.blocks)
        test_printf(t, "Starting Test: protocol: %s, %d streams, %d byte blocks, omitting %d seconds, %d blocks to send\n",
                    name, t->num_streams, s.blksize, t->omit, static_cast<int>(s.blocks));
    else
        test_printf(t, "Starting Test: protocol: %s, %d streams, %d byte blocks, omitting %d seconds, %d second test\n",
                    name, t->num_streams, s.blksize, t->omit, t->duration);
}

void tarvo_reporter_callback(test *t)
{
    if (t->json_output) {
        json_reporter_callback(t);
        return;
    }
    switch (t->state) {
    case CTRL_TEST_RUNNING:
    case 6:  // never sent, but treated as running
        tarvo_print_intermediate(t);
        break;
    case CTRL_TEST_FINISHED:
    case CTRL_SHOW_RESULTS:
        tarvo_print_intermediate(t);
        print_summary(t);
        break;
    default:
        break;
    }
}
