// SPDX-License-Identifier: MIT
#include "speedtest.h"

#include <cstring>
#include <mutex>
#include <netinet/in.h>

#include <blapi_traffic.h>

#include "stream.h"
#include "test.h"

namespace {

using setting_entry = int (*)(uint16_t, uint16_t, uint32_t, uint32_t, int,
                              int, const char *, int);

// The port, and the IPv4 address. A dual-stack socket names an IPv4 peer
// with a v4-mapped IPv6 address: its IPv4 part is the address. A real IPv6
// address has none, and the 32-bit word after the port (the flow
// information) is passed on as it is.
uint16_t port_of(const sockaddr_storage &ss)
{
    sockaddr_in sin;
    memcpy(&sin, &ss, sizeof sin);
    return ntohs(sin.sin_port);
}

uint32_t word_of(const sockaddr_storage &ss)
{
    if (ss.ss_family == AF_INET6) {
        sockaddr_in6 sin6;
        memcpy(&sin6, &ss, sizeof sin6);
        if (IN6_IS_ADDR_V4MAPPED(&sin6.sin6_addr)) {
            uint32_t v4;
            memcpy(&v4, sin6.sin6_addr.s6_addr + 12, sizeof v4);
            return v4;
        }
    }
    sockaddr_in sin;
    memcpy(&sin, &ss, sizeof sin);
    return sin.sin_addr.s_addr;
}

// Each stream's data worker asks for itself; nothing says the platform's
// library may be entered by two threads at once.
plain_mutex library_lock;

int offer(const test *t, const stream *sp, setting_entry entry)
{
    std::lock_guard<plain_mutex> hold(library_lock);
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
