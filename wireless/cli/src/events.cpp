// SPDX-License-Identifier: MIT
// One line per driver event.  The data comes from the driver as is: fixed
// fields beyond its length read as zero and texts end at its end.
#include "cli_events.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// A zero-padded copy of the event data with a NUL after it.
class EventData {
public:
    EventData(const void *data, int len, size_t layout)
        : bytes_(std::max<size_t>(size_t(std::max(len, 0)), layout) + 1, 0)
    {
        if (len > 0)
            std::memcpy(bytes_.data(), data, size_t(len));
    }

    unsigned u8(size_t at) const { return bytes_[at]; }
    int s8(size_t at) const { return static_cast<int8_t>(bytes_[at]); }
    unsigned le16(size_t at) const { return bytes_[at] | unsigned(bytes_[at + 1]) << 8; }
    int le32(size_t at) const
    {
        uint32_t v = 0;
        for (size_t i = 4; i-- > 0;)
            v = v << 8 | bytes_[at + i];
        return static_cast<int>(v);
    }
    const char *text(size_t at) const { return reinterpret_cast<const char *>(&bytes_[at]); }
    const uint8_t *mac(size_t at) const { return &bytes_[at]; }

private:
    std::vector<uint8_t> bytes_;
};

void event_skein_probe(const char *, const void *data, int len)
{
    if (!data)
        return;
    EventData d(data, len, 64);
    const uint8_t *m = d.mac(0);
    std::printf("%s %02x:%02x:%02x:%02x:%02x:%02x node_type %d rssi %d model %s essid %s "
                "mesh_ver %d!\n",
                __func__, m[0], m[1], m[2], m[3], m[4], m[5], d.u8(7), d.s8(6), d.text(41),
                d.text(8), d.u8(63));
}

void event_skein_probe_rsp(const char *, const void *data, int len)
{
    if (!data)
        return;
    EventData d(data, len, 6);
    const uint8_t *m = d.mac(0);
    std::printf("%s %02x:%02x:%02x:%02x:%02x:%02x!\n", __func__, m[0], m[1], m[2], m[3], m[4],
                m[5]);
}

void event_probe(const char *ifname, const void *data, int len)
{
    if (!data)
        return;
    EventData d(data, len, 8);
    const uint8_t *m = d.mac(0);
    std::printf("%s ifname %s %02x:%02x:%02x:%02x:%02x:%02x rssi %d, blocked %d, ssid_null %d!\n",
                __func__, ifname, m[0], m[1], m[2], m[3], m[4], m[5], d.u8(6), d.u8(7) & 1,
                d.u8(7) >> 1 & 1);
}

const char *band_name(unsigned band)
{
    switch (band) {
    case 1: return "2G";
    case 2: return "5G";
    case 3: return "6G";
    default: return "Unknown";
    }
}

void event_assoc(const char *ifname, const void *data, int len)
{
    if (!data)
        return;
    EventData d(data, len, 17);
    const uint8_t *m = d.mac(0);
    std::printf("%s ifname %s %02x:%02x:%02x:%02x:%02x:%02x rssi %d band %s!\n", __func__, ifname,
                m[0], m[1], m[2], m[3], m[4], m[5], d.u8(16), band_name(d.u8(11)));
}

void event_disassoc(const char *ifname, const void *data, int len)
{
    if (!data)
        return;
    EventData d(data, len, 6);
    const uint8_t *m = d.mac(0);
    std::printf("%s ifname %s %02x:%02x:%02x:%02x:%02x:%02x!\n", __func__, ifname, m[0], m[1],
                m[2], m[3], m[4], m[5]);
}

void event_btmresp(const char *ifname, const void *data, int len)
{
    if (!data)
        return;
    EventData d(data, len, 10);
    const uint8_t *m = d.mac(0);
    std::printf("%s ifname %s %02x:%02x:%02x:%02x:%02x:%02x dialog_token %d status %d "
                "termination_delay %d!\n",
                __func__, ifname, m[0], m[1], m[2], m[3], m[4], m[5], d.u8(6), d.u8(7), d.u8(9));
}

void event_btmquery(const char *ifname, const void *data, int len)
{
    if (!data)
        return;
    EventData d(data, len, 9);
    const uint8_t *m = d.mac(0);
    std::printf("%s ifname %s %02x:%02x:%02x:%02x:%02x:%02x dialog_token %d reason %d!\n",
                __func__, ifname, m[0], m[1], m[2], m[3], m[4], m[5], d.u8(6), d.le16(7));
}

void event_nb_req(const char *ifname, const void *data, int len)
{
    if (!data)
        return;
    EventData d(data, len, 8);
    const uint8_t *m = d.mac(0);
    std::printf("%s ifname %s %02x:%02x:%02x:%02x:%02x:%02x dialog_token %d ssid %s!\n", __func__,
                ifname, m[0], m[1], m[2], m[3], m[4], m[5], d.u8(6), d.text(8));
}

void event_rrm_bcnrpt(const char *ifname, const void *data, int len)
{
    if (!data)
        return;
    EventData d(data, len, 8);
    const uint8_t *m = d.mac(1);
    std::printf("%s ifname %s %02x:%02x:%02x:%02x:%02x:%02x dialog_token %d num_rpt %d!\n",
                __func__, ifname, m[0], m[1], m[2], m[3], m[4], m[5], d.u8(0), d.u8(7));
}

void event_stabh_linkup(const char *ifname, const void *data, int len)
{
    if (!data)
        return;
    EventData d(data, len, 4);
    std::printf("%s ifname %s data %d!\n", __func__, ifname, d.le32(0));
}

void event_chan_changed(const char *ifname, const void *data, int len)
{
    if (!data)
        return;
    EventData d(data, len, 4);
    std::printf("%s ifname %s chan %d freq %d!\n", __func__, ifname, d.u8(1), d.le16(2));
}

} // namespace

const cli_event cli_events[] = {
    {"skein_probe", event_skein_probe},
    {"skein_probe_rsp", event_skein_probe_rsp},
    {"probe_request", event_probe},
    {"sta_assoc", event_assoc},
    {"sta_disassoc", event_disassoc},
    {"btm_resp", event_btmresp},
    {"btm_query", event_btmquery},
    {"neighbor_req", event_nb_req},
    {"rrm_bcnrpt", event_rrm_bcnrpt},
    {"stabh_assoc", event_stabh_linkup},
    {"chan_change", event_chan_changed},
    {nullptr, nullptr},
};

int cli_event_dispatch(const char *ifname, const char *event, const void *data, int len)
{
    if (!event)
        return 0;
    for (const cli_event *e = cli_events; e->name; e++) {
        if (std::strcmp(e->name, event) == 0) {
            e->printer(ifname, data, len);
            break;
        }
    }
    return 0;
}
