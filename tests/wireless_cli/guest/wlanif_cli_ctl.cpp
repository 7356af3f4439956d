// SPDX-License-Identifier: MIT
// Drives the stand-in Wi-Fi driver for the in-guest wlanif_cli test.
//
//   wlanif_cli_ctl reset
//   wlanif_cli_ctl add IF CMD ATTR HEX      reply item: CMD answers ATTR = HEX
//   wlanif_cli_ctl seterr IF CMD ERRNO      CMD answers -ERRNO (0 clears)
//   wlanif_cli_ctl mode IF CMD MODE [ERRNO] CMD misbehaves (a mode's name or number)
//   wlanif_cli_ctl last IF CMD              requests of CMD, then one line
//                                           "ATTR HEX" per attribute of the last
//   wlanif_cli_ctl emit IF IFNAME EVENT HEX event on the interface's group
//                                           (HEX "none": without data attribute)
//   wlanif_cli_ctl flood IF IFNAME EVENT HEX SECONDS
//                                           that event without a pause, in
//                                           batches, for SECONDS (at most 600)
//
// IF is the stand-in's interface index; HEX is bytes as hex digits (spaces
// allowed).
#include "nwctl.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Hex digit pairs; spaces between them are allowed for readability.
bool parse_hex(std::string text, nwctl::Bytes &out)
{
    std::erase(text, ' ');
    if (text.size() % 2)
        return false;
    out.clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        char *end = nullptr;
        std::string pair = text.substr(i, 2);
        unsigned long v = std::strtoul(pair.c_str(), &end, 16);
        if (*end)
            return false;
        out.push_back(uint8_t(v));
    }
    return true;
}

std::string hex(const nwctl::Bytes &b)
{
    std::string s;
    char t[3];
    for (uint8_t c : b) {
        std::snprintf(t, sizeof t, "%02x", c);
        s += t;
    }
    return s;
}

int num(const char *s)
{
    return int(std::strtol(s, nullptr, 0));
}

int usage()
{
    std::fprintf(stderr, "usage: wlanif_cli_ctl reset | add IF CMD ATTR HEX | seterr IF CMD ERRNO"
                         " | mode IF CMD MODE [ERRNO] | last IF CMD | emit IF IFNAME EVENT HEX|none"
                         " | flood IF IFNAME EVENT HEX SECONDS\n");
    return 2;
}

int done(int err, const char *what)
{
    if (err < 0) {
        std::fprintf(stderr, "wlanif_cli_ctl: %s failed (%d)\n", what, err);
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return usage();
    nwctl::Client ctl;
    if (!ctl.ok()) {
        std::fprintf(stderr, "wlanif_cli_ctl: no control family (is nimbo_wifi loaded?)\n");
        return 1;
    }
    std::string op = argv[1];
    nwctl::Bytes data;
    if (op == "reset" && argc == 2)
        return done(ctl.reset(), "reset");
    if (op == "add" && argc == 6 && parse_hex(argv[5], data))
        return done(ctl.add_item(num(argv[2]), num(argv[3]), num(argv[4]), data), "add");
    if (op == "seterr" && argc == 5)
        return done(ctl.set_error(num(argv[2]), num(argv[3]), num(argv[4])), "seterr");
    if (op == "mode" && (argc == 5 || argc == 6)) {
        auto mode = nwctl::mode_of(argv[4]);
        if (!mode)
            return usage();
        return done(ctl.set_mode(num(argv[2]), num(argv[3]), *mode, argc == 6 ? num(argv[5]) : 0),
                    "mode");
    }
    if (op == "last" && argc == 4) {
        auto st = ctl.state(num(argv[2]), num(argv[3]));
        if (!st)
            return done(-1, "last");
        std::printf("requests %u\n", st->req_count);
        for (const nwctl::Attr &a : nwctl::decode(st->last_attrs))
            std::printf("%d %s\n", a.id, hex(a.bytes).c_str());
        return 0;
    }
    bool no_data = op == "emit" && argc == 6 && std::string(argv[5]) == "none";
    if (op == "emit" && argc == 6 && (no_data || parse_hex(argv[5], data))) {
        std::vector<nwctl::Attr> attrs{{1, nwctl::text(argv[3])}, {7, nwctl::text(argv[4])}};
        if (!no_data)
            attrs.push_back({8, data});
        return done(ctl.emit(num(argv[2]), NIMBO_WIFI_GROUP_EVENT, nwctl::encode(attrs)), "emit");
    }
    if (op == "flood" && argc == 7 && parse_hex(argv[5], data) && num(argv[6]) > 0 &&
        num(argv[6]) <= 600) {
        nwctl::Bytes event = nwctl::encode(
            {{1, nwctl::text(argv[3])}, {7, nwctl::text(argv[4])}, {8, data}});
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(num(argv[6]));
        // Batches keep a listener's socket full however fast it reads.
        while (std::chrono::steady_clock::now() < end)
            if (int err = ctl.emit(num(argv[2]), NIMBO_WIFI_GROUP_EVENT, event, NIMBO_WIFI_MAX_EMIT); err < 0)
                return done(err, "flood");
        return 0;
    }
    return usage();
}
