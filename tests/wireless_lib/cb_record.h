/* SPDX-License-Identifier: MIT */
// libnl's nl_cb_set, interposed for the test programs that link this: the
// handlers libnimbo installs, by callback set and kind, so a test can call
// them with messages of its own making.
#pragma once

#include <netlink/handlers.h>

#include <utility>

namespace cb_record {

using handler = std::pair<nl_recvmsg_msg_cb_t, void *>;

// The handler last installed on cb for type; {nullptr, nullptr} if none.
handler installed(nl_cb *cb, nl_cb_type type);

} // namespace cb_record
