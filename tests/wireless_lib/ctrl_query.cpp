// SPDX-License-Identifier: MIT
#include "ctrl_query.h"

#include <netlink/genl/genl.h>
#include <netlink/msg.h>

#include <linux/genetlink.h>

#include <cstring>

namespace ctrl_query {

std::string family_of(nl_msg *msg, int *version)
{
    nlmsghdr *nlh = nlmsg_hdr(msg);
    if (nlh->nlmsg_type != GENL_ID_CTRL || nlmsg_datalen(nlh) < int(GENL_HDRLEN))
        return {};
    auto *gh = static_cast<genlmsghdr *>(nlmsg_data(nlh));
    if (gh->cmd != CTRL_CMD_GETFAMILY)
        return {};
    nlattr *name = nlmsg_find_attr(nlh, GENL_HDRLEN, CTRL_ATTR_FAMILY_NAME);
    if (!name)
        return {};
    *version = gh->version;
    const auto *text = static_cast<const char *>(nla_data(name));
    return std::string(text, strnlen(text, size_t(nla_len(name))));
}

} // namespace ctrl_query
