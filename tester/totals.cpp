// SPDX-License-Identifier: MIT
// The figures of the interval and end reports, taken from the streams'
// records. Counts are summed in 64 bits: one stream's 32-bit count is
// exact, a sum over many streams need not be.
#include "totals.h"

#include <sys/stat.h>

#include "protocol.h"
#include "stats.h"
#include "stream.h"

namespace {

// Bytes per second over seconds; 0 for a period that has no length.
double per_second(double bytes, double seconds)
{
    return seconds > 0.0 ? bytes / seconds : 0.0;
}

double loss_percent(int64_t lost, int64_t packets)
{
    return packets > 0 ? 100.0 * static_cast<double>(lost) / static_cast<double>(packets) : 0.0;
}

// The streams' mean of a summed jitter.
double mean(double sum, int streams)
{
    return streams > 0 ? sum / streams : 0.0;
}

interval_kind interval_kind_of(const test *t)
{
    if (is_tcp(t))
        return t->sender && t->sender_has_retransmits ? interval_kind::tcp_retransmits
                                                      : interval_kind::tcp;
    return t->sender ? interval_kind::udp_sender : interval_kind::udp_receiver;
}

// The times of an interval, from the start of the stream's data phase.
void set_times(interval_figures &f, const stream_result &rp, const interval_results &ir)
{
    f.start = timeval_diff(&rp.start_time, &ir.start);
    f.end = timeval_diff(&rp.start_time, &ir.end);
    f.seconds = ir.duration;
}

interval_figures interval_row(const stream *sp, const interval_results &ir, interval_kind kind)
{
    interval_figures f;
    f.socket = sp->socket;
    set_times(f, *sp->result, ir);
    f.bytes = ir.bytes;
    f.bytes_per_second = per_second(static_cast<double>(f.bytes), f.seconds);
    f.omitted = ir.omitted != 0;
    if (kind == interval_kind::tcp_retransmits) {
        f.retransmits = ir.interval_retrans;
        f.snd_cwnd = static_cast<uint32_t>(ir.snd_cwnd);
        f.rtt = static_cast<uint32_t>(ir.rtt);
    } else if (kind != interval_kind::tcp) {
        f.packets = ir.interval_packet_count;
        f.lost = ir.interval_lost;
        f.lost_percent = loss_percent(f.lost, f.packets);
        f.jitter = ir.jitter;
    }
    return f;
}

void add_interval_row(interval_figures &sum, const interval_figures &row)
{
    sum.bytes += row.bytes;
    sum.retransmits += row.retransmits;
    sum.packets += row.packets;
    sum.lost += row.lost;
    sum.jitter += row.jitter;
}

// Completes the summed row: times of the first stream's interval, rates
// and means of the sums.
void finish_interval_sum(interval_totals &totals, const test *t)
{
    const interval_results &first = *t->streams->result->intervals_tail;
    interval_figures &sum = totals.sum;
    set_times(sum, *t->streams->result, first);
    sum.bytes_per_second = per_second(static_cast<double>(sum.bytes), sum.seconds);
    sum.lost_percent = loss_percent(sum.lost, sum.packets);
    sum.jitter = mean(sum.jitter, t->num_streams);
    // Only a retransmit row marks its sum by the interval's own flag; the
    // others show whether the test is omitting now.
    sum.omitted = totals.kind == interval_kind::tcp_retransmits ? first.omitted != 0
                                                                : t->omitting != 0;
}

file_figures file_of(const stream *sp, uint64_t sent)
{
    file_figures file;
    struct stat st;
    if (sp->diskfile_fd < 0 || fstat(sp->diskfile_fd, &st) != 0)
        return file;
    file.present = true;
    file.sent = file_bytes_sent(sp, sent);
    file.size = st.st_size;
    const double size = static_cast<double>(st.st_size);
    file.percent = size > 0 ? static_cast<int64_t>(static_cast<double>(file.sent) / size * 100) : 0;
    return file;
}

end_figures end_row(const end_totals &totals, const stream *sp)
{
    const stream_result &rp = *sp->result;
    end_figures f;
    f.socket = sp->socket;
    f.sent = rp.bytes_sent - rp.bytes_sent_omitted;
    f.sent_per_second = per_second(static_cast<double>(f.sent), totals.seconds);
    f.received = rp.bytes_received;
    f.received_per_second = per_second(static_cast<double>(f.received), totals.seconds);
    if (totals.retransmits) {
        f.retransmits = rp.retrans;
        f.max_snd_cwnd = static_cast<uint32_t>(rp.max_snd_cwnd);
        f.max_rtt = rp.max_rtt;
        f.min_rtt = rp.min_rtt;
        f.mean_rtt = rp.rtt_count ? rp.sum_rtt / rp.rtt_count : 0;
    }
    if (!totals.tcp) {
        // The sender's datagrams are its own count; the losses only the
        // receiver knows.
        f.packets = datagrams_sent(sp);
        f.lost = int64_t{sp->lost_count} - sp->omitted_lost_count;
        f.out_of_order = int64_t{sp->out_of_order_count} - sp->omitted_out_of_order_count;
        f.lost_percent = loss_percent(f.lost, f.packets);
        f.jitter = sp->jitter;
    }
    return f;
}

void add_end_row(end_figures &sum, const end_figures &row)
{
    sum.sent += row.sent;
    sum.received += row.received;
    sum.retransmits += row.retransmits;
    sum.packets += row.packets;
    sum.lost += row.lost;
    sum.out_of_order += row.out_of_order;
    sum.jitter += row.jitter;
}

} // namespace

interval_totals interval_totals_of(const test *t)
{
    interval_totals totals;
    totals.kind = interval_kind_of(t);
    for (const stream *sp = t->streams; sp; sp = sp->next) {
        const interval_results *ir = sp->result->intervals_tail;
        if (!ir) {
            totals.complete = false;
            return totals;
        }
        if (sp == t->streams)
            totals.first = timeval_equal(&ir->start, &sp->result->start_time) != 0;
        totals.streams.push_back(interval_row(sp, *ir, totals.kind));
        add_interval_row(totals.sum, totals.streams.back());
    }
    if (t->streams)
        finish_interval_sum(totals, t);
    return totals;
}

end_totals end_totals_of(const test *t)
{
    end_totals totals;
    totals.tcp = is_tcp(t);
    totals.retransmits = totals.tcp && t->sender_has_retransmits;
    if (t->streams)
        totals.seconds = timeval_diff(&t->streams->result->start_time,
                                      &t->streams->result->end_time);
    for (const stream *sp = t->streams; sp; sp = sp->next) {
        end_stream_totals row;
        row.figures = end_row(totals, sp);
        row.file = file_of(sp, row.figures.sent);
        add_end_row(totals.sum, row.figures);
        totals.streams.push_back(row);
    }
    end_figures &sum = totals.sum;
    sum.sent_per_second = per_second(static_cast<double>(sum.sent), totals.seconds);
    sum.received_per_second = per_second(static_cast<double>(sum.received), totals.seconds);
    sum.lost_percent = loss_percent(sum.lost, sum.packets);
    sum.jitter = mean(sum.jitter, t->num_streams);
    for (int i = 0; i < CPU_UTIL_COUNT; ++i) {
        totals.cpu[i] = t->cpu_util[i];
        totals.remote_cpu[i] = t->remote_cpu_util[i];
    }
    return totals;
}
