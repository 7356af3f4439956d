// SPDX-License-Identifier: MIT
// Mesh configuration commands: exact output, status and calls.
#include "cli_test.h"

#include <string>

namespace {

FakeCall call(int slot, Bytes in = {}, std::vector<int64_t> args = {})
{
    return {slot, "wlan0", std::move(in), std::move(args)};
}

FakeDriver answering(uint32_t value, Bytes out = {})
{
    FakeDriver d;
    d.value = value;
    d.out = std::move(out);
    return d;
}

FakeDriver failing()
{
    FakeDriver d;
    d.result = -1;
    d.value = 99;
    d.out = Bytes(256, 'Z');
    return d;
}

Bytes text(const std::string &s)
{
    Bytes b(s.begin(), s.end());
    b.push_back(0);
    return b;
}

struct Setter {
    const char *cmd;
    const char *handler;
    int slot;
    const char *what;
};

const Setter kSetters[] = {
    {"mesh_event", "handle_set_mesh_event", 26, "setMeshEventEnable"},
    {"mesh_dbg", "handle_set_mesh_dbg", 50, "setMeshDbg"},
    {"mesh_aplimit", "handle_set_mesh_aplimit", 46, "setMeshAplimit"},
    {"mesh_hop", "handle_set_mesh_hop", 44, "setMeshHop"},
    {"mesh_ethmode", "handle_set_mesh_ethmode", 42, "setMeshEthmode"},
    {"mesh_ulrate", "handle_set_mesh_ulrate", 40, "setMeshUlRate"},
    {"mesh_ver", "handle_set_mesh_ver", 36, "setMeshVersion"},
    {"nimbo_mesh", "handle_set_nimbo_mesh", 30, "setNimboMesh"},
    {"mesh_backhaul", "handle_set_mesh_backhaul", 28, "setMeshBackhaul"},
};

struct Getter {
    const char *cmd;
    int slot;
    const char *failure;
};

const Getter kGetters[] = {
    {"g_mesh_backhaul", 29, "getMeshBackhaul failed"},
    {"g_nimbo_mesh", 31, "getNimboMesh failed"},
    {"g_mesh_ver", 37, "getMeshVersion failed"},
    {"g_mesh_ulrate", 41, "getMeshUlRate failed"},
    {"g_mesh_ethmode", 43, "getMeshEthmode failed"},
    {"g_mesh_aplimit", 47, "getMeshAplimit failed"},
    {"g_mesh_hop", 45, "getMeshHop failed"},
    {"g_mesh_dbg", 51, "getMeshDbg failed"},
};

struct TextGetter {
    const char *cmd;
    int slot;
    const char *failure;
};

const TextGetter kTextGetters[] = {
    {"g_mesh_mac", 33, "getMeshMac failed"},
    {"g_mesh_apmac", 35, "getMeshApMac failed"},
    {"g_mesh_ulmac", 25, "getMeshUlMac failed"},
};

std::vector<CliCase> mesh_cases()
{
    std::vector<CliCase> v;
    for (const Setter &s : kSetters) {
        std::string cmd = s.cmd, what = s.what;
        v.push_back({cmd + "_ok", {"wlan0", s.cmd, "7"}, {},
                     "cli: wlan0 " + what + " = 7 success.\n", 0, {call(s.slot, {}, {7})}});
        v.push_back({cmd + "_largest", {"wlan0", s.cmd, "2147483647"}, {},
                     "cli: wlan0 " + what + " = 2147483647 success.\n", 0,
                     {call(s.slot, {}, {2147483647})}});
        v.push_back({cmd + "_fails", {"wlan0", s.cmd, "12"}, failing(),
                     "cli: wlan0 " + what + " failed!\n", -1, {call(s.slot, {}, {12})}});
        // Nothing is sent for a value that is not a number the setter takes.
        int i = 0;
        for (const char *bad : {"abc", "12abc", "-1", "4294967297", "2147483648", ""})
            v.push_back({cmd + "_bad_value_" + std::to_string(i++), {"wlan0", s.cmd, bad}, {},
                         std::string(s.handler) + " failed, args invalid!\n", -1, {}});
        v.push_back({cmd + "_no_value", {"wlan0", s.cmd}, {},
                     std::string(s.handler) + " failed, args invalid!\n", -1, {}});
    }
    for (const Getter &g : kGetters) {
        std::string cmd = g.cmd;
        // The hop query goes without a station address.
        v.push_back({cmd + "_ok", {"wlan0", g.cmd}, answering(3), "3\n", 0, {call(g.slot)}});
        v.push_back({cmd + "_fails", {"wlan0", g.cmd}, failing(), std::string(g.failure) + "\n",
                     -1, {call(g.slot)}});
    }
    v.push_back({"g_mesh_id_ok", {"wlan0", "g_mesh_id"}, answering(0x00112233), "0x00112233\n", 0,
                 {call(49)}});
    v.push_back({"g_mesh_id_fails", {"wlan0", "g_mesh_id"}, failing(), "getMeshID failed\n", -1,
                 {call(49)}});

    for (const TextGetter &g : kTextGetters) {
        std::string cmd = g.cmd;
        v.push_back({cmd + "_ok", {"wlan0", g.cmd}, answering(0, text("02:AA:BB:CC:DD:EE")),
                     "02:AA:BB:CC:DD:EE\n", 0, {call(g.slot)}});
        v.push_back({cmd + "_fails", {"wlan0", g.cmd}, failing(), std::string(g.failure) + "\n",
                     -1, {call(g.slot)}});
    }
    v.push_back({"g_mesh_mac_unterminated", {"wlan0", "g_mesh_mac"},
                 answering(0, Bytes(64, 'M')), std::string(18, 'M') + "\n", 0, {call(33)}});
    v.push_back({"g_model_ok", {"wlan0", "g_model"}, answering(0, text("RX-100")), "RX-100\n", 0,
                 {call(53)}});
    v.push_back({"g_model_16_characters", {"wlan0", "g_model"}, answering(0, Bytes(20, 'm')),
                 std::string(16, 'm') + "\n", 0, {call(53)}});
    v.push_back({"g_model_fails", {"wlan0", "g_model"}, failing(), "gtMeshModel failed\n", -1,
                 {call(53)}});

    v.push_back({"mesh_event_enable_default_on", {"wlan0", "mesh_event_enable"}, {}, "", 0,
                 {call(26, {}, {1})}});
    v.push_back({"mesh_event_enable_off", {"wlan0", "mesh_event_enable", "0"}, {}, "", 0,
                 {call(26, {}, {0})}});
    v.push_back({"mesh_event_enable_extra_args_mean_on", {"wlan0", "mesh_event_enable", "0", "x"},
                 {}, "", 0, {call(26, {}, {1})}});
    v.push_back({"mesh_event_enable_fails", {"wlan0", "mesh_event_enable", "1"}, failing(), "", -1,
                 {call(26, {}, {1})}});
    v.push_back({"meshie_disab_low_byte", {"wlan0", "meshie_disab", "257"}, {}, "", 0,
                 {call(62, {}, {1})}});
    v.push_back({"meshie_disab_no_value", {"wlan0", "meshie_disab"}, {},
                 "handle_set_meshie_disable failed, args invalid!\n", -1, {}});
    v.push_back({"meshie_disab_fails", {"wlan0", "meshie_disab", "1"}, failing(), "", -1,
                 {call(62, {}, {1})}});
    v.push_back({"bhoui_supp_ok", {"wlan0", "bhoui_supp", "1"}, {}, "", 0, {call(63, {}, {1})}});
    v.push_back({"mesh_event_enable_bad_value", {"wlan0", "mesh_event_enable", "on"}, {},
                 "handle_mesh_event_enable failed, args invalid!\n", -1, {}});
    v.push_back({"meshie_disab_bad_value", {"wlan0", "meshie_disab", "-1"}, {},
                 "handle_set_meshie_disable failed, args invalid!\n", -1, {}});
    v.push_back({"bhoui_supp_bad_value", {"wlan0", "bhoui_supp", "1x"}, {},
                 "handle_set_mesh_bhoui_supp failed, args invalid!\n", -1, {}});
    v.push_back({"bhoui_supp_no_value", {"wlan0", "bhoui_supp"}, {},
                 "handle_set_mesh_bhoui_supp failed, args invalid!\n", -1, {}});

    v.push_back({"g_mesh_bssid_all_band", {"wlan0", "g_mesh_bssid", "all_band"},
                 answering(0, text("02:00:00:00:00:01#5G")), "02:00:00:00:00:01#5G\n", 0,
                 {call(27, {1})}});
    v.push_back({"g_mesh_bssid_plain", {"wlan0", "g_mesh_bssid"},
                 answering(0, text("02:00:00:00:00:01")), "02:00:00:00:00:01\n", 0,
                 {call(27, {0})}});
    v.push_back({"g_mesh_bssid_other_argument", {"wlan0", "g_mesh_bssid", "ALL_BAND"},
                 answering(0, text("02:00:00:00:00:01")), "02:00:00:00:00:01\n", 0,
                 {call(27, {0})}});
    // No answer: the flag byte of the request is not printed as text.
    v.push_back({"g_mesh_bssid_all_band_unanswered", {"wlan0", "g_mesh_bssid", "all_band"}, {},
                 "\n", 0, {call(27, {1})}});
    v.push_back({"g_mesh_bssid_fails", {"wlan0", "g_mesh_bssid"}, failing(),
                 "cli: getMeshBssid failed\n", -1, {call(27, {0})}});

    v.push_back({"g_mesh_mld_with_id", {"wlan0", "g_mesh_mld", "0x1f"},
                 answering(0, text("mld 02:00:00:00:00:09")), "g_mesh_mld:mld 02:00:00:00:00:09\n",
                 0, {call(54, {}, {0x1f})}});
    v.push_back({"g_mesh_mld_without_id", {"wlan0", "g_mesh_mld"}, answering(0, text("")),
                 "g_mesh_mld:\n", 0, {call(54, {}, {0})}});
    v.push_back({"g_mesh_mld_short_id", {"wlan0", "g_mesh_mld", "7"}, answering(0, text("m")),
                 "g_mesh_mld:m\n", 0, {call(54, {}, {7})}});
    for (const char *bad : {"0x", "-1", "x1", "0x1ffffffff"})
        v.push_back({std::string("g_mesh_mld_bad_id_") + (bad[0] == '-' ? "minus" : bad),
                     {"wlan0", "g_mesh_mld", bad}, {},
                     "handle_get_mesh_mld failed, args invalid!\n", -1, {}});
    v.push_back({"g_mesh_mld_fails", {"wlan0", "g_mesh_mld"}, failing(), "getMeshMLD failed\n", -1,
                 {call(54, {}, {0})}});

    v.push_back({"g_bssid_metric_ok", {"wlan0", "g_bssid_metric", kStaMacText}, answering(77),
                 "g_bssid_metric:77\n", 0, {call(55, kStaMac)}});
    v.push_back({"g_bssid_metric_no_bssid", {"wlan0", "g_bssid_metric"}, {},
                 "handle_get_bssid_metric failed, args invalid!\n", -1, {}});
    v.push_back({"g_bssid_metric_bad_bssid", {"wlan0", "g_bssid_metric", "00:11:22"}, {},
                 "cli: input macstr invalid.\n", -1, {}});
    v.push_back({"g_bssid_metric_fails", {"wlan0", "g_bssid_metric", kStaMacText}, failing(),
                 "getBssidMetric failed\n", -1, {call(55, kStaMac)}});

    // Host order: the first octet is the most significant byte.
    v.push_back({"mesh_capip_ok", {"wlan0", "mesh_capip", "192.168.1.1"}, {},
                 "cli: wlan0 setMeshCapIp = 192.168.1.1 success.\n", 0,
                 {call(38, {}, {0xC0A80101})}});
    v.push_back({"mesh_capip_not_dotted", {"wlan0", "mesh_capip", "192.168.1"}, {},
                 "cli: handle_set_mesh_capip invalid ipstr 192.168.1!\n", -1, {}});
    v.push_back({"mesh_capip_name", {"wlan0", "mesh_capip", "router.lan"}, {},
                 "cli: handle_set_mesh_capip invalid ipstr router.lan!\n", -1, {}});
    v.push_back({"mesh_capip_no_value", {"wlan0", "mesh_capip"}, {},
                 "handle_set_mesh_capip failed, args invalid!\n", -1, {}});
    v.push_back({"mesh_capip_fails", {"wlan0", "mesh_capip", "10.0.0.254"}, failing(),
                 "cli: wlan0 setMeshCapIp failed!\n", -1, {call(38, {}, {0x0A0000FE})}});
    v.push_back({"g_mesh_capip_ok", {"wlan0", "g_mesh_capip"}, answering(0xC0A80101),
                 "192.168.1.1\n", 0, {call(39)}});
    v.push_back({"g_mesh_capip_zero", {"wlan0", "g_mesh_capip"}, answering(0), "0.0.0.0\n", 0,
                 {call(39)}});
    v.push_back({"g_mesh_capip_fails", {"wlan0", "g_mesh_capip"}, failing(),
                 "getMeshCapIp failed\n", -1, {call(39)}});

    v.push_back({"mesh_id_ok", {"wlan0", "mesh_id", "0x00112233"}, {},
                 "cli: wlan0 setMeshID = 0x00112233 success.\n", 0, {call(48, {}, {0x00112233})}});
    v.push_back({"mesh_id_two_characters", {"wlan0", "mesh_id", "12"}, {},
                 "cli: wlan0 setMeshID = 0x00000012 success.\n", 0, {call(48, {}, {0x12})}});
    for (const char *bad : {"0x", "-1", "zz", "0x123456789", "0x12g4"})
        v.push_back({std::string("mesh_id_bad_value_") + (bad[0] == '-' ? "minus" : bad),
                     {"wlan0", "mesh_id", bad}, {}, "handle_set_mesh_id failed, args invalid!\n",
                     -1, {}});
    v.push_back({"mesh_id_no_value", {"wlan0", "mesh_id"}, {},
                 "handle_set_mesh_id failed, args invalid!\n", -1, {}});
    v.push_back({"mesh_id_fails", {"wlan0", "mesh_id", "abc"}, failing(),
                 "cli: wlan0 setMeshID failed!\n", -1, {call(48, {}, {0xabc})}});

    v.push_back({"model_ok", {"wlan0", "model", "RX-100"}, {},
                 "cli: wlan0 setMeshModel = RX-100 success.\n", 0,
                 {call(52, {'R', 'X', '-', '1', '0', '0'})}});
    v.push_back({"model_no_value", {"wlan0", "model"}, {},
                 "handle_set_model failed, args invalid!\n", -1, {}});
    v.push_back({"model_fails", {"wlan0", "model", "X"}, failing(),
                 "cli: wlan0 setMeshModel failed!\n", -1, {call(52, {'X'})}});

    v.push_back({"nimbo_mesh_mac_ok", {"wlan0", "nimbo_mesh_mac", "00-11-22-33-44-55"}, {},
                 "ifname wlan0 mesh_mac 00-11-22-33-44-55 success.\n", 0, {call(32, kStaMac)}});
    v.push_back({"nimbo_mesh_mac_no_value", {"wlan0", "nimbo_mesh_mac"}, {},
                 "handle_set_mesh_mac failed, args invalid!\n", -1, {}});
    v.push_back({"nimbo_mesh_mac_bad", {"wlan0", "nimbo_mesh_mac", "00:11:22:33:44:5x"}, {},
                 "cli: input sta_mac invalid.\n", -1, {}});
    v.push_back({"nimbo_mesh_mac_fails", {"wlan0", "nimbo_mesh_mac", kStaMacText}, failing(),
                 "setMeshMac failed\n", -1, {call(32, kStaMac)}});
    v.push_back({"mesh_apmac_ok", {"wlan0", "mesh_apmac", "001122334455"}, {},
                 "ifname wlan0 set mesh_apmac 001122334455 success.\n", 0, {call(34, kStaMac)}});
    v.push_back({"mesh_apmac_missing", {"wlan0", "mesh_apmac"}, {},
                 "cli: input sta_mac invalid.\n", -1, {}});
    v.push_back({"mesh_apmac_fails", {"wlan0", "mesh_apmac", kStaMacText}, failing(),
                 "setMeshApMac failed\n", -1, {call(34, kStaMac)}});

    v.push_back({"mesh_config_ok", {"wlan0", "mesh_config"}, {}, "", 0, {call(60)}});
    v.push_back({"mesh_config_fails", {"wlan0", "mesh_config"}, failing(),
                 "showMeshInfo failed\n", -1, {call(60)}});
    v.push_back({"mesh_suitmacs_ok", {"wlan0", "mesh_suitmacs"}, {}, "", 0, {call(61)}});
    v.push_back({"mesh_suitmacs_fails", {"wlan0", "mesh_suitmacs"}, failing(),
                 "showMeshSuitMacs failed\n", -1, {call(61)}});
    return v;
}

class MeshTest : public testing::TestWithParam<CliCase> {};

TEST_P(MeshTest, Golden)
{
    expect_case(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cli, MeshTest, testing::ValuesIn(mesh_cases()),
                         [](const auto &info) { return info.param.name; });

} // namespace
