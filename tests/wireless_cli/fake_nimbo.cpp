// SPDX-License-Identifier: MIT
// Preloaded into wlanif_cli on the host, where no interface is wireless:
// the two library functions the tool binds for a command answer from the
// test operations table. "wlan0" is served; every operation answers
// FAKE_NIMBO_RESULT (default 0), with the value FAKE_NIMBO_VALUE.
#include "fake_ops.h"

#include <cstdlib>
#include <cstring>

extern "C" const wlanif_nl_ops_table *wlanif_nl_ops(void)
{
    const char *result = std::getenv("FAKE_NIMBO_RESULT");
    const char *value = std::getenv("FAKE_NIMBO_VALUE");
    fake().result = result ? std::atoi(result) : 0;
    fake().value = value ? uint32_t(std::strtoul(value, nullptr, 0)) : 0;
    return fake_ops();
}

extern "C" const char *wlanifIfnameToFamilyName(const char *ifname)
{
    return ifname && std::strcmp(ifname, "wlan0") == 0 ? "fake_family" : nullptr;
}
