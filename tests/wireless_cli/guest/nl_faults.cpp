// SPDX-License-Identifier: MIT
// Preloaded into wlanif_cli by the in-guest test: fails libnl calls that
// libnimbo makes, as named by the environment.
//
//   NIMBO_FAIL_GROUP_QUERY=FAMILY  the library's multicast-group query for
//                                  FAMILY is not sent (its channel is lost)
//   NIMBO_FAIL_NLCTRL=N            the N-th resolve of "nlctrl" fails (the
//                                  channel cannot be re-created that time)
#include <netlink/genl/genl.h>
#include <netlink/msg.h>
#include <netlink/netlink.h>

#include <linux/genetlink.h>

#include <cstdlib>
#include <cstring>

#include <dlfcn.h>

namespace {

template <typename Fn>
Fn next(const char *name)
{
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

// libnl's own family probe sends version 1; the library's queries version 0.
bool is_group_query_for(nl_msg *msg, const char *family)
{
    nlmsghdr *nlh = nlmsg_hdr(msg);
    if (nlh->nlmsg_type != GENL_ID_CTRL || nlmsg_datalen(nlh) < int(GENL_HDRLEN))
        return false;
    auto *gh = static_cast<genlmsghdr *>(nlmsg_data(nlh));
    if (gh->cmd != CTRL_CMD_GETFAMILY || gh->version != 0)
        return false;
    nlattr *name = nlmsg_find_attr(nlh, GENL_HDRLEN, CTRL_ATTR_FAMILY_NAME);
    return name && std::strncmp(static_cast<char *>(nla_data(name)), family,
                                size_t(nla_len(name))) == 0;
}

} // namespace

extern "C" int nl_send_auto(nl_sock *sk, nl_msg *msg)
{
    static auto real = next<int (*)(nl_sock *, nl_msg *)>("nl_send_auto");
    const char *family = std::getenv("NIMBO_FAIL_GROUP_QUERY");
    if (family && is_group_query_for(msg, family))
        return -NLE_NOMEM;
    return real(sk, msg);
}

extern "C" int genl_ctrl_resolve(nl_sock *sk, const char *name)
{
    static auto real = next<int (*)(nl_sock *, const char *)>("genl_ctrl_resolve");
    static int nlctrl = 0;
    const char *fail = std::getenv("NIMBO_FAIL_NLCTRL");
    if (std::strcmp(name, "nlctrl") == 0 && ++nlctrl == (fail ? std::atoi(fail) : 0))
        return -NLE_OBJ_NOTFOUND;
    return real(sk, name);
}
