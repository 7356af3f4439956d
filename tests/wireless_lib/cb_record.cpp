// SPDX-License-Identifier: MIT
#include "cb_record.h"

#include <map>

#include <dlfcn.h>

namespace {

std::map<nl_cb *, std::map<nl_cb_type, cb_record::handler>> handlers;

} // namespace

cb_record::handler cb_record::installed(nl_cb *cb, nl_cb_type type)
{
    auto set = handlers.find(cb);
    if (set == handlers.end())
        return {nullptr, nullptr};
    auto h = set->second.find(type);
    return h == set->second.end() ? handler{nullptr, nullptr} : h->second;
}

extern "C" int nl_cb_set(nl_cb *cb, enum nl_cb_type type, enum nl_cb_kind kind,
                         nl_recvmsg_msg_cb_t func, void *arg)
{
    using set_fn = int (*)(nl_cb *, nl_cb_type, nl_cb_kind, nl_recvmsg_msg_cb_t, void *);
    static auto real = reinterpret_cast<set_fn>(dlsym(RTLD_NEXT, "nl_cb_set"));
    handlers[cb][type] = {func, arg};
    return real(cb, type, kind, func, arg);
}
