/* SPDX-License-Identifier: MIT */
// The figures a report shows, taken from the streams' records once: the
// interval being reported and the end summary, per stream and summed over
// the streams. The text and JSON reporters only format them, so both show
// the same numbers and the same set of figures.
#pragma once

#include <cstdint>
#include <vector>

#include "test.h"

// Which figures an interval row has.
enum class interval_kind {
    tcp_retransmits,  // a TCP sender that reads retransmits, cwnd and rtt
    tcp,
    udp_sender,       // packets only
    udp_receiver,     // jitter, lost and packets
};

// One stream's row of an interval, or all streams summed.
struct interval_figures {
    int socket = 0;                // a stream's; 0 in the sum
    double start = 0.0;            // seconds since the data phase started
    double end = 0.0;
    double seconds = 0.0;          // the interval's length
    uint64_t bytes = 0;
    double bytes_per_second = 0.0; // 0 for an interval without length
    int64_t retransmits = 0;       // tcp_retransmits only
    uint32_t snd_cwnd = 0;         // bytes; per stream only
    uint32_t rtt = 0;              // microseconds; per stream only
    int64_t packets = 0;           // UDP
    int64_t lost = 0;
    double lost_percent = 0.0;
    double jitter = 0.0;           // seconds; the sum has the streams' mean
    bool omitted = false;
};

struct interval_totals {
    interval_kind kind = interval_kind::tcp;
    bool first = false;            // the test's first interval
    // False when a stream has no interval yet: streams then holds the rows
    // of the streams before it, and there is no sum.
    bool complete = true;
    std::vector<interval_figures> streams;
    interval_figures sum;
};

// The figures of the interval each stream closed last.
interval_totals interval_totals_of(const test *t);

// One stream's figures over the whole test, or all streams summed. Sent
// figures leave out the omit period.
struct end_figures {
    int socket = 0;                // a stream's; 0 in the sum
    uint64_t sent = 0;             // bytes
    double sent_per_second = 0.0;
    uint64_t received = 0;         // TCP
    double received_per_second = 0.0;
    int64_t retransmits = 0;       // with retransmits only
    uint32_t max_snd_cwnd = 0;     // bytes; per stream only
    int64_t max_rtt = 0;           // microseconds; per stream only
    int64_t min_rtt = 0;
    int64_t mean_rtt = 0;
    int64_t packets = 0;           // UDP
    int64_t lost = 0;
    int64_t out_of_order = 0;
    double lost_percent = 0.0;
    double jitter = 0.0;           // seconds; the sum has the streams' mean
};

// The -F file of a sending stream.
struct file_figures {
    bool present = false;          // a file that could be read
    uint64_t sent = 0;             // of its bytes
    int64_t size = 0;
    int64_t percent = 0;           // 0 for an empty file
};

struct end_stream_totals {
    end_figures figures;
    file_figures file;
};

struct end_totals {
    bool tcp = false;
    bool retransmits = false;      // TCP whose sender read retransmits
    double seconds = 0.0;          // the data phase, the same for every row
    std::vector<end_stream_totals> streams;
    end_figures sum;
    double cpu[CPU_UTIL_COUNT] = {};         // percent, this side
    double remote_cpu[CPU_UTIL_COUNT] = {};  // the peer's
};

// The figures of the end summary.
end_totals end_totals_of(const test *t);
