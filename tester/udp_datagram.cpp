// SPDX-License-Identifier: MIT
#include "udp_datagram.h"

#include <arpa/inet.h>
#include <cmath>
#include <cstring>

namespace {

bool seen_test(const udp_seen &w, uint32_t n)
{
    const uint32_t i = n % udp_seen_span;
    return (w.bits[i / 64] >> (i % 64)) & 1u;
}

void seen_set(udp_seen &w, uint32_t n)
{
    const uint32_t i = n % udp_seen_span;
    w.bits[i / 64] |= uint64_t{1} << (i % 64);
}

void seen_clear(udp_seen &w, uint32_t n)
{
    const uint32_t i = n % udp_seen_span;
    w.bits[i / 64] &= ~(uint64_t{1} << (i % 64));
}

} // namespace

void udp_header_write(char *buf, const timeval &sent, uint32_t seq32, bool wide)
{
    const uint32_t sec = htonl(static_cast<uint32_t>(sent.tv_sec));
    const uint32_t usec = htonl(static_cast<uint32_t>(sent.tv_usec));
    memcpy(buf, &sec, 4);
    memcpy(buf + 4, &usec, 4);
    if (wide) {
        // The 32-bit counter widened with its sign, most significant word first.
        const uint64_t seq = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(seq32)));
        const uint32_t hi = htonl(static_cast<uint32_t>(seq >> 32));
        const uint32_t lo = htonl(static_cast<uint32_t>(seq));
        memcpy(buf + 8, &hi, 4);
        memcpy(buf + 12, &lo, 4);
    } else {
        const uint32_t seq = htonl(seq32);
        memcpy(buf + 8, &seq, 4);
    }
}

udp_header udp_header_read(const char *buf, bool wide)
{
    uint32_t w[4] = {};
    memcpy(w, buf, wide ? 16 : 12);
    udp_header h;
    h.sent.tv_sec = static_cast<time_t>(ntohl(w[0]));
    h.sent.tv_usec = static_cast<suseconds_t>(ntohl(w[1]));
    h.seq = wide ? (static_cast<uint64_t>(ntohl(w[2])) << 32) | ntohl(w[3])
                 : static_cast<uint64_t>(ntohl(w[2]));
    return h;
}

seq_verdict udp_sequence_check(udp_counters *c, uint64_t seq, bool wide)
{
    // The next number the sender will use: in 64-bit mode its counter goes
    // out sign-extended, so the expected value is widened the same way; in
    // 32-bit mode the wire carries it unsigned.
    const uint32_t next = static_cast<uint32_t>(c->packet_count) + 1u;
    const uint64_t expected = wide
        ? static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(next)))
        : static_cast<uint64_t>(next);
    const uint32_t highest = static_cast<uint32_t>(c->packet_count);
    const uint32_t low = static_cast<uint32_t>(seq);
    if (seq < expected) {
        ++c->out_of_order_count;
        // Late, not lost: the gap it left was counted when it opened.
        const uint32_t behind = highest - low;
        bool fills_gap = behind != 0;
        if (c->seen && behind < udp_seen_span) {
            fills_gap = !seen_test(*c->seen, low);
            seen_set(*c->seen, low);
        }
        if (fills_gap && c->lost_count > 0) {
            --c->lost_count;
            if (c->interval_lost && *c->interval_lost > 0 &&
                behind < highest - c->interval_base)
                --*c->interval_lost;
        }
        return seq_verdict::out_of_order;
    }
    if (seq > expected) {
        const uint32_t gap = low - highest - 1u;
        c->lost_count = static_cast<int32_t>(static_cast<uint32_t>(c->lost_count) + gap);
        if (c->interval_lost)
            *c->interval_lost = static_cast<int32_t>(static_cast<uint32_t>(*c->interval_lost) + gap);
    }
    if (c->seen) {
        if (low - highest >= udp_seen_span) {
            *c->seen = udp_seen{};
        } else {
            for (uint32_t n = highest + 1u; n != low; ++n)
                seen_clear(*c->seen, n);
        }
        seen_set(*c->seen, low);
    }
    c->packet_count = static_cast<int32_t>(low);
    return seq == expected ? seq_verdict::in_order : seq_verdict::gap;
}

void udp_tail_loss(udp_counters *c, uint32_t sender_count)
{
    // Differences past half the number space are a sender behind the
    // receiver (a stray or damaged count), not a tail: leave them alone.
    const uint32_t tail = sender_count - static_cast<uint32_t>(c->packet_count);
    if (tail == 0 || tail >= 0x80000000u)
        return;
    c->lost_count = static_cast<int32_t>(static_cast<uint32_t>(c->lost_count) + tail);
    c->packet_count = static_cast<int32_t>(sender_count);
}

void udp_jitter_update(double *jitter, double *prev_transit, double transit)
{
    const double d = std::fabs(transit - *prev_transit);
    *prev_transit = transit;
    *jitter += (d - *jitter) / 16.0;
}
