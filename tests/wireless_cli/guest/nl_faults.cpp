// SPDX-License-Identifier: MIT
// Preloaded into wlanif_cli by the in-guest test: fails libnl calls that
// libnimbo makes, as named by the environment.
//
//   NIMBO_FAIL_GROUP_QUERY=FAMILY  the library's multicast-group query for
//                                  FAMILY is not sent (its channel is lost)
//   NIMBO_FAIL_NLCTRL=N            the N-th look-up of "nlctrl" is not sent
//                                  (the channel cannot be re-created that time)
#include "ctrl_query.h"

#include <netlink/errno.h>
#include <netlink/netlink.h>

#include <cstdlib>
#include <string>

#include <dlfcn.h>

namespace {

template <typename Fn>
Fn next(const char *name)
{
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

bool fails(nl_msg *msg)
{
    static int nlctrl = 0;
    int version = -1;
    std::string family = ctrl_query::family_of(msg, &version);
    if (family.empty())
        return false;
    if (version == ctrl_query::kGroupQuery) {
        const char *fail = std::getenv("NIMBO_FAIL_GROUP_QUERY");
        return fail && family == fail;
    }
    const char *fail = std::getenv("NIMBO_FAIL_NLCTRL");
    return family == "nlctrl" && ++nlctrl == (fail ? std::atoi(fail) : 0);
}

} // namespace

extern "C" int nl_send_auto(nl_sock *sk, nl_msg *msg)
{
    static auto real = next<int (*)(nl_sock *, nl_msg *)>("nl_send_auto");
    if (fails(msg))
        return -NLE_NOMEM;
    return real(sk, msg);
}
