/* SPDX-License-Identifier: MIT */
// The UDP datagram header and the receiver's arithmetic on it, apart from
// any socket so that each piece can be checked on its own.
#pragma once

#include <cstdint>
#include <sys/time.h>

// Send time (seconds, microseconds) and the sequence number, all in network
// byte order; the number takes 4 bytes, or 8 with 64-bit counters.
constexpr int udp_header_size(bool wide)
{
    return wide ? 16 : 12;
}

struct udp_header {
    timeval sent;
    uint64_t seq;  // zero-extended in 32-bit mode
};

// Writes the header for the sender's counter value seq32 at buf.
void udp_header_write(char *buf, const timeval &sent, uint32_t seq32, bool wide);
// Reads the header at buf, which holds at least udp_header_size(wide) bytes.
udp_header udp_header_read(const char *buf, bool wide);

// Which of the udp_seen_span numbers up to the highest one accepted have
// arrived: tells a late datagram that fills a gap from a repeated one.
inline constexpr uint32_t udp_seen_span = 4096;
struct udp_seen {
    uint64_t bits[udp_seen_span / 64];
};

// The receiver's sequence counters of one stream.
struct udp_counters {
    int32_t packet_count;        // highest number accepted
    int32_t lost_count;
    int32_t out_of_order_count;
    udp_seen *seen = nullptr;    // null: every late number fills a gap
    // The losses of the interval under way, when kept: the gaps it opened,
    // less the late numbers that fill them. A late number that fills an
    // earlier interval's gap belongs to that interval, which has been
    // reported already: it leaves this one's figure alone, which therefore
    // never goes negative.
    int32_t *interval_lost = nullptr;
    uint32_t interval_base = 0;  // the highest number when the interval began
};

enum class seq_verdict { in_order, gap, out_of_order };

// Takes the arriving number seq into the counters: a gap adds the skipped
// numbers to the losses; a number at or below the highest one seen counts
// as out of order, and when it is one the gap counted lost (not a repeat,
// as far as the seen window tells) it is taken off the losses again.
seq_verdict udp_sequence_check(udp_counters *c, uint64_t seq, bool wide);

// Takes the sender's final count (the number of its last datagram) at the
// end of a test: the datagrams numbered above the highest one accepted never
// arrived, and no later arrival will reveal that gap, so they are lost.
void udp_tail_loss(udp_counters *c, uint32_t sender_count);

// RFC 3550 smoothing of the transit-time differences, in seconds.
void udp_jitter_update(double *jitter, double *prev_transit, double transit);
