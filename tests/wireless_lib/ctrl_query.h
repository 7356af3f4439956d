/* SPDX-License-Identifier: MIT */
// Tells the generic-netlink controller's family queries among the messages
// libnimbo sends; tests interpose libnl's send calls to count or fail them.
#pragma once

#include <string>

struct nl_msg;

namespace ctrl_query {

// Version of a family query: the look-up of a family's id, or the event
// subscription's query of a family's multicast groups.
constexpr int kIdLookup = 1;
constexpr int kGroupQuery = 0;

// The family a controller query asks for, with the query's version; an
// empty name for any other message.
std::string family_of(nl_msg *msg, int *version);

} // namespace ctrl_query
