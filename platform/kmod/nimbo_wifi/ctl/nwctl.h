/* SPDX-License-Identifier: GPL-2.0 */
// Client of the stand-in driver's test-control family (tests only).
#pragma once

#include <nimbo_wifi_ctl.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct nl_sock;

namespace nwctl {

using Bytes = std::vector<uint8_t>;

struct Attr {
    int id;
    Bytes bytes;
};

Bytes u32(uint32_t v);
// A mode of enum nimbo_wifi_mode by number or name ("wrong_seq", "twice",
// "multi", "pos_error", "trunc_msg", "trunc_err", "trunc_attr", "normal").
std::optional<int> mode_of(const std::string &text);
Bytes text(const std::string &s);  // with its NUL
// Attributes laid out as in a netlink message (for events).
Bytes encode(const std::vector<Attr> &attrs);
std::vector<Attr> decode(const Bytes &payload);

struct State {
    std::string ifname;
    std::string family;
    uint32_t family_id = 0;
    uint32_t ioctl_count = 0;
    uint32_t req_total = 0;
    uint32_t req_count = 0;
    uint32_t last_flags = 0;
    Bytes last_attrs;
    uint32_t item_count = 0;
    std::optional<Bytes> data;
};

class Client {
public:
    Client();
    ~Client();
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    bool ok() const { return family_ > 0; }
    // Each answers 0 or a negative error.
    int reset(int iface = -1);
    int add_item(int iface, int cmd, int attr, const Bytes &data);
    int clear_items(int iface, int cmd);
    int set_error(int iface, int cmd, int err);
    // mode: enum nimbo_wifi_mode; err: the positive code of the error modes.
    int set_mode(int iface, int cmd, int mode, int err = 0);
    int set_iwname(int iface, const std::optional<Bytes> &name);
    // count > 1: that many copies in one request (an event flood).
    int emit(int iface, int group, const Bytes &attrs, uint32_t count = 1);
    std::optional<State> state(int iface, int cmd = -1, int attr = -1);

private:
    int request(int cmd, const std::vector<std::pair<int, Bytes>> &attrs, State *out);
    nl_sock *sock_ = nullptr;
    int family_ = -1;
};

} // namespace nwctl
