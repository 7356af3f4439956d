// SPDX-License-Identifier: MIT
// Snapshots of the kernel's TCP statistics and the fields the reports use.
#include "net/net.h"

#include <cstdio>
#include <sys/socket.h>

static_assert(sizeof(tcp_info_snapshot) >= tcp_info_request_len,
              "the kernel writes up to the requested length");

int tcp_info_read(int fd, tcp_info_snapshot *snap)
{
    // Into a scratch copy, so that a failed call leaves *snap as it was.
    tcp_info_snapshot fresh = *snap;
    socklen_t len = tcp_info_request_len;
    if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, fresh.raw, &len) < 0)
        return -1;
    *snap = fresh;
    return 0;
}

void tcp_info_print_debug(const tcp_info_snapshot *snap)
{
    printf("tcpi_snd_cwnd %u tcpi_snd_mss %u tcpi_rtt %u\n",
           snap->info.tcpi_snd_cwnd, snap->info.tcpi_snd_mss, snap->info.tcpi_rtt);
}

uint32_t tcp_info_total_retransmits(const tcp_info_snapshot *snap)
{
    return snap->info.tcpi_total_retrans;
}

uint32_t tcp_info_cwnd_bytes(const tcp_info_snapshot *snap)
{
    return static_cast<uint32_t>(snap->info.tcpi_snd_cwnd) * snap->info.tcpi_snd_mss;
}

uint32_t tcp_info_rtt(const tcp_info_snapshot *snap) { return snap->info.tcpi_rtt; }
