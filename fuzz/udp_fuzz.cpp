// SPDX-License-Identifier: MIT
// The UDP datagram header and the receiver's sequence arithmetic on a run
// of arbitrary datagrams.
#include <climits>
#include <cmath>

#include "fuzz_input.h"
#include "udp_datagram.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_input in(data, size);
    const bool wide = in.take<uint8_t>() & 1;
    const int header = udp_header_size(wide);

    udp_counters c{0, 0, 0};
    double jitter = 0, prev_transit = 0;
    for (int i = 0; i < 4096 && in.left() >= static_cast<size_t>(header); i++) {
        char buf[16];
        for (int k = 0; k < header; k++)
            buf[k] = in.take<char>();
        const udp_header h = udp_header_read(buf, wide);
        if (!wide && h.seq > UINT32_MAX)
            __builtin_trap();  // a 32-bit number is zero-extended

        // What the sender writes reads back the same.
        char again[16];
        udp_header_write(again, h.sent, static_cast<uint32_t>(h.seq), wide);
        const udp_header back = udp_header_read(again, wide);
        if (back.sent.tv_sec != h.sent.tv_sec || back.sent.tv_usec != h.sent.tv_usec ||
            (!wide && back.seq != h.seq))
            __builtin_trap();

        const udp_counters before = c;
        const seq_verdict v = udp_sequence_check(&c, h.seq, wide);
        if (v == seq_verdict::out_of_order && c.packet_count != before.packet_count)
            __builtin_trap();
        if (c.out_of_order_count < before.out_of_order_count)
            __builtin_trap();

        const double transit = static_cast<double>(h.sent.tv_sec) + h.sent.tv_usec / 1e6;
        udp_jitter_update(&jitter, &prev_transit, transit);
        if (std::isnan(jitter) || jitter < 0)
            __builtin_trap();
    }
    return 0;
}
