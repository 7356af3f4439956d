// SPDX-License-Identifier: MIT
// wlanif_cli's event printers on arbitrary event data, and its MAC, hex and
// decimal parsers and code names on arbitrary text.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli_events.h"
#include "cli_parse.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static FILE *devnull = fopen("/dev/null", "w");

    fuzz_input in(data, size);
    const uint8_t pick = in.take<uint8_t>();
    const std::string ifname = in.text();
    const std::string text = in.text();
    const std::string payload = in.rest();

    uint8_t mac[6];
    std::memset(mac, 0xA5, sizeof mac);
    if (cli_parse_mac(text.c_str(), mac) < 0)
        for (uint8_t b : mac)
            if (b != 0xA5)
                __builtin_trap();  // a refused text left the address alone
    cli_parse_hex(text.c_str());
    const int code = cli_parse_dec(text.c_str());
    if (!cli_bw_name(code) || !cli_phymode_name(code))
        __builtin_trap();

    // Every printer on data of exactly the length it is told, or none.
    size_t events = 0;
    while (cli_events[events].name)
        events++;
    const cli_event &e = cli_events[pick % events];
    void *copy = payload.empty() ? nullptr : std::malloc(payload.size());
    if (copy)
        std::memcpy(copy, payload.data(), payload.size());
    FILE *out = stdout;
    stdout = devnull;
    cli_event_dispatch(ifname.c_str(), e.name, copy, static_cast<int>(payload.size()));
    cli_event_dispatch(ifname.c_str(), text.c_str(), copy, static_cast<int>(payload.size()));
    stdout = out;
    std::free(copy);
    return 0;
}
