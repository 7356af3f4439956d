// SPDX-License-Identifier: MIT
// One line per driver event.  The data comes from the driver as is: a line
// is printed only when the data holds every fixed field it shows (truncated
// data prints nothing, like absent data), and texts end at their field's
// end or the data's, whichever comes first.
#include "cli_events.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

class event_data {
public:
    event_data(const void *data, int len)
        : bytes_(static_cast<const uint8_t *>(data)), len_(data && len > 0 ? size_t(len) : 0)
    {
    }

    bool holds(size_t n) const { return len_ >= n; }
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
    const uint8_t *mac(size_t at) const { return &bytes_[at]; }
    // A text from at, up to its NUL or the data's end, at most width: for "%.*s".
    const char *text(size_t at) const
    {
        return at < len_ ? reinterpret_cast<const char *>(&bytes_[at]) : "";
    }
    int text_len(size_t at, size_t width) const
    {
        if (at >= len_)
            return 0;
        size_t n = len_ - at < width ? len_ - at : width;
        return int(strnlen(text(at), n));
    }

private:
    const uint8_t *bytes_;
    size_t len_;
};

void event_skein_probe(const char *, const void *data, int len)
{
    event_data d(data, len);
    if (!d.holds(64))
        return;
    const uint8_t *m = d.mac(0);
    std::printf("%s %02x:%02x:%02x:%02x:%02x:%02x node_type %d rssi %d model %.*s essid %.*s "
                "mesh_ver %d!\n",
                __func__, m[0], m[1], m[2], m[3], m[4], m[5], d.u8(7), d.s8(6),
                d.text_len(41, SIZE_MAX), d.text(41), d.text_len(8, SIZE_MAX), d.text(8), d.u8(63));
}

void event_skein_probe_rsp(const char *, const void *data, int len)
{
    event_data d(data, len);
    if (!d.holds(6))
        return;
    const uint8_t *m = d.mac(0);
    std::printf("%s %02x:%02x:%02x:%02x:%02x:%02x!\n", __func__, m[0], m[1], m[2], m[3], m[4],
                m[5]);
}

void event_probe(const char *ifname, const void *data, int len)
{
    event_data d(data, len);
    if (!d.holds(8))
        return;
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
    event_data d(data, len);
    if (!d.holds(17))
        return;
    const uint8_t *m = d.mac(0);
    std::printf("%s ifname %s %02x:%02x:%02x:%02x:%02x:%02x rssi %d band %s!\n", __func__, ifname,
                m[0], m[1], m[2], m[3], m[4], m[5], d.u8(16), band_name(d.u8(11)));
}

void event_disassoc(const char *ifname, const void *data, int len)
{
    event_data d(data, len);
    if (!d.holds(6))
        return;
    const uint8_t *m = d.mac(0);
    std::printf("%s ifname %s %02x:%02x:%02x:%02x:%02x:%02x!\n", __func__, ifname, m[0], m[1],
                m[2], m[3], m[4], m[5]);
}

void event_btmresp(const char *ifname, const void *data, int len)
{
    event_data d(data, len);
    if (!d.holds(10))
        return;
    const uint8_t *m = d.mac(0);
    std::printf("%s ifname %s %02x:%02x:%02x:%02x:%02x:%02x dialog_token %d status %d "
                "termination_delay %d!\n",
                __func__, ifname, m[0], m[1], m[2], m[3], m[4], m[5], d.u8(6), d.u8(7), d.u8(9));
}

void event_btmquery(const char *ifname, const void *data, int len)
{
    event_data d(data, len);
    if (!d.holds(9))
        return;
    const uint8_t *m = d.mac(0);
    std::printf("%s ifname %s %02x:%02x:%02x:%02x:%02x:%02x dialog_token %d reason %d!\n",
                __func__, ifname, m[0], m[1], m[2], m[3], m[4], m[5], d.u8(6), d.le16(7));
}

void event_nb_req(const char *ifname, const void *data, int len)
{
    event_data d(data, len);
    if (!d.holds(7))
        return;
    const uint8_t *m = d.mac(0);
    std::printf("%s ifname %s %02x:%02x:%02x:%02x:%02x:%02x dialog_token %d ssid %.*s!\n",
                __func__, ifname, m[0], m[1], m[2], m[3], m[4], m[5], d.u8(6),
                d.text_len(8, SIZE_MAX), d.text(8));
}

void event_rrm_bcnrpt(const char *ifname, const void *data, int len)
{
    event_data d(data, len);
    if (!d.holds(8))
        return;
    const uint8_t *m = d.mac(1);
    std::printf("%s ifname %s %02x:%02x:%02x:%02x:%02x:%02x dialog_token %d num_rpt %d!\n",
                __func__, ifname, m[0], m[1], m[2], m[3], m[4], m[5], d.u8(0), d.u8(7));
}

void event_stabh_linkup(const char *ifname, const void *data, int len)
{
    event_data d(data, len);
    if (!d.holds(4))
        return;
    std::printf("%s ifname %s data %d!\n", __func__, ifname, d.le32(0));
}

void event_chan_changed(const char *ifname, const void *data, int len)
{
    event_data d(data, len);
    if (!d.holds(4))
        return;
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
