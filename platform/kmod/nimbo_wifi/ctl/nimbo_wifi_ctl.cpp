// SPDX-License-Identifier: GPL-2.0
// Command-line front end of the stand-in driver's control family, for shell
// tests in the guest.  Values: u32:N, hex:0011aa, str:TEXT (NUL added),
// mac:00:11:22:33:44:55.
#include "nwctl.h"

#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace {

const char usage[] =
    "usage: nimbo_wifi_ctl reset [IF]\n"
    "       nimbo_wifi_ctl add IF CMD ATTR VALUE\n"
    "       nimbo_wifi_ctl clear IF CMD\n"
    "       nimbo_wifi_ctl error IF CMD ERRNO\n"
    "       nimbo_wifi_ctl mode IF CMD MODE [ERRNO]\n"
    "       nimbo_wifi_ctl iwname IF [VALUE]\n"
    "       nimbo_wifi_ctl emit IF GROUP ATTR=VALUE...\n"
    "       nimbo_wifi_ctl state IF [CMD [ATTR]]\n"
    "VALUE: u32:N | hex:HEX | str:TEXT | mac:MAC; GROUP: 0 event, 1 decoy\n"
    "MODE: normal wrong_seq twice multi pos_error trunc_msg trunc_err trunc_attr (or 0-7)\n";

std::optional<int> number(const std::string &s)
{
    char *end = nullptr;
    long v = std::strtol(s.c_str(), &end, 0);
    if (s.empty() || *end)
        return std::nullopt;
    return int(v);
}

std::optional<nwctl::Bytes> hex_bytes(const std::string &s, bool colons)
{
    nwctl::Bytes out;
    std::string digits;
    for (char c : s) {
        if (colons && (c == ':' || c == '-'))
            continue;
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
        digits += c;
    }
    if (digits.size() % 2)
        return std::nullopt;
    for (size_t i = 0; i < digits.size(); i += 2)
        out.push_back(uint8_t(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return out;
}

std::optional<nwctl::Bytes> value(const std::string &v)
{
    auto colon = v.find(':');
    if (colon == std::string::npos)
        return std::nullopt;
    std::string kind = v.substr(0, colon), rest = v.substr(colon + 1);
    if (kind == "u32") {
        char *end = nullptr;
        unsigned long n = std::strtoul(rest.c_str(), &end, 0);
        if (rest.empty() || *end)
            return std::nullopt;
        return nwctl::u32(uint32_t(n));
    }
    if (kind == "str")
        return nwctl::text(rest);
    if (kind == "hex")
        return hex_bytes(rest, false);
    if (kind == "mac") {
        auto m = hex_bytes(rest, true);
        return m && m->size() == 6 ? m : std::nullopt;
    }
    return std::nullopt;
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

int fail(const std::string &why)
{
    std::cerr << "nimbo_wifi_ctl: " << why << "\n";
    return 1;
}

int result(int err)
{
    if (err < 0)
        return fail("request refused (" + std::to_string(err) + ")");
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> a(argv + 1, argv + argc);
    if (a.empty()) {
        std::cerr << usage;
        return 2;
    }
    std::vector<int> n;
    for (size_t i = 1; i < a.size(); i++) {
        auto v = number(a[i]);
        n.push_back(v.value_or(-1));
    }
    auto arg = [&](size_t i) { return i < n.size() ? n[i] : -1; };

    nwctl::Client ctl;
    if (!ctl.ok())
        return fail("control family " NIMBO_WIFI_CTL_FAMILY " not found (module loaded?)");

    const std::string &cmd = a[0];
    if (cmd == "reset" && a.size() <= 2)
        return result(ctl.reset(arg(0)));
    if (cmd == "add" && a.size() == 5) {
        auto v = value(a[4]);
        if (!v)
            return fail("bad value " + a[4]);
        return result(ctl.add_item(arg(0), arg(1), arg(2), *v));
    }
    if (cmd == "clear" && a.size() == 3)
        return result(ctl.clear_items(arg(0), arg(1)));
    if (cmd == "error" && a.size() == 4)
        return result(ctl.set_error(arg(0), arg(1), arg(2)));
    if (cmd == "mode" && (a.size() == 4 || a.size() == 5)) {
        auto mode = nwctl::mode_of(a[3]);
        if (!mode)
            return fail("bad mode " + a[3]);
        return result(ctl.set_mode(arg(0), arg(1), *mode, a.size() == 5 ? arg(3) : 0));
    }
    if (cmd == "iwname" && (a.size() == 2 || a.size() == 3)) {
        std::optional<nwctl::Bytes> v;
        if (a.size() == 3 && !(v = value(a[2])))
            return fail("bad value " + a[2]);
        return result(ctl.set_iwname(arg(0), v));
    }
    if (cmd == "emit" && a.size() >= 3) {
        std::vector<nwctl::Attr> attrs;
        for (size_t i = 3; i < a.size(); i++) {
            auto eq = a[i].find('=');
            auto id = number(a[i].substr(0, eq));
            auto v = eq == std::string::npos ? std::nullopt : value(a[i].substr(eq + 1));
            if (!id || !v)
                return fail("bad attribute " + a[i]);
            attrs.push_back({*id, *v});
        }
        return result(ctl.emit(arg(0), arg(1), nwctl::encode(attrs)));
    }
    if (cmd == "state" && a.size() >= 2 && a.size() <= 4) {
        auto st = ctl.state(arg(0), arg(1), arg(2));
        if (!st)
            return fail("no such interface or command");
        std::cout << "ifname=" << st->ifname << "\nfamily=" << st->family
                  << "\nfamily_id=" << st->family_id << "\nioctl_count=" << st->ioctl_count
                  << "\nreq_total=" << st->req_total << "\n";
        if (arg(1) >= 0) {
            std::cout << "req_count=" << st->req_count << "\nlast_flags=" << st->last_flags
                      << "\nitem_count=" << st->item_count << "\n";
            for (const auto &at : nwctl::decode(st->last_attrs))
                std::cout << "last_attr=" << at.id << ":" << hex(at.bytes) << "\n";
        }
        if (st->data)
            std::cout << "data=" << hex(*st->data) << "\n";
        return 0;
    }
    std::cerr << usage;
    return 2;
}
