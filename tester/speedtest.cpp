// SPDX-License-Identifier: MIT
#include "speedtest.h"

#include <cstring>
#include <netinet/in.h>

#include <blapi_traffic.h>

#include "stream.h"
#include "test.h"

namespace {

using setting_entry = int (*)(uint16_t, uint16_t, uint32_t, uint32_t, int,
                              int, const char *, int);

// The port, and the 32-bit word after it: the IPv4 address, or an IPv6
// socket address's flow information, passed on as it is.
uint16_t port_of(const sockaddr_storage &ss)
{
    sockaddr_in sin;
    memcpy(&sin, &ss, sizeof sin);
    return ntohs(sin.sin_port);
}

uint32_t word_of(const sockaddr_storage &ss)
{
    sockaddr_in sin;
    memcpy(&sin, &ss, sizeof sin);
    return sin.sin_addr.s_addr;
}

int offer(const test *t, const stream *sp, setting_entry entry)
{
    const bool gateway = t->gateway_given == 1;
    return entry(port_of(sp->local_addr), port_of(sp->remote_addr),
                 word_of(sp->local_addr), word_of(sp->remote_addr),
                 t->isppp == 1 ? 1 : 0, gateway ? 1 : 0,
                 gateway ? text_or_null(t->gateway) : nullptr, t->duration);
}

} // namespace

int speedtest_upload_hook(test *t, stream *sp)
{
    if (!t->speedtest_up)
        return 0;
    return offer(t, sp, blapi_traffic_speedtest_setting);
}

int speedtest_download_hook(test *t, stream *sp)
{
    if (!t->speedtest_down)
        return 0;
    return offer(t, sp, blapi_traffic_speedtest_setting_downstream);
}
