// SPDX-License-Identifier: MIT
// Text reports: connection and stream lines, interval blocks and the
// summary. Every line goes through test_printf, which adds the client's
// title and keeps the server's copy for --get-server-output.
#include "report.h"

#include <arpa/inet.h>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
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
#include "totals.h"
#include "units/units.h"

namespace {

// Turns a test's progress and results into text lines, or hands the event to the JSON report when
// json_output is set. Separate entry points serve the connection, a new stream and the test start;
// tarvo_reporter_callback looks at t->state and prints either an interval block or an interval
// block followed by the summary. The figures come ready from interval_totals_of and end_totals_of,
// and the code here chooses rows and columns for them. Small text structs returned by value carry
// the formatted numbers, so no buffer is shared between calls.
constexpr int unit_text_size = 32;

constexpr const char *separator = "- - - - - - - - - - - - - - - - - - - - - - - - -\n";

// Numeric address text of addr, without the "::ffff:" of a mapped IPv4
// address.
void address_text(const sockaddr_storage &addr, char *buf, socklen_t len)
{
    // Leaves an empty string to print should inet_ntop fail.
    buf[0] = '\0';
    if (addr.ss_family == AF_INET) {
        const auto &in = reinterpret_cast<const sockaddr_in &>(addr);
        inet_ntop(AF_INET, &in.sin_addr, buf, len);
    } else {
        const auto &in6 = reinterpret_cast<const sockaddr_in6 &>(addr);
        inet_ntop(AF_INET6, &in6.sin6_addr, buf, len);
    }
    // sizeof counts the terminating zero, so the prefix length is 7. The rest of the text moves
    // down within the same buffer, which needs memmove because the ranges overlap; the + 1 carries
    // the terminator along.
    constexpr char mapped[] = "::ffff:";
    constexpr size_t mapped_len = sizeof mapped - 1;
    if (strncmp(buf, mapped, mapped_len) == 0)
        memmove(buf, buf + mapped_len, strlen(buf + mapped_len) + 1);
}

// Ports are stored in network byte order. As in address_text, a family other than AF_INET is read
// as IPv6.
int address_port(const sockaddr_storage &addr)
{
    if (addr.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in &>(addr).sin_port);
    return ntohs(reinterpret_cast<const sockaddr_in6 &>(addr).sin6_port);
}

// Wrapping the array in a struct lets it be returned by value. A caller either keeps it in a local
// or uses .s within the same full expression, since the temporary is gone after that.
struct unit_text {
    char s[unit_text_size];
};

// Byte amounts use the fixed format letter 'A', while rate below takes the letter from the
// settings, so the chosen rate format does not alter the Transfer column.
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

// Two significant digits as a plain number: "%.2g" alone turns 100 into
// "1e+02" and very small shares into exponents too.
struct percent_text {
    char s[unit_text_size];
};

// Picks the format by size: 100 gives "100", 2.5 gives "2.5", and 9.96 rounds to "10" through
// "%.2g". Zero and negative values go to "%.0f", which also keeps them away from log10 further
// down.
percent_text percent(double value)
{
    percent_text p;
    if (value >= 10.0 || value <= 0.0) {
        snprintf(p.s, sizeof p.s, "%.0f", value);
    } else if (value >= 1e-4) {
        snprintf(p.s, sizeof p.s, "%.2g", value);
    } else {
        // Counts the decimals needed for two significant digits. For 0.00005 the floored logarithm
        // is -5, so digits is 6, the text is "0.000050", and the loop trims it to "0.00005".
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

// Headings and the row formats in print_interval_row are paired by kind, so a column changed in
// one must be changed in the other.
void print_interval_header(test *t, interval_kind kind)
{
    switch (kind) {
    case interval_kind::tcp_retransmits:
        test_printf(t, "%s", "[ ID] Interval           Transfer     Bandwidth       Retr  Cwnd\n");
        break;
    case interval_kind::tcp:
        test_printf(t, "%s", "[ ID] Interval           Transfer     Bandwidth\n");
        break;
    case interval_kind::udp_sender:
        test_printf(t, "%s", "[ ID] Interval           Transfer     Bandwidth       Total Datagrams\n");
        break;
    case interval_kind::udp_receiver:
        test_printf(t, "%s", "[ ID] Interval           Transfer     Bandwidth       Jitter    Lost/Total Datagrams\n");
        break;
    }
}

// One interval row: a stream's, labelled "[  4]", or the sum's, "[SUM]",
// which has no cwnd.
void print_interval_row(test *t, interval_kind kind, const char *label, const interval_figures &f,
                        bool is_sum)
{
    const unit_text amount = transfer(static_cast<double>(f.bytes));
    const unit_text speed = rate(t, f.bytes_per_second);
    const char *mark = omit_mark(f.omitted);
    switch (kind) {
    case interval_kind::tcp_retransmits:
        // A stream's count is narrowed to unsigned, while the sum is printed as a signed 64-bit
        // value with blanks where the cwnd would stand.
        if (!is_sum) {
            const unit_text cwnd = transfer(f.snd_cwnd);
            test_printf(t, "%s %6.2f-%-6.2f sec  %ss  %ss/sec  %3u   %ss       %s\n", label,
                        f.start, f.end, amount.s, speed.s, static_cast<unsigned>(f.retransmits),
                        cwnd.s, mark);
        } else {
            test_printf(t, "%s %6.2f-%-6.2f sec  %ss  %ss/sec  %3" PRId64 "             %s\n",
                        label, f.start, f.end, amount.s, speed.s, f.retransmits, mark);
        }
        break;
    case interval_kind::tcp:
        test_printf(t, "%s %6.2f-%-6.2f sec  %ss  %ss/sec                  %s\n", label, f.start,
                    f.end, amount.s, speed.s, mark);
        break;
    case interval_kind::udp_sender:
        test_printf(t, "%s %6.2f-%-6.2f sec  %ss  %ss/sec  %" PRId64 "  %s\n", label, f.start,
                    f.end, amount.s, speed.s, f.packets, mark);
        break;
    case interval_kind::udp_receiver:
        // Jitter is held in seconds and shown in milliseconds: 0.0025 prints as "2.500 ms". The
        // loss share arrives as text from percent, so 5 lost of 200 with lost_percent 2.5 reads
        // "5/200 (2.5%)".
        test_printf(t, "%s %6.2f-%-6.2f sec  %ss  %ss/sec  %5.3f ms  %" PRId64 "/%" PRId64 " (%s%%)  %s\n",
                    label, f.start, f.end, amount.s, speed.s, f.jitter * 1000.0, f.lost, f.packets,
                    percent(f.lost_percent).s, mark);
        break;
    }
}

struct label_text {
    char s[unit_text_size];
};

label_text stream_label(int socket)
{
    label_text l;
    // Padding to three digits makes socket 12 "[ 12]", five characters like "[SUM]", so the
    // columns line up; a descriptor above 999 widens its row.
    snprintf(l.s, sizeof l.s, "[%3d]", socket);
    return l;
}

void tarvo_print_intermediate(test *t)
{
    const interval_totals totals = interval_totals_of(t);
    // The first block gets the column headings. Later blocks get a separator only with several
    // streams; a single stream's rows simply follow one another under the headings. With no rows,
    // neither is printed.
    if (!totals.streams.empty()) {
        if (totals.first)
            print_interval_header(t, totals.kind);
        else if (t->num_streams > 1)
            test_printf(t, "%s", separator);
    }
    for (const interval_figures &row : totals.streams) {
        print_interval_row(t, totals.kind, stream_label(row.socket).s, row, false);
        // Output to a file is normally buffered, so the stream rows are pushed out as they are
        // written for someone following the log.
        if (t->logfile || t->forceflush)
            fflush(t->output);
    }
    // Rows that could be gathered are already printed by now; the return keeps a sum from
    // following an incomplete set.
    if (!totals.complete) {
        report_error(t, "%s", "print_interval_results error: interval_results is NULL");
        report_error(t, "%s", "tarvo_print_intermediate error: interval_results is NULL");
        return;
    }
    if (t->num_streams > 1 && !totals.streams.empty())
        print_interval_row(t, totals.kind, "[SUM]", totals.sum, true);
}

void print_file_line(test *t, const file_figures &file)
{
    // Streams without file figures add no line, so print_end_stream can call this for each row
    // unconditionally.
    if (!file.present)
        return;
    const unit_text amount = transfer(static_cast<double>(file.sent));
    const unit_text total = transfer(static_cast<double>(file.size));
    test_printf(t, "        Sent %s / %s (%" PRId64 "%%) of %s\n", amount.s, total.s, file.percent,
                t->diskfile_name ? t->diskfile_name : "");
}

// t->sender tells which side this process is: a receiving process prints "local/receiver" with its
// own figures and "remote/sender" with the peer's.
void print_cpu_line(test *t, const end_totals &totals)
{
    const char *local = t->sender ? "sender" : "receiver";
    const char *remote = t->sender ? "receiver" : "sender";
    test_printf(t, "CPU Utilization: %s/%s %.1f%% (%.1f%%u/%.1f%%s), %s/%s %.1f%% (%.1f%%u/%.1f%%s)\n",
                "local", local, totals.cpu[CPU_UTIL_TOTAL], totals.cpu[CPU_UTIL_USER],
                totals.cpu[CPU_UTIL_SYSTEM], "remote", remote,
                totals.remote_cpu[CPU_UTIL_TOTAL], totals.remote_cpu[CPU_UTIL_USER],
                totals.remote_cpu[CPU_UTIL_SYSTEM]);
}

// Prints what the server sent back and uses it up: the JSON tree is deleted and its pointer
// cleared, and the text is reset, so a second call prints nothing. Either, both or neither may be
// present.
void print_server_output(test *t)
{
    if (t->server_output_json) {
        // cJSON_Print allocates the text, which is released with cJSON_free. If it returns null
        // nothing is printed, yet the tree is still deleted below.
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

// A summary row of bytes and rate only, ending in side ("sender",
// "receiver").
void print_plain_end_row(test *t, const char *label, double seconds, uint64_t bytes,
                         double bytes_per_second, const char *side)
{
    const unit_text amount = transfer(static_cast<double>(bytes));
    const unit_text speed = rate(t, bytes_per_second);
    // Summary rows span the whole test, hence the fixed start of 0.0.
    test_printf(t, "%s %6.2f-%-6.2f sec  %ss  %ss/sec                  %s\n", label, 0.0, seconds,
                amount.s, speed.s, side);
}

// The sender's row of a TCP stream or sum; a stream's retransmits read as
// unsigned, the sum's as signed.
void print_tcp_sent_row(test *t, const end_totals &totals, const char *label,
                        const end_figures &f, bool is_sum)
{
    // The same flag selects the heading in print_summary, so rows without a Retr figure stand
    // under a heading without that column.
    if (!totals.retransmits) {
        print_plain_end_row(t, label, totals.seconds, f.sent, f.sent_per_second, "sender");
        return;
    }
    const unit_text amount = transfer(static_cast<double>(f.sent));
    const unit_text speed = rate(t, f.sent_per_second);
    if (is_sum)
        test_printf(t, "%s %6.2f-%-6.2f sec  %ss  %ss/sec  %3" PRId64 "             %s\n", label,
                    0.0, totals.seconds, amount.s, speed.s, f.retransmits, "sender");
    else
        test_printf(t, "%s %6.2f-%-6.2f sec  %ss  %ss/sec  %3u             %s\n", label, 0.0,
                    totals.seconds, amount.s, speed.s, static_cast<unsigned>(f.retransmits),
                    "sender");
}

// Serves both a stream and the sum. UDP has one row per stream, built on the bytes sent, so the
// side name that ends a TCP row is left empty here.
void print_udp_end_row(test *t, const end_totals &totals, const char *label, const end_figures &f)
{
    const unit_text amount = transfer(static_cast<double>(f.sent));
    const unit_text speed = rate(t, f.sent_per_second);
    test_printf(t, "%s %6.2f-%-6.2f sec  %ss  %ss/sec  %5.3f ms  %" PRId64 "/%" PRId64 " (%s%%)  %s\n",
                label, 0.0, totals.seconds, amount.s, speed.s, f.jitter * 1000.0, f.lost,
                f.packets, percent(f.lost_percent).s, "");
}

void print_end_stream(test *t, const end_totals &totals, const end_stream_totals &row)
{
    const end_figures &f = row.figures;
    const label_text label = stream_label(f.socket);
    // A TCP stream yields a sender row, the file line if there is one, then a receiver row. A UDP
    // stream yields one combined row, on the client also its datagram count, and then the file
    // line.
    if (totals.tcp) {
        print_tcp_sent_row(t, totals, label.s, f, false);
    } else {
        print_udp_end_row(t, totals, label.s, f);
        if (t->role == 'c')
            test_printf(t, "%s Sent %" PRId64 " datagrams\n", label.s, f.packets);
        if (f.out_of_order > 0)
            test_printf(t, "[SUM] %4.1f-%4.1f sec  %" PRId64 " datagrams received out-of-order\n",
                        0.0, totals.seconds, f.out_of_order);
    }
    print_file_line(t, row.file);
    if (totals.tcp)
        print_plain_end_row(t, label.s, totals.seconds, f.received, f.received_per_second,
                            "receiver");
}

void print_summary(test *t)
{
    // Taken once before printing, so the stream rows, the sums and the CPU line all come from the
    // same set of figures.
    const end_totals totals = end_totals_of(t);

    test_printf(t, "%s", separator);
    if (t->verbose)
        test_printf(t, "Test Complete. Summary Results:\n");
    if (totals.tcp)
        test_printf(t, "%s", totals.retransmits
            ? "[ ID] Interval           Transfer     Bandwidth       Retr\n"
            : "[ ID] Interval           Transfer     Bandwidth\n");
    else
        test_printf(t, "%s", "[ ID] Interval           Transfer     Bandwidth       Jitter    Lost/Total Datagrams\n");

    for (const end_stream_totals &row : totals.streams)
        print_end_stream(t, totals, row);

    // With a single stream the sum would just repeat its row. TCP sums take two rows, sender and
    // receiver; UDP takes one.
    if (t->num_streams > 1) {
        if (totals.tcp) {
            print_tcp_sent_row(t, totals, "[SUM]", totals.sum, true);
            print_plain_end_row(t, "[SUM]", totals.seconds, totals.sum.received,
                                totals.sum.received_per_second, "receiver");
        } else {
            print_udp_end_row(t, totals, "[SUM]", totals.sum);
        }
    }

    if (t->verbose)
        print_cpu_line(t, totals);
    // Comes last, after the client's own summary. On the server the same flag makes test_printf
    // keep its lines instead, so printing them is left to the client.
    if (t->role == 'c' && t->get_server_output)
        print_server_output(t);
}

} // namespace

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
        // gmtime_r fills the caller's tm rather than a shared static one, and its UTC result is
        // what the literal "GMT" in the format relies on.
        gmtime_r(&now, &tm);
        strftime(now_text, sizeof now_text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
        test_printf(t, "Time: %s\n", now_text);
    }

    if (t->role == 'c') {
        // The host may come back null, and printing null through %s is undefined, so an empty
        // string takes its place.
        const char *host = text_or_null(t->server_host);
        test_printf(t, "Connecting to host %s, port %d\n", host ? host : "", t->server_port);
        if (t->reverse)
            test_printf(t, "Reverse mode, remote host %s is sending\n", host ? host : "");
    } else {
        // Zeroed so the line has defined contents even if getpeername fails: family 0 then takes
        // the IPv6 path in address_text and prints "::" with port 0.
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
            // A configured MSS is printed as set. Otherwise the kernel is asked for the control
            // connection's value; mss starts at 0, which is what shows if the query fails.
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

// Uses the addresses already stored in the stream, so those must be filled in before this call;
// the socket number printed here is the label its later rows carry.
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
    // Text output announces the start only when verbose, whereas the JSON report above is told
    // regardless.
    if (!t->verbose)
        return;
    const settings &s = *t->settings;
    const char *name = t->protocol ? t->protocol->name : "";
    // One limit is named, in the order bytes, blocks, duration: with both bytes and blocks set,
    // just the byte count appears, and the duration is shown when both are zero.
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
    // The state decides how much is printed, so it must be set before the callback runs; states
    // not listed print nothing.
    switch (t->state) {
    case CTRL_TEST_RUNNING:
    case 6:  // never sent, but treated as running
        tarvo_print_intermediate(t);
        break;
    case CTRL_TEST_FINISHED:
    case CTRL_SHOW_RESULTS:
        // The last interval block goes out ahead of the summary, since its figures have not been
        // shown yet. Each call in these states prints a summary again, but the server's output
        // appears once because printing it uses it up.
        tarvo_print_intermediate(t);
        print_summary(t);
        break;
    default:
        break;
    }
}
